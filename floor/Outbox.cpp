/*
 * Keeps records as numbered files in one folder, plus an append-only ledger of every record handed
 * over, syncing each write before reporting it done. Open must run first: it creates or checks the
 * folder and sets next_ past the highest number already there, so Add never reuses a name. Add
 * writes a temporary file and renames it, so Waiting, which lists only full entry names, never
 * sees half a file; Remove deletes an entry once the broker has it.
 */
#include "floor/Outbox.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

namespace irdload::floor {
namespace {

// Twelve zero-padded digits make name order match number order, which Waiting's sort relies on.
constexpr std::size_t kDigits = 12;
constexpr const char* kEnd = ".record";
constexpr const char* kLedger = "handed.list";

// Exactly 19 characters; temporary files carry an extra ".tmp" and the ledger has another name, so
// neither counts as an entry.
bool IsEntry(const std::string& name) {
  return name.size() == kDigits + std::strlen(kEnd) &&
         std::all_of(name.begin(), name.begin() + kDigits,
                     [](char c) { return c >= '0' && c <= '9'; }) &&
         name.compare(kDigits, std::string::npos, kEnd) == 0;
}

bool WriteAll(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    // An interrupted write is retried; a write of zero bytes counts as failure, so the loop cannot
    // spin forever.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

bool Outbox::Open(std::string* error) {
  if (::mkdir(folder_.c_str(), 0755) != 0 && errno != EEXIST) {
    *error = "cannot make the MQTT outbox " + folder_ + ": " + std::strerror(errno);
    return false;
  }
  struct stat st {};
  if (::stat(folder_.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) ||
      ::access(folder_.c_str(), W_OK) != 0) {
    *error = "the MQTT outbox " + folder_ + " is not a folder this user can write";
    return false;
  }
  // Example: entries 3 and 9 on disk leave next_ at 10, even when 4 to 8 are gone.
  for (const Entry& e : Waiting())
    next_ = std::max<std::uint64_t>(next_, std::stoull(e.name.substr(0, kDigits)) + 1);
  return true;
}

bool Outbox::Add(const std::string& payload, const std::string& record, Entry* entry,
                 std::string* error) {
  char name[32];
  // next_ of 7 gives the name "000000000007.record".
  std::snprintf(name, sizeof name, "%012llu%s", static_cast<unsigned long long>(next_), kEnd);
  const std::string path = folder_ + "/" + name, temp = path + ".tmp";
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  const bool ok = fd >= 0 && WriteAll(fd, payload) && ::fsync(fd) == 0;
  // errno is saved before close can change it; when the rename is what failed, ok is true and the
  // message reads errno as rename left it.
  const int saved = errno;
  if (fd >= 0) ::close(fd);
  if (!ok || ::rename(temp.c_str(), path.c_str()) != 0) {
    *error = "cannot keep a record in the MQTT outbox " + folder_ + ": " +
             std::strerror(ok ? errno : saved);
    ::unlink(temp.c_str());
    return false;
  }
  // Syncs the folder so the rename itself survives a power cut; a failure here does not fail the
  // Add.
  if (const int dir = ::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  // The number advances only after the entry is durable, so a failed Add leaves it for the next
  // try.
  ++next_;
  *entry = {name, payload};
  // Killed here, the entry is there and the ledger does not name it: the station's start finds
  // it in the outbox, not only in the ledger.
  return AppendToLedger(record + "\n", error);
}

std::optional<std::set<std::string>> Outbox::Handed() const {
  std::ifstream in(folder_ + "/" + kLedger, std::ios::binary);
  // A missing ledger yields nothing, unlike an empty ledger, which yields an empty set.
  if (!in) return std::nullopt;
  std::set<std::string> names;
  // A line cut short by a crash names no record: harmless.
  for (std::string line; std::getline(in, line);) {
    if (!line.empty()) names.insert(line);
  }
  return names;
}

bool Outbox::StartLedger(const std::vector<std::string>& records, std::string* error) {
  std::string text;
  for (const std::string& r : records) text += r + "\n";
  // Even with no records this opens the ledger with O_CREAT, so the file exists afterwards and
  // Handed returns a set from then on.
  if (!AppendToLedger(text, error)) return false;
  // The ledger's name, made now, survives a power cut too.
  if (const int dir = ::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return true;
}

bool Outbox::AppendToLedger(const std::string& text, std::string* error) {
  const std::string path = folder_ + "/" + kLedger;
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  const bool ok = fd >= 0 && WriteAll(fd, text) && ::fsync(fd) == 0;
  const int saved = errno;
  if (fd >= 0) ::close(fd);
  if (!ok) {
    *error = "cannot add to the MQTT outbox's ledger " + path + ": " + std::strerror(saved);
    return false;
  }
  return true;
}

std::vector<Outbox::Entry> Outbox::Waiting() const {
  std::vector<Entry> entries;
  DIR* dir = ::opendir(folder_.c_str());
  if (!dir) return entries;
  while (const dirent* d = ::readdir(dir)) {
    if (!IsEntry(d->d_name)) continue;
    std::ifstream in(folder_ + "/" + d->d_name, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    // A file that cannot be read is left out rather than failing the whole listing.
    if (in) entries.push_back({d->d_name, text.str()});
  }
  ::closedir(dir);
  std::sort(entries.begin(), entries.end(),
            [](const Entry& a, const Entry& b) { return a.name < b.name; });
  return entries;
}

void Outbox::Remove(const std::string& name) {
  // Only entry names are unlinked, so a name that is not an entry can neither remove the ledger
  // nor reach outside the folder.
  if (IsEntry(name)) ::unlink((folder_ + "/" + name).c_str());
}

}  // namespace irdload::floor
