// Carries calls from the download worker to the dialog's thread, for either dialog: in order,
// with the writes a newer one supersedes dropped, and with the questions (a message box, a file
// choice) blocking their caller until they have run there or the caller's stop token is
// requested, whichever comes first, so a stop never waits on a box. How the dialog's thread is
// woken is the toolkit's: a queued timer start in Qt, a posted window message in Win32.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>

namespace irdload {

class DialogCalls {
 public:
  /// Key of calls that nothing supersedes (questions to the operator).
  static constexpr int kUnkeyed = -1;
  /// How soon a caller waiting for the operator sees its stop.
  static constexpr std::chrono::milliseconds kStopCheck{50};

  /// Gets the dialog's thread to call RunPending() soon; called under the queue's lock, from any
  /// thread. False: it could not (no window), and the next post or SetWake tries again.
  using Wake = std::function<bool()>;

  explicit DialogCalls(Wake wake = {}) : wake_(std::move(wake)) {}
  virtual ~DialogCalls() = default;
  DialogCalls(const DialogCalls&) = delete;
  DialogCalls& operator=(const DialogCalls&) = delete;

  /// Dialog's thread: wakes go through `wake` from now on, for the calls already queued too.
  /// Null: calls posted wait, unrun, until a wake is set again.
  void SetWake(Wake wake);
  /// Dialog's thread, as the window goes: forgets every queued call.
  void DropAll();

  /// Any thread: runs `call` later on the dialog's thread, after every call posted before it.
  /// `key` names what the call writes, so that a newer direct write can drop it (DropPending).
  void Post(int key, std::function<void()> call);
  /// Dialog's thread: forgets queued calls with `key`, because a write made right now
  /// supersedes them and they must not overwrite it when they run later.
  void DropPending(int key);
  /// Dialog's thread: runs once after each turn that ran posted calls, and before a question,
  /// to show at once what they wrote.
  void SetAfterBatch(std::function<void()> afterBatch) { afterBatch_ = std::move(afterBatch); }
  /// Dialog's thread, when woken: runs what is queued, oldest first.
  void RunPending();
  /// Calls queued and not yet run.
  std::size_t pending() const;

  /// Any thread but the dialog's: runs `call` there and returns its result, or nothing as soon
  /// as `stop` is requested. A call whose stop was requested before it got to run is skipped.
  template <class Result>
  std::optional<Result> CallAndWait(std::stop_token stop, std::function<Result()> call);

 private:
  struct Entry {
    int key = kUnkeyed;
    std::function<void()> call;
    bool asks = false;  // a question: it may open a box with an event loop of its own
  };
  void PostEntry(Entry entry);
  void WakeLocked();

  mutable std::mutex mu_;
  std::deque<Entry> pending_;
  Wake wake_;
  bool woken_ = false;  // a RunPending is on its way or running and will see new calls
  std::function<void()> afterBatch_;
};

template <class Result>
std::optional<Result> DialogCalls::CallAndWait(std::stop_token stop, std::function<Result()> call) {
  // Shared with the queued call, which may run after the caller has given up.
  struct Reply {
    std::mutex mu;
    std::condition_variable cv;
    std::optional<Result> value;
  };
  if (stop.stop_requested()) return std::nullopt;
  auto reply = std::make_shared<Reply>();
  PostEntry({kUnkeyed,
             [reply, stop, call = std::move(call)] {
               if (stop.stop_requested()) return;
               Result value = call();
               {
                 std::lock_guard lk(reply->mu);
                 reply->value = std::move(value);
               }
               reply->cv.notify_all();
             },
             true});
  std::unique_lock lk(reply->mu);
  // The stop is looked at every kStopCheck, not woken by a stop callback: with MinGW's threads a
  // wait woken through a stop token can miss its wake-up and never return.
  while (!reply->value && !stop.stop_requested()) reply->cv.wait_for(lk, kStopCheck);
  return reply->value;
}

}  // namespace irdload
