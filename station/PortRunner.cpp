/*
 * Drives one station port on a thread of its own. Main waits until the port's path leads to a
 * serial device no other port holds, then takes the operator's go and the unit's id as the plan
 * asks. It runs one unit, counts and watches the outcome, and starts over until the plan's count,
 * a stop or a halt. Other threads reach it through OnPresence, Arm and the Stop calls, which
 * change fields under mu_, notify cv_ and wake the unit. The unit calls back into the runner to
 * read stops and to pause or wait for a go.
 */
#include "station/PortRunner.h"

#include "station/VirtualSockets.h"

namespace irdload::station {
namespace {

using namespace std::chrono_literals;
using unit::MessageShown;
using unit::PhaseChanged;
using unit::PortPhase;
using unit::UnitResult;

// How soon a port that did not open is tried again when nothing is heard of its path.
constexpr auto kReopenPause = 1000ms;

// Copies the port's label and path and the plan's settings; devices are set only when the plan has
// virtual sockets.
unit::UnitRunSetup SetupFor(const PortSpec& spec, const StationPlan& plan) {
  unit::UnitRunSetup s;
  s.label = spec.label;
  s.path = spec.path;
  s.files = plan.checked;
  s.toolVersion = plan.toolVersion;
  s.host = plan.host;
  s.roots = plan.roots;
  s.report = plan.report;
  s.traceDir = plan.traceDir;
  s.retries = plan.retries;
  s.replyWait = plan.replyWait;
  s.limits = plan.limits;
  s.connectTimeout = plan.connectTimeout;
  s.maxRisk = plan.maxRisk;
  s.catalogue = plan.catalogue;
  s.cataloguePath = plan.cataloguePath;
  if (plan.virtualSockets) s.devices = plan.virtualSockets->Devices();
  return s;
}

// The image each unit receives: the number of checked files and their packets summed, given to
// lineWatch_ with maxRisk.
unit::LineEvidence ImageOf(const StationPlan& plan) {
  unit::LineEvidence image;
  image.files = static_cast<std::uint32_t>(plan.checked.size());
  for (const unit::CheckedFile& f : plan.checked) image.packets += f.seen.packets();
  return image;
}

}  // namespace

PortRunner::PortRunner(std::size_t index, PortSpec spec, const StationPlan& plan, PortHome& home)
    : index_(index),
      spec_(std::move(spec)),
      plan_(plan),
      home_(home),
      next_(MakeNextUnitWait(plan.nextUnit, plan.quiet, plan.askUnitId)),
      unit_(SetupFor(spec_, plan), sink_),
      lineWatch_(ImageOf(plan), plan.maxRisk) {}

// StopNow sets the flags every wait in Main checks, so the join does not hang on an operator who
// never answers.
PortRunner::~PortRunner() {
  StopNow();
  if (thread_.joinable()) thread_.join();
}

void PortRunner::Start() {
  thread_ = std::jthread([this] { Main(); });
}

// Drops a message equal in text and detail to the last one, and, while an open is being retried, a
// phase equal to the last. Posting to the home happens after the lock is released.
void PortRunner::Sink::Post(unit::PortEventBody body) {
  {
    std::lock_guard lk(mu_);
    const auto* message = std::get_if<MessageShown>(&body);
    const auto* phase = std::get_if<PhaseChanged>(&body);
    if (message && lastMessage_ && message->text == lastMessage_->text &&
        message->detail == lastMessage_->detail) {
      return;
    }
    if (phase && retryingOpen_ && lastPhase_ && phase->phase == lastPhase_->phase &&
        phase->status == lastPhase_->status && phase->detail == lastPhase_->detail) {
      return;  // the try's phase again: not news
    }
    // Any event that is neither a message nor a phase ends the run of retries.
    if (!message && !phase) retryingOpen_ = false;
    if (phase) lastPhase_ = *phase;
    // A message repeated after the try's own phase is still the same message.
    if (!(phase && retryingOpen_)) lastMessage_ = message ? std::optional(*message) : std::nullopt;
  }
  r_.home_.Post(r_.index_, std::move(body));
}

void PortRunner::Sink::RetryingOpen() {
  std::lock_guard lk(mu_);
  retryingOpen_ = true;
}

// news_ counts every call, so Pause ends early on any change; arrivals_ counts only appearances
// and replacements, which the waits compare with values they saw earlier.
void PortRunner::OnPresence(bool present, bool arrived) {
  // Whatever the path led to, it leads somewhere else now: another port may take that device.
  if (!present || arrived) home_.Release(index_);
  {
    std::lock_guard lk(mu_);
    present_ = present;
    if (arrived) ++arrivals_;
    ++news_;
  }
  cv_.notify_all();
}

// Wake reaches a running unit, cv_ the runner's own waits; without an answer, an id given earlier
// is kept.
void PortRunner::Arm(std::optional<std::string> answer) {
  {
    std::lock_guard lk(mu_);
    armRequested_ = true;
    if (answer) givenId_ = std::move(answer);
  }
  cv_.notify_all();
  unit_.Wake();
}

// Ignored between units, so an operator's stop never carries over into the next unit.
void PortRunner::StopUnit() {
  {
    std::lock_guard lk(mu_);
    if (!inUnit_) return;
    stopUnit_ = true;
  }
  cv_.notify_all();
  unit_.Wake();
}

void PortRunner::StopStarting() {
  {
    std::lock_guard lk(mu_);
    stopStarting_ = true;
  }
  cv_.notify_all();
  unit_.Wake();
}

void PortRunner::StopNow() {
  {
    std::lock_guard lk(mu_);
    stopStarting_ = stopNow_ = true;
  }
  cv_.notify_all();
  unit_.Wake();
}

// Either hard stop maps to Now; StopStarting alone maps to BeforeAnswer.
unit::UnitControl::Stop PortRunner::stop() const {
  std::lock_guard lk(mu_);
  if (stopNow_ || stopUnit_) return Stop::Now;
  if (stopStarting_) return Stop::BeforeAnswer;
  return Stop::None;
}

bool PortRunner::Stopping() const {
  std::lock_guard lk(mu_);
  return StoppingLocked();
}

// Returns after d, on a stop, or as soon as OnPresence has been called since entry.
void PortRunner::Pause(std::chrono::milliseconds d) {
  std::unique_lock lk(mu_);
  const std::uint64_t seen = news_;
  cv_.wait_for(lk, d, [&] { return StoppingLocked() || news_ != seen; });
}

void PortRunner::Main() {
  std::uint32_t done = 0;
  bool armed = plan_.armFirst;
  std::optional<std::string> unitId;
  std::uint64_t arrivalsAtUnit = 0;
  bool halted = false;
  std::string haltedWhy;
  // Without a unit count the loop runs until a stop or a halt.
  while (!plan_.units || done < *plan_.units) {
    if (!WaitForAdapter()) break;
    if (!armed) {
      if (!next_->Wait(*this, arrivalsAtUnit)) break;
      armed = true;
      // An id scanned as the go names the unit even when ids are not asked for; a bare go does
      // not.
      std::lock_guard lk(mu_);
      if (givenId_ && (plan_.askUnitId || !givenId_->empty())) unitId = std::move(givenId_);
      givenId_.reset();
      continue;  // the adapter may have gone meanwhile
    }
    // Asked for only when the go did not already bring an id.
    if (plan_.askUnitId && !unitId && !WaitForUnitId(unitId)) break;
    {
      std::lock_guard lk(mu_);
      // The adapter went while waiting for the go or the id: back to WaitForAdapter.
      if (!present_) continue;
      // Remembers which arrival this unit opened on, so NoteLineLost marks just that arrival as
      // lost.
      arrivalsAtUnit = arrivalsAtOpen_ = arrivals_;
      inUnit_ = true;
      stopUnit_ = false;
      armRequested_ = false;  // a go given while the unit ran was for this unit
    }
    // Units are numbered from 1; without an id the unit gets an empty one.
    const UnitResult result = unit_.Run(done + 1, unitId.value_or(""), *this);
    bool stoppedByOperator;
    {
      std::lock_guard lk(mu_);
      // Read before clearing: it tells an operator's stop from the unit's own end.
      stoppedByOperator = stopUnit_;
      inUnit_ = stopUnit_ = false;
    }
    // Marks the opened arrival as lost; WaitForAdapter then waits for a new arrival or a go before
    // opening again.
    if (result.outcome.reason == FailureReason::AdapterDisconnected) NoteLineLost();
    // A counted result adds to exactly one counter: loaded first, then suspect, else failed.
    if (result.counted()) (result.loaded() ? ok_ : result.suspect() ? suspect_ : failed_) += 1;
    // Units that sent no packet say nothing of the line and are left out.
    if (result.counted() && result.evidence.packetsSent > 0) WatchLine(result.evidence);
    switch (result.kind) {
      case UnitResult::Kind::NoUnit:
        // A call the operator stopped waits for the operator's go, not for the IRD to answer.
        if (stoppedByOperator) {
          armed = false;
          unitId.reset();
        } else if (result.openFailure) {
          // Flags the retry so the same waiting phase is not shown again; Pause ends early when
          // the path changes.
          sink_.RetryingOpen();
          Pause(kReopenPause);
        }
        continue;
      case UnitResult::Kind::Recorded:
        // Only recorded units count toward the plan's number, so a NoUnit never uses one up.
        ++done;
        armed = false;
        unitId.reset();
        // The receiver may hold a wrong image: the operator sees to it before the next.
        if (result.suspect() && (!plan_.units || done < *plan_.units)) {
          // Skipped after the last unit: with units 3 and done 3 nobody waits.
          if (!WaitForAcknowledgement(unitId)) break;
          // The acknowledgement stands as the next unit's go, so no second go is asked for.
          armed = true;
        }
        continue;
      case UnitResult::Kind::NoRoom:
        // The three halting cases leave the switch for the halt below, which ends this port and
        // calls the home's Halt.
        haltedWhy = "the report folder takes no more records: no unit is started";
        break;
      case UnitResult::Kind::FilesFailed:
        haltedWhy = "the upgrade no longer loads: no unit is started";
        break;
      case UnitResult::Kind::RecordFailed:
        haltedWhy = "a record could not be written: no unit is started without its record";
        break;
    }
    // result.why becomes the message's detail.
    Post(MessageShown{haltedWhy, result.why});
    halted = true;
    home_.Halt();
    break;
  }
  // Letting the port go purges the line: the last unit's answer must have reached its IRD.
  unit_.Settle([this] {
    std::lock_guard lk(mu_);
    return stopNow_;
  });
  unit_.ReleasePort();
  // Both final events go out after the port is released; finished_ is set last.
  Post(PhaseChanged{halted ? PortPhase::Halted : PortPhase::Done, {}, haltedWhy});
  Post(unit::PortFinished{ok_.load(), failed_.load(), halted, suspect_.load()});
  finished_ = true;
}

// True once the path leads to a serial device no refusal applies to; false on a stop.
bool PortRunner::WaitForAdapter() {
  bool told = false;
  for (;;) {
    std::uint64_t arrival;
    {
      std::unique_lock lk(mu_);
      // Ready means present, not the arrival already refused, and either no lost line, a new
      // arrival since the loss, or an operator's go to try the same device again.
      const auto ready = [&] {
        return present_ && arrivals_ != refusedAt_ &&
               (!lostAt_ || arrivals_ != *lostAt_ || armRequested_);
      };
      // Posted once per call, with mu_ released because Post takes the sink's lock and calls the
      // home.
      if (!ready() && !StoppingLocked() && !told) {
        lk.unlock();
        Post(PhaseChanged{PortPhase::WaitingForAdapter, {}, spec_.path});
        told = true;
        lk.lock();
      }
      cv_.wait(lk, [&] { return ready() || StoppingLocked(); });
      if (StoppingLocked()) return false;
      lostAt_.reset();
      arrival = arrivals_;
    }
    // Looked at outside the lock, so the device may be gone again by now.
    const PortTarget target = LookAt(plan_, spec_.path);
    if (target.kind == PortTarget::Kind::Absent) {
      Pause(kReopenPause);  // gone again before it could be looked at
      continue;
    }
    const std::optional<MessageShown> refusal = Refusal(target);
    if (!refusal) return true;
    Post(*refusal);
    Post(PhaseChanged{PortPhase::WaitingForAdapter, {}, spec_.path});
    told = true;
    std::lock_guard lk(mu_);
    // This arrival is not tried again: with refusedAt_ 4 the port waits until arrivals_ moves to
    // 5.
    refusedAt_ = arrival;
  }
}

std::optional<MessageShown> PortRunner::Refusal(const PortTarget& target) {
  if (target.kind == PortTarget::Kind::NotASerialPort) {
    return MessageShown{"not a serial port: " + spec_.path + " leads to " + target.what,
                        "waiting until it leads to a serial port"};
  }
  // Claim names the holding port when the device is another port's; with no name there is no
  // refusal.
  if (const std::optional<std::string> holder = home_.Claim(index_, target.id)) {
    return MessageShown{"the device " + target.device + " is port " + *holder + "'s",
                        spec_.path + " leads to the device that port " + *holder +
                            " holds: waiting until it leads to another"};
  }
  return std::nullopt;
}

void PortRunner::NoteLineLost() {
  std::lock_guard lk(mu_);
  lostAt_ = arrivalsAtOpen_;
}

bool PortRunner::WaitForUnitId(std::optional<std::string>& unitId) {
  Post(PhaseChanged{PortPhase::WaitingForUnitId, {}, "scan or type the unit's id"});
  std::unique_lock lk(mu_);
  cv_.wait(lk, [&] { return StoppingLocked() || givenId_.has_value(); });
  if (StoppingLocked()) return false;
  // Cleared with the id, so the Arm that carried the id is not taken again as a later go.
  armRequested_ = false;
  unitId = std::move(givenId_);
  givenId_.reset();
  return true;
}

bool PortRunner::WaitForAcknowledgement(std::optional<std::string>& unitId) {
  Post(
      PhaseChanged{PortPhase::WaitingForAcknowledgement,
                   {},
                   "the last unit is suspect: set it aside, then press Enter (or Start) to go on"});
  if (!WaitForGo(std::nullopt)) return false;
  // As a prompt's go: an id scanned as the acknowledgement names the next unit.
  std::lock_guard lk(mu_);
  if (givenId_ && (plan_.askUnitId || !givenId_->empty())) unitId = std::move(givenId_);
  givenId_.reset();
  return true;
}

// Posts only when lineWatch_ reports a change of the line's state, bad or good again.
void PortRunner::WatchLine(const unit::LineEvidence& unit) {
  const std::optional<unit::LineWatch::Change> change = lineWatch_.Add(unit);
  if (!change) return;
  if (change->bad) {
    Post(MessageShown{"port " + spec_.label + ": the line is going bad",
                      "over its last " + std::to_string(change->units) +
                          " units a bit-error rate of about " +
                          unit::Scientific(change->bitErrorRate) +
                          "; a unit of this image would be wrong with a "
                          "chance of about " +
                          unit::Scientific(change->risk) + ": replace port " + spec_.label +
                          "'s cable or adapter before it harms a unit"});
  } else {
    Post(MessageShown{"port " + spec_.label + ": the line is good again",
                      "over its last " + std::to_string(change->units) +
                          " units a bit-error rate of about " +
                          unit::Scientific(change->bitErrorRate)});
  }
}

void PortRunner::ShowWaiting(const std::string& hint) {
  Post(PhaseChanged{PortPhase::WaitingForNextUnit, {}, hint});
}

// With replugSince, a new arrival while present also counts as the go; a go is used up when taken.
bool PortRunner::WaitForGo(std::optional<std::uint64_t> replugSince) {
  std::unique_lock lk(mu_);
  cv_.wait(lk, [&] {
    return StoppingLocked() || armRequested_ ||
           (replugSince && present_ && arrivals_ != *replugSince);
  });
  if (StoppingLocked()) return false;
  armRequested_ = false;
  return true;
}

bool PortRunner::GoWithin(std::chrono::milliseconds d) {
  std::unique_lock lk(mu_);
  cv_.wait_for(lk, d, [&] { return StoppingLocked() || armRequested_; });
  // A stop wins even over a go given in time.
  if (!armRequested_ || StoppingLocked()) return false;
  armRequested_ = false;
  return true;
}

// Without a lost line, pauses and reports whether to go on; with one, waits for a new arrival or
// go and takes it as the line's arrival.
bool PortRunner::WaitForLine(bool lost) {
  if (!lost) {
    Pause(kReopenPause);
    return !Stopping();
  }
  NoteLineLost();
  if (!WaitForAdapter()) return false;
  std::lock_guard lk(mu_);
  // The reopened line's arrival, so a later loss marks this one.
  arrivalsAtOpen_ = arrivals_;
  return true;
}

}  // namespace irdload::station
