// Sockets whose adapters and receivers live in this process: each socket's receiver is an
// in-memory virtual IRD on a line of its own, reached through the port name "virtual:N". They let
// a person try the bench, and a test drive one, on any system and with no hardware. Like an
// operator at a bench that arms by replug, the sockets take a receiver away once it has stored
// its upgrade (or its line was cut) and plug a fresh one in a moment later; each receiver taken
// away is checked against the images the station loads, byte for byte.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/Sha256.h"
#include "serial/SerialPort.h"
#include "sim/VirtualIrd.h"
#include "station/PortTarget.h"

namespace irdload::sim {
class InMemoryIrd;
}  // namespace irdload::sim

namespace irdload::station {

class VirtualSockets {
 public:
  struct Options {
    std::size_t count = 0;
    std::uint32_t baud = 115200;  ///< paces every receiver's replies, as a real line would
    /// A receiver that stored its upgrade, or whose line was cut, leaves this long afterwards:
    /// the port has recorded its unit by then.
    std::chrono::milliseconds swapAfter{1000};
    /// The socket is empty this long before the next receiver is plugged in.
    std::chrono::milliseconds emptyFor{200};
    /// Faults for the first receiver of a socket (by index), as the virtual IRD takes them: a
    /// HangUpAt cuts its line mid-unit, as a pulled adapter does.
    std::map<std::size_t, std::vector<sim::Fault>> faults;
    /// The SHA-256 of each file the station loads, in order: each receiver that stored an
    /// upgrade must hold exactly these.
    std::vector<Sha256Digest> images;
  };

  /// What the sockets' receivers held when they were taken away.
  struct Tally {
    std::uint32_t stored = 0;  ///< held the images byte for byte
    std::uint32_t wrong = 0;   ///< said the upgrade is stored, but held something else
    std::uint32_t cut = 0;     ///< their line was cut mid-unit
  };

  /// The port name of socket `index` (0-based): "virtual:1" for the first.
  static std::string PortName(std::size_t index);
  /// The operator's label of socket `index`: "V1" for the first.
  static std::string Label(std::size_t index);

  /// Every socket has its first receiver plugged in.
  explicit VirtualSockets(Options options);
  /// Stops the sockets' thread and their receivers.
  ~VirtualSockets();
  VirtualSockets(const VirtualSockets&) = delete;
  VirtualSockets& operator=(const VirtualSockets&) = delete;

  bool Serves(const std::string& path) const;
  /// A plugged socket is a serial device of its own; an empty one is absent.
  PortTarget LookAt(const std::string& path) const;
  /// As the hot-plug watcher's listener: told at once of the socket's state, later of every
  /// plug and pull. Before Start only.
  using Listener = std::function<void(bool present, bool arrived)>;
  void Watch(const std::string& path, Listener listener);
  /// Starts taking receivers away and plugging new ones.
  void Start();
  void Stop();
  /// For the engine: the line of each socket's receiver; other names are the system's.
  DeviceSource Devices() const;

  /// By hand (tests): the socket's adapter pulled out (its line cut) and plugged in again with
  /// a fresh receiver.
  void Pull(std::size_t index);
  void Plug(std::size_t index);

  Tally tally() const;
  /// What the sockets found since the last call: a receiver that held another image, a line cut.
  std::vector<std::string> TakeNotes();

 private:
  struct Socket {
    std::shared_ptr<sim::InMemoryIrd> ird;  // none: empty
    std::uint32_t receivers = 0;            // plugged in so far
    Listener listener;
    std::chrono::steady_clock::time_point doneAt{};  // the receiver stored or was cut
    std::chrono::steady_clock::time_point emptySince{};
    bool done = false, empty = false;
  };

  std::size_t IndexOf(const std::string& path) const;  // count when it is none of ours
  std::shared_ptr<sim::InMemoryIrd> NewReceiver(std::size_t index);  // under mu_
  /// Takes the socket's receiver away and checks what it holds; outside mu_.
  void Retire(std::size_t index, std::shared_ptr<sim::InMemoryIrd> ird);
  void Run(std::stop_token stop);

  const Options options_;
  mutable std::mutex mu_;
  std::condition_variable_any cv_;
  std::vector<Socket> sockets_;
  Tally tally_;
  std::vector<std::string> notes_;
  std::jthread thread_;
};

}  // namespace irdload::station
