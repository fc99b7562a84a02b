// The dashboard's read-only HTTP/1.1 server: GNU libmicrohttpd on a polling thread of its own
// parses every request; this says what each one gets. GET and HEAD of fixed routes, one response
// per connection, files sent from disk as the client takes them, and Server-Sent Event streams
// that the owner feeds. Everything it holds is bounded: connections, the request's head, the time
// the whole head may take to arrive, and each stream's backlog (a browser that stops reading is
// dropped, never waited for). A request must name this server in its Host header, so that a page
// from elsewhere cannot read it through a name made to resolve here. Anything it cannot serve
// gets a 4xx (or a 503 when full), never a hang.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace irdload::floor {

/// A file sent as a reply's body straight from disk while the client takes it, never read whole.
/// Owns its descriptor.
class ReplyFile {
 public:
  /// `fd` open for reading at the file's start, in blocking mode; `size` the bytes to send.
  ReplyFile(int fd, std::uint64_t size) : fd_(fd), size_(size) {}
  ~ReplyFile();
  ReplyFile(const ReplyFile&) = delete;
  ReplyFile& operator=(const ReplyFile&) = delete;

  std::uint64_t size() const { return size_; }
  /// The descriptor, from now on the caller's to close.
  int Release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
  std::uint64_t size_;
};

struct HttpReply {
  HttpReply() = default;
  HttpReply(int status, std::string type, std::string body, std::string download = {},
            std::shared_ptr<ReplyFile> file = {})
      : status(status),
        type(std::move(type)),
        body(std::move(body)),
        download(std::move(download)),
        file(std::move(file)) {}

  int status = 200;
  std::string type;  ///< Content-Type
  std::string body;
  std::string download;             ///< a file name: sent as an attachment of that name
  std::shared_ptr<ReplyFile> file;  ///< when set, the body instead of `body`
};

/// A 200 with a JSON body.
inline HttpReply JsonReply(std::string body) {
  return {200, "application/json", std::move(body)};
}

struct HttpLimits {
  std::size_t connections = 64;         ///< open at once, streams included
  std::size_t streams = 32;             ///< event streams at once
  std::size_t requestHead = 8192;       ///< bytes of the request line and headers
  std::size_t streamBacklog = 1 << 20;  ///< bytes a stream may have unsent before it is dropped
  /// For the whole request head to arrive, however it trickles in; an answer that the client
  /// stops taking is let go after twice this and a second without progress.
  std::chrono::milliseconds requestTime{10000};
};

class HttpServer {
 public:
  /// The reply for a path (without its query); nothing for a path that is not served (404).
  using Route = std::function<std::optional<HttpReply>(const std::string& path)>;
  /// What a new event stream gets first (whole "event:/data:" messages).
  using Greeting = std::function<std::string()>;

  HttpServer(Route route, std::string streamPath, Greeting greeting, HttpLimits limits = {});
  /// Stops serving and closes every connection.
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  /// Binds "HOST:PORT" (an IPv4 address or "localhost"; port 0 picks a free one) or "PORT"
  /// (on 127.0.0.1). False with a sentence for the operator.
  bool Listen(const std::string& address, std::string* error);
  /// "http://HOST:PORT/" as bound.
  std::string url() const;
  /// The port as bound.
  int port() const;
  /// Serves on threads of its own until Stop or the destructor. False with a sentence for the
  /// operator when the server cannot start.
  bool Start(std::string* error = nullptr);
  void Stop();

  /// Sends `message` (one or more whole "event:/data:" messages) to every open stream; from any
  /// thread, never blocking. A stream that has more than its backlog unsent is dropped: send
  /// whole states, not changes.
  void Broadcast(const std::string& message);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

/// Splits "HOST:PORT" or "PORT" into its parts; false when it is neither.
bool ParseListenAddress(const std::string& text, std::string* host, int* port);

/// True when a request's Host header value names a server bound to `host` (an IPv4 address)
/// and `port`: "localhost" or that address (any IPv4 address when it is 0.0.0.0) or this
/// machine's name `machine`, with the port (or without it when the port is 80). Never a name
/// that the whole world can make resolve here.
bool IsOwnHost(const std::string& value, const std::string& host, int port,
               const std::string& machine);

}  // namespace irdload::floor
