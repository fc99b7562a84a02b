/*
 * Serves a station's web dashboard: an HTTP server routes the page, its assets, JSON snapshots and
 * report files, and is built with the events path and StateMessage as a callback. Listen binds the
 * address and subscribes to the station's events; Start then runs the server and a pump thread, so
 * Start does nothing before a successful Listen. The pump waits on the subscription's wake
 * descriptor, keeps a bounded newest-first list of finished units, counts the events the
 * subscription dropped, and broadcasts the whole state. The unit list and the lost count are read
 * by State and written by the pump, always under mu_.
 */
#include "floor/Dashboard.h"

#include <poll.h>

#include "floor/DashboardPage.h"
#include "floor/ReportFiles.h"

namespace irdload::floor {
namespace {

using namespace std::chrono_literals;

// Rates and times left move between events: the page gets the state at least this often.
constexpr auto kRefresh = 1s;

// Only the part after the last '/' reaches the page, which links it under /records/; "a/b/c.txt"
// gives "c.txt", and a path without '/' comes back whole.
std::string BaseName(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

Dashboard::Dashboard(station::Station& station, DashboardOptions options)
    : station_(station),
      options_(std::move(options)),
      server_([this](const std::string& path) { return Route(path); }, "/api/events",
              [this] { return StateMessage(); }, options_.limits) {
  // Labels are copied once, so an event's port index is looked up here without asking the station
  // again.
  for (std::size_t i = 0; i < station_.portCount(); ++i) labels_.push_back(station_.port(i).label);
}

// stop_ goes first so the pump leaves its loop after at most one poll timeout; it is joined before
// the server stops, so no broadcast follows Stop.
Dashboard::~Dashboard() {
  stop_ = true;
  if (pump_.joinable()) pump_.join();
  server_.Stop();
}

bool Dashboard::Listen(std::string* error) {
  if (!server_.Listen(options_.address, error)) return false;
  // Subscribing only after a successful listen leaves events_ empty on failure, which makes Start
  // a no-op.
  events_ = station_.Subscribe();
  return true;
}

void Dashboard::Start() {
  if (!events_ || pump_.joinable()) return;
  server_.Start();
  pump_ = std::thread([this] { Pump(); });
}

void Dashboard::Pump() {
  // Starting one refresh in the past, with changed already true, makes the first pass broadcast at
  // once.
  auto lastSent = std::chrono::steady_clock::now() - kRefresh;
  bool changed = true;
  while (!stop_) {
    pollfd wake{events_->wakeFd(), POLLIN, 0};
    ::poll(&wake, 1, static_cast<int>(kTick.count()));
    std::uint64_t dropped = 0;
    const std::vector<unit::PortEvent> events = events_->Take(&dropped);
    // A unit starting or ending, a phase, a message: on the page at once. Progress waits for
    // the tick.
    bool urgent = false;
    for (const unit::PortEvent& e : events) {
      Take(e);
      urgent = urgent || !std::holds_alternative<unit::ProgressShown>(e.body);
    }
    if (dropped > 0) {
      std::lock_guard lock(mu_);
      lost_ += dropped;
    }
    changed = changed || !events.empty() || dropped > 0;
    const auto now = std::chrono::steady_clock::now();
    // Urgent events go out at once; other changes at most once per tick; with nothing new, the
    // state still goes out every kRefresh so rates and times left move. A steady stream of
    // progress events thus yields one broadcast per tick.
    if (urgent || (changed && now - lastSent >= kTick) || now - lastSent >= kRefresh) {
      server_.Broadcast(StateMessage());
      lastSent = now;
      changed = false;
    }
  }
}

void Dashboard::Take(const unit::PortEvent& event) {
  const auto* ended = std::get_if<unit::UnitEnded>(&event.body);
  // Only a counted, final end on a known port enters the list; every other event still marks the
  // state changed in Pump.
  if (!ended || !ended->counted || !ended->final || event.port >= labels_.size()) return;
  unit::Json u;
  u["time"] = unit::UtcTimestamp(event.time);
  u["port"] = labels_[event.port];
  u["unit"] = ended->unit;
  u["unitId"] = ended->unitId;
  u["loaded"] = ended->outcome.kind == OutcomeKind::Success;
  u["outcome"] = OutcomeName(ended->outcome.kind);
  u["reason"] = FailureReasonName(ended->outcome.reason);
  u["exitCode"] = ended->exitCode;
  // The risk goes through unit::Scientific's text and back, so the JSON number carries the value
  // as that text writes it; it is present only when line figures exist.
  if (ended->line) u["risk"] = std::stod(unit::Scientific(ended->line->risk));
  u["record"] = unit::TextOrNull(BaseName(ended->record));
  std::lock_guard lock(mu_);
  units_.push_front(std::move(u));
  // Newest first, capped at kLatestUnits by dropping the oldest.
  if (units_.size() > kLatestUnits) units_.pop_back();
}

unit::Json Dashboard::State() const {
  // The snapshot is built before taking mu_, so the lock covers only the unit list and the lost
  // count.
  const std::string snapshot = station::SnapshotJson(
      station_.Snapshot(), std::chrono::system_clock::now(), std::chrono::steady_clock::now());
  unit::Json state;
  state["title"] = options_.title;
  state["snapshot"] = unit::Json::parse(snapshot);
  std::lock_guard lock(mu_);
  unit::Json units = unit::Json::array();
  for (const unit::Json& u : units_) units.push_back(u);
  state["units"] = std::move(units);
  state["lost"] = lost_;
  // The page script hides the units.csv link when this is false.
  state["records"] = !options_.reportDir.empty();
  return state;
}

std::string Dashboard::StateMessage() const {
  // The event name must match the "state" listener in the page script; the blank line ends the
  // server-sent event.
  return "event: state\ndata: " + unit::JsonText(State()) + "\n\n";
}

// Page and assets first, then the two JSON endpoints; any other path is left to the report files
// under reportDir.
std::optional<HttpReply> Dashboard::Route(const std::string& path) const {
  if (auto page = ServePage(path, kStationPage)) return page;
  if (path == "/api/snapshot") {
    return JsonReply(station::SnapshotJson(station_.Snapshot(), std::chrono::system_clock::now(),
                                           std::chrono::steady_clock::now()));
  }
  if (path == "/api/state") return JsonReply(unit::JsonText(State()));
  return ServeReportFile(options_.reportDir, path);
}

}  // namespace irdload::floor
