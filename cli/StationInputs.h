// What the station's loop waits on besides its ports: the operator's lines (Enter, unit ids, as
// a barcode scanner types them), Ctrl-C, and a resized terminal. Each system its own: poll on
// descriptors on Linux (StationInputsPosix.cpp), event objects and a reading thread on Windows
// (StationInputsWin32.cpp).
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "station/Subscription.h"

namespace irdload::cli {

class StationInputs {
 public:
  /// Before any thread starts: on Linux the signals are blocked in this thread and every thread
  /// started after. Inactive signals: Ctrl-C is left alone (tests run commands in their own
  /// process). `inputFd`: where the operator's lines come from.
  StationInputs(bool handleSignals, int inputFd);
  ~StationInputs();
  StationInputs(const StationInputs&) = delete;
  StationInputs& operator=(const StationInputs&) = delete;

  /// Whether the operator's lines come from a terminal (a console), where a person types.
  bool InputIsTerminal() const;

  /// Waits up to `tick` for a subscription's wake-up or anything from outside, and hands each
  /// whole line the operator gave to `give`.
  void Wait(std::chrono::milliseconds tick,
            const std::vector<const station::Subscription*>& subscriptions,
            const std::function<void(std::string)>& give);
  /// Ctrl-C (or a polite termination) since the last call.
  int TakeStops();
  /// The terminal was resized since the last call.
  bool TakeResize();
  /// False once the operator's input has ended.
  bool inputOpen() const;

 private:
  struct Os;
  std::unique_ptr<Os> os_;
};

}  // namespace irdload::cli
