// The operator's dialog keeps the IRD's end message exactly as it is; when the line's own
// errors make the stored image too likely wrong, a warning follows it in a box of its own. This
// folds the engine's events of one download into the unit's line estimate, for either dialog.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "engine/Events.h"
#include "unit/LineQuality.h"

namespace irdload {

struct LineWarning {
  std::string text, detail;
};

class LineCheck {
 public:
  explicit LineCheck(double maxRisk = unit::kDefaultMaxRisk) : maxRisk_(maxRisk) {}

  /// Every engine event, on the engine's thread, before the end message is shown.
  void Take(const EngineEvent& event);
  /// Once, after the end message of a download the IRD stored: the warning when the estimate
  /// is above the limit.
  std::optional<LineWarning> TakeWarning();

 private:
  const double maxRisk_;
  std::mutex mu_;
  unit::LineEvidence evidence_;
  std::optional<LineWarning> warning_;
};

}  // namespace irdload
