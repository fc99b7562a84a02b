// The Qt dialog's way onto its thread for the worker's calls (dialog/DialogCalls): a wake starts
// a single-shot timer on this object's thread, so that calls posted close together run in one
// turn of the event loop.
#pragma once

#include <QObject>
#include <QTimer>
#include <chrono>

#include "dialog/DialogCalls.h"

namespace irdload::ui {

class DialogThreadCalls final : public QObject, public DialogCalls {
  Q_OBJECT

 public:
  /// The calls run on the thread that makes this object.
  DialogThreadCalls();

  /// Calls posted within this long of the first that waits run together, in one turn of the
  /// event loop: the worker's passes come in bursts of microseconds, and painting each state of
  /// each pass cost the dialog more than a percent of a core; ten pictures a second are as many
  /// as a person reads changing figures at.
  static constexpr std::chrono::milliseconds kBatchWindow{100};

 private:
  QTimer batch_;  // lives on this object's thread; started there by a queued call
};

}  // namespace irdload::ui
