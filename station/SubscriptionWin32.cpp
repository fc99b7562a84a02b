#include <windows.h>

#include "station/Subscription.h"

namespace irdload::station {

// Manual reset: the reader clears it before it takes, so an event pushed meanwhile sets it again.
Subscription::Subscription(std::size_t capacity)
    : queue_(capacity), wakeEvent_(::CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}

Subscription::~Subscription() {
  if (wakeEvent_) ::CloseHandle(wakeEvent_);
}

std::vector<unit::PortEvent> Subscription::Take(std::uint64_t* dropped) {
  if (wakeEvent_) ::ResetEvent(wakeEvent_);
  return queue_.Take(dropped);
}

void Subscription::Deliver(const unit::PortEvent& event) {
  const bool progress = std::holds_alternative<unit::ProgressShown>(event.body);
  queue_.Push(event);
  if (!progress && wakeEvent_) ::SetEvent(wakeEvent_);
}

}  // namespace irdload::station
