/*
 * Reads a unit record back from JSON into a UnitRecord, checking each field's kind and range. Each
 * helper reads one field and throws Missing with that field's name when it is absent or not of its
 * kind. ParseRecord calls them in a fixed order and turns Missing, or a JSON library exception,
 * into a message in *error while returning nothing. ParseUtcTimestamp reads the fixed 24-character
 * millisecond UTC form. A record of another schema, or one whose "loaded" disagrees with its
 * outcome, is refused.
 */
#include "unit/RecordParse.h"

#include <charconv>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <type_traits>

namespace irdload::unit {
namespace {

// A field that is not there or not of its kind ends the reading, with the field's name.
struct Missing : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Only absence throws here: a present null is returned, and each caller decides whether null is
// allowed.
const Json& Field(const Json& o, const char* name) {
  const auto it = o.find(name);
  if (it == o.end()) throw Missing(name);
  return *it;
}

// Null reads as an empty string, so null and "" come back alike; any other non-string throws.
std::string Text(const Json& o, const char* name) {
  const Json& v = Field(o, name);
  if (v.is_null()) return {};
  if (!v.is_string()) throw Missing(name);
  return v.get<std::string>();
}

template <class Number>
Number Whole(const Json& o, const char* name) {
  const Json& v = Field(o, name);
  using Limits = std::numeric_limits<Number>;
  if constexpr (std::is_unsigned_v<Number>) {
    // An unsigned field must be stored as an unsigned JSON integer, so -1 or 3.0 is refused, and
    // 4294967296 for a uint32_t is refused rather than wrapping to 0.
    if (!v.is_number_unsigned() || v.get<std::uint64_t>() > Limits::max()) throw Missing(name);
  } else {
    // Signed fields accept any JSON integer and are range-checked through int64_t before the
    // narrowing get.
    if (!v.is_number_integer()) throw Missing(name);
    const std::int64_t x = v.get<std::int64_t>();
    if (x < Limits::min() || x > Limits::max()) throw Missing(name);
  }
  return v.get<Number>();
}

// Null means absent; integers are accepted as well as fractions.
std::optional<double> Decimal(const Json& o, const char* name) {
  const Json& v = Field(o, name);
  if (v.is_null()) return std::nullopt;
  if (!v.is_number()) throw Missing(name);
  return v.get<double>();
}

std::chrono::system_clock::time_point Time(const Json& o, const char* name) {
  const std::optional<std::chrono::system_clock::time_point> t = ParseUtcTimestamp(Text(o, name));
  if (!t) throw Missing(name);
  return *t;
}

std::uint32_t TypeCode(const Json& o, const char* name) {
  const std::string text = Text(o, name);
  std::uint32_t value = 0;
  // Exactly "0x" and eight hex digits, all consumed: "0x0000ABCD" gives 0xABCD, while "0x12 45678"
  // or "0x0x123456" is refused; eight digits cannot overflow 32 bits.
  if (text.size() != 10 || text.rfind("0x", 0) != 0 ||
      std::from_chars(text.data() + 2, text.data() + text.size(), value, 16).ptr !=
          text.data() + text.size()) {
    throw Missing(name);
  }
  return value;
}

template <class Enum>
Enum Named(const Json& o, const char* name, std::string_view (*nameOf)(Enum), int count) {
  const std::string text = Text(o, name);
  for (int i = 0; i < count; ++i) {
    if (nameOf(static_cast<Enum>(i)) == text) return static_cast<Enum>(i);
  }
  throw Missing(name);
}

// Reads n decimal digits from `at` with no sign; any other character gives -1, which callers test;
// bounds are the caller's to keep.
int Digits(std::string_view text, std::size_t at, std::size_t n) {
  int value = 0;
  for (std::size_t i = at; i < at + n; ++i) {
    if (text[i] < '0' || text[i] > '9') return -1;
    value = value * 10 + (text[i] - '0');
  }
  return value;
}

}  // namespace

// Fixed positions only, with no time zone other than Z; seconds stop at 59, so a leap second is
// refused.
std::optional<std::chrono::system_clock::time_point> ParseUtcTimestamp(std::string_view text) {
  // 2026-12-10T06:52:01.123Z
  if (text.size() != 24 || text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':' ||
      text[16] != ':' || text[19] != '.' || text[23] != 'Z') {
    return std::nullopt;
  }
  const int year = Digits(text, 0, 4), month = Digits(text, 5, 2), day = Digits(text, 8, 2);
  const int hour = Digits(text, 11, 2), minute = Digits(text, 14, 2);
  const int second = Digits(text, 17, 2), ms = Digits(text, 20, 3);
  if (year < 0 || month < 0 || day < 0 || hour < 0 || hour > 23 || minute < 0 || minute > 59 ||
      second < 0 || second > 59 || ms < 0) {
    return std::nullopt;
  }
  // Month and day are left to ok(), which refuses month 13 or February 30 in a non-leap year.
  const std::chrono::year_month_day date{std::chrono::year(year),
                                         std::chrono::month(static_cast<unsigned>(month)),
                                         std::chrono::day(static_cast<unsigned>(day))};
  if (!date.ok()) return std::nullopt;
  return std::chrono::system_clock::time_point(
      std::chrono::sys_days(date).time_since_epoch() + std::chrono::hours(hour) +
      std::chrono::minutes(minute) + std::chrono::seconds(second) + std::chrono::milliseconds(ms));
}

// `error` is written only on failure; a returned record leaves it untouched.
std::optional<UnitRecord> ParseRecord(const Json& o, std::string* error) {
  if (!o.is_object()) {
    *error = "a record is a JSON object";
    return std::nullopt;
  }
  try {
    // The schema is read first, so a record of another schema gets its own message instead of one
    // about some missing field.
    const int schema = Whole<int>(o, "schema");
    if (schema != kRecordSchema) {
      *error = "a record of schema " + std::to_string(schema) + " (this program reads " +
               std::to_string(kRecordSchema) + ")";
      return std::nullopt;
    }
    UnitRecord r;
    r.toolVersion = Text(o, "tool");
    r.started = Time(o, "started");
    r.ended = Time(o, "ended");
    r.host = Text(o, "host");
    r.portLabel = Text(o, "port");
    r.portPath = Text(o, "portPath");
    const Json& a = Field(o, "adapter");
    if (!a.is_object()) throw Missing("adapter");
    r.adapter = {Text(a, "device"),       Text(a, "byPath"),    Text(a, "byId"),
                 Text(a, "vendorId"),     Text(a, "productId"), Text(a, "serial"),
                 Text(a, "manufacturer"), Text(a, "product"),   Text(a, "driver")};
    // Each file entry must be an object with all six fields; one bad entry refuses the whole
    // record.
    const Json& files = Field(o, "files");
    if (!files.is_array()) throw Missing("files");
    for (const Json& f : files) {
      if (!f.is_object()) throw Missing("files");
      r.files.push_back({Text(f, "path"), Whole<std::uint64_t>(f, "size"), Text(f, "sha256"),
                         TypeCode(f, "typeCode"), Whole<std::uint32_t>(f, "payloadSize"),
                         Whole<std::uint32_t>(f, "packets")});
    }
    r.unitId = Text(o, "unitId");
    r.unit = Whole<std::uint32_t>(o, "unit");
    r.attempts = Whole<int>(o, "attempts");
    const Json& earlier = Field(o, "earlierAttempts");
    if (!earlier.is_array()) throw Missing("earlierAttempts");
    for (const Json& e : earlier) {
      if (!e.is_string()) throw Missing("earlierAttempts");
      r.earlierAttempts.push_back(e.get<std::string>());
    }
    r.packetsSent = Whole<std::uint32_t>(o, "packetsSent");
    r.counts.failedSteps = Whole<std::uint32_t>(o, "failedSteps");
    r.counts.rejections = Whole<std::uint32_t>(o, "rejections");
    r.counts.repeats = Whole<std::uint32_t>(o, "repeats");
    r.counts.lateReplies = Whole<std::uint32_t>(o, "lateReplies");
    r.counts.staleBytes = Whole<std::uint32_t>(o, "staleBytes");
    // A null duration reads as 0, while a null line efficiency stays absent.
    r.durationSeconds = Decimal(o, "durationSeconds").value_or(0);
    r.lineEfficiency = Decimal(o, "lineEfficiency");
    // Written since the line's estimate came; a record of an older station has neither.
    if (o.contains("headerRejections")) {
      r.counts.headerRejections = Whole<std::uint32_t>(o, "headerRejections");
    }
    // Absent and null both mean no estimate; an object must carry all three numbers, none null.
    if (o.contains("line") && !o["line"].is_null()) {
      const Json& line = o["line"];
      if (!line.is_object()) throw Missing("line");
      const std::optional<double> ber = Decimal(line, "bitErrorRate"), risk = Decimal(line, "risk"),
                                  maxRisk = Decimal(line, "maxRisk");
      if (!ber || !risk || !maxRisk) throw Missing("line");
      r.line = LineQuality{*ber, *risk};
      r.maxRisk = *maxRisk;
    }
    // Only values 0 through Suspect are tried, so a name of any later kind is refused as missing.
    r.outcome.kind = Named(o, "outcome", &OutcomeName, static_cast<int>(OutcomeKind::Suspect) + 1);
    r.outcome.reason =
        Named(o, "reason", &FailureReasonName, static_cast<int>(FailureReason::LineErrors) + 1);
    r.exitCode = Whole<int>(o, "exitCode");
    r.outcome.message = Text(o, "message");
    r.outcome.detail = Text(o, "detail");
    r.trace = Text(o, "trace");
    // Only a unit checked against a catalogue has one.
    if (const auto it = o.find("catalogue"); it != o.end()) {
      const Json& c = *it;
      if (!c.is_object()) throw Missing("catalogue");
      CatalogueRecord catalogue{Text(c, "sha256"), Text(c, "name"), std::nullopt, {}, {}, {}};
      if (!Field(c, "entry").is_null()) catalogue.entry = Whole<std::size_t>(c, "entry");
      catalogue.image = Text(c, "image");
      catalogue.version = Text(c, "version");
      catalogue.refused = Text(c, "refused");
      r.catalogue = std::move(catalogue);
    }
    // "loaded" follows from the outcome; a record that says otherwise contradicts itself.
    const Json& loaded = Field(o, "loaded");
    // Checked last, after the outcome has been parsed, so r.loaded() compares against what the
    // record really says.
    if (!loaded.is_boolean() || loaded.get<bool>() != r.loaded()) throw Missing("loaded");
    return r;
  } catch (const Missing& field) {
    *error = std::string("the record's \"") + field.what() + "\" is missing or not as written";
  } catch (const Json::exception& e) {
    *error = std::string("the record cannot be read: ") + e.what();
  }
  // Reached only through one of the catches above, with *error already set.
  return std::nullopt;
}

}  // namespace irdload::unit
