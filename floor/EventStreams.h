// The dashboard's Server-Sent Event streams on libmicrohttpd connections: each stream's unsent
// bytes, bounded by a backlog, and its connection suspended while it has nothing to send. A
// stream whose browser stops reading is dropped once its backlog is full, never waited for.
// Only floor/HttpServer.cpp uses it.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>

struct MHD_Connection;
struct MHD_Response;

namespace irdload::floor {

class EventStreams {
 public:
  struct Stream;

  /// At most `limit` streams at once, each with at most `backlog` bytes unsent.
  EventStreams(std::size_t limit, std::size_t backlog) : limit_(limit), backlog_(backlog) {}
  EventStreams(const EventStreams&) = delete;
  EventStreams& operator=(const EventStreams&) = delete;

  /// A response that sends `first`, then every broadcast, to `connection` (`fd` its socket),
  /// and `*stream` to tell of the connection's close; nothing when `limit` streams are open or
  /// the streams have ended.
  MHD_Response* Open(MHD_Connection* connection, int fd, std::string first,
                     std::shared_ptr<Stream>* stream);
  /// libmicrohttpd closes the connection: the stream never touches it again.
  void Closed(const std::shared_ptr<Stream>& stream);
  /// Queues `message` on every open stream; one that would then have more than its backlog
  /// unsent is dropped instead. Never blocks on a connection.
  void Broadcast(const std::string& message);
  /// Ends every stream, resuming each suspended one (libmicrohttpd stops only once none is),
  /// and opens no more.
  void End();

 private:
  static ssize_t Read(void* cls, std::uint64_t position, char* buffer, std::size_t max);
  static void Free(void* cls);
  // The caller holds `mu_` for these.
  void Queue(Stream& stream, const std::string& message);
  void Drop(Stream& stream);
  static void Resume(Stream& stream);

  const std::size_t limit_, backlog_;
  std::mutex mu_;
  std::list<std::shared_ptr<Stream>> open_;  // until libmicrohttpd frees the response
  bool ended_ = false;
};

}  // namespace irdload::floor
