// What every system's checks share: their statuses, worst first.
#include "ports/PortChecks.h"

namespace irdload {

CheckStatus WorstStatus(const std::vector<CheckResult>& results) {
  CheckStatus worst = CheckStatus::Pass;
  for (const CheckResult& r : results) {
    if (static_cast<int>(r.status) > static_cast<int>(worst)) worst = r.status;
  }
  return worst;
}

const char* StatusName(CheckStatus status) {
  switch (status) {
    case CheckStatus::Pass:
      return "pass";
    case CheckStatus::Warn:
      return "warn";
    case CheckStatus::Fail:
      return "fail";
  }
  return "";
}

}  // namespace irdload
