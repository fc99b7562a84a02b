// What every port of a station shares, fixed before the ports start.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/ProtocolMachine.h"
#include "ports/PortInventory.h"
#include "serial/SerialPort.h"
#include "station/PortTarget.h"
#include "unit/Catalogue.h"
#include "unit/LineQuality.h"
#include "unit/UnitFiles.h"

namespace irdload::unit {
class ReportFolder;
}  // namespace irdload::unit

namespace irdload::station {

class VirtualSockets;

/// What arms a port's next unit once one has ended, so that a receiver whose loader answers the
/// connect request again after its load is never loaded twice.
enum class NextUnit {
  Prompt,  ///< the operator presses Enter or scans the next unit's id
  Replug,  ///< the adapter vanished and came back
  Quiet,   ///< the IRD left connect requests unanswered for `quiet` (it rebooted)
};

struct StationPlan {
  std::vector<std::string> files;          ///< FILE, or FILE and SECOND
  std::vector<unit::CheckedFile> checked;  ///< the files as checked at the start (Station::Start)
  std::optional<std::uint32_t> units;      ///< per port; none: until stopped
  int retries = 0;                         ///< whole-unit retries on the same IRD
  NextUnit nextUnit = NextUnit::Replug;
  std::chrono::seconds quiet{5};
  bool askUnitId = false;  ///< every unit waits for its id (Station::Arm)
  /// Starting the station arms every port's first unit; false: the first waits like the next.
  bool armFirst = true;
  unit::ReportFolder* report = nullptr;    ///< none: no records
  std::string traceDir;                    ///< empty: no traces
  std::chrono::seconds connectTimeout{0};  ///< 0: call until the IRD answers
  std::chrono::milliseconds replyWait = SerialPort::kDefaultReplyWait;
  MachineLimits limits;
  /// A stored image whose estimated chance of being wrong is above this ends "loaded, suspect".
  double maxRisk = unit::kDefaultMaxRisk;
  InventoryRoots roots;
  std::string toolVersion = "irdload 1.0.0";
  std::string host;
  /// Set: each unit loads only what this catalogue, verified at the start from `cataloguePath`,
  /// approves for it (UnitRunSetup).
  std::shared_ptr<const unit::Catalogue> catalogue;
  std::string cataloguePath;
  /// Set: the ports named "virtual:N" are these in-memory sockets, not the system's devices.
  std::shared_ptr<VirtualSockets> virtualSockets;
};

/// What `path` leads to now: one of the plan's virtual sockets, or the system's device.
PortTarget LookAt(const StationPlan& plan, const std::string& path);

}  // namespace irdload::station
