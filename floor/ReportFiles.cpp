/*
 * Maps a dashboard's paths to files in the report folder, opening only units.csv or names that
 * pass IsRecordName, and only regular files under a size cap. RecordNames lists the folder,
 * OpenReportFile opens one name relative to it, and ServeReportFile picks which of the two a path
 * needs.
 */
#include "floor/ReportFiles.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "unit/Json.h"

namespace irdload::floor {
namespace {

// 4 MiB for each record and 64 MiB for units.csv.
constexpr std::uint64_t kRecordLimit = 4 << 20;
constexpr std::uint64_t kCsvLimit = 64 << 20;

}  // namespace

bool IsRecordName(const std::string& name) {
  constexpr std::string_view kEnd = ".json";
  // Rejects ".json" alone, dot-files and names over 255 bytes; the allowed characters exclude '/',
  // so a name always stays one entry of the folder.
  if (name.size() <= kEnd.size() || name.size() > 255 || name[0] == '.') return false;
  if (name.compare(name.size() - kEnd.size(), kEnd.size(), kEnd) != 0) return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '-' || c == '_';
  });
}

std::shared_ptr<ReplyFile> OpenReportFile(const std::string& folder, const std::string& name,
                                          std::uint64_t limit) {
  if (folder.empty() || (name != "units.csv" && !IsRecordName(name))) return nullptr;
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return nullptr;
  // Not a link, and (O_NONBLOCK) never stuck opening a FIFO: what is checked is what was opened.
  const int fd = ::openat(dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  ::close(dir);
  if (fd < 0) return nullptr;
  struct stat st {};
  // O_NONBLOCK is cleared only after fstat shows a regular file within the limit, so later reads
  // block normally.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ||
      static_cast<std::uint64_t>(st.st_size) > limit ||
      ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
    ::close(fd);
    return nullptr;
  }
  return std::make_shared<ReplyFile>(fd, static_cast<std::uint64_t>(st.st_size));
}

std::vector<std::string> RecordNames(const std::string& folder) {
  std::vector<std::string> names;
  DIR* dir = folder.empty() ? nullptr : ::opendir(folder.c_str());
  if (!dir) return names;
  while (const dirent* e = ::readdir(dir)) {
    if (IsRecordName(e->d_name)) names.emplace_back(e->d_name);
  }
  ::closedir(dir);
  // Plain byte order of the names.
  std::sort(names.begin(), names.end());
  return names;
}

std::optional<HttpReply> ServeReportFile(const std::string& folder, const std::string& path) {
  if (path == "/api/records") {
    return HttpReply{200, "application/json", unit::JsonText(unit::Json(RecordNames(folder))), {}};
  }
  if (path == "/units.csv") {
    auto csv = OpenReportFile(folder, "units.csv", kCsvLimit);
    if (!csv) return std::nullopt;
    return HttpReply{200, "text/csv; charset=utf-8", {}, "units.csv", std::move(csv)};
  }
  constexpr std::string_view kRecords = "/records/";
  if (path.rfind(kRecords, 0) == 0) {
    const std::string name = path.substr(kRecords.size());
    // OpenReportFile accepts units.csv by name, so it is refused here to keep it off the records
    // route.
    if (name == "units.csv") return std::nullopt;
    auto record = OpenReportFile(folder, name, kRecordLimit);
    if (!record) return std::nullopt;
    return HttpReply{200, "application/json", {}, name, std::move(record)};
  }
  return std::nullopt;
}

}  // namespace irdload::floor
