/*
 * Runs in-process receiver sockets that a station opens like serial ports named "virtual:N". Each
 * socket holds an InMemoryIrd under mu_. The thread started by Start looks every kLook, marks a
 * receiver done once it has stored or lost its line, pulls it after swapAfter and plugs a fresh
 * one after emptyFor. Pull hands the removed receiver to Retire, which compares its files' SHA-256
 * with the expected images and updates the tally and notes. Listeners registered by Watch hear of
 * each plug and pull outside the lock.
 */
#include "station/VirtualSockets.h"

#include <utility>

#include "serial/MemoryLine.h"
#include "sim/InMemoryIrd.h"

namespace irdload::station {
namespace {

using namespace std::chrono_literals;

constexpr const char* kPrefix = "virtual:";
// How often the sockets look at their receivers: a swap is due a second after a unit at most.
constexpr auto kLook = 50ms;

// An empty socket's line: it opens no more, as a port whose adapter is out.
std::shared_ptr<MemoryLine> DeadLine() {
  // One line, hung up once and shared, is handed out for every empty socket and for every unknown
  // virtual name.
  static const std::shared_ptr<MemoryLine> line = [] {
    std::shared_ptr<MemoryLine> l = MemoryLine::Make();
    l->HangUp();
    return l;
  }();
  return line;
}

}  // namespace

std::string VirtualSockets::PortName(std::size_t index) {
  return kPrefix + std::to_string(index + 1);
}

std::string VirtualSockets::Label(std::size_t index) {
  return "V" + std::to_string(index + 1);
}

VirtualSockets::VirtualSockets(Options options)
    : options_(std::move(options)), sockets_(options_.count) {
  std::lock_guard lk(mu_);
  for (std::size_t i = 0; i < sockets_.size(); ++i) sockets_[i].ird = NewReceiver(i);
}

VirtualSockets::~VirtualSockets() {
  Stop();
}

std::shared_ptr<sim::InMemoryIrd> VirtualSockets::NewReceiver(std::size_t index) {
  Socket& s = sockets_[index];
  sim::VirtualIrd::Options o;
  o.baud = options_.baud;
  // Example: socket index 2's third receiver (receivers == 2) gets seed 2*1000 + 2 + 1 = 2003.
  // Only the first receiver of a socket gets the configured faults, so every replacement runs
  // clean.
  o.seed = index * 1000 + s.receivers + 1;
  if (s.receivers == 0) {
    if (const auto it = options_.faults.find(index); it != options_.faults.end()) {
      o.faults = it->second;
    }
  }
  ++s.receivers;
  // Clearing done and empty lets Run time the new receiver afresh.
  s.done = s.empty = false;
  return std::make_shared<sim::InMemoryIrd>(o);
}

std::size_t VirtualSockets::IndexOf(const std::string& path) const {
  if (path.rfind(kPrefix, 0) != 0) return sockets_.size();
  const std::string number = path.substr(std::char_traits<char>::length(kPrefix));
  // Empty text, more than four digits, a leading zero or any non-digit is refused, so "virtual:01"
  // and "virtual:1x" map to none. stoul therefore never sees text it could throw on. "virtual:3"
  // with two sockets also gives sockets_.size().
  if (number.empty() || number.size() > 4 || number[0] == '0' ||
      number.find_first_not_of("0123456789") != std::string::npos) {
    return sockets_.size();
  }
  const std::size_t n = std::stoul(number);
  return n >= 1 && n <= sockets_.size() ? n - 1 : sockets_.size();
}

bool VirtualSockets::Serves(const std::string& path) const {
  return path.rfind(kPrefix, 0) == 0;
}

PortTarget VirtualSockets::LookAt(const std::string& path) const {
  PortTarget t;
  const std::size_t i = IndexOf(path);
  if (i == sockets_.size()) return t;
  std::lock_guard lk(mu_);
  if (!sockets_[i].ird) return t;
  t.kind = PortTarget::Kind::SerialDevice;
  // One adapter a socket, whichever receiver is on it; apart from every system device id.
  t.id = {~std::uint64_t{0}, i};
  t.device = path;
  return t;
}

void VirtualSockets::Watch(const std::string& path, Listener listener) {
  const std::size_t i = IndexOf(path);
  if (i == sockets_.size()) return;
  std::lock_guard lk(mu_);
  sockets_[i].listener = std::move(listener);
}

void VirtualSockets::Start() {
  std::vector<std::pair<Listener, bool>> told;
  {
    std::lock_guard lk(mu_);
    for (const Socket& s : sockets_) {
      // The listeners are copied under the lock and called after it is released. mu_ is not
      // recursive, so a listener that calls LookAt would otherwise deadlock.
      if (s.listener) told.emplace_back(s.listener, s.ird != nullptr);
    }
  }
  // Each listener first hears the socket's state with arrived false, before the thread exists to
  // plug or pull.
  for (const auto& [listener, present] : told) listener(present, false);
  thread_ = std::jthread([this](std::stop_token stop) { Run(stop); });
}

void VirtualSockets::Stop() {
  if (thread_.joinable()) {
    thread_.request_stop();
    cv_.notify_all();
    thread_.join();
  }
}

DeviceSource VirtualSockets::Devices() const {
  return [this](const std::string& portName) -> std::unique_ptr<PortDevice> {
    const std::size_t i = IndexOf(portName);
    if (i == sockets_.size()) {
      // A name of ours for a socket there is not: it opens nothing, rather than a system device.
      return Serves(portName) ? DeadLine()->PcEnd() : nullptr;
    }
    std::shared_ptr<sim::InMemoryIrd> ird;
    {
      std::lock_guard lk(mu_);
      ird = sockets_[i].ird;
    }
    // An empty socket opens the hung-up line rather than nullptr, so the name never falls through
    // to a system device.
    if (!ird) return DeadLine()->PcEnd();
    return ird->Source()(sim::InMemoryIrd::kPortName);
  };
}

void VirtualSockets::Pull(std::size_t index) {
  std::shared_ptr<sim::InMemoryIrd> ird;
  Listener listener;
  {
    std::lock_guard lk(mu_);
    if (index >= sockets_.size() || !sockets_[index].ird) return;
    Socket& s = sockets_[index];
    // The receiver leaves the socket under the lock, but Retire and the listener run after it is
    // released.
    ird = std::move(s.ird);
    s.empty = true;
    s.emptySince = std::chrono::steady_clock::now();
    listener = s.listener;
  }
  Retire(index, std::move(ird));
  if (listener) listener(false, false);
}

void VirtualSockets::Plug(std::size_t index) {
  Listener listener;
  {
    std::lock_guard lk(mu_);
    // Plugging an occupied or out-of-range socket does nothing; NewReceiver runs under mu_ as it
    // requires.
    if (index >= sockets_.size() || sockets_[index].ird) return;
    sockets_[index].ird = NewReceiver(index);
    listener = sockets_[index].listener;
  }
  if (listener) listener(true, true);
}

void VirtualSockets::Retire(std::size_t index, std::shared_ptr<sim::InMemoryIrd> ird) {
  const sim::Report report = ird->GetReport();
  ird.reset();  // its thread ends; a port that still holds the line sees it hang up
  const bool stored = !report.files.empty() && report.files.back().terminated &&
                      report.files.back().successTerminate;
  std::string note;
  // Same means as many files as images, with each SHA-256 of header then payload equal to the
  // image's digest, in order.
  bool same = stored && report.files.size() == options_.images.size();
  for (std::size_t f = 0; same && f < report.files.size(); ++f) {
    Sha256 sha;
    sha.Update(report.files[f].header.data(), report.files[f].header.size());
    sha.Update(report.files[f].payload.data(), report.files[f].payload.size());
    same = sha.Final() == options_.images[f];
  }
  std::lock_guard lk(mu_);
  if (stored && same) {
    ++tally_.stored;
  } else if (stored) {
    ++tally_.wrong;
    notes_.push_back(Label(index) + ": the virtual IRD said its upgrade is stored, but it holds " +
                     std::to_string(report.files.size()) + " files that are not the images loaded");
  } else if (report.lineGone || !report.files.empty()) {
    ++tally_.cut;
    notes_.push_back(Label(index) + ": the virtual IRD's line was cut mid-unit");
  }
}

void VirtualSockets::Run(std::stop_token stop) {
  std::unique_lock lk(mu_);
  while (!stop.stop_requested()) {
    // The predicate is always false, so the wait ends only on the kLook timeout or a stop request.
    cv_.wait_for(lk, stop, kLook, [] { return false; });
    if (stop.stop_requested()) break;
    const auto now = std::chrono::steady_clock::now();
    for (std::size_t i = 0; i < sockets_.size(); ++i) {
      Socket& s = sockets_[i];
      if (s.ird && !s.done) {
        const sim::InMemoryIrd::Status status = s.ird->GetStatus();
        if (status.stored || status.lineGone) {
          s.done = true;
          s.doneAt = now;
        }
      }
      if (s.ird && s.done && now - s.doneAt >= options_.swapAfter) {
        // Pull and Plug take mu_ themselves, so the lock is dropped around them. The `s` reference
        // stays valid because sockets_ is never resized after construction.
        lk.unlock();
        Pull(i);
        lk.lock();
      } else if (!s.ird && s.empty && now - s.emptySince >= options_.emptyFor) {
        lk.unlock();
        Plug(i);
        lk.lock();
      }
    }
  }
}

VirtualSockets::Tally VirtualSockets::tally() const {
  std::lock_guard lk(mu_);
  return tally_;
}

std::vector<std::string> VirtualSockets::TakeNotes() {
  std::lock_guard lk(mu_);
  // Exchanging with an empty vector returns each note exactly once.
  return std::exchange(notes_, {});
}

}  // namespace irdload::station
