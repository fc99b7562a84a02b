#include "floor/EventStreams.h"

#include <microhttpd.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstring>

namespace irdload::floor {

struct EventStreams::Stream {
  EventStreams* owner = nullptr;
  MHD_Connection* connection = nullptr;  // nothing once it has closed
  int fd = -1;
  std::string out;
  std::size_t sent = 0;    // of `out`
  bool suspended = false;  // libmicrohttpd was told there is nothing to send
  bool dropped = false;
  std::list<std::shared_ptr<Stream>>::iterator at;
};

MHD_Response* EventStreams::Open(MHD_Connection* connection, int fd, std::string first,
                                 std::shared_ptr<Stream>* stream) {
  Stream* s = nullptr;
  {
    std::lock_guard lock(mu_);
    if (ended_ || open_.size() >= limit_) return nullptr;
    auto made = std::make_shared<Stream>();
    made->owner = this;
    made->connection = connection;
    made->fd = fd;
    made->out = std::move(first);
    made->at = open_.insert(open_.end(), made);
    *stream = made;
    s = made.get();
  }
  // No length and no chunks: the stream ends when the connection does.
  MHD_Response* r = MHD_create_response_from_callback(MHD_SIZE_UNKNOWN, 16 * 1024, &Read, s, &Free);
  if (r == nullptr) Free(s);
  return r;
}

void EventStreams::Closed(const std::shared_ptr<Stream>& stream) {
  std::lock_guard lock(mu_);
  stream->connection = nullptr;
  stream->fd = -1;
  stream->suspended = false;
}

void EventStreams::Broadcast(const std::string& message) {
  std::lock_guard lock(mu_);
  if (ended_) return;
  for (const std::shared_ptr<Stream>& s : open_) Queue(*s, message);
}

void EventStreams::End() {
  std::lock_guard lock(mu_);
  ended_ = true;
  for (const std::shared_ptr<Stream>& s : open_) {
    s->dropped = true;
    Resume(*s);
  }
}

ssize_t EventStreams::Read(void* cls, std::uint64_t, char* buffer, std::size_t max) {
  Stream& s = *static_cast<Stream*>(cls);
  std::lock_guard lock(s.owner->mu_);
  if (s.dropped || s.connection == nullptr) return MHD_CONTENT_READER_END_WITH_ERROR;
  if (s.sent == s.out.size()) {
    // Nothing to say: off libmicrohttpd's loop until a broadcast resumes it.
    s.out.clear();
    s.sent = 0;
    s.suspended = true;
    MHD_suspend_connection(s.connection);
    return 0;
  }
  const std::size_t n = std::min(max, s.out.size() - s.sent);
  std::memcpy(buffer, s.out.data() + s.sent, n);
  s.sent += n;
  return static_cast<ssize_t>(n);
}

void EventStreams::Free(void* cls) {
  Stream& s = *static_cast<Stream*>(cls);
  EventStreams& owner = *s.owner;
  std::lock_guard lock(owner.mu_);
  owner.open_.erase(s.at);  // the last owner but the connection's notice, if it is still there
}

void EventStreams::Queue(Stream& s, const std::string& message) {
  if (s.dropped || s.connection == nullptr) return;
  if (s.out.size() - s.sent + message.size() > backlog_) {
    // It stopped reading: let it go rather than hold everything the station says.
    Drop(s);
    return;
  }
  if (s.sent > s.out.size() / 2) {
    s.out.erase(0, s.sent);
    s.sent = 0;
  }
  s.out += message;
  Resume(s);
}

void EventStreams::Drop(Stream& s) {
  s.dropped = true;
  s.out.clear();
  s.sent = 0;
  // libmicrohttpd may be waiting to write to it for as long as its idle time-out: the shut
  // socket ends that wait at once, and it closes the connection.
  ::shutdown(s.fd, SHUT_RDWR);
  Resume(s);
}

void EventStreams::Resume(Stream& s) {
  if (!s.suspended || s.connection == nullptr) return;
  s.suspended = false;
  MHD_resume_connection(s.connection);
}

}  // namespace irdload::floor
