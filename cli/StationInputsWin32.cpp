#include <windows.h>
// After windows.h.
#include <io.h>

#include <deque>
#include <mutex>
#include <thread>

#include "cli/Os.h"
#include "cli/StationInputs.h"

namespace irdload::cli {

// The operator's lines, from a thread of their own: a read from a console or a pipe blocks, and
// cannot wait beside event objects. The thread may outlive the station (it waits in ReadFile
// until the process ends), so what it shares it holds itself.
struct StationLines {
  std::mutex mu;
  std::deque<std::string> ready;
  bool open = true;
  HANDLE event = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
};

static void ReadLines(std::shared_ptr<StationLines> lines, HANDLE input) {
  std::string partial;
  char buf[4096];
  for (;;) {
    DWORD n = 0;
    const bool read = ::ReadFile(input, buf, sizeof buf, &n, nullptr) && n > 0;
    std::lock_guard lk(lines->mu);
    if (!read) {
      lines->open = false;
      ::SetEvent(lines->event);
      return;
    }
    partial.append(buf, n);
    for (std::size_t nl; (nl = partial.find('\n')) != std::string::npos;) {
      std::string line = partial.substr(0, nl);
      partial.erase(0, nl + 1);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      lines->ready.push_back(std::move(line));
    }
    ::SetEvent(lines->event);
  }
}

struct StationInputs::Os {
  Os(bool handleSignals, int fd) : stopKeys(handleSignals), inputFd(fd) {
    const HANDLE input = reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
    if (input == INVALID_HANDLE_VALUE || input == nullptr) {
      lines->open = false;
      return;
    }
    std::thread(ReadLines, lines, input).detach();
  }

  StopKeys stopKeys;
  const int inputFd;
  std::shared_ptr<StationLines> lines = std::make_shared<StationLines>();
};

StationInputs::StationInputs(bool handleSignals, int inputFd)
    : os_(std::make_unique<Os>(handleSignals, inputFd)) {}

StationInputs::~StationInputs() = default;

bool StationInputs::InputIsTerminal() const {
  return ::_isatty(os_->inputFd) != 0;
}

void StationInputs::Wait(std::chrono::milliseconds tick,
                         const std::vector<const station::Subscription*>& subscriptions,
                         const std::function<void(std::string)>& give) {
  std::vector<HANDLE> waits = {os_->lines->event};
  for (const station::Subscription* s : subscriptions) waits.push_back(s->wakeEvent());
  if (tick.count() > 0) {
    ::WaitForMultipleObjects(static_cast<DWORD>(waits.size()), waits.data(), FALSE,
                             static_cast<DWORD>(tick.count()));
  }
  std::deque<std::string> ready;
  {
    std::lock_guard lk(os_->lines->mu);
    ::ResetEvent(os_->lines->event);
    ready.swap(os_->lines->ready);
  }
  for (std::string& line : ready) give(std::move(line));
}

// The console's control handler counts; a press between two looks is one stop.
int StationInputs::TakeStops() {
  return os_->stopKeys.Pressed() ? 1 : 0;
}

bool StationInputs::TakeResize() {
  return false;  // the table is drawn for the window's size at every tick
}

bool StationInputs::inputOpen() const {
  std::lock_guard lk(os_->lines->mu);
  return os_->lines->open || !os_->lines->ready.empty();
}

}  // namespace irdload::cli
