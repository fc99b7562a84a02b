/*
 * Gathers the station's outside inputs by polling one descriptor set: signals for stops, terminal
 * resizes, the operator's input and each subscription's wake descriptor. Wait folds any signals
 * into counters that TakeStops and TakeResize hand back and reset, and reads input only when poll
 * reports it readable or hung up. Input is cut into whole lines, and an unfinished tail waits for
 * the next read.
 */
#include <poll.h>
#include <unistd.h>

#include <utility>

#include "cli/SignalFd.h"
#include "cli/StationInputs.h"

namespace irdload::cli {

struct StationInputs::Os {
  Os(bool handleSignals, int fd)
      : signals(handleSignals), resized(handleSignals, {SIGWINCH}), inputFd(fd) {}

  // Whole lines to the operator's queue; a line may end in CR LF.
  void Read(const std::function<void(std::string)>& give) {
    char buf[4096];
    const ssize_t n = ::read(inputFd, buf, sizeof buf);
    // End of input (0) or a read error closes the input for good.
    if (n <= 0) {
      open = false;
      return;
    }
    partial.append(buf, static_cast<std::size_t>(n));
    for (std::size_t nl; (nl = partial.find('\n')) != std::string::npos;) {
      std::string line = partial.substr(0, nl);
      partial.erase(0, nl + 1);
      // "A12\r\n" gives "A12".
      if (!line.empty() && line.back() == '\r') line.pop_back();
      give(std::move(line));
    }
  }

  SignalFd signals;
  SignalFd resized;  // a resized terminal gets its table at once
  const int inputFd;
  bool open = true;
  std::string partial;
  int stops = 0;
  bool resize = false;
};

StationInputs::StationInputs(bool handleSignals, int inputFd)
    : os_(std::make_unique<Os>(handleSignals, inputFd)) {}

StationInputs::~StationInputs() = default;

bool StationInputs::InputIsTerminal() const {
  return ::isatty(os_->inputFd) == 1;
}

void StationInputs::Wait(std::chrono::milliseconds tick,
                         const std::vector<const station::Subscription*>& subscriptions,
                         const std::function<void(std::string)>& give) {
  // poll ignores a -1 descriptor, so closed input no longer wakes the loop.
  std::vector<pollfd> fds = {{os_->signals.fd(), POLLIN, 0},
                             {os_->resized.fd(), POLLIN, 0},
                             {os_->open ? os_->inputFd : -1, POLLIN, 0}};
  for (const station::Subscription* s : subscriptions) fds.push_back({s->wakeFd(), POLLIN, 0});
  // With a zero tick poll is skipped, revents stay 0 and nothing is read.
  if (tick.count() > 0) ::poll(fds.data(), fds.size(), static_cast<int>(tick.count()));
  os_->stops += os_->signals.Take();
  os_->resize = os_->resize || os_->resized.Take() > 0;
  // Slot 2 is the input; POLLHUP reads too, so that the read sees the end.
  if ((fds[2].revents & (POLLIN | POLLHUP)) != 0) os_->Read(give);
}

int StationInputs::TakeStops() {
  return std::exchange(os_->stops, 0);
}

bool StationInputs::TakeResize() {
  return std::exchange(os_->resize, false);
}

bool StationInputs::inputOpen() const {
  return os_->open;
}

}  // namespace irdload::cli
