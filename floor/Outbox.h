// Records on their way to the broker, on disk until the broker has taken each: one file per
// record in a folder beside the report folder, named by a sequence number so that they go out in
// the order the units ended, after a broker outage or a restart of the station alike. Its ledger
// names every record ever handed to it, so that a station killed between writing a record and
// handing it over finds the record missing when it starts again.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace irdload::floor {

class Outbox {
 public:
  struct Entry {
    std::string name;     ///< its file's name in the outbox
    std::string payload;  ///< what to publish
  };

  explicit Outbox(std::string folder) : folder_(std::move(folder)) {}

  /// Makes the folder when missing and finds the next sequence number; false with the reason.
  bool Open(std::string* error);
  /// Keeps `payload` durably (written, synced, renamed, the folder synced), then names
  /// `record` in the ledger; false with the reason.
  bool Add(const std::string& payload, const std::string& record, Entry* entry, std::string* error);
  /// The records named in the ledger; nothing when it has none yet (a new outbox, or one an
  /// older version made).
  std::optional<std::set<std::string>> Handed() const;
  /// Starts the ledger with `records`: those that were there before the outbox.
  bool StartLedger(const std::vector<std::string>& records, std::string* error);
  /// Every entry waiting, oldest first.
  std::vector<Entry> Waiting() const;
  /// The broker has it: gone from the outbox.
  void Remove(const std::string& name);

  const std::string& folder() const { return folder_; }

 private:
  bool AppendToLedger(const std::string& text, std::string* error);

  std::string folder_;
  std::uint64_t next_ = 1;
};

}  // namespace irdload::floor
