#include "floor/MqttClient.h"

#include <mosquitto.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "floor/TlsCheck.h"

namespace irdload::floor {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kKeepAliveSeconds = 10;
// How long the link's thread waits on the network before it looks at its stop flag again.
constexpr int kTickMs = 100;
// After the farewell: the disconnect itself.
constexpr auto kDisconnectBound = std::chrono::seconds(1);

struct LibraryInit {
  LibraryInit() { mosquitto_lib_init(); }
};

}  // namespace

std::string BrokerAddress(const MqttSettings& settings) {
  return settings.host + ":" + std::to_string(settings.port);
}

MqttLink::MqttLink(MqttSettings settings, std::string id, bool keepSession)
    : settings_(std::move(settings)), id_(std::move(id)), keepSession_(keepSession) {}

MqttLink::~MqttLink() {
  Stop(nullptr);
  if (client_) mosquitto_destroy(client_);
}

bool MqttLink::Prepare(Handlers handlers, const Farewell* will, std::string* error) {
  static LibraryInit init;
  handlers_ = std::move(handlers);
  client_ = mosquitto_new(id_.c_str(), !keepSession_, this);
  if (!client_) {
    *error = "cannot make an MQTT client";
    return false;
  }
  // Other threads publish; only the link's thread writes to the socket.
  int rc = mosquitto_threaded_set(client_, true);
  if (rc == MOSQ_ERR_SUCCESS && !settings_.user.empty()) {
    rc = mosquitto_username_pw_set(client_, settings_.user.c_str(), settings_.password.c_str());
  }
  if (rc == MOSQ_ERR_SUCCESS && settings_.tls) {
    rc = mosquitto_tls_set(client_, settings_.caFile.c_str(), nullptr, nullptr, nullptr, nullptr);
  }
  if (rc == MOSQ_ERR_SUCCESS && will) {
    rc = mosquitto_will_set(client_, will->topic.c_str(), static_cast<int>(will->payload.size()),
                            will->payload.data(), 1, true);
  }
  if (rc != MOSQ_ERR_SUCCESS) {
    *error = std::string("cannot set up the MQTT client: ") + mosquitto_strerror(rc);
    return false;
  }
  mosquitto_connect_callback_set(client_, &MqttLink::OnConnect);
  mosquitto_disconnect_callback_set(client_, &MqttLink::OnDisconnect);
  mosquitto_publish_callback_set(client_, &MqttLink::OnPublish);
  mosquitto_message_callback_set(client_, &MqttLink::OnMessage);
  mosquitto_log_callback_set(client_, &MqttLink::OnLog);
  return true;
}

void MqttLink::Start() {
  if (!client_ || thread_.joinable()) return;
  thread_ = std::thread([this] { Run(); });
}

void MqttLink::Stop(const Farewell* farewell, std::chrono::milliseconds bound) {
  if (!thread_.joinable()) return;
  if (farewell) farewell_ = *farewell;
  farewellBound_ = bound;
  stopping_ = true;  // after the farewell: the thread reads it once it sees this
  thread_.join();
}

void MqttLink::Run() {
  auto retry = kFirstRetry;
  auto nextTry = Clock::now();
  bool linked = false;  // a socket is up, or on its way
  while (!stopping_) {
    if (!linked) {
      const auto now = Clock::now();
      if (now < nextTry) {
        std::this_thread::sleep_for(
            std::min<Clock::duration>(nextTry - now, std::chrono::milliseconds(kTickMs)));
        continue;
      }
      linked = TryConnect();
    } else {
      const int rc = mosquitto_loop(client_, kTickMs, 1);
      if (rc == MOSQ_ERR_SUCCESS) continue;
      // The library closed the socket and told OnDisconnect; a try that failed before the
      // broker answered says why here.
      const int saved = errno;
      linked = false;
      if (!connected_) {
        errno = saved;
        if (const std::string why = Why(rc); !why.empty() && handlers_.unreachable) {
          handlers_.unreachable(why);
        }
      }
    }
    if (!linked) {
      nextTry = Clock::now() + retry;
      retry = std::min(retry * 2, kLastRetry);
    } else if (connected_) {
      retry = kFirstRetry;
    }
  }
  SayGoodbye();
}

bool MqttLink::TryConnect() {
  lastLibraryError_.clear();
  errno = 0;
  // The whole connect each time, not mosquitto_reconnect_async: it also works when the first
  // try failed before the library kept the broker's address.
  const int rc =
      mosquitto_connect_async(client_, settings_.host.c_str(), settings_.port, kKeepAliveSeconds);
  if (rc == MOSQ_ERR_SUCCESS) return true;
  if (const std::string why = Why(rc); !why.empty() && handlers_.unreachable) {
    handlers_.unreachable(why);
  }
  return false;
}

void MqttLink::SayGoodbye() {
  if (!connected_) return;
  if (farewell_) {
    mosquitto_publish(client_, &farewellMid_, farewell_->topic.c_str(),
                      static_cast<int>(farewell_->payload.size()), farewell_->payload.data(), 1,
                      true);
    const auto deadline = Clock::now() + farewellBound_;
    while (connected_ && !farewellTaken_ && Clock::now() < deadline) {
      if (mosquitto_loop(client_, kTickMs, 1) != MOSQ_ERR_SUCCESS) break;
    }
  }
  if (!connected_) return;
  mosquitto_disconnect(client_);
  // The library closes the socket once the disconnect is written.
  const auto deadline = Clock::now() + kDisconnectBound;
  while (connected_ && Clock::now() < deadline) {
    if (mosquitto_loop(client_, kTickMs, 1) != MOSQ_ERR_SUCCESS) break;
  }
}

std::string MqttLink::Why(int rc) {
  if (rc == MOSQ_ERR_SUCCESS || rc == MOSQ_ERR_CONN_REFUSED) return {};
  // A TLS failure: the library says how the handshake ended, our own handshake says why, once
  // for each way it ended.
  if (settings_.tls &&
      (rc == MOSQ_ERR_TLS || rc == MOSQ_ERR_TLS_HANDSHAKE || !lastLibraryError_.empty())) {
    const std::string library =
        lastLibraryError_.empty() ? std::string("the handshake failed") : lastLibraryError_;
    if (library != diagnosedFor_) {
      diagnosedFor_ = library;
      diagnosis_ = WhyTlsFails(settings_, library);
    }
    return "TLS: " + diagnosis_;
  }
  switch (rc) {
    case MOSQ_ERR_ERRNO:
      return errno != 0 ? std::strerror(errno) : std::string();
    case MOSQ_ERR_EAI:
      return "cannot find the host \"" + settings_.host + "\"";
    default:
      // Lost or timed out: the callbacks and the silence have told it.
      return {};
  }
}

void MqttLink::OnConnect(mosquitto*, void* self, int rc) {
  auto* l = static_cast<MqttLink*>(self);
  l->connected_ = rc == 0;
  if (l->handlers_.answered) l->handlers_.answered(rc);
}

void MqttLink::OnDisconnect(mosquitto*, void* self, int rc) {
  auto* l = static_cast<MqttLink*>(self);
  l->connected_ = false;
  if (l->handlers_.lost) l->handlers_.lost(rc);
}

void MqttLink::OnPublish(mosquitto*, void* self, int mid) {
  auto* l = static_cast<MqttLink*>(self);
  if (mid == l->farewellMid_) {
    l->farewellTaken_ = true;
  } else if (l->handlers_.published) {
    l->handlers_.published(mid);
  }
}

void MqttLink::OnMessage(mosquitto*, void* self, const mosquitto_message* message) {
  auto* l = static_cast<MqttLink*>(self);
  if (message && l->handlers_.message) l->handlers_.message(*message);
}

void MqttLink::OnLog(mosquitto*, void* self, int level, const char* text) {
  // Only the link's thread connects: the errors it logs are its own.
  if ((level & MOSQ_LOG_ERR) == 0 || !text) return;
  auto* l = static_cast<MqttLink*>(self);
  std::string line = text;
  // "OpenSSL Error[0]: error:0A000086:SSL routines::certificate verify failed"
  if (const std::size_t routines = line.find("routines::"); routines != std::string::npos) {
    line = line.substr(routines + 10);
  }
  l->lastLibraryError_ = line;
}

std::optional<std::string> BrokerWatch::Answered(int rc, const MqttSettings& settings,
                                                 const std::string& who) {
  const std::string where = BrokerAddress(settings);
  if (rc != 0) {
    const bool again = rc == lastRefusal_;
    lastRefusal_ = rc;
    if (again) return std::nullopt;
    return "MQTT: the broker at " + where + " refused " + who + ": " + mosquitto_connack_string(rc);
  }
  const bool back = toldLost_ || !lastUnreachable_.empty();
  const bool tell = !everConnected_ || lastRefusal_ != 0 || back;
  const bool first = !everConnected_;
  connected_ = everConnected_ = true;
  lastRefusal_ = 0;
  lastUnreachable_.clear();
  toldLost_ = false;
  if (!tell) return std::nullopt;
  return "MQTT: connected to " + where + (first ? "" : " again");
}

std::optional<std::string> BrokerWatch::Unreachable(const std::string& why,
                                                    const MqttSettings& settings) {
  if (why == lastUnreachable_) return std::nullopt;
  lastUnreachable_ = why;
  // Lost moments ago: the operator knows already, and hears when it is back.
  if (toldLost_) return std::nullopt;
  return "MQTT: cannot reach the broker at " + BrokerAddress(settings) + " (" + why + ")";
}

bool BrokerWatch::Lost(int rc) {
  const bool tell = connected_ && rc != 0;
  connected_ = false;
  if (tell) toldLost_ = true;
  return tell;
}

bool BrokerWatch::Silent(std::chrono::steady_clock::time_point since,
                         std::chrono::milliseconds within) {
  if (everConnected_ || lastRefusal_ != 0 || !lastUnreachable_.empty() || toldSilent_) {
    return false;
  }
  if (std::chrono::steady_clock::now() - since <= within) return false;
  toldSilent_ = true;
  return true;
}

}  // namespace irdload::floor
