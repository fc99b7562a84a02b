/*
 * Runs the doctor's checks for the given port, turns the worst status into the exit code (pass 0,
 * warn 1, fail 2), and prints every result either as one JSON object or as text grouped under port
 * headings. Both printers recount the results themselves and repeat the exit code they are given.
 */
#include "cli/Doctor.h"

#include "irdload/BuildInfo.h"
#include "unit/Json.h"

namespace irdload::cli {
namespace {

// The return after the switch gives 2 for any value outside the three statuses.
int DoctorExitCode(CheckStatus worst) {
  switch (worst) {
    case CheckStatus::Pass:
      return 0;
    case CheckStatus::Warn:
      return 1;
    case CheckStatus::Fail:
      return 2;
  }
  return 2;
}

struct Counts {
  int pass = 0, warn = 0, fail = 0;
};

// Each result goes into exactly one count; any status that is neither Pass nor Warn counts as a
// fail.
Counts Count(const std::vector<CheckResult>& results) {
  Counts counts;
  for (const CheckResult& r : results) {
    (r.status == CheckStatus::Pass   ? counts.pass
     : r.status == CheckStatus::Warn ? counts.warn
                                     : counts.fail)++;
  }
  return counts;
}

void PrintJson(const std::vector<CheckResult>& results, int exitCode, std::ostream& out) {
  const Counts counts = Count(results);
  unit::Json checks = unit::Json::array();
  for (const CheckResult& r : results) {
    unit::Json check;
    check["check"] = r.check;
    check["status"] = StatusName(r.status);
    check["port"] = r.port;
    check["summary"] = r.summary;
    check["fix"] = r.fix;
    checks.push_back(std::move(check));
  }
  unit::Json all;
  all["checks"] = std::move(checks);
  all["pass"] = counts.pass;
  all["warn"] = counts.warn;
  all["fail"] = counts.fail;
  all["exit"] = exitCode;
  // Ports' and devices' names are bytes from the system: valid UTF-8 whatever they hold.
  out << unit::JsonText(all) << '\n';
}

void PrintText(const std::vector<CheckResult>& results, int exitCode, std::ostream& out) {
  std::string heading;
  for (std::size_t i = 0; i < results.size(); ++i) {
    const CheckResult& r = results[i];
    // A heading is printed whenever the port differs from the previous result's, so results for
    // one port share a heading only when they are adjacent. For example, ports A, B, A print three
    // headings.
    if (i == 0 || r.port != heading) out << (r.port.empty() ? "this machine" : r.port) << '\n';
    heading = r.port;
    std::string label = r.check;
    // Pads the check name to 14 columns so the summaries line up; a longer name is cut to 14
    // characters.
    label.resize(14, ' ');
    out << "  " << StatusName(r.status) << "  " << label << r.summary << '\n';
    if (!r.fix.empty()) out << "        fix: " << r.fix << '\n';
  }
  const Counts counts = Count(results);
  out << "doctor: " << counts.pass << " pass, " << counts.warn << " warn, " << counts.fail
      << " fail (exit " << exitCode << ")\n";
}

}  // namespace

std::string InstalledUdevRuleTemplate() {
  return std::string(build::kExamplesDir) + "/60-irdload.rules";
}

int RunDoctor(const DoctorOptions& options, const CheckSetup& setup, std::ostream& out) {
  const auto results = RunPortChecks(options.port, setup);
  const int exitCode = DoctorExitCode(WorstStatus(results));
  if (options.json) {
    PrintJson(results, exitCode, out);
  } else {
    PrintText(results, exitCode, out);
  }
  return exitCode;
}

}  // namespace irdload::cli
