// What the station's publisher and the fleet share of a libmosquitto client: a link to the broker
// on a network thread of its own that connects, and after every loss connects again, a few
// seconds apart at most, for as long as its owner runs; and what the operator is told about the
// broker (a refusal once per reason, a broker out of reach once per reason, a connection after
// none, after a refusal or after a loss, a broker that never answers, a broker lost).
//
// The link drives libmosquitto's loop itself rather than through mosquitto_loop_start: the
// library's own thread only sleeps while a client is "new", and a first connect that fails fast
// (a broker on this machine not yet up) leaves it there, never to try again.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include "floor/MqttSettings.h"

struct mosquitto;
struct mosquitto_message;

namespace irdload::floor {

/// "HOST:PORT".
std::string BrokerAddress(const MqttSettings& settings);

class MqttLink {
 public:
  /// Called on the link's thread; each may publish.
  struct Handlers {
    std::function<void(int rc)> answered;  ///< the broker's answer: 0, or why it refused
    std::function<void(int rc)> lost;      ///< the link went (rc 0: on purpose)
    std::function<void(int mid)> published;
    std::function<void(const mosquitto_message&)> message;
    /// A try that did not reach the broker, with the reason for the operator.
    std::function<void(const std::string& why)> unreachable;
  };
  /// A message that says goodbye (retained, QoS 1) before a clean disconnect.
  struct Farewell {
    std::string topic, payload;
  };
  /// The wait between tries: doubled from the first after each failed try, never past the last.
  static constexpr std::chrono::milliseconds kFirstRetry{250}, kLastRetry{2000};

  /// A client called `id` that logs in and checks the broker as `settings` say; with
  /// `keepSession`, the broker keeps its subscriptions and messages while it is away.
  MqttLink(MqttSettings settings, std::string id, bool keepSession);
  /// Stop(nullptr).
  ~MqttLink();
  MqttLink(const MqttLink&) = delete;
  MqttLink& operator=(const MqttLink&) = delete;

  /// Makes the client, with `will` (retained, QoS 1) when given; false with a sentence for the
  /// operator.
  bool Prepare(Handlers handlers, const Farewell* will, std::string* error);
  /// Starts connecting, on the link's thread.
  void Start();
  /// Ends the link: when connected, publishes `farewell` and waits, at most `bound`, for the
  /// broker to take it; then disconnects cleanly and ends the thread.
  void Stop(const Farewell* farewell,
            std::chrono::milliseconds bound = std::chrono::milliseconds(3000));

  /// For publishing, from any thread; null before Prepare.
  mosquitto* client() const { return client_; }

 private:
  static void OnConnect(mosquitto*, void* self, int rc);
  static void OnDisconnect(mosquitto*, void* self, int rc);
  static void OnPublish(mosquitto*, void* self, int mid);
  static void OnMessage(mosquitto*, void* self, const mosquitto_message* message);
  static void OnLog(mosquitto*, void* self, int level, const char* text);

  void Run();
  bool TryConnect();
  void SayGoodbye();
  std::string Why(int rc);

  const MqttSettings settings_;
  const std::string id_;
  const bool keepSession_;
  Handlers handlers_;
  mosquitto* client_ = nullptr;
  std::optional<Farewell> farewell_;
  std::chrono::milliseconds farewellBound_{0};
  std::atomic<bool> stopping_{false};
  std::thread thread_;
  // The link's thread only.
  bool connected_ = false;
  int farewellMid_ = -1;
  bool farewellTaken_ = false;
  std::string lastLibraryError_;          // the library's last error line: how a TLS try failed
  std::string diagnosedFor_, diagnosis_;  // that line, and why it came
};

/// The link to the broker as the operator hears of it. Not thread-safe: its owner's lock.
class BrokerWatch {
 public:
  /// The broker's answer (0, or why it refused `who`): the sentence to tell, if any.
  std::optional<std::string> Answered(int rc, const MqttSettings& settings, const std::string& who);
  /// A try that did not reach the broker: the sentence to tell, once per reason.
  std::optional<std::string> Unreachable(const std::string& why, const MqttSettings& settings);
  /// The link went (rc 0: on purpose). True when the operator should hear of it.
  bool Lost(int rc);
  /// True once, when the broker has not answered at all within `within` of `since`, and no
  /// reason was told why.
  bool Silent(std::chrono::steady_clock::time_point since, std::chrono::milliseconds within);

  bool connected() const { return connected_; }
  bool everConnected() const { return everConnected_; }

 private:
  bool connected_ = false, everConnected_ = false, toldSilent_ = false, toldLost_ = false;
  int lastRefusal_ = 0;
  std::string lastUnreachable_;
};

}  // namespace irdload::floor
