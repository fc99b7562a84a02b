/*
 * Compares the line efficiency of the Windows build of irdload-cli, run under wine, with the
 * native Linux build, and appends the figures as table rows. MeasureWineEfficiency first checks
 * that the .exe is readable and boots a private prefix through WinePrefix. It then runs both
 * builds alternately on the same image sizes and compares their medians. Last it calls
 * MeasureWineStation, which runs each build once as a station on 8 in-memory sockets (and 16
 * unless quick) and reads per-unit JSON reports through RunStation. The one WinePrefix serves
 * every wine run, and its destructor kills the persistent wineserver when MeasureWineEfficiency
 * returns.
 */
#include "bench/WineEfficiency.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "bench/ChildProcess.h"
#include "bench/EngineRun.h"
#include "bench/ProgramRun.h"
#include "bench/Stats.h"
#include "unit/Json.h"

namespace irdload::bench {
namespace {

namespace fs = std::filesystem;

// Runs per build and size in the alternating measurement; each reported figure is the median of
// these.
constexpr int kRuns = 3;

// A Linux path as a Windows program names it: on the Z: drive, which is /.
std::string OnDriveZ(const std::string& path) {
  // Example: /tmp/bench/a.img becomes Z:\tmp\bench\a.img.
  std::string text = "Z:" + path;
  for (char& c : text) {
    if (c == '/') c = '\\';
  }
  return text;
}

// The wine prefix of this run, with its server kept running between the program's runs.
class WinePrefix {
 public:
  explicit WinePrefix(fs::path path) : path_(std::move(path)) {}
  // Setting stop_ first makes Shell pass -k, so the persistent server is killed rather than
  // started again; a failure here only lands in why_.
  ~WinePrefix() {
    stop_ = true;
    Shell("wineserver");
  }

  // Boots the prefix with wineboot -i, then runs wineserver with -p so one server serves every
  // later run; only wineboot's result decides success.
  bool Make() {
    if (!Shell("wineboot")) return false;
    // Kept running for the runs (it says 2 when wineboot's server still runs, which then stays).
    Shell("wineserver");
    return true;
  }
  // Passed as the first argument to /usr/bin/env, so every wine child uses this prefix.
  std::string env() const { return "WINEPREFIX=" + path_.string(); }
  // COM5 leads to `target`; wine reads the link when the port opens.
  std::string Link(const std::string& target) const {
    // The old link is removed first because create_symlink does not replace an existing one; COM5
    // is the port name handed to the Windows program.
    const fs::path com = path_ / "dosdevices" / "com5";
    std::error_code ec;
    fs::remove(com, ec);
    fs::create_symlink(target, com, ec);
    return "COM5";
  }

 private:
  // Runs the wine tool through /usr/bin/env with this prefix, wine's debug output off and empty
  // overrides that disable mscoree and mshtml. Waits up to two minutes; a start failure, a timeout
  // or an unsuccessful exit is recorded in why_ and returns false.
  bool Shell(const std::string& command) const {
    ChildProcess::Command c;
    c.program = "/usr/bin/env";
    c.args = {env(), "WINEDEBUG=-all", "WINEDLLOVERRIDES=mscoree,mshtml=", command};
    if (command == "wineserver") c.args.push_back(stop_ ? "-k" : "-p");
    if (command == "wineboot") c.args.push_back("-i");
    ChildProcess child;
    std::string error;
    if (!child.Start(c, &error)) {
      why_ = error;
      return false;
    }
    const std::optional<ChildExit> exit = child.Wait(std::chrono::minutes(2));
    if (!exit || !exit->Succeeded()) why_ = command + ": " + (exit ? exit->Describe() : "no end");
    return exit && exit->Succeeded();
  }
  // Both are mutable because Shell is const yet records state; stop_ picks wineserver's -k over
  // -p.
  mutable bool stop_ = false;
  mutable std::string why_;

 public:
  const std::string& why() const { return why_; }
  fs::path path_;
};

// One station run on in-memory sockets: each port's line efficiency over its units (the
// protocol's time over the units' time, from the records) and the program's CPU.
struct StationRun {
  bool ok = false;
  std::string error;
  std::vector<double> efficiency;  // per port
  std::chrono::nanoseconds cpu{0}, wall{0};
};

// Starts the station, waits up to five minutes, then rebuilds each port's efficiency from the
// report folder's .json files. Every file must parse and say loaded. Its lineEfficiency is
// weighted by durationSeconds and summed per port, giving a time-weighted mean: units of 10 s at
// 0.90 and 30 s at 0.95 give (9 + 28.5) / 40 = 0.9375. ok is set only when exactly `sockets`
// distinct ports appear.
StationRun RunStation(ChildProcess::Command c, const fs::path& report, int sockets) {
  StationRun run;
  ChildProcess child;
  const auto started = std::chrono::steady_clock::now();
  if (!child.Start(c, &run.error)) return run;
  const std::optional<ChildExit> exit = child.Wait(std::chrono::minutes(5));
  // Wall time spans start to exit; CPU time comes from the exit record, so it covers the child
  // process only.
  run.wall = std::chrono::steady_clock::now() - started;
  if (!exit || !exit->Succeeded()) {
    run.error = "the station " + (exit ? exit->Describe() : std::string("did not end"));
    return run;
  }
  run.cpu = exit->CpuTime();
  std::map<std::string, std::pair<double, double>> ports;  // protocol time, unit time
  std::error_code ec;
  // On an unreadable folder ec is set and the loop sees no entries, which then fails the port
  // count check below.
  for (const auto& e : fs::directory_iterator(report, ec)) {
    if (e.path().extension() != ".json") continue;
    std::ifstream in(e.path());
    const unit::Json r = unit::Json::parse(in, nullptr, false);
    if (r.is_discarded() || !r.value("loaded", false)) {
      run.error = "a unit did not load: " + e.path().filename().string();
      return run;
    }
    const double seconds = r.value("durationSeconds", 0.0);
    // Records without a port field are pooled under the empty name.
    auto& [protocol, unit] = ports[r.value("port", std::string())];
    protocol += r.value("lineEfficiency", 0.0) * seconds;
    unit += seconds;
  }
  if (ports.size() != static_cast<std::size_t>(sockets)) {
    run.error =
        std::to_string(ports.size()) + " ports recorded units, not " + std::to_string(sockets);
    return run;
  }
  // Map iteration orders the efficiencies by port name, not by socket number.
  for (const auto& [port, times] : ports) run.efficiency.push_back(times.first / times.second);
  run.ok = true;
  return run;
}

// For each socket count, runs the Linux build and then the wine build once each as a station, with
// kUnits units per port on the same image, each in its own report folder. Either failing marks the
// bench broken and yields one failed row; otherwise two rows compare the worst ports.
void MeasureWineStation(BenchContext& context, WinePrefix& prefix, const std::string& exe,
                        std::vector<Row>& rows) {
  constexpr std::size_t kBytes = 64 * 1024;
  constexpr int kUnits = 2;
  std::string error;
  const std::string image = context.ImagePath(kBytes, &error);
  const std::vector<int> counts = context.quick() ? std::vector<int>{8} : std::vector<int>{8, 16};
  for (const int sockets : counts) {
    const std::string loadBefore = LoadNow();
    std::map<bool, StationRun> runs;
    for (const bool windows : {false, true}) {
      const std::string label = windows ? "irdload-cli.exe" : "irdload-cli";
      context.Progress("station on " + std::to_string(sockets) + " in-memory sockets, " + label);
      const fs::path report = context.workspace().MakeFolder(
          (windows ? "wine-station-" : "linux-station-") + std::to_string(sockets), &error);
      ChildProcess::Command c;
      const std::vector<std::string> station = {
          "station",
          "--virtual",
          std::to_string(sockets),
          "--units",
          std::to_string(kUnits),
          "--report",
          windows ? OnDriveZ(report.string()) : report.string(),
          windows ? OnDriveZ(image) : image};
      if (windows) {
        c.program = "/usr/bin/env";
        c.args = {prefix.env(), "WINEDEBUG=-all", "WINEDLLOVERRIDES=mscoree,mshtml=", "wine", exe};
      } else {
        c.program = CliPath(context);
      }
      c.args.insert(c.args.end(), station.begin(), station.end());
      if (report.empty()) {
        // A report folder that could not be made leaves this run not ok, carrying the workspace's
        // error.
        runs[windows].error = error;
      } else {
        runs[windows] = RunStation(c, report, sockets);
      }
    }
    const std::string inputs = std::to_string(sockets) + " in-memory sockets (--virtual) at " +
                               std::to_string(kLineBaud) + ", " + SizeName(kBytes) + ", " +
                               std::to_string(kUnits) + " units each; " + loadBefore +
                               " at the start, " + LoadNow() + " at the end";
    const StationRun& linux = runs[false];
    const StationRun& wine = runs[true];
    if (!linux.ok || !wine.ok) {
      context.MarkBroken();
      // When Linux failed, its error is the one reported, whatever wine did.
      rows.push_back({"Station under wine, " + std::to_string(sockets) + " sockets", inputs,
                      "failed: " + (linux.ok ? "wine: " + wine.error : "Linux: " + linux.error),
                      "within 0.01 of the Linux build", "—"});
      continue;
    }
    // Not empty here: ok requires one entry per socket.
    const auto worst = [](const StationRun& r) {
      return *std::min_element(r.efficiency.begin(), r.efficiency.end());
    };
    // CPU share of one core per socket: 0.8 s CPU over 10 s wall on 8 sockets gives 0.8 / 10 / 8 ×
    // 100 = 1 %.
    const auto perSocket = [&](const StationRun& r) {
      return std::chrono::duration<double>(r.cpu).count() /
             std::chrono::duration<double>(r.wall).count() / sockets * 100;
    };
    // Positive when wine is worse; a negative gap, wine doing better, also counts as met.
    const double gap = worst(linux) - worst(wine);
    rows.push_back({"Station: worst port's line efficiency, " + std::to_string(sockets) +
                        " in-memory sockets (irdload-cli, Linux)",
                    inputs,
                    Fixed(worst(linux), 4) + "; CPU " + Fixed(perSocket(linux), 3) +
                        "% of one core per socket",
                    "", ""});
    rows.push_back({"Station under wine: worst port's line efficiency, " + std::to_string(sockets) +
                        " in-memory sockets (irdload-cli.exe)",
                    inputs,
                    Fixed(worst(wine), 4) + " (Linux − wine: " + Fixed(gap, 4) + "); CPU " +
                        Fixed(perSocket(wine), 3) +
                        "% of one core per socket (the program's process; wineserver apart)",
                    "within 0.01 of the Linux build",
                    gap <= 0.01 ? "met (" + Fixed(gap, 4) + " ≤ 0.01)"
                                : "missed (" + Fixed(gap, 4) + " > 0.01)"});
  }
}

}  // namespace

// A missing .exe or a failed prefix gives a not-available row without marking the bench broken; a
// failed run later does mark it.
void MeasureWineEfficiency(BenchContext& context, const std::string& windowsBuild,
                           std::vector<Row>& rows) {
  const std::string exe = fs::absolute(fs::path(windowsBuild) / "cli" / "irdload-cli.exe").string();
  WinePrefix prefix(context.workspace().path() / "wineprefix");
  context.Progress("a wine prefix for irdload-cli.exe");
  const bool built = access(exe.c_str(), R_OK) == 0;
  if (!built || !prefix.Make()) {
    rows.push_back(
        {"Line efficiency under wine (irdload-cli.exe)", windowsBuild,
         "not available: " + (built ? "wine did not make a prefix: " + prefix.why() : "no " + exe),
         "within 0.01 of the Linux build", "—"});
    return;
  }
  Program linux;
  linux.label = "irdload-cli";
  linux.path = CliPath(context);
  linux.args = {"send"};
  Program windows;
  windows.label = "irdload-cli.exe";
  windows.path = "/usr/bin/env";
  windows.args = {prefix.env(), "WINEDEBUG=-all", "WINEDLLOVERRIDES=mscoree,mshtml=", "wine", exe,
                  "send"};
  // The Windows build is given COM5 instead of the pseudo-terminal's slave path, which is linked
  // into the prefix's dosdevices before each run.
  windows.portName = [&](const std::string& slave) { return prefix.Link(slave); };
  // Image paths handed to the .exe are rewritten onto drive Z.
  windows.fileName = OnDriveZ;
  const std::vector<std::size_t> sizes = context.quick()
                                             ? std::vector<std::size_t>{64 * 1024}
                                             : std::vector<std::size_t>{64 * 1024, 1024 * 1024};
  for (const std::size_t bytes : sizes) {
    const std::string size = SizeName(bytes);
    const auto limit = ProtocolLimit(bytes, kLineBaud);
    std::vector<double> linuxRuns, windowsRuns;
    std::string error;
    const std::string loadBefore = LoadNow();
    // Alternately, so that both meet the same load.
    for (int run = 0; run < kRuns && error.empty(); ++run) {
      for (Program* program : {&linux, &windows}) {
        context.Progress("line efficiency, " + size + ", " + program->label + ": run " +
                         std::to_string(run + 1) + " of " + std::to_string(kRuns));
        const ProgramRun result = RunProgram(context, *program, bytes);
        if (!result.ok) {
          error = program->label + ": " + result.error;
          break;
        }
        // Efficiency is the protocol's limit over the span from the first connect request to the
        // last terminate answer: a limit of 5.7 s over a span of 6.0 s gives 0.95.
        const auto span =
            result.report.timing.lastTerminateAnswerAt - result.report.timing.firstConnectRequestAt;
        (program == &linux ? linuxRuns : windowsRuns)
            .push_back(static_cast<double>(limit.count()) / static_cast<double>(span.count()));
      }
    }
    const std::string inputs = size + ", " + std::to_string(kRuns) + " runs each, alternately, " +
                               loadBefore + " at the start, " + LoadNow() + " at the end";
    if (!error.empty()) {
      context.MarkBroken();
      rows.push_back({"Line efficiency under wine, " + size + " (irdload-cli.exe)", inputs,
                      "failed: " + error, "within 0.01 of the Linux build", "—"});
      continue;
    }
    // Median of each build's runs, so one slow run does not move the figure.
    const double ours = Median(linuxRuns);
    const double wine = Median(windowsRuns);
    const double gap = ours - wine;
    rows.push_back(
        {"Line efficiency, " + size + " (irdload-cli, Linux)", inputs, Fixed(ours, 4), "", ""});
    rows.push_back({"Line efficiency under wine, " + size + " (irdload-cli.exe)", inputs,
                    Fixed(wine, 4) + " (Linux − wine: " + Fixed(gap, 4) + ")",
                    "within 0.01 of the Linux build",
                    gap <= 0.01 ? "met (" + Fixed(gap, 4) + " ≤ 0.01)"
                                : "missed (" + Fixed(gap, 4) + " > 0.01)"});
  }
  MeasureWineStation(context, prefix, exe, rows);
}

}  // namespace irdload::bench
