/*
 * Gathers every station's broker traffic into one floor view and keeps the dashboard live with it.
 * The MQTT client's handlers update the stations, the latest units and the operator notes under
 * `mu_` and set `changed_`. The Pump thread takes that flag each tick and broadcasts the whole
 * state as one Server-Sent Event, or does so anyway once a refresh interval has passed. Duplicate
 * records are decided by the report folder when there is one, otherwise by the set of ids already
 * seen. Prepare must succeed before Start does anything, since Start needs the link Prepare makes.
 */
#include "floor/Fleet.h"

#include <mosquitto.h>

#include <filesystem>

#include "floor/DashboardPage.h"
#include "floor/ReportFiles.h"

namespace irdload::floor {
namespace {

using namespace std::chrono_literals;

// Station states move between records: the page gets the floor at least this often.
constexpr auto kFleetRefresh = 1s;
// A status is a word; anything longer is not a station's.
constexpr std::size_t kStatusLimit = 16;

}  // namespace

Fleet::Fleet(FleetOptions options) : options_(std::move(options)) {}

// The pump is joined before the server stops, so nothing broadcasts while the server shuts down.
Fleet::~Fleet() {
  stop_ = true;
  if (pump_.joinable()) pump_.join();
  if (server_) server_->Stop();
  // The session stays with the broker: records published while the fleet is away wait for it.
  if (link_) link_->Stop(nullptr);
}

bool Fleet::Prepare(std::string* error) {
  if (!options_.reportDir.empty()) {
    folder_ = std::make_unique<FleetFolder>(options_.reportDir);
    if (!folder_->Prepare(error)) return false;
    // The folder's Prepare counts the records whose units.csv line was missing and has now been
    // written.
    if (const std::size_t mended = folder_->mended(); mended > 0) {
      Note(std::to_string(mended) + " records in " + folder_->folder() +
           " had no line in units.csv (the fleet was stopped between the two): added");
    }
  }
  if (!options_.http.empty()) {
    // The route and greeting run on the server's threads and take `mu_` through State.
    server_ = std::make_unique<HttpServer>([this](const std::string& path) { return Route(path); },
                                           "/api/events", [this] { return StateMessage(); },
                                           options_.limits);
    if (!server_->Listen(options_.http, error)) return false;
  }
  // The client id comes from the fleet's name, so a fleet restarted under the same name reaches
  // the same session.
  link_ = std::make_unique<MqttLink>(options_.broker, "irdload-fleet-" + TopicLevel(options_.name),
                                     true);
  MqttLink::Handlers handlers;
  handlers.answered = [this](int rc) { OnAnswer(rc); };
  handlers.lost = [this](int rc) { OnLost(rc); };
  handlers.message = [this](const mosquitto_message& m) { OnMessage(m); };
  handlers.unreachable = [this](const std::string& why) {
    std::lock_guard lock(mu_);
    // A note is added only when `broker_` returns a sentence, so repeated failures do not flood
    // the operator.
    if (auto said = broker_.Unreachable(why, options_.broker)) {
      notes_.push_back(*said + "; trying again");
    }
  };
  return link_->Prepare(std::move(handlers), nullptr, error);
}

void Fleet::Start() {
  // Start does nothing without a prepared link, and nothing on a second call while the pump runs.
  if (!link_ || pump_.joinable()) return;
  // Pump measures the broker's silence from this moment.
  started_ = std::chrono::steady_clock::now();
  link_->Start();
  if (server_) server_->Start();
  pump_ = std::thread([this] { Pump(); });
}

std::vector<std::string> Fleet::TakeNotes() {
  std::lock_guard lock(mu_);
  return std::exchange(notes_, {});
}

std::string Fleet::url() const {
  return server_ ? server_->url() : std::string();
}

std::size_t Fleet::records() const {
  std::lock_guard lock(mu_);
  return folder_ ? folder_->records() : 0;
}

void Fleet::Note(std::string text) {
  std::lock_guard lock(mu_);
  notes_.push_back(std::move(text));
}

void Fleet::OnAnswer(int rc) {
  std::lock_guard lock(mu_);
  if (auto said = broker_.Answered(rc, options_.broker, "the fleet")) {
    notes_.push_back(std::move(*said));
  }
  // Subscriptions are made only on a successful answer (rc 0), and again on every one.
  if (rc != 0) return;
  mosquitto* m = link_->client();
  // The records at QoS 1, kept for the fleet while it is away; the states at QoS 0, whose
  // retained copy is all a returning fleet needs.
  mosquitto_subscribe(m, nullptr, "irdload/+/record", 1);
  mosquitto_subscribe(m, nullptr, "irdload/+/snapshot", 0);
  mosquitto_subscribe(m, nullptr, "irdload/+/status", 0);
  // The page then shows the broker's new state at the next tick.
  changed_ = true;
}

void Fleet::OnLost(int rc) {
  std::lock_guard lock(mu_);
  if (broker_.Lost(rc)) {
    notes_.push_back("MQTT: lost the broker; the records sent meanwhile wait for the fleet");
  }
  changed_ = true;
}

void Fleet::OnMessage(const mosquitto_message& message) {
  const std::string topic = message.topic ? message.topic : "";
  // A null topic becomes empty and then fails the prefix check; a negative length becomes an empty
  // payload.
  const std::string payload(
      static_cast<const char*>(message.payload),
      static_cast<std::size_t>(message.payloadlen < 0 ? 0 : message.payloadlen));
  // irdload/<station>/<leaf>, the station's level free of '/' by how it was made.
  constexpr std::string_view kRoot = "irdload/";
  // For "irdload/st1/record", the slash is found at 11, the level is "st1" and the leaf is
  // "record". "irdload/st1" has no second slash and is ignored.
  const std::size_t slash = topic.find('/', kRoot.size());
  if (topic.rfind(kRoot, 0) != 0 || slash == std::string::npos) return;
  const std::string level = topic.substr(kRoot.size(), slash - kRoot.size());
  const std::string leaf = topic.substr(slash + 1);
  // Records are handled before `mu_` is taken, because TakeRecord and Note take it themselves.
  if (leaf == "record") {
    TakeRecord(level, payload);
    return;
  }
  std::lock_guard lock(mu_);
  if (leaf == "snapshot") {
    // Malformed JSON comes back discarded rather than throwing, and it is dropped just like a
    // non-object.
    unit::Json snapshot = unit::Json::parse(payload, nullptr, false);
    if (snapshot.is_discarded() || !snapshot.is_object()) return;
    // The first word from a level creates its station, named after the level until a record gives
    // the station's own name.
    Station& s = stations_[level];
    if (s.name.empty()) s.name = level;
    s.snapshot = std::move(snapshot);
  } else if (leaf == "status" && payload.size() <= kStatusLimit) {
    Station& s = stations_[level];
    if (s.name.empty()) s.name = level;
    s.status = payload;
  } else {
    return;
  }
  changed_ = true;
}

void Fleet::TakeRecord(const std::string& level, const std::string& payload) {
  const unit::Json message = unit::Json::parse(payload, nullptr, false);
  const auto text = [&](const char* field) -> std::string {
    if (!message.is_object() || !message.contains(field) || !message[field].is_string()) return {};
    return message[field].get<std::string>();
  };
  const std::string station = text("station"), id = text("id");
  // The id is "<station>/<its record's name>".
  if (station.empty() || TopicLevel(station) != level || id.rfind(station + "/", 0) != 0 ||
      !message.contains("record")) {
    Note("MQTT: a message on irdload/" + level + "/record that is not a station's record");
    return;
  }
  const std::string name = id.substr(station.size() + 1);
  const unit::Json& record = message["record"];
  std::lock_guard lock(mu_);
  std::string kept;
  // An AlreadyKept record is never listed again. Without a folder, `seen_` answers the same
  // question and grows for the fleet's lifetime.
  if (folder_) {
    std::string path, error;
    switch (folder_->Keep(station, name, record, &path, &error)) {
      case FleetFolder::Kept::AlreadyKept:
        return;
      case FleetFolder::Kept::Refused:
        notes_.push_back("not kept: " + error);
        return;
      case FleetFolder::Kept::Stored:
        // Only the file name is kept, as the page's link to the record; it stays empty without a
        // folder.
        kept = std::filesystem::path(path).filename().string();
        notes_.push_back("kept " + kept + " from " + station);
        break;
    }
  } else if (!seen_.insert(id).second) {
    return;
  }
  Station& s = stations_[level];
  s.name = station;
  unit::Json u;
  const auto field = [&](const char* key) {
    return record.is_object() && record.contains(key) ? record[key] : unit::Json();
  };
  u["station"] = station;
  u["time"] = field("ended");
  u["port"] = field("port");
  u["unit"] = field("unit");
  u["unitId"] = field("unitId");
  u["loaded"] = field("loaded");
  u["outcome"] = field("outcome");
  u["reason"] = field("reason");
  u["record"] = unit::TextOrNull(kept);
  units_.push_front(std::move(u));
  // The page lists at most kLatestUnits units, newest first: the 31st unit pushes out the oldest.
  if (units_.size() > kLatestUnits) units_.pop_back();
  changed_ = true;
}

void Fleet::Pump() {
  // Setting lastSent one refresh in the past makes the first tick broadcast at once.
  auto lastSent = std::chrono::steady_clock::now() - kFleetRefresh;
  while (!stop_) {
    std::this_thread::sleep_for(kTick);
    const auto now = std::chrono::steady_clock::now();
    bool changed;
    {
      std::lock_guard lock(mu_);
      // The flag is taken and cleared under the lock. A change made during the broadcast sets it
      // again for the next tick.
      changed = std::exchange(changed_, false);
      if (broker_.Silent(started_, options_.answerWithin)) {
        notes_.push_back("MQTT: no answer from the broker at " + BrokerAddress(options_.broker) +
                         "; trying again");
      }
    }
    // The broadcast runs outside `mu_`, because StateMessage takes the lock itself through State.
    if (server_ && (changed || now - lastSent >= kFleetRefresh)) {
      server_->Broadcast(StateMessage());
      lastSent = now;
    }
  }
}

unit::Json Fleet::State() const {
  unit::Json state;
  state["title"] = "irdload floor";
  std::lock_guard lock(mu_);
  state["broker"] = broker_.connected();
  unit::Json stations = unit::Json::array();
  for (const auto& [level, s] : stations_) {
    unit::Json one;
    one["name"] = s.name;
    one["status"] = unit::TextOrNull(s.status);
    one["snapshot"] = s.snapshot;
    stations.push_back(std::move(one));
  }
  state["stations"] = std::move(stations);
  unit::Json units = unit::Json::array();
  for (const unit::Json& u : units_) units.push_back(u);
  state["units"] = std::move(units);
  // Tells the page whether record links can be offered.
  state["records"] = folder_ != nullptr;
  return state;
}

std::string Fleet::StateMessage() const {
  // The blank line ends the event, which the browser receives as a `floor` event.
  return "event: floor\ndata: " + unit::JsonText(State()) + "\n\n";
}

std::optional<HttpReply> Fleet::Route(const std::string& path) const {
  // The page comes first, then the state API, then report files; unmatched paths are left to
  // ServeReportFile.
  if (auto page = ServePage(path, kFloorPage)) return page;
  if (path == "/api/state") return JsonReply(unit::JsonText(State()));
  return ServeReportFile(options_.reportDir, path);
}

}  // namespace irdload::floor
