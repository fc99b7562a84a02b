#include "dialog/DialogCalls.h"

namespace irdload {

void DialogCalls::SetWake(Wake wake) {
  std::lock_guard lk(mu_);
  wake_ = std::move(wake);
  woken_ = false;
  if (!pending_.empty()) WakeLocked();
}

void DialogCalls::DropAll() {
  std::lock_guard lk(mu_);
  pending_.clear();
}

void DialogCalls::Post(int key, std::function<void()> call) {
  PostEntry({key, std::move(call), false});
}

void DialogCalls::PostEntry(Entry entry) {
  // Posting under the lock makes the queue's mutex order this thread's writes before the run.
  std::lock_guard lk(mu_);
  pending_.push_back(std::move(entry));
  if (!woken_) WakeLocked();
}

void DialogCalls::WakeLocked() {
  // One wake for any number of calls: the run takes all that are queued by then.
  woken_ = wake_ && wake_();
}

void DialogCalls::DropPending(int key) {
  std::lock_guard lk(mu_);
  std::erase_if(pending_, [key](const Entry& e) { return e.key == key; });
}

std::size_t DialogCalls::pending() const {
  std::lock_guard lk(mu_);
  return pending_.size();
}

void DialogCalls::RunPending() {
  for (;;) {
    Entry entry;
    {
      std::lock_guard lk(mu_);
      if (pending_.empty()) {
        woken_ = false;
        break;
      }
      entry = std::move(pending_.front());
      pending_.pop_front();
      // A question may open a box whose event loop must go on running the calls that come
      // while it is open: they get a wake of their own.
      if (entry.asks) {
        woken_ = false;
        if (!pending_.empty()) WakeLocked();
      }
    }
    if (entry.asks) {
      // What the batch wrote shows before the box opens, and a write the operator makes while
      // it is open is not overwritten by it afterwards.
      if (afterBatch_) afterBatch_();
      entry.call();
      return;
    }
    // Not under the lock: a call may open a modal box.
    entry.call();
  }
  if (afterBatch_) afterBatch_();
}

}  // namespace irdload
