/*
 * Publishes a station to an MQTT broker. A pump thread takes the station's port events and sends
 * each as a QoS 0 event while connected. It hands every ended unit's record to an on-disk outbox,
 * publishes records at QoS 1 and removes each only when the broker acknowledges it. The link's
 * callbacks run on the link's thread and share broker_, notes_, waiting_, inFlight_ and sendAll_
 * with the pump under mu_. Prepare must succeed before Start, and notes for the operator gather
 * until TakeNotes.
 */
#include "floor/MqttPublisher.h"

#include <mosquitto.h>
#include <poll.h>
#include <unistd.h>

#include <fstream>
#include <set>
#include <sstream>

#include "floor/ReportFiles.h"
#include "unit/CrashPoint.h"
#include "unit/Json.h"
#include "unit/JsonEvents.h"

namespace irdload::floor {
namespace {

const std::string kOnline = "online", kOffline = "offline";

// "dir/x.json" gives "x.json"; a path without a slash comes back whole.
std::string BaseName(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Nothing when the file cannot be opened or read.
std::optional<std::string> FileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  if (!in) return std::nullopt;
  return text.str();
}

}  // namespace

MqttPublisher::MqttPublisher(station::Station& station, MqttPublisherOptions options)
    : station_(station), options_(std::move(options)) {
  // Read once here; Take indexes them by an event's port number, so ports outside this range get
  // no label.
  for (std::size_t i = 0; i < station_.portCount(); ++i) labels_.push_back(station_.port(i).label);
}

MqttPublisher::~MqttPublisher() {
  // The pump ends first, so that it stops publishing before the last state and the farewell go
  // out.
  stop_ = true;
  if (pump_.joinable()) pump_.join();
  // A station that ends on purpose says so itself, and waits for the broker to have it; the
  // last will is for one that vanishes.
  if (link_) {
    // The station's last state, retained, before it says it is gone: the floor keeps its totals.
    if (events_ && Connected()) PublishState(false);
    const MqttLink::Farewell offline{Topic("status"), kOffline};
    link_->Stop(&offline);
  }
}

std::string MqttPublisher::Topic(const std::string& leaf) const {
  return "irdload/" + TopicLevel(options_.station) + "/" + leaf;
}

// The outbox opens before the link exists, so records left on disk by an earlier run are queued
// before any connection. Subscribing comes last: a non-null events_ is what tells Start that
// Prepare succeeded.
bool MqttPublisher::Prepare(std::string* error) {
  if (!options_.outboxDir.empty()) {
    outbox_ = std::make_unique<Outbox>(options_.outboxDir);
    if (!outbox_->Open(error)) return false;
    if (!options_.reportDir.empty() && !HandMissing(error)) return false;
  }
  // Its own per process: two stations given one name must not throw each other off the broker.
  const std::string id =
      "irdload-" + TopicLevel(options_.station) + "-" + std::to_string(::getpid());
  // false: a clean session, so the broker keeps nothing for this client between connections.
  link_ = std::make_unique<MqttLink>(options_.broker, id, false);
  MqttLink::Handlers handlers;
  handlers.answered = [this](int rc) { OnAnswer(rc); };
  handlers.lost = [this](int rc) { OnLost(rc); };
  handlers.published = [this](int mid) { OnPublished(mid); };
  handlers.unreachable = [this](const std::string& why) {
    std::lock_guard lock(mu_);
    if (auto said = broker_.Unreachable(why, options_.broker)) {
      notes_.push_back(*said + "; trying again while the station loads");
    }
  };
  const MqttLink::Farewell will{Topic("status"), kOffline};
  if (!link_->Prepare(std::move(handlers), &will, error)) return false;
  events_ = station_.Subscribe();
  return true;
}

void MqttPublisher::Start() {
  if (!events_ || pump_.joinable()) return;
  started_ = std::chrono::steady_clock::now();
  link_->Start();
  pump_ = std::thread([this] { Pump(); });
}

bool MqttPublisher::Connected() const {
  std::lock_guard lock(mu_);
  return broker_.connected();
}

std::vector<std::string> MqttPublisher::TakeNotes() {
  std::lock_guard lock(mu_);
  return std::exchange(notes_, {});
}

std::size_t MqttPublisher::waiting() const {
  return outbox_ ? outbox_->Waiting().size() : 0;
}

// Ends early once the broker has everything, or when it never connected. It also ends once it has
// been away longer than awayBound, about 4 seconds plus a tick with the 2000 ms last retry.
// awaySince moves forward while connected, so the away time counts from the last tick that saw a
// connection. Returns what is still in the outbox.
std::size_t MqttPublisher::Drain(std::chrono::milliseconds bound) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + bound;
  // The pump takes the station's last events on its next tick.
  std::this_thread::sleep_for(2 * kTick);
  // A broker that went moments ago may be on its way back: a few tries' worth of waiting.
  const auto awayBound = 2 * MqttLink::kLastRetry + kTick;
  auto awaySince = Clock::now();
  while (Clock::now() < deadline) {
    {
      std::lock_guard lock(mu_);
      if (broker_.connected()) {
        if (waiting_.empty() && inFlight_.empty() && !sendAll_) break;
        awaySince = Clock::now();
      } else if (!broker_.everConnected() || Clock::now() - awaySince > awayBound) {
        break;
      }
    }
    std::this_thread::sleep_for(kTick / 2);
  }
  return waiting();
}

void MqttPublisher::Note(std::string text) {
  std::lock_guard lock(mu_);
  notes_.push_back(std::move(text));
}

void MqttPublisher::OnAnswer(int rc) {
  std::lock_guard lock(mu_);
  if (auto said = broker_.Answered(rc, options_.broker, "the station")) {
    notes_.push_back(*said + (rc != 0 ? "; the loads go on, records wait" : ""));
  }
  // Every accepted connection makes the next SendWaiting rebuild its queue from the whole outbox,
  // since acknowledgements for earlier sends may never have come.
  if (rc == 0) sendAll_ = true;
}

void MqttPublisher::OnLost(int rc) {
  std::lock_guard lock(mu_);
  if (broker_.Lost(rc)) {
    notes_.push_back("MQTT: lost the broker; records wait in the outbox until it is back");
  }
}

// Mids not in inFlight_, such as events and snapshots, are ignored. A record leaves the outbox
// only here, once the broker has acknowledged it.
void MqttPublisher::OnPublished(int mid) {
  std::lock_guard lock(mu_);
  const auto it = inFlight_.find(mid);
  if (it == inFlight_.end()) return;
  if (outbox_) outbox_->Remove(it->second);
  inFlight_.erase(it);
  // Counts down the backlog taken at the last rebuild. The note comes once, when it reaches zero;
  // a backlog of zero never gives one.
  if (backlogLeft_ > 0 && --backlogLeft_ == 0) {
    notes_.push_back("MQTT: the broker has the " + std::to_string(backlog_) +
                     " records that waited");
  }
}

void MqttPublisher::Pump() {
  // Set a full interval back, so that the first connected tick publishes a snapshot at once.
  auto lastSnapshot = std::chrono::steady_clock::now() - kSnapshotEvery;
  while (!stop_) {
    // Wakes on new events or after kTick, so the silence check and snapshots run even when the
    // station is quiet.
    pollfd wake{events_->wakeFd(), POLLIN, 0};
    ::poll(&wake, 1, static_cast<int>(kTick.count()));
    std::uint64_t dropped = 0;
    for (const unit::PortEvent& e : events_->Take(&dropped)) Take(e);
    bool connected;
    {
      std::lock_guard lock(mu_);
      connected = broker_.connected();
      if (broker_.Silent(started_, options_.answerWithin)) {
        notes_.push_back("MQTT: no answer from the broker at " + BrokerAddress(options_.broker) +
                         "; the loads go on, records wait in the outbox until it answers");
      }
    }
    const auto now = std::chrono::steady_clock::now();
    // While away, events are still taken, so records still reach the outbox; only sending waits.
    if (!connected) continue;
    SendWaiting();
    if (now - lastSnapshot >= kSnapshotEvery) {
      PublishState(true);
      lastSnapshot = now;
    }
  }
}

// With online false, as from the destructor, no "online" status goes out, so the farewell's
// "offline" stays the last status. The snapshot is retained, so a newly subscribed reader gets it
// at once.
void MqttPublisher::PublishState(bool online) {
  const std::string snapshot = station::SnapshotJson(
      station_.Snapshot(), std::chrono::system_clock::now(), std::chrono::steady_clock::now());
  if (online) {
    mosquitto_publish(link_->client(), nullptr, Topic("status").c_str(),
                      static_cast<int>(kOnline.size()), kOnline.data(), 1, true);
  }
  mosquitto_publish(link_->client(), nullptr, Topic("snapshot").c_str(),
                    static_cast<int>(snapshot.size()), snapshot.data(), 1, true);
}

void MqttPublisher::Take(const unit::PortEvent& event) {
  // An event from an unknown port goes to the station-wide "event" topic, without a label.
  const bool ofPort = event.port < labels_.size();
  bool connected;
  {
    std::lock_guard lock(mu_);
    connected = broker_.connected();
  }
  if (connected) {
    // QoS 0: an event missed while the broker is away is told again by the snapshot.
    const std::string text = unit::EventJson(event, ofPort ? &labels_[event.port] : nullptr);
    const std::string topic =
        ofPort ? Topic(TopicLevel(labels_[event.port]) + "/event") : Topic("event");
    mosquitto_publish(link_->client(), nullptr, topic.c_str(), static_cast<int>(text.size()),
                      text.data(), 0, false);
  }
  const auto* ended = std::get_if<unit::UnitEnded>(&event.body);
  // Only an ended unit that names a record file goes to the outbox; everything else was only an
  // event.
  if (!ended || ended->record.empty() || !outbox_) return;
  // Killed here, the record is on disk and not in the outbox: the next start finds it.
  unit::CrashPoint("outbox");
  Outbox::Entry entry;
  if (Hand(ended->record, &entry)) {
    std::lock_guard lock(mu_);
    waiting_.push_back(std::move(entry));
  }
}

// For station "A" and path "/r/x.json", the id is "A/x.json". The record is parsed without
// throwing, so invalid JSON shows up as discarded and is noted, not queued.
bool MqttPublisher::Hand(const std::string& recordPath, Outbox::Entry* entry) {
  const std::optional<std::string> record = FileText(recordPath);
  std::string error;
  unit::Json payload;
  payload["id"] = options_.station + "/" + BaseName(recordPath);
  payload["station"] = options_.station;
  payload["record"] = record ? unit::Json::parse(*record, nullptr, false) : unit::Json();
  if (!record || payload["record"].is_discarded()) {
    Note("MQTT: cannot read the record " + recordPath + " to publish it");
    return false;
  }
  if (!outbox_->Add(unit::JsonText(payload), BaseName(recordPath), entry, &error)) {
    Note("MQTT: " + error);
    return false;
  }
  return true;
}

// Queues records that are on disk but were never handed to the outbox.
bool MqttPublisher::HandMissing(std::string* error) {
  const std::vector<std::string> onDisk = RecordNames(options_.reportDir);
  std::optional<std::set<std::string>> handed = outbox_->Handed();
  // A new outbox: the records already there were never the floor's.
  if (!handed) return outbox_->StartLedger(onDisk, error);
  // Handed over, but killed before the ledger said so.
  for (const Outbox::Entry& e : outbox_->Waiting()) {
    const unit::Json payload = unit::Json::parse(e.payload, nullptr, false);
    if (!payload.is_object() || !payload.contains("id") || !payload["id"].is_string()) continue;
    const std::string id = payload["id"];
    // A waiting entry's id "A/x.json" gives "x.json", matching the names read from the report
    // directory.
    handed->insert(BaseName(id));
  }
  std::size_t found = 0;
  for (const std::string& name : onDisk) {
    Outbox::Entry entry;
    if (handed->count(name) == 0 && Hand(options_.reportDir + "/" + name, &entry)) ++found;
  }
  if (found > 0) {
    Note("MQTT: " + std::to_string(found) + " records in " + options_.reportDir +
         " had not reached the outbox (the station was stopped before it kept them); they go "
         "out first");
  }
  return true;
}

void MqttPublisher::SendWaiting() {
  std::lock_guard lock(mu_);
  if (!broker_.connected()) return;
  // Entries already in flight are skipped, so a record being sent again by the library is not
  // published twice. backlog_ counts both the skipped and the requeued entries.
  if (sendAll_ && outbox_) {
    // Everything in the outbox that the library is not already sending again.
    std::set<std::string> flying;
    for (const auto& [mid, name] : inFlight_) flying.insert(name);
    waiting_.clear();
    for (Outbox::Entry& e : outbox_->Waiting()) {
      if (flying.count(e.name) == 0) waiting_.push_back(std::move(e));
    }
    backlog_ = backlogLeft_ = waiting_.size() + inFlight_.size();
    sendAll_ = false;
  }
  const std::string topic = Topic("record");
  std::size_t sent = 0;
  for (const Outbox::Entry& e : waiting_) {
    int mid = 0;
    // Held under the lock, so that the acknowledgement finds its entry.
    if (mosquitto_publish(link_->client(), &mid, topic.c_str(), static_cast<int>(e.payload.size()),
                          e.payload.data(), 1, false) != MOSQ_ERR_SUCCESS) {
      // Only the records that went out leave waiting_; the first failure keeps it and everything
      // after it for a later tick.
      break;  // the connection went: the outbox has the rest
    }
    inFlight_[mid] = e.name;
    ++sent;
  }
  waiting_.erase(waiting_.begin(), waiting_.begin() + static_cast<std::ptrdiff_t>(sent));
}

}  // namespace irdload::floor
