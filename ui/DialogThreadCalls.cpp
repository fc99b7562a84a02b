#include "ui/DialogThreadCalls.h"

namespace irdload::ui {

DialogThreadCalls::DialogThreadCalls() {
  batch_.setSingleShot(true);
  batch_.setInterval(kBatchWindow);
  connect(&batch_, &QTimer::timeout, this, [this] { RunPending(); });
  // A timer starts only on its own thread, whichever thread posts. By name, not by member
  // pointer: the member-pointer form builds its call object here and reads it on the dialog's
  // thread in our own code, ordered only by Qt's event queue lock, which the thread sanitizer
  // cannot see; by name both ends stay inside Qt. The run itself is ordered by the queue's lock.
  SetWake([this] { return QMetaObject::invokeMethod(&batch_, "start", Qt::QueuedConnection); });
}

}  // namespace irdload::ui
