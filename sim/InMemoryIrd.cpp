/*
 * Runs the IRD session on its own thread against an in-memory line. Each turn advances the session
 * to now and puts the due bytes to the PC through the report store. It then sleeps in TakeFromPc
 * until a byte falls due or the PC writes, and feeds what the PC wrote to the session. The
 * destructor shuts the line so the thread can be joined.
 */
#include "sim/InMemoryIrd.h"

#include <atomic>
#include <thread>
#include <vector>

#include "sim/FaultPlan.h"
#include "sim/IrdSession.h"
#include "sim/ReportStore.h"

namespace irdload::sim {
namespace {

using Clock = std::chrono::steady_clock;

// The session's time: the steady clock's, which is CLOCK_MONOTONIC where the report's notes are
// taken on it.
IrdSession::Time SessionTime(Clock::time_point t) {
  return std::chrono::duration_cast<IrdSession::Time>(t.time_since_epoch());
}

}  // namespace

struct InMemoryIrd::Impl {
  // Members are built in declaration order, not the list's: store, then plan, then session, which
  // is handed both.
  explicit Impl(const VirtualIrd::Options& options)
      : plan(options.faults, options.seed),
        session(SessionOptions{options.baud, options.replyLatency, options.repeatAfter,
                               options.holdTick, options.recordTiming, options.skipsPaddingPacket},
                plan, store),
        line(MemoryLine::Make()),
        recordTiming(options.recordTiming) {}

  void Run() {
    std::vector<std::uint8_t> fromPc;
    std::vector<LineAction> due;
    for (;;) {
      due.clear();
      session.Advance(SessionTime(Clock::now()), due);
      for (const LineAction& action : due) {
        if (action.kind == LineAction::Kind::Byte) {
          // The put lambda always says the byte went, so every byte is logged under the same lock
          // a reader of the report takes.
          store.PutAndLogToPc(
              action.byte,
              [&] {
                line->PutToPc(&action.byte, 1);
                return true;
              },
              recordTiming);
        } else if (action.kind == LineAction::Kind::HangUp) {
          line->HangUp();
          store.Update([](Report& r) { r.lineGone = true; });
          store.MarkStopped();
          // Returns before the loop's end, so the store is marked stopped here as well.
          return;
        }
        // A stalled PC is a pseudo-terminal's matter: here the PC is never held.
      }
      // Asleep until the PC writes or the next byte falls due: an idle IRD costs nothing.
      const std::optional<IrdSession::Time> next = session.NextDue();
      // With nothing due, a day-long deadline leaves only a PC write or a shut line to end the
      // wait.
      const Clock::time_point deadline =
          next ? Clock::time_point(std::chrono::duration_cast<Clock::duration>(*next))
               : Clock::now() + std::chrono::hours(24);
      Clock::time_point writtenAt;
      // False ends the thread, as after Shut in the destructor.
      if (!line->TakeFromPc(fromPc, writtenAt, deadline)) break;
      if (!fromPc.empty()) session.FromPc(fromPc.data(), fromPc.size(), SessionTime(writtenAt));
    }
    store.MarkStopped();
  }

  ReportStore store;
  FaultPlan plan;
  IrdSession session;
  std::shared_ptr<MemoryLine> line;
  const bool recordTiming;
  std::thread thread;
};

InMemoryIrd::InMemoryIrd(const VirtualIrd::Options& options)
    : impl_(std::make_unique<Impl>(options)) {
  // Started only once impl_ is fully built, since Run uses every member.
  impl_->thread = std::thread([this] { impl_->Run(); });
}

InMemoryIrd::~InMemoryIrd() {
  // Shut comes first: the thread is otherwise asleep in TakeFromPc, and join would wait out its
  // deadline.
  impl_->line->Shut();
  impl_->thread.join();
}

DeviceSource InMemoryIrd::Source() const {
  // The lambda keeps its own share of the line, so a PC end can outlive this object.
  return [line = impl_->line](const std::string& portName) -> std::unique_ptr<PortDevice> {
    if (portName != kPortName) return nullptr;
    return line->PcEnd();
  };
}

Report InMemoryIrd::GetReport() const {
  return impl_->store.Snapshot();
}

InMemoryIrd::Status InMemoryIrd::GetStatus() const {
  return impl_->store.Peek([](const Report& r) {
    Status s;
    // False with no files; otherwise both flags of the last file must hold.
    s.stored = !r.files.empty() && r.files.back().terminated && r.files.back().successTerminate;
    s.lineGone = r.lineGone;
    return s;
  });
}

}  // namespace irdload::sim
