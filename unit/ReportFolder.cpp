/*
 * Keeps a report folder of per-unit JSON records, with units.csv holding one line per record.
 * Prepare opens the folder, removes abandoned temporaries, proves a record can be written with a
 * probe and makes sure units.csv has its header, then MendLines adds lines for records that lack
 * one. A record is written in two steps: Reserve takes a temporary file with room set aside, and
 * Commit fills it, gives it a free name, syncs the folder and only then appends the csv line. A
 * process cut between those last steps leaves a named record without its line, which MendLines
 * adds at the next Prepare.
 */
#include "unit/ReportFolder.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <unordered_set>
#include <utility>
#include <vector>

#include "unit/CrashPoint.h"
#include "unit/Json.h"
#include "unit/RecordParse.h"
#include "unit/UnitCsv.h"
#include "unit/UnitRecord.h"

namespace irdload::unit {

bool ReportFolder::Prepare(std::string* error) {
  std::string why;
  if (!files_.Open(folder_, &why)) {
    *error = "cannot use the report folder " + folder_ + ": " + why;
    return false;
  }
  files_.RemoveAbandonedTemps();
  // Writing an empty record into a reserved temporary shows the folder takes a record's writes;
  // the probe is never named, so it never becomes a record.
  std::unique_ptr<TempRecordFile> probe = Reserve(kProbeBytes, error);
  if (!probe) return false;
  if (!probe->Write(RecordJson(UnitRecord{}), &why)) {
    *error = "the report folder " + folder_ + " does not take a record: " + why;
    return false;
  }
  probe.reset();
  // An empty line adds nothing but the header to a new or empty units.csv.
  if (!files_.CanAppend(kCsvName, &why) || !files_.Append(kCsvName, CsvHeader(), "", &why)) {
    *error = "cannot add to " + CsvPath() + ": " + why;
    return false;
  }
  // mended_ ends up holding how many lines were added.
  return MendLines(&mended_, error);
}

bool ReportFolder::MendLines(std::size_t* added, std::string* error) {
  *added = 0;
  namespace fs = std::filesystem;
  // The lines by their hash: a folder of a hundred thousand units is read in a few MiB.
  std::unordered_set<std::size_t> lines;
  {
    // Each line is hashed with its newline restored, the form it is compared in against CsvLine's
    // text below; an unopenable file leaves the set empty.
    std::ifstream csv(fs::path(CsvPath()), std::ios::binary);
    std::string line;
    std::getline(csv, line);  // the header
    while (std::getline(csv, line)) lines.insert(std::hash<std::string>{}(line + "\n"));
  }
  // A record that lacks its line was named after the last line was added: only records that new
  // are read, unless units.csv holds no unit at all (new, or emptied by hand).
  std::error_code ec;
  const fs::file_time_type csvTime = fs::last_write_time(fs::path(CsvPath()), ec);
  // A missing time or an empty unit list makes every record a candidate.
  const bool readAll = ec || lines.empty();
  std::vector<std::pair<std::string, std::string>> missing;  // record name, its line
  // With ec set, a folder that cannot be listed yields no entries rather than throwing.
  for (const auto& entry : fs::directory_iterator(folder_, ec)) {
    const std::string name = entry.path().filename().string();
    std::error_code bad;
    if (name.empty() || name.front() == '.' || entry.path().extension() != ".json" ||
        !entry.is_regular_file(bad) || entry.file_size(bad) > kRecordLimit) {
      continue;
    }
    // A record modified more than 2 s before units.csv's last write is taken to have its line; one
    // with an unreadable time is still read.
    if (!readAll && entry.last_write_time(bad) + std::chrono::seconds(2) < csvTime && !bad) {
      continue;
    }
    std::ifstream in(entry.path(), std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    // Parsing without exceptions: unreadable or invalid records are skipped without an error.
    const Json json = Json::parse(text.str(), nullptr, false);
    std::string why;
    const std::optional<UnitRecord> record =
        json.is_discarded() ? std::nullopt : ParseRecord(json, &why);
    if (!record) continue;
    std::string line = CsvLine(*record);
    if (lines.count(std::hash<std::string>{}(line)) == 0) {
      missing.emplace_back(name, std::move(line));
    }
  }
  // Sorted by record name, so lines are appended in name order, whatever order the listing gave.
  std::sort(missing.begin(), missing.end());
  for (const auto& [name, line] : missing) {
    std::string why;
    // A failure stops here, with *added counting the lines already appended.
    if (!files_.Append(kCsvName, CsvHeader(), line, &why)) {
      *error = "cannot add the line of " + name + " to " + CsvPath() + ": " + why;
      return false;
    }
    ++*added;
  }
  return true;
}

// Returns nullptr with *error set when the folder is gone, a temporary cannot be made or the room
// cannot be set aside.
std::unique_ptr<TempRecordFile> ReportFolder::Reserve(std::uint64_t bytes, std::string* error) {
  std::string why;
  if (!files_.StillThere(&why)) {
    *error = why;
    return nullptr;
  }
  std::unique_ptr<TempRecordFile> slot = files_.CreateTemp(&why);
  if (!slot) {
    *error = "cannot write in the report folder " + folder_ + ": " + why;
    return nullptr;
  }
  if (!slot->Reserve(bytes, &why)) {
    *error = "no room for records in " + folder_ + ": " + why;
    return nullptr;
  }
  return slot;
}

bool ReportFolder::Commit(std::unique_ptr<TempRecordFile> slot, const std::string& baseName,
                          const std::string& json, const std::string& csvLine, std::string* path,
                          std::string* error) {
  path->clear();
  std::string why;
  if (!slot->Write(json + "\n", &why)) {
    *error = "cannot write the record in " + folder_ + ": " + why;
    return false;
  }
  std::string name;
  // Tries baseName.json, then baseName-2.json and up to -1000; with u.json and u-2.json taken it
  // names u-3.json, and any error other than a taken name stops at once.
  for (int n = 1;; ++n) {
    name = baseName + (n > 1 ? "-" + std::to_string(n) : "") + ".json";
    bool taken = false;
    if (slot->Name(name, &taken, &why)) break;
    if (!taken || n >= 1000) {
      *error = "cannot name the record " + folder_ + "/" + name + ": " + why;
      return false;
    }
  }
  // Named, the record is no temporary file any more: from here a failure removes it.
  const auto undo = [&](const std::string& text) {
    files_.Remove(name);
    files_.Sync(&why);
    *error = text;
    return false;
  };
  // The sync makes the record's name durable before units.csv gains its line, so a line never
  // points at a record that a crash could lose.
  if (!files_.Sync(&why)) return undo("cannot sync the report folder " + folder_ + ": " + why);
  if (!files_.StillThere(&why)) return undo(why);
  CrashPoint("csv-line");
  if (!files_.Append(kCsvName, CsvHeader(), csvLine, &why)) {
    return undo("cannot add to " + CsvPath() + ": " + why);
  }
  *path = folder_ + "/" + name;
  return true;
}

}  // namespace irdload::unit
