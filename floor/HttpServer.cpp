#include "floor/HttpServer.h"

#include <arpa/inet.h>
#include <microhttpd.h>
#include <netinet/in.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <cstring>
#include <list>
#include <mutex>
#include <thread>

#include "floor/EventStreams.h"

namespace irdload::floor {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// A comment line on every stream this often, so that a browser gone away is noticed.
constexpr auto kKeepAlive = 15s;
// Connections past the bound are still taken, this many more at once, to be told 503 rather
// than left unanswered in the kernel's queue.
constexpr std::size_t kRefusing = 64;

std::string Plain(int status) {
  return std::to_string(status) + " " + MHD_get_reason_phrase_for(static_cast<unsigned>(status)) +
         "\n";
}

// What the serving thread's watch writes itself, to a request head that is late: libmicrohttpd
// has nothing queued on that connection yet, and never will.
std::string LateAnswer() {
  const std::string body = Plain(408);
  return "HTTP/1.1 408 Request Timeout\r\nContent-Type: text/plain; charset=utf-8\r\n"
         "Content-Length: " +
         std::to_string(body.size()) +
         "\r\nCache-Control: no-store\r\nX-Content-Type-Options: nosniff\r\n"
         "Content-Security-Policy: default-src 'self'\r\nConnection: close\r\n\r\n" +
         body;
}

// Request paths are matched as sent, never decoded: no route needs an escape, and a name that
// decoding would turn into something else ("%2e%2e", "%00") is then simply not one of them.
std::size_t KeepEscapes(void*, MHD_Connection*, char* text) {
  return std::strlen(text);
}

}  // namespace

ReplyFile::~ReplyFile() {
  if (fd_ >= 0) ::close(fd_);
}

struct HttpServer::Impl {
  // One connection, from accept to close (libmicrohttpd's socket context).
  struct Peer {
    int fd = -1;  // libmicrohttpd's; valid until the close notice
    Clock::time_point since;
    std::list<Peer*>::iterator late;  // its place among `heads` while its head is awaited
    bool awaited = true;              // its request head has not all arrived
    bool refused = false;             // past the connection bound: its request gets a 503
    std::shared_ptr<EventStreams::Stream> stream;
  };

  Impl(Route route, std::string streamPath, Greeting greeting, HttpLimits limits)
      : route(std::move(route)),
        streamPath(std::move(streamPath)),
        greeting(std::move(greeting)),
        limits(limits),
        streams(limits.streams, limits.streamBacklog) {}

  const Route route;
  const std::string streamPath;
  const Greeting greeting;
  const HttpLimits limits;
  int listenFd = -1;  // libmicrohttpd's once started
  std::string host;
  int port = 0;
  std::string machine;  // this machine's name, as a Host may give it
  MHD_Daemon* daemon = nullptr;
  EventStreams streams;

  std::mutex mu;  // taken before the streams' own
  std::condition_variable wake;
  bool stopping = false;
  std::size_t open = 0;
  std::list<Peer*> heads;  // awaited request heads, oldest first
  std::thread watch;

  static MHD_Result Answer(void* cls, MHD_Connection* connection, const char* url,
                           const char* method, const char* version, const char* uploadData,
                           std::size_t* uploadSize, void** request);
  static void Notify(void* cls, MHD_Connection* connection, void** context,
                     MHD_ConnectionNotificationCode code);
  MHD_Result Respond(MHD_Connection* connection, const char* url, const char* method,
                     const char* version, Peer& peer);
  void Watch();
};

namespace {

void Header(MHD_Response* r, const char* name, const std::string& value) {
  MHD_add_response_header(r, name, value.c_str());
}

// Every reply: never cached, never sniffed into something runnable, and the connection closed
// once it is sent (no chunks, no keep-alive), as a browser's dashboard needs nothing more.
MHD_Result Send(MHD_Connection* connection, int status, MHD_Response* r, const std::string& type) {
  if (r == nullptr) return MHD_NO;
  MHD_set_response_options(r, MHD_RF_HTTP_1_0_COMPATIBLE_STRICT, MHD_RO_END);
  Header(r, MHD_HTTP_HEADER_CONTENT_TYPE, type);
  Header(r, MHD_HTTP_HEADER_CACHE_CONTROL, "no-store");
  Header(r, "X-Content-Type-Options", "nosniff");
  Header(r, "Content-Security-Policy", "default-src 'self'");
  Header(r, MHD_HTTP_HEADER_CONNECTION, "close");
  const MHD_Result queued = MHD_queue_response(connection, static_cast<unsigned>(status), r);
  MHD_destroy_response(r);
  return queued;
}

MHD_Response* TextResponse(const std::string& text) {
  return MHD_create_response_from_buffer(text.size(), const_cast<char*>(text.data()),
                                         MHD_RESPMEM_MUST_COPY);
}

MHD_Result SendPlain(MHD_Connection* connection, int status, const char* header = nullptr,
                     const char* value = nullptr) {
  MHD_Response* r = TextResponse(Plain(status));
  if (r != nullptr && header != nullptr) MHD_add_response_header(r, header, value);
  return Send(connection, status, r, "text/plain; charset=utf-8");
}

MHD_Result CountHost(void* cls, MHD_ValueKind, const char* key, const char*) {
  if (::strcasecmp(key, MHD_HTTP_HEADER_HOST) == 0) ++*static_cast<int*>(cls);
  return MHD_YES;
}

}  // namespace

bool ParseListenAddress(const std::string& text, std::string* host, int* port) {
  const std::size_t colon = text.rfind(':');
  const std::string h = colon == std::string::npos ? "127.0.0.1" : text.substr(0, colon);
  const std::string p = colon == std::string::npos ? text : text.substr(colon + 1);
  if (p.empty() || p.size() > 5 || h.empty()) return false;
  int value = 0;
  for (char c : p) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  if (value > 65535) return false;
  *host = h == "localhost" ? "127.0.0.1" : h;
  *port = value;
  return true;
}

bool IsOwnHost(const std::string& value, const std::string& host, int port,
               const std::string& machine) {
  const std::size_t colon = value.rfind(':');
  const std::string name = value.substr(0, colon);
  if (colon == std::string::npos ? port != 80 : value.substr(colon + 1) != std::to_string(port)) {
    return false;
  }
  if (name.empty()) return false;
  if (::strcasecmp(name.c_str(), "localhost") == 0) return true;
  if (!machine.empty() && ::strcasecmp(name.c_str(), machine.c_str()) == 0) return true;
  // An address is never a rebinding: the page's origin is then this server itself.
  in_addr a{};
  return ::inet_pton(AF_INET, name.c_str(), &a) == 1 && (name == host || host == "0.0.0.0");
}

HttpServer::HttpServer(Route route, std::string streamPath, Greeting greeting, HttpLimits limits)
    : impl_(std::make_unique<Impl>(std::move(route), std::move(streamPath), std::move(greeting),
                                   limits)) {}

HttpServer::~HttpServer() {
  Stop();
  if (impl_->listenFd >= 0) ::close(impl_->listenFd);
}

bool HttpServer::Listen(const std::string& address, std::string* error) {
  std::string host;
  int port = 0;
  if (!ParseListenAddress(address, &host, &port)) {
    *error = "--http takes HOST:PORT or PORT (e.g. 127.0.0.1:8080), not \"" + address + "\"";
    return false;
  }
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(static_cast<std::uint16_t>(port));
  if (::inet_pton(AF_INET, host.c_str(), &sa.sin_addr) != 1) {
    *error = "--http: \"" + host + "\" is not an IPv4 address";
    return false;
  }
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  const int on = 1;
  if (fd < 0 || ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
      ::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || ::listen(fd, 64) != 0) {
    *error = "cannot serve the dashboard on " + host + ":" + std::to_string(port) + ": " +
             std::strerror(errno);
    if (fd >= 0) ::close(fd);
    return false;
  }
  socklen_t len = sizeof sa;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
  impl_->listenFd = fd;
  impl_->host = host;
  impl_->port = ntohs(sa.sin_port);
  char name[HOST_NAME_MAX + 1] = {};
  if (::gethostname(name, sizeof name - 1) == 0) impl_->machine = name;
  return true;
}

std::string HttpServer::url() const {
  return "http://" + impl_->host + ":" + std::to_string(impl_->port) + "/";
}

int HttpServer::port() const {
  return impl_->port;
}

bool HttpServer::Start(std::string* error) {
  Impl& s = *impl_;
  if (s.listenFd < 0 || s.daemon != nullptr) return s.daemon != nullptr;
  const HttpLimits& l = s.limits;
  // libmicrohttpd's time-out counts whole seconds without progress, and lets go an answer that
  // the client stopped taking. The head's own bound, finer and counted from the accept, is the
  // watch's; a second more keeps libmicrohttpd's from ever cutting a late head short of its 408.
  const auto idle = std::chrono::ceil<std::chrono::seconds>(2 * l.requestTime) + 1s;
  const auto idleSeconds = static_cast<unsigned>(idle.count());
  // Room for the head (libmicrohttpd answers 414 or 431 beyond it) and for the reply's own head.
  const std::size_t memory = std::max<std::size_t>(32 * 1024, 2 * l.requestHead + 8 * 1024);
  s.daemon = MHD_start_daemon(
      MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_EPOLL | MHD_ALLOW_SUSPEND_RESUME, 0, nullptr,
      nullptr, &Impl::Answer, &s, MHD_OPTION_LISTEN_SOCKET, s.listenFd, MHD_OPTION_CONNECTION_LIMIT,
      static_cast<unsigned>(l.connections + kRefusing), MHD_OPTION_CONNECTION_TIMEOUT, idleSeconds,
      MHD_OPTION_CONNECTION_MEMORY_LIMIT, memory, MHD_OPTION_NOTIFY_CONNECTION, &Impl::Notify, &s,
      MHD_OPTION_UNESCAPE_CALLBACK, &KeepEscapes, nullptr, MHD_OPTION_STRICT_FOR_CLIENT, 1,
      MHD_OPTION_END);
  if (s.daemon == nullptr) {
    if (error) *error = "cannot start serving the dashboard: " + std::string(std::strerror(errno));
    // Refused at once rather than left waiting.
    ::close(s.listenFd);
    s.listenFd = -1;
    return false;
  }
  s.listenFd = -1;  // libmicrohttpd closes it
  s.watch = std::thread([&s] { s.Watch(); });
  return true;
}

void HttpServer::Stop() {
  Impl& s = *impl_;
  {
    std::lock_guard lock(s.mu);
    if (s.stopping) return;
    s.stopping = true;
  }
  s.streams.End();
  s.wake.notify_all();
  if (s.watch.joinable()) s.watch.join();
  if (s.daemon != nullptr) MHD_stop_daemon(s.daemon);
  s.daemon = nullptr;
}

void HttpServer::Broadcast(const std::string& message) {
  impl_->streams.Broadcast(message);
}

void HttpServer::Impl::Notify(void* cls, MHD_Connection* connection, void** context,
                              MHD_ConnectionNotificationCode code) {
  Impl& s = *static_cast<Impl*>(cls);
  std::lock_guard lock(s.mu);
  if (code == MHD_CONNECTION_NOTIFY_STARTED) {
    auto* peer = new Peer;
    const MHD_ConnectionInfo* info =
        MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
    peer->fd = info ? info->connect_fd : -1;
    peer->since = Clock::now();
    peer->refused = ++s.open > s.limits.connections;
    peer->late = s.heads.insert(s.heads.end(), peer);
    if (s.heads.size() == 1) s.wake.notify_all();
    *context = peer;
    return;
  }
  auto* peer = static_cast<Peer*>(*context);
  if (peer == nullptr) return;
  // From here on libmicrohttpd closes the socket: nothing of ours may touch it.
  if (peer->awaited) s.heads.erase(peer->late);
  if (peer->stream) s.streams.Closed(peer->stream);
  --s.open;
  delete peer;
  *context = nullptr;
}

MHD_Result HttpServer::Impl::Answer(void* cls, MHD_Connection* connection, const char* url,
                                    const char* method, const char* version, const char*,
                                    std::size_t* uploadSize, void** request) {
  Impl& s = *static_cast<Impl*>(cls);
  if (*request != nullptr) {
    // A body after the head: answered already, and none is ever taken.
    *uploadSize = 0;
    return MHD_YES;
  }
  *request = &s;
  const MHD_ConnectionInfo* info =
      MHD_get_connection_info(connection, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
  auto* peer = info ? static_cast<Peer*>(info->socket_context) : nullptr;
  if (peer == nullptr) return MHD_NO;
  {
    std::lock_guard lock(s.mu);
    // Too late: the watch has answered 408 and is closing it.
    if (!peer->awaited) return MHD_NO;
    peer->awaited = false;
    s.heads.erase(peer->late);
  }
  return s.Respond(connection, url, method, version, *peer);
}

MHD_Result HttpServer::Impl::Respond(MHD_Connection* connection, const char* url,
                                     const char* method, const char* version, Peer& peer) {
  const MHD_ConnectionInfo* size =
      MHD_get_connection_info(connection, MHD_CONNECTION_INFO_REQUEST_HEADER_SIZE);
  if (size != nullptr && size->header_size > limits.requestHead) {
    return SendPlain(connection, MHD_HTTP_REQUEST_HEADER_FIELDS_TOO_LARGE);
  }
  // The name the client reached us by. HTTP/1.1 requires it (once); a browser always sends it,
  // so a page whose own name was made to resolve here says that name, never ours.
  int hosts = 0;
  MHD_get_connection_values(connection, MHD_HEADER_KIND, &CountHost, &hosts);
  const char* host = MHD_lookup_connection_value(connection, MHD_HEADER_KIND, MHD_HTTP_HEADER_HOST);
  if (hosts > 1 || (hosts == 0 && std::strcmp(version, MHD_HTTP_VERSION_1_0) != 0)) {
    return SendPlain(connection, MHD_HTTP_BAD_REQUEST);
  }
  if (host != nullptr && !IsOwnHost(host, this->host, port, machine)) {
    return SendPlain(connection, MHD_HTTP_MISDIRECTED_REQUEST);
  }
  if (peer.refused) {
    return SendPlain(connection, MHD_HTTP_SERVICE_UNAVAILABLE, MHD_HTTP_HEADER_RETRY_AFTER, "5");
  }
  const bool get = std::strcmp(method, MHD_HTTP_METHOD_GET) == 0;
  if (!get && std::strcmp(method, MHD_HTTP_METHOD_HEAD) != 0) {
    return SendPlain(connection, MHD_HTTP_METHOD_NOT_ALLOWED, MHD_HTTP_HEADER_ALLOW, "GET, HEAD");
  }
  if (url[0] != '/') return SendPlain(connection, MHD_HTTP_BAD_REQUEST);
  if (get && url == streamPath) {
    MHD_Response* r =
        streams.Open(connection, peer.fd, "retry: 2000\n\n" + greeting(), &peer.stream);
    if (r == nullptr) {
      return SendPlain(connection, MHD_HTTP_SERVICE_UNAVAILABLE, MHD_HTTP_HEADER_RETRY_AFTER, "5");
    }
    return Send(connection, MHD_HTTP_OK, r, "text/event-stream");
  }
  std::optional<HttpReply> reply = route(url);
  if (!reply) return SendPlain(connection, MHD_HTTP_NOT_FOUND);
  MHD_Response* r = nullptr;
  if (reply->file) {
    const std::uint64_t bytes = reply->file->size();
    // libmicrohttpd closes it with the response; sent with sendfile(), never held here.
    r = MHD_create_response_from_fd64(bytes, reply->file->Release());
  } else {
    r = TextResponse(reply->body);
  }
  if (r != nullptr && !reply->download.empty()) {
    Header(r, MHD_HTTP_HEADER_CONTENT_DISPOSITION,
           "attachment; filename=\"" + reply->download + "\"");
  }
  return Send(connection, reply->status, r, reply->type);
}

void HttpServer::Impl::Watch() {
  const std::string late = LateAnswer();
  auto keepAlive = Clock::now() + kKeepAlive;
  std::unique_lock lock(mu);
  while (!stopping) {
    const auto now = Clock::now();
    // A head still arriving after its time: answered and shut here, and libmicrohttpd, which
    // then reads the end of it, closes it and frees its place.
    while (!heads.empty() && now - heads.front()->since >= limits.requestTime) {
      Peer& peer = *heads.front();
      heads.pop_front();
      peer.awaited = false;
      [[maybe_unused]] const ssize_t n =
          ::send(peer.fd, late.data(), late.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
      ::shutdown(peer.fd, SHUT_RDWR);
    }
    if (now >= keepAlive) {
      streams.Broadcast(":\n\n");
      keepAlive = now + kKeepAlive;
    }
    auto next = keepAlive;
    if (!heads.empty()) next = std::min(next, heads.front()->since + limits.requestTime);
    wake.wait_until(lock, next);
  }
}

}  // namespace irdload::floor
