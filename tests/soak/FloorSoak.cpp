// A week on the floor in minutes: two stations of four virtual IRDs each and a fleet on one
// mosquitto broker, with the broker stopped and started again every few tens of seconds, a
// station killed (SIGKILL) and started again on its report folder every few minutes, and the
// fleet killed and started again too. At the end every unit's record must be in the fleet's
// folder exactly once, as the station wrote it, with one units.csv line, each port's lines in
// the order its units ran, and no record left in any outbox. The line efficiency of the units
// is printed beside a run of the same station without the floor; it is a figure, not a check.
//
// irdload-floor-soak [--seconds N] [--baseline SECONDS] [--seed S] [--keep]
// irdload-floor-soak --reconnect: how soon records that waited reach the floor after a broker
// comes (back).
// Exit 0 when nothing was lost, 1 when something was, 77 when mosquitto is not installed.
#include <fcntl.h>
#include <signal.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "engine/ImageWriter.h"
#include "engine/Link.h"
#include "support/BuildPaths.h"
#include "support/IrdFarm.h"
#include "support/Mosquitto.h"
#include "support/Process.h"
#include "support/Records.h"
#include "support/TempDir.h"

namespace irdload::test {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using Json = nlohmann::json;
using namespace std::chrono_literals;

const std::string kUser = "soak", kPassword = "s0ak pass";
constexpr int kPorts = 4;
// Enter for the next unit, typed ahead: far more than a station loads between two top-ups.
const std::string kEnters(2000, '\n');

struct Options {
  int seconds = 600;
  int baseline = 60;
  unsigned seed = 0;
  bool keep = false;
  bool reconnect = false;
};

// A program whose standard output goes to a log file, and which is started again as it was.
class Child {
 public:
  Child(std::vector<std::string> args, fs::path log)
      : args_(std::move(args)), log_(std::move(log)) {}
  ~Child() { Kill(); }

  bool Start(bool typeEnters) {
    const int fd = ::open(log_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    process_ = std::make_unique<Process>();
    const bool ok = fd >= 0 && process_->Start(CliProgram(), args_, fd);
    if (fd >= 0) ::close(fd);
    if (ok && typeEnters) process_->Write(kEnters);
    return ok;
  }
  void TopUp() {
    if (process_) process_->Write(kEnters);
  }
  void Kill() {
    if (!process_) return;
    process_->Signal(SIGKILL);
    process_->Wait(60s);
    process_.reset();
  }
  /// SIGINT, then its exit status (or nothing after `bound`).
  std::optional<int> End(std::chrono::seconds bound) {
    if (!process_) return std::nullopt;
    process_->Signal(SIGINT);
    const std::optional<int> status = process_->Wait(bound);
    if (!status) Kill();
    process_.reset();
    return status;
  }
  std::string Log() const { return FileText(log_); }

 private:
  std::vector<std::string> args_;
  fs::path log_;
  std::unique_ptr<Process> process_;
};

// The first `n` cells of a units.csv line (quotes as the station writes them).
std::vector<std::string> Cells(const std::string& line, std::size_t n) {
  std::vector<std::string> cells(1);
  bool quoted = false;
  for (std::size_t i = 0; i < line.size() && cells.size() <= n; ++i) {
    const char c = line[i];
    if (quoted) {
      if (c == '"' && i + 1 < line.size() && line[i + 1] == '"') {
        cells.back() += '"';
        ++i;
      } else if (c == '"') {
        quoted = false;
      } else {
        cells.back() += c;
      }
    } else if (c == '"') {
      quoted = true;
    } else if (c == ',') {
      cells.emplace_back();
    } else {
      cells.back() += c;
    }
  }
  cells.resize(n);
  return cells;
}

std::vector<std::string> CsvRows(const fs::path& csv) {
  std::istringstream in(FileText(csv));
  std::vector<std::string> rows;
  std::string line;
  std::getline(in, line);  // the header
  while (std::getline(in, line)) rows.push_back(line);
  return rows;
}

struct Efficiency {
  double worstPortMean = 1, worstUnit = 1;
  std::size_t loaded = 0, failed = 0;
};

// Per port, the mean line efficiency of its loaded units; the worst port's, and the worst unit.
Efficiency EfficiencyOf(const std::vector<fs::path>& folders) {
  std::map<std::string, std::vector<double>> byPort;
  Efficiency e;
  for (const fs::path& folder : folders) {
    for (const std::string& name : RecordFileNames(folder)) {
      const Json r = Json::parse(FileText(folder / name), nullptr, false);
      if (r.is_discarded()) continue;
      if (!r.value("loaded", false) || !r["lineEfficiency"].is_number()) {
        ++e.failed;
        continue;
      }
      ++e.loaded;
      const double value = r["lineEfficiency"];
      byPort[folder.string() + "/" + r["port"].get<std::string>()].push_back(value);
      e.worstUnit = std::min(e.worstUnit, value);
    }
  }
  for (const auto& [port, values] : byPort) {
    double sum = 0;
    for (double v : values) sum += v;
    e.worstPortMean = std::min(e.worstPortMean, sum / static_cast<double>(values.size()));
  }
  return e;
}

std::vector<std::string> StationArgs(const Mosquitto* broker, const std::string& credentials,
                                     const std::string& name, const fs::path& report,
                                     const IrdFarm& farm, const std::string& image) {
  std::vector<std::string> args = {"station",     "--name", name,       "--units",      "1000000",
                                   "--next-unit", "prompt", "--report", report.string()};
  if (broker) {
    args.insert(args.end(), {"--mqtt", broker->url(), "--mqtt-credentials", credentials});
  }
  for (int p = 1; p <= kPorts; ++p) {
    args.push_back("--port");
    args.push_back(name + "P" + std::to_string(p) + "=" + farm.Link(p));
  }
  args.push_back(image);
  return args;
}

// How soon after the broker starts the records that waited reach a subscriber whose session the
// broker keeps: with the broker absent when the station starts and up 5 s later, and with the
// broker stopped for 5 s mid-run. The station runs on (one port waits for the operator) meanwhile.
int ReconnectFigures() {
  if (Mosquitto::Program().empty()) return 77;
  bool whole = true;
  for (const bool absentAtStart : {true, false}) {
    TempDir dir;
    const fs::path root = dir.path();
    const std::string image =
        dir.WriteBytes("fw.uuc", ComposeImage(kTypeSingle, PatternPayload(20000, 5)));
    const std::string credentials = (root / "credentials").string();
    WriteCredentials(credentials, kUser, kPassword);
    Mosquitto broker(root / "broker", kUser, kPassword);
    if (!broker.Start()) return 1;
    MqttListener listener(broker.port(), kUser, kPassword);
    if (!WaitUntil([&] { return listener.connected(); })) return 1;
    if (absentAtStart) broker.Stop();
    IrdFarm farm((root / "links").string(), 2);
    const fs::path out = root / "out";
    Process station;
    if (!farm.started() ||
        !station.Start(CliProgram(), {"station", "--mqtt", broker.url(), "--mqtt-credentials",
                                      credentials, "--name", "r", "--units", "3", "--next-unit",
                                      "prompt", "--report", out.string(), "--port",
                                      "A=" + farm.Link(1), "--port", "B=" + farm.Link(2), image}) ||
        !station.Write(std::string(3, '\n'))) {
      return 1;
    }
    const auto ids = [&] {
      std::set<std::string> seen;
      for (const auto& m : listener.Messages()) {
        if (m.topic == "irdload/r/record") seen.insert(Json::parse(m.payload)["id"]);
      }
      return seen;
    };
    if (absentAtStart) {
      std::this_thread::sleep_for(5s);
    } else {
      WaitUntil([&] { return !ids().empty(); });
      broker.Stop();
      std::this_thread::sleep_for(5s);
    }
    const std::vector<std::string> waited = RecordFileNames(out);
    if (!broker.Start()) return 1;
    const auto started = Clock::now();
    const bool arrived = WaitUntil([&] {
      const std::set<std::string> seen = ids();
      return std::all_of(waited.begin(), waited.end(),
                         [&](const std::string& n) { return seen.count("r/" + n) != 0; });
    });
    const double after = std::chrono::duration<double>(Clock::now() - started).count();
    station.Write("\n");
    station.Wait(120s);
    char line[200];
    std::snprintf(
        line, sizeof line,
        "%-38s %zu records waited, at the subscriber %.2f s after "
        "the broker started%s\n",
        absentAtStart ? "broker absent at start, up 5 s later:" : "broker stopped 5 s mid-run:",
        waited.size(), after, arrived ? "" : " (NOT ALL)");
    std::cout << line;
    whole = whole && arrived;
  }
  return whole ? 0 : 1;
}

int Soak(const Options& o) {
  if (Mosquitto::Program().empty()) {
    std::cerr << "mosquitto is not installed\n";
    return 77;
  }
  TempDir dir;
  const fs::path root = dir.path();
  std::mt19937 random(o.seed);
  const auto between = [&](int low, int high) {
    return std::chrono::seconds(std::uniform_int_distribution<int>(low, high)(random));
  };
  const std::string image =
      dir.WriteBytes("fw.uuc", ComposeImage(kTypeSingle, PatternPayload(32768, 5)));
  const std::string credentials = (root / "credentials").string();
  WriteCredentials(credentials, kUser, kPassword);

  // The same station without the floor, for the efficiency beside it.
  Efficiency without;
  if (o.baseline > 0) {
    IrdFarm farm((root / "links0").string(), kPorts);
    Child station(StationArgs(nullptr, credentials, "base", root / "out0", farm, image),
                  root / "base.log");
    if (!farm.started() || !station.Start(true)) {
      std::cerr << "cannot start the baseline station\n";
      return 1;
    }
    std::this_thread::sleep_for(std::chrono::seconds(o.baseline));
    station.End(120s);
    without = EfficiencyOf({root / "out0"});
  }

  Mosquitto broker(root / "broker", kUser, kPassword);
  if (!broker.Start()) {
    std::cerr << "cannot start mosquitto\n";
    return 1;
  }
  Child fleet({"fleet", "--mqtt", broker.url(), "--mqtt-credentials", credentials, "--report",
               (root / "floor").string(), "--name", "soak-floor"},
              root / "fleet.log");
  std::vector<std::unique_ptr<IrdFarm>> farms;
  std::vector<std::unique_ptr<Child>> stations;
  std::vector<fs::path> reports;
  for (int s = 1; s <= 2; ++s) {
    const std::string name = "S" + std::to_string(s);
    farms.push_back(
        std::make_unique<IrdFarm>((root / ("links" + std::to_string(s))).string(), kPorts));
    reports.push_back(root / ("out" + std::to_string(s)));
    stations.push_back(std::make_unique<Child>(
        StationArgs(&broker, credentials, name, reports.back(), *farms.back(), image),
        root / (name + ".log")));
  }
  if (!fleet.Start(false)) return 1;
  for (std::size_t s = 0; s < stations.size(); ++s) {
    if (!farms[s]->started() || !stations[s]->Start(true)) return 1;
  }

  // The chaos, each kind on its own clock; a short run gets each at least once.
  const bool brief = o.seconds < 300;
  const auto brokerEvery = [&] { return brief ? between(8, 12) : between(20, 40); };
  const auto stationEvery = [&] { return brief ? between(10, 15) : between(120, 240); };
  const auto fleetEvery = [&] { return brief ? between(12, 18) : between(90, 180); };
  int brokerRestarts = 0, stationKills = 0, fleetKills = 0;
  const auto start = Clock::now(), end = start + std::chrono::seconds(o.seconds);
  auto nextBroker = start + brokerEvery(), nextStation = start + stationEvery(),
       nextFleet = start + fleetEvery(), nextTopUp = start + 60s;
  while (Clock::now() < end) {
    std::this_thread::sleep_for(200ms);
    const auto now = Clock::now();
    if (now >= nextBroker) {
      broker.Stop();
      std::this_thread::sleep_for(between(1, 5));
      if (!broker.Start()) {
        std::cerr << "mosquitto did not start again\n";
        return 1;
      }
      ++brokerRestarts;
      nextBroker = Clock::now() + brokerEvery();
    }
    if (now >= nextStation) {
      const std::size_t which = std::uniform_int_distribution<std::size_t>(0, 1)(random);
      stations[which]->Kill();
      // A receiver left halfway through a download waits for its next packet for ever, as a real
      // one does until it is switched off and on: the operator does that for each socket.
      for (int p = 1; p <= kPorts; ++p) {
        if (!farms[which]->Swap(p)) {
          std::cerr << "cannot power the receivers on again\n";
          return 1;
        }
      }
      if (!stations[which]->Start(true)) return 1;
      ++stationKills;
      nextStation = Clock::now() + stationEvery();
    }
    if (now >= nextFleet) {
      fleet.Kill();
      if (!fleet.Start(false)) return 1;
      ++fleetKills;
      nextFleet = Clock::now() + fleetEvery();
    }
    if (now >= nextTopUp) {
      for (auto& s : stations) s->TopUp();
      nextTopUp = now + 60s;
    }
  }

  // The end of the shift: the broker stays, each station finishes its running units and sends
  // what waits, and the fleet is given time to keep the last.
  for (auto& s : stations) s->End(180s);
  std::size_t onDisk = 0;
  for (const fs::path& r : reports) onDisk += RecordFileNames(r).size();
  const fs::path floor = root / "floor";
  WaitUntil([&] { return RecordFileNames(floor).size() >= onDisk; }, 120s);
  // A moment more: a record kept twice would come after the last expected one.
  std::this_thread::sleep_for(2s);
  fleet.End(60s);

  // Every record once at the fleet, as written, and one line each, in each port's order.
  std::size_t missing = 0, differing = 0, leftInOutboxes = 0;
  for (std::size_t s = 0; s < reports.size(); ++s) {
    const std::string name = "S" + std::to_string(s + 1);
    for (const std::string& record : RecordFileNames(reports[s])) {
      const fs::path kept = floor / (name + "_" + record);
      if (!fs::exists(kept)) {
        ++missing;
        std::cerr << "missing at the fleet: " << name << "/" << record << "\n";
      } else if (Json::parse(FileText(kept)) != Json::parse(FileText(reports[s] / record))) {
        ++differing;
      }
    }
    leftInOutboxes += OutboxEntries(reports[s].string() + ".mqtt-outbox").size();
  }
  const std::size_t atFleet = RecordFileNames(floor).size();
  const std::size_t twice = atFleet > onDisk - missing ? atFleet - (onDisk - missing) : 0;
  const std::vector<std::string> rows = CsvRows(floor / "units.csv");
  const std::set<std::string> distinct(rows.begin(), rows.end());
  std::map<std::string, std::string> lastOfPort;
  std::size_t outOfOrder = 0;
  for (const std::string& row : rows) {
    const std::vector<std::string> cells = Cells(row, 5);
    std::string& last = lastOfPort[cells[4]];
    if (cells[0] < last) ++outOfOrder;
    last = cells[0];
  }
  const Efficiency with = EfficiencyOf(reports);

  char line[160];
  std::cout << "floor soak: " << o.seconds << " s, seed " << o.seed << "; broker restarts "
            << brokerRestarts << ", station kills " << stationKills << ", fleet kills "
            << fleetKills << "\n";
  std::cout << "records on the stations' disks   " << onDisk << " (" << with.loaded << " loaded, "
            << with.failed << " not)\n";
  std::cout << "kept by the fleet                " << atFleet << " (missing " << missing
            << ", twice " << twice << ", differing " << differing << ")\n";
  std::cout << "the fleet's units.csv lines      " << rows.size() << " (repeated "
            << rows.size() - distinct.size() << ", out of port order " << outOfOrder << ")\n";
  std::cout << "left in the stations' outboxes   " << leftInOutboxes << "\n";
  const auto figures = [&](const char* what, double floor, double alone) {
    std::snprintf(line, sizeof line, "line efficiency, %-15s %.4f with the floor, ", what, floor);
    std::cout << line;
    if (o.baseline <= 0) {
      std::cout << "no run without\n";
    } else {
      std::snprintf(line, sizeof line, "%.4f without\n", alone);
      std::cout << line;
    }
  };
  figures("worst port", with.worstPortMean, without.worstPortMean);
  figures("worst unit", with.worstUnit, without.worstUnit);
  const bool whole = missing == 0 && twice == 0 && differing == 0 && leftInOutboxes == 0 &&
                     rows.size() == onDisk && distinct.size() == rows.size() && outOfOrder == 0 &&
                     onDisk > 0;
  if (!whole || o.keep) {
    const fs::path kept =
        fs::temp_directory_path() / ("irdload-floor-soak-" + std::to_string(o.seed));
    std::error_code ec;
    fs::remove_all(kept, ec);
    fs::copy(root, kept, fs::copy_options::recursive, ec);
    std::cout << "its files: " << kept.string() << "\n";
  }
  std::cout << (whole ? "nothing lost\n" : "RECORDS LOST OR REPEATED\n");
  return whole ? 0 : 1;
}

}  // namespace
}  // namespace irdload::test

int main(int argc, char** argv) {
  irdload::test::Options o;
  o.seed = std::random_device()();
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const auto next = [&]() -> const char* { return i + 1 < argc ? argv[++i] : "0"; };
    if (a == "--seconds") {
      o.seconds = std::atoi(next());
    } else if (a == "--baseline") {
      o.baseline = std::atoi(next());
    } else if (a == "--seed") {
      o.seed = static_cast<unsigned>(std::strtoul(next(), nullptr, 10));
    } else if (a == "--keep") {
      o.keep = true;
    } else if (a == "--reconnect") {
      o.reconnect = true;
    } else {
      std::cerr << "usage: irdload-floor-soak [--seconds N] [--baseline SECONDS] [--seed S] "
                   "[--keep] | --reconnect\n";
      return 2;
    }
  }
  ::signal(SIGPIPE, SIG_IGN);
  return o.reconnect ? irdload::test::ReconnectFigures() : irdload::test::Soak(o);
}
