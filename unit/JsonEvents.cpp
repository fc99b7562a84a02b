/*
 * Turns port events into single-line JSON objects and writes them, throttling progress per port.
 * Head builds the fields every line shares, Body visits the event's variant to add that kind's own
 * fields, and EventName picks the event's name from the variant's index. JsonEventWriter keeps,
 * for each port, the time of its last written progress and at most one progress event held back.
 * Write sends progress at once or holds it, Tick later writes what was held, and any other event
 * for the port drops the held one. Every line is flushed as soon as it is written.
 */
#include "unit/JsonEvents.h"

#include "unit/Json.h"
#include "unit/UnitRecord.h"

namespace irdload::unit {
namespace {

Json Head(std::chrono::system_clock::time_point time, std::string_view event,
          const std::string* label) {
  Json o;
  o["schema"] = kEventSchema;
  o["time"] = UtcTimestamp(time);
  o["event"] = event;
  // A null label gives a JSON null port, which is how station-wide lines are told apart.
  o["port"] = label ? Json(*label) : Json(nullptr);
  return o;
}

struct Body {
  Json& o;

  void operator()(const PhaseChanged& e) {
    o["state"] = PhaseName(e.phase);
    o["status"] = e.status;
    o["detail"] = e.detail;
  }
  void operator()(const UnitStarted& e) {
    o["unit"] = e.unit;
    o["attempt"] = e.attempt;
    o["unitId"] = e.unitId;
    o["device"] = e.device;
  }
  void operator()(const ProgressShown& e) {
    o["unit"] = e.unit;
    o["file"] = e.file;
    o["packetsDone"] = e.packetsDone;
    o["packets"] = e.packets;
    o["bytesDone"] = e.bytesDone;
    o["bytes"] = e.bytes;
    o["rejections"] = e.rejections;
    o["repeats"] = e.repeats;
    o["lateReplies"] = e.lateReplies;
  }
  void operator()(const MessageShown& e) {
    o["text"] = e.text;
    o["detail"] = e.detail;
  }
  void operator()(const UnitEnded& e) {
    o["unit"] = e.unit;
    o["attempt"] = e.attempt;
    o["counted"] = e.counted;
    o["final"] = e.final;
    // Both flags come from the outcome kind alone, so a Suspect outcome writes loaded false and
    // suspect true.
    o["loaded"] = e.outcome.kind == OutcomeKind::Success;
    o["suspect"] = e.outcome.kind == OutcomeKind::Suspect;
    o["outcome"] = OutcomeName(e.outcome.kind);
    o["reason"] = FailureReasonName(e.outcome.reason);
    o["exitCode"] = e.exitCode;
    o["message"] = e.outcome.message;
    o["detail"] = e.outcome.detail;
    o["unitId"] = e.unitId;
    o["record"] = TextOrNull(e.record);
    o["recordError"] = TextOrNull(e.recordError);
    o["failedSteps"] = e.counts.failedSteps;
    o["rejections"] = e.counts.rejections;
    o["repeats"] = e.counts.repeats;
    o["lateReplies"] = e.counts.lateReplies;
    o["staleBytes"] = e.counts.staleBytes;
    o["headerRejections"] = e.counts.headerRejections;
    // Without a line estimate the two fields are left out rather than written as null.
    if (e.line) {
      // Going through Scientific's "%.1e" text rounds to two significant digits, e.g. 1.26e-05 is
      // written as 1.3e-05.
      o["bitErrorRate"] = std::stod(Scientific(e.line->bitErrorRate));
      o["risk"] = std::stod(Scientific(e.line->risk));
    }
  }
  void operator()(const PortFinished& e) {
    o["ok"] = e.ok;
    o["failed"] = e.failed;
    o["suspect"] = e.suspect;
    o["halted"] = e.halted;
  }
};

// Maps the alternative's position in PortEventBody, so reordering that variant changes the names
// written; index 5 and any later one give "port-done".
std::string_view EventName(const PortEventBody& body) {
  switch (body.index()) {
    case 0:
      return "state";
    case 1:
      return "start";
    case 2:
      return "progress";
    case 3:
      return "message";
    case 4:
      return "end";
    default:
      return "port-done";
  }
}

}  // namespace

std::string EventJson(const PortEvent& event, const std::string* label) {
  Json o = Head(event.time, EventName(event.body), label);
  std::visit(Body{o}, event.body);
  return JsonText(o);
}

// One PortState per label, so a port index is usable exactly when it is below labels_.size().
JsonEventWriter::JsonEventWriter(std::ostream& out, std::vector<std::string> labels,
                                 std::chrono::milliseconds progressEvery)
    : out_(out), labels_(std::move(labels)), every_(progressEvery), ports_(labels_.size()) {}

void JsonEventWriter::Line(const std::string& json) {
  out_ << json << '\n';
  out_.flush();
}

void JsonEventWriter::WriteProgress(PortEvent event) {
  // Stamping the time here restarts the port's interval, and dropping the held event keeps an
  // older progress from following this one.
  ports_[event.port].lastProgress = std::chrono::steady_clock::now();
  ports_[event.port].held.reset();
  Json o = Head(event.time, "progress", &labels_[event.port]);
  std::visit(Body{o}, event.body);
  Line(JsonText(o));
}

void JsonEventWriter::Write(const PortEvent& event) {
  // Station events carry no port, are written without a label and are never held back.
  if (event.port == kNoPort) {
    Line(EventJson(event, nullptr));
    return;
  }
  // An event for a port with no label is dropped without a line.
  if (event.port >= labels_.size()) return;
  PortState& port = ports_[event.port];
  if (const auto* p = std::get_if<ProgressShown>(&event.body)) {
    // The file's final progress always goes out, even inside the interval; a file of 0 packets
    // counts as done at 0.
    const bool last = p->packetsDone == p->packets;
    // With every_ at 100 ms: progress at 0 ms is written, at 40 ms held, at 70 ms replaces the
    // held one, and a Tick at 100 ms writes the 70 ms event.
    if (last || !port.lastProgress ||
        std::chrono::steady_clock::now() - *port.lastProgress >= every_) {
      WriteProgress(event);
    } else {
      // Assigning replaces any older held event, so only the newest progress waits.
      port.held = event;
    }
    return;
  }
  // Whatever happens next supersedes progress held back.
  port.held.reset();
  Line(EventJson(event, &labels_[event.port]));
}

void JsonEventWriter::Tick() {
  const auto now = std::chrono::steady_clock::now();
  for (PortState& port : ports_) {
    // An event is held only after one was written, so a held event always comes with lastProgress
    // set.
    if (port.held && port.lastProgress && now - *port.lastProgress >= every_) {
      PortEvent event = std::move(*port.held);
      WriteProgress(std::move(event));
    }
  }
}

void JsonEventWriter::Lost(std::uint64_t count) {
  // Lost, Error and Summary are station lines: null port and the current wall-clock time.
  Json o = Head(std::chrono::system_clock::now(), "lost", nullptr);
  o["count"] = count;
  Line(JsonText(o));
}

void JsonEventWriter::Error(int exitCode, const std::string& message, const std::string& detail) {
  Json o = Head(std::chrono::system_clock::now(), "error", nullptr);
  o["exitCode"] = exitCode;
  o["message"] = message;
  o["detail"] = detail;
  Line(JsonText(o));
}

void JsonEventWriter::Summary(std::uint32_t ok, std::uint32_t failed, bool stopped, int exitCode,
                              std::uint32_t suspect) {
  Json o = Head(std::chrono::system_clock::now(), "summary", nullptr);
  // The total of units is the sum of the three counts, computed in 32-bit unsigned arithmetic.
  o["units"] = ok + failed + suspect;
  o["ok"] = ok;
  o["failed"] = failed;
  o["suspect"] = suspect;
  o["stopped"] = stopped;
  o["exitCode"] = exitCode;
  Line(JsonText(o));
}

}  // namespace irdload::unit
