/*
 * Formats a unit record and derives its numbers. It gives the record's JSON document, a
 * file-name-safe label, type codes as hex and the exit code for an outcome, and it computes the
 * line estimate, the suspect warning, the room a record may need and the protocol's ideal line
 * time. Packet rejections are always the engine's rejections less its header rejections, floored
 * at zero. RecordRoom formats the draft with the same RecordJson and CsvLine that the committed
 * record uses, then adds headroom.
 */
#include "unit/UnitRecord.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "engine/Link.h"
#include "unit/Json.h"
#include "unit/UnitCsv.h"

namespace irdload::unit {
namespace {

// Three significant digits: an estimate's own precision.
double Significant(double value) {
  char buf[32];
  // For example, 0.000123456 prints as "0.000123" and reads back as 1.23e-4, so the JSON carries
  // no digits past the estimate's precision.
  std::snprintf(buf, sizeof buf, "%.3g", value);
  return std::strtod(buf, nullptr);
}

}  // namespace

std::string TypeCodeText(std::uint32_t typeCode) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%08x", typeCode);
  return buf;
}

std::string FileSafe(const std::string& label) {
  std::string out = label;
  for (char& c : out) {
    const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                      c == '.' || c == '-' || c == '_';
    // "a b/c" becomes "a_b_c"; every byte outside ASCII letters, digits and the three marks is
    // replaced, including each byte of a multi-byte character.
    if (!keep) c = '_';
  }
  // A name must be neither empty nor start with '.': ".x" becomes "_.x" and "" becomes "_".
  if (out.empty() || out[0] == '.') out.insert(out.begin(), '_');
  return out;
}

LineQuality LineQualityOf(const UnitRecord& r) {
  LineEvidence e;
  e.packetsSent = r.packetsSent;
  e.packetRejections =
      r.counts.rejections - std::min(r.counts.rejections, r.counts.headerRejections);
  LineQuality q{EstimateBitErrorRate(e.packetRejections, e.packetsSent), 0};
  // Only a unit the IRD stored gets a risk; the others keep the bit-error rate with a risk of 0.
  if (r.outcome.kind == OutcomeKind::Success || r.outcome.kind == OutcomeKind::Suspect) {
    e.files = static_cast<std::uint32_t>(r.files.size());
    for (const FileRecord& f : r.files) e.packets += f.packets;
    q = EstimateLineQuality(e);
  }
  return q;
}

std::string SuspectWarning(const std::string& label, const UnitRecord& r) {
  const std::uint32_t rejected =
      r.counts.rejections - std::min(r.counts.rejections, r.counts.headerRejections);
  // A record without a line estimate shows the default estimate's numbers.
  const LineQuality q = r.line.value_or(LineQuality{});
  return "port " + label + ": the receiver said the upgrade is stored, but the line rejected " +
         std::to_string(rejected) + " of " + std::to_string(r.packetsSent) +
         " packets sent: a bit-error rate of about " + Scientific(q.bitErrorRate) +
         ", and a chance of about " + Scientific(q.risk) +
         " that an error passed the checks (limit " + Scientific(r.maxRisk) +
         "). Check this receiver or load it again on another port, and replace port " + label +
         "'s cable or adapter.";
}

std::string RecordJson(const UnitRecord& r) {
  Json files = Json::array();
  for (const FileRecord& f : r.files) {
    Json file;
    file["path"] = f.path;
    file["size"] = f.size;
    file["sha256"] = f.sha256;
    file["typeCode"] = TypeCodeText(f.typeCode);
    file["payloadSize"] = f.payloadSize;
    file["packets"] = f.packets;
    files.push_back(std::move(file));
  }
  const AdapterRecord& a = r.adapter;
  Json adapter;
  adapter["device"] = a.device;
  adapter["byPath"] = a.byPath;
  adapter["byId"] = a.byId;
  adapter["vendorId"] = a.vendorId;
  adapter["productId"] = a.productId;
  adapter["serial"] = a.serial;
  adapter["manufacturer"] = a.manufacturer;
  adapter["product"] = a.product;
  adapter["driver"] = a.driver;
  Json o;
  o["schema"] = kRecordSchema;
  o["tool"] = r.toolVersion;
  o["started"] = UtcTimestamp(r.started);
  o["ended"] = UtcTimestamp(r.ended);
  o["host"] = r.host;
  o["port"] = r.portLabel;
  o["portPath"] = r.portPath;
  o["adapter"] = std::move(adapter);
  o["files"] = std::move(files);
  o["unitId"] = r.unitId;
  o["unit"] = r.unit;
  o["attempts"] = r.attempts;
  o["earlierAttempts"] = r.earlierAttempts;
  o["packetsSent"] = r.packetsSent;
  o["failedSteps"] = r.counts.failedSteps;
  o["rejections"] = r.counts.rejections;
  o["repeats"] = r.counts.repeats;
  o["lateReplies"] = r.counts.lateReplies;
  o["staleBytes"] = r.counts.staleBytes;
  o["durationSeconds"] = JsonNumber(r.durationSeconds, 3);
  // Null when FillFromAttempt set no efficiency, rather than a zero.
  o["lineEfficiency"] = r.lineEfficiency ? JsonNumber(*r.lineEfficiency, 4) : Json(nullptr);
  o["headerRejections"] = r.counts.headerRejections;
  if (r.line) {
    Json line;
    line["bitErrorRate"] = Significant(r.line->bitErrorRate);
    line["risk"] = Significant(r.line->risk);
    line["maxRisk"] = Significant(r.maxRisk);
    o["line"] = std::move(line);
  } else {
    o["line"] = nullptr;
  }
  o["loaded"] = r.loaded();
  o["outcome"] = OutcomeName(r.outcome.kind);
  o["reason"] = FailureReasonName(r.outcome.reason);
  o["exitCode"] = r.exitCode;
  o["message"] = r.outcome.message;
  o["detail"] = r.outcome.detail;
  o["trace"] = TextOrNull(r.trace);
  if (r.catalogue) {
    const CatalogueRecord& c = *r.catalogue;
    Json catalogue;
    catalogue["sha256"] = c.sha256;
    catalogue["name"] = c.name;
    // The image and version print only with an entry; without one, all three are null.
    catalogue["entry"] = c.entry ? Json(*c.entry) : Json(nullptr);
    catalogue["image"] = c.entry ? Json(c.image) : Json(nullptr);
    catalogue["version"] = c.entry ? Json(c.version) : Json(nullptr);
    catalogue["refused"] = TextOrNull(c.refused);
    o["catalogue"] = std::move(catalogue);
  }
  return JsonText(o);
}

}  // namespace irdload::unit

namespace irdload::unit {

int UnitExitCode(OutcomeKind kind) {
  switch (kind) {
    case OutcomeKind::Success:
      return 0;
    case OutcomeKind::Failed:
      return 4;
    case OutcomeKind::NoResponse:
      return 5;
    case OutcomeKind::PortOpenFailed:
      return 3;
    case OutcomeKind::FileRefused:
      return 2;
    case OutcomeKind::Stopped:
      return 130;
    case OutcomeKind::Suspect:
      return kExitSuspect;
  }
  // Reached only for a value outside the listed kinds.
  return 1;
}

std::uint64_t RecordRoom(const UnitRecord& draft, int attempts) {
  // An outcome's message and detail, and an earlier attempt's summary, are the engine's short
  // sentences; each attempt may add them to the JSON record and to the CSV line, escaped.
  constexpr std::uint64_t kPerAttempt = 4096;
  constexpr std::uint64_t kNumbers = 1024;  // times, counts and sums the draft holds as zeros
  // Example: a draft of 1500 JSON bytes and a 300-byte CSV line with 3 attempts gives 1500 + 300 +
  // 3 × 4096 + 1024 = 15112 bytes. An attempts count below 1 counts as 1.
  return RecordJson(draft).size() + CsvLine(draft).size() +
         kPerAttempt * static_cast<std::uint64_t>(attempts < 1 ? 1 : attempts) + kNumbers;
}

std::chrono::nanoseconds ProtocolLineTime(const std::vector<std::uint32_t>& payloadSizes) {
  // After the re-acknowledge: 0xE3, the 64-byte header, 0xE4, 0xE6, then per packet 0xE7, the
  // 1024 packet bytes, 0xE8 and 0xEA, and at the end 0xEB and 0xED. A chained second file adds
  // its own 0xE1, 0xE2 and 0xEF. Each byte is 10 bit times.
  std::uint64_t bytes = 0;
  for (std::size_t i = 0; i < payloadSizes.size(); ++i) {
    // The packets are the payload's whole chunks plus one.
    const std::uint64_t packets = payloadSizes[i] / kChunkSize + 1;
    // The first file carries 69 bytes beside its packets: 1 + 64 + 1 + 1 before them and 2 at the
    // end. Each later file adds 3 more, so 72. Each packet is 1 + 1024 + 1 + 1 = 1027 bytes.
    bytes += (i == 0 ? 69 : 72) + 1027 * packets;
  }
  return std::chrono::nanoseconds{
      static_cast<std::int64_t>(bytes * 10 * 1'000'000'000ULL / 115200)};
}

}  // namespace irdload::unit
