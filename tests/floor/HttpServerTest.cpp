// The dashboard's HTTP server on a real loopback socket: what it answers to good, bad and
// hostile requests, its bounds (connections, request size and time, streams and their backlog,
// the memory that files being sent may take), and that it goes on serving after each of them.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <thread>
#include <vector>

#include "floor/HttpServer.h"
#include "support/HttpClient.h"
#include "support/TempDir.h"

namespace irdload::floor {
namespace {

using namespace std::chrono_literals;
using test::HttpBody;
using test::HttpConnection;
using test::HttpExchange;
using test::HttpGet;
using test::HttpStatus;

constexpr auto kBound = 30s;

// The process's resident memory, in KiB (VmRSS in /proc/self/status).
std::size_t ResidentKiB() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stoul(line.substr(6));
  }
  return 0;
}

// Bytes that the kernel holds for `c` to read.
int Waiting(const HttpConnection& c) {
  int n = 0;
  return ::ioctl(c.fd(), FIONREAD, &n) == 0 ? n : -1;
}

class HttpServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A file of known bytes, and a big one written a piece at a time: neither is ever whole in
    // this process's memory.
    data_ = (dir_.path() / "data.csv").string();
    std::ofstream data(data_, std::ios::binary);
    for (int i = 0; i < 20000; ++i) data << "row " << i << "\n";
    data.close();
    big_ = (dir_.path() / "big.csv").string();
    std::ofstream big(big_, std::ios::binary);
    const std::string piece(1 << 20, 'b');
    for (int i = 0; i < 20; ++i) big << piece;
  }

  void Serve(HttpLimits limits) {
    server_ = std::make_unique<HttpServer>(
        [this](const std::string& path) -> std::optional<HttpReply> {
          if (path == "/hello") return HttpReply{200, "text/plain", "hello there", {}};
          if (path == "/file") return HttpReply{200, "text/csv", "a,b\n", "file.csv"};
          if (path == "/data") return FileReply(data_, "data.csv");
          if (path == "/big") return FileReply(big_, "big.csv");
          return std::nullopt;
        },
        "/events", [] { return std::string("event: state\ndata: first\n\n"); }, limits);
    std::string error;
    ASSERT_TRUE(server_->Listen("127.0.0.1:0", &error)) << error;
    ASSERT_TRUE(server_->Start(&error)) << error;
    port_ = server_->port();
    host_ = test::HttpHost(port_);
  }
  static HttpReply FileReply(const std::string& path, const std::string& name) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st {};
    ::fstat(fd, &st);
    return {200,
            "text/csv",
            {},
            name,
            std::make_shared<ReplyFile>(fd, static_cast<std::uint64_t>(st.st_size))};
  }
  std::string Get(const std::string& path) const {
    return "GET " + path + " HTTP/1.1\r\nHost: " + host_ + "\r\n\r\n";
  }
  // It still answers a plain request.
  void ExpectServing() {
    const std::string r = HttpGet(port_, "/hello");
    EXPECT_EQ(HttpStatus(r), 200) << r;
    EXPECT_EQ(HttpBody(r), "hello there");
  }

  test::TempDir dir_;
  std::string data_, big_;
  std::unique_ptr<HttpServer> server_;
  int port_ = 0;
  std::string host_;
};

TEST_F(HttpServerTest, AnswersEachRequestOrRefusesItWith4xx) {
  Serve({});
  const std::string h = "Host: " + host_ + "\r\n";
  const std::string bigHeader = "X-Big: " + std::string(64 * 1024, 'a') + "\r\n";
  const struct {
    std::string request;
    int status;
    std::string body;  // checked when not empty
  } cases[] = {
      {Get("/hello"), 200, "hello there"},
      {"GET /hello?refresh=1 HTTP/1.0\r\n\r\n", 200, "hello there"},
      {"GET /hello HTTP/1.1\r\nHost: localhost:" + std::to_string(port_) + "\r\n\r\n", 200, ""},
      {Get("/nope"), 404, "404 Not Found\n"},
      // Paths out of the served ones, in every spelling: matched as sent, never decoded.
      {Get("/../../../etc/passwd"), 404, ""},
      {Get("/hello/../hello"), 404, ""},
      {Get("//etc/passwd"), 404, ""},
      {Get("/%68ello"), 404, ""},
      {Get("/%2e%2e/hello"), 404, ""},
      {Get("/%2E%2E%2Fhello"), 404, ""},
      {Get("/x%2f..%2fhello"), 404, ""},
      {Get("/%252e%252e/hello"), 404, ""},
      {Get("/x\\..\\hello"), 404, ""},
      {Get("/%c0%ae%c0%ae/hello"), 404, ""},
      {Get("/hello%00"), 404, ""},
      {Get("/hello%00.txt"), 404, ""},
      {"GET http://" + host_ + "/hello HTTP/1.1\r\n" + h + "\r\n", 400, ""},
      // The methods that are not GET or HEAD.
      {"POST /hello HTTP/1.1\r\n" + h + "Content-Length: 3\r\n\r\nabc", 405, ""},
      {"DELETE /hello HTTP/1.1\r\n" + h + "\r\n", 405, ""},
      {"PUT /events HTTP/1.1\r\n" + h + "\r\n", 405, ""},
      {"OPTIONS * HTTP/1.1\r\n" + h + "\r\n", 405, ""},
      {"TRACE /hello HTTP/1.1\r\n" + h + "\r\n", 405, ""},
      // Not HTTP/1.x, or not a request line (0: closed with no answer).
      {"GARBAGE\r\n\r\n", 0, ""},
      {"GET hello HTTP/1.1\r\n" + h + "\r\n", 400, ""},
      {"GET /hello HTTP/2.0\r\n" + h + "\r\n", 505, ""},
      {"GET /hello  HTTP/1.1\r\n" + h + "\r\n", 0, ""},
      // Past the head's bound.
      {"GET /hello HTTP/1.1\r\n" + h + bigHeader + "\r\n", 431, ""},
      {"GET /hello HTTP/1.1\r\n" + h + "X-Big: " + std::string(9000, 'a') + "\r\n\r\n", 431, ""},
      {"GET /" + std::string(20000, 'x') + " HTTP/1.1\r\n" + h + "\r\n", 431, ""},
      // A bare line feed ends the head: this one lacks its Host.
      {"GET /hello HTTP/1.1\r\n" + std::string(9000, '\n'), 400, ""},
      // Pipelined: the first is answered, and the connection closed after it.
      {Get("/hello") + Get("/nope") + Get("/hello"), 200, "hello there"},
  };
  for (const auto& c : cases) {
    const std::string r = HttpExchange(port_, c.request);
    SCOPED_TRACE(c.request.substr(0, 60));
    EXPECT_EQ(HttpStatus(r), c.status) << r.substr(0, 300);
    if (!c.body.empty()) {
      EXPECT_EQ(HttpBody(r), c.body);
    }
    if (c.status == 0) {
      EXPECT_EQ(r, "");
    } else {
      EXPECT_NE(r.find("Connection: close\r\n"), std::string::npos);
    }
  }
  const std::string head = HttpExchange(port_, "HEAD /hello HTTP/1.1\r\n" + h + "\r\n");
  EXPECT_EQ(HttpStatus(head), 200);
  EXPECT_NE(head.find("Content-Length: 11\r\n"), std::string::npos) << head;
  EXPECT_EQ(HttpBody(head), "");
  const std::string file = HttpGet(port_, "/file");
  for (const char* header :
       {"Content-Disposition: attachment; filename=\"file.csv\"\r\n", "Content-Type: text/csv\r\n",
        "Cache-Control: no-store\r\n", "X-Content-Type-Options: nosniff\r\n",
        "Content-Security-Policy: default-src 'self'\r\n"}) {
    EXPECT_NE(file.find(header), std::string::npos) << header << file;
  }
  ExpectServing();
}

// A page that a foreign name was made to resolve to this machine (DNS rebinding) sends that
// name: only this server's own names are answered.
TEST_F(HttpServerTest, ARequestForAnotherHostIsRefused) {
  Serve({});
  const std::string port = std::to_string(port_);
  const struct {
    std::string host;  // the Host header lines
    int status;
  } cases[] = {
      {"Host: 127.0.0.1:" + port + "\r\n", 200},
      {"Host: localhost:" + port + "\r\n", 200},
      {"Host: LocalHost:" + port + "\r\n", 200},
      {"Host: rebound.example:" + port + "\r\n", 421},
      {"Host: rebound.example\r\n", 421},
      {"Host: 127.0.0.1\r\n", 421},
      {"Host: 127.0.0.1:" + std::to_string(port_ + 1) + "\r\n", 421},
      {"Host: 127.0.0.1:0" + port + "\r\n", 421},
      {"Host: 127.0.0.2:" + port + "\r\n", 421},
      {"Host: 127.1:" + port + "\r\n", 421},
      {"Host: localhost.:" + port + "\r\n", 421},
      {"Host: [::1]:" + port + "\r\n", 421},
      {"Host: :" + port + "\r\n", 421},
      {"Host: \r\n", 421},
      {"", 400},
      {"Host: 127.0.0.1:" + port + "\r\nHost: rebound.example:" + port + "\r\n", 400},
  };
  for (const auto& c : cases) {
    for (const std::string path : {"/hello", "/events", "/data", "/nope"}) {
      SCOPED_TRACE(c.host + path);
      HttpConnection stream(port_);
      ASSERT_TRUE(stream.Send("GET " + path + " HTTP/1.1\r\n" + c.host + "\r\n"));
      const std::string r = stream.Read(kBound, "\r\n\r\n");
      const int ours = path == "/nope" ? 404 : 200;
      EXPECT_EQ(HttpStatus(r), c.status == 200 ? ours : c.status) << r;
    }
  }
  ExpectServing();
}

TEST(OwnHostTest, OnlyTheNamesThisServerIsReachedBy) {
  const struct {
    std::string value, bound;
    int port;
    bool ours;
  } cases[] = {
      {"127.0.0.1:8080", "127.0.0.1", 8080, true},
      {"localhost:8080", "127.0.0.1", 8080, true},
      {"bench7:8080", "0.0.0.0", 8080, true},
      {"BENCH7:8080", "127.0.0.1", 8080, true},
      {"192.168.4.20:8080", "0.0.0.0", 8080, true},
      {"192.168.4.20:8080", "192.168.4.20", 8080, true},
      {"127.0.0.1", "127.0.0.1", 80, true},
      {"localhost", "127.0.0.1", 80, true},
      {"127.0.0.1:80", "127.0.0.1", 80, true},
      {"192.168.4.21:8080", "192.168.4.20", 8080, false},
      {"127.0.0.1", "127.0.0.1", 8080, false},
      {"127.0.0.1:", "127.0.0.1", 8080, false},
      {"127.0.0.1:8081", "127.0.0.1", 8080, false},
      {"127.0.0.1:+8080", "127.0.0.1", 8080, false},
      {"rebound.example:8080", "127.0.0.1", 8080, false},
      {"rebound.example:8080", "0.0.0.0", 8080, false},
      {"bench7.rebound.example:8080", "0.0.0.0", 8080, false},
      {"2130706433:8080", "0.0.0.0", 8080, false},
      {"0x7f.0.0.1:8080", "0.0.0.0", 8080, false},
      {"[::1]:8080", "0.0.0.0", 8080, false},
      {":8080", "0.0.0.0", 8080, false},
      {"", "127.0.0.1", 80, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IsOwnHost(c.value, c.bound, c.port, "bench7"), c.ours) << c.value << " " << c.bound;
  }
  EXPECT_FALSE(IsOwnHost(":8080", "0.0.0.0", 8080, ""));
}

TEST_F(HttpServerTest, ARequestThatNeverEndsGets408AndTheServerGoesOn) {
  HttpLimits limits;
  limits.requestTime = 300ms;
  Serve(limits);
  HttpConnection slow(port_);
  ASSERT_TRUE(slow.Send("GET /hello HTTP/1.1\r\nHost: 127"));
  ExpectServing();  // meanwhile
  const std::string r = slow.Read(kBound);
  EXPECT_EQ(HttpStatus(r), 408) << r;
  EXPECT_TRUE(slow.closedByServer());
}

// Connections that send a byte now and then, each well within any idle time-out, hold every
// place; once the time for a whole head has passed they are answered and closed, and a real
// request gets in.
TEST_F(HttpServerTest, SlowAndIdleConnectionsCannotKeepARequestOutPastTheirTime) {
  HttpLimits limits;
  limits.connections = 8;
  limits.requestTime = 500ms;
  Serve(limits);
  std::vector<std::unique_ptr<HttpConnection>> slow;
  for (int i = 0; i < 8; ++i) {
    slow.push_back(std::make_unique<HttpConnection>(port_));
    ASSERT_TRUE(slow.back()->Send(i % 2 ? "GET /hello HTTP/1.1\r\nX-Slow: " : "G"));
  }
  std::string served;
  for (auto deadline = std::chrono::steady_clock::now() + kBound;
       HttpStatus(served) != 200 && std::chrono::steady_clock::now() < deadline;) {
    // One byte on each trickling connection that has no answer yet, then a real request.
    for (std::size_t i = 1; i < slow.size(); i += 2) {
      if (slow[i]->Read(1ms).empty()) slow[i]->Send("a");
    }
    served = HttpGet(port_, "/hello");
    EXPECT_TRUE(HttpStatus(served) == 200 || HttpStatus(served) == 503) << served;
    std::this_thread::sleep_for(50ms);
  }
  EXPECT_EQ(HttpStatus(served), 200) << served;
  for (auto& c : slow) {
    const std::string r = c->Read(kBound);
    EXPECT_EQ(HttpStatus(r), 408) << r;
    EXPECT_TRUE(c->closedByServer());
  }
}

// A client that shuts its sending side once its request is out still gets the whole answer,
// every time: the end of its request is not the end of the exchange.
TEST_F(HttpServerTest, AHalfClosedRequestIsAnsweredWhole) {
  Serve({});
  const std::string data = HttpBody(HttpGet(port_, "/data"));
  ASSERT_EQ(data.size(), static_cast<std::size_t>(std::filesystem::file_size(data_)));
  const struct {
    std::string path;
    std::string body;
  } cases[] = {{"/hello", "hello there"}, {"/data", data}, {"/nope", "404 Not Found\n"}};
  for (const auto& c : cases) {
    for (int i = 0; i < 50; ++i) {
      HttpConnection half(port_);
      ASSERT_TRUE(half.Send(Get(c.path)));
      ASSERT_TRUE(half.EndSending());
      const std::string r = half.Read(kBound);
      ASSERT_EQ(HttpBody(r), c.body) << c.path << " try " << i << ": " << r.substr(0, 300);
    }
  }
  ExpectServing();
}

// Files go out from disk as each client takes them: clients that ask for a big one and never
// read hold a socket's buffers each, not a copy of the file.
TEST_F(HttpServerTest, ClientsThatDoNotReadABigFileKeepMemoryBounded) {
  HttpLimits limits;
  limits.connections = 72;
  Serve(limits);
  const std::uint64_t size = std::filesystem::file_size(big_);
  const std::size_t before = ResidentKiB();
  std::vector<std::unique_ptr<HttpConnection>> idle;
  for (int i = 0; i < 64; ++i) {
    idle.push_back(std::make_unique<HttpConnection>(port_));
    ASSERT_TRUE(idle.back()->Send(Get("/big")));
  }
  // Each has its answer coming before memory is looked at.
  for (auto& c : idle) {
    for (auto deadline = std::chrono::steady_clock::now() + kBound;
         Waiting(*c) <= 0 && std::chrono::steady_clock::now() < deadline;) {
      std::this_thread::sleep_for(10ms);
    }
    ASSERT_GT(Waiting(*c), 0);
  }
  const std::size_t after = ResidentKiB();
  EXPECT_LT(after, before + 64 * 1024) << before << " KiB before, " << after << " KiB after";
  ExpectServing();
  // And what one of them then reads is the whole file.
  const std::string r = idle.front()->Read(kBound);
  EXPECT_NE(r.find("Content-Length: " + std::to_string(size) + "\r\n"), std::string::npos);
  EXPECT_EQ(HttpBody(r).size(), size);
  EXPECT_EQ(HttpBody(r).find_first_not_of('b'), std::string::npos);
}

TEST_F(HttpServerTest, ConnectionsPastTheBoundGet503UntilOthersClose) {
  HttpLimits limits;
  limits.connections = 8;
  Serve(limits);
  std::vector<std::unique_ptr<HttpConnection>> idle;
  for (int i = 0; i < 8; ++i) {
    idle.push_back(std::make_unique<HttpConnection>(port_));
    ASSERT_TRUE(idle.back()->connected());
  }
  // The server has taken all eight once a ninth is refused.
  std::string refused;
  for (int i = 0; i < 100 && HttpStatus(refused) != 503; ++i) refused = HttpGet(port_, "/hello");
  EXPECT_EQ(HttpStatus(refused), 503) << refused;
  EXPECT_NE(refused.find("Retry-After: 5\r\n"), std::string::npos);
  idle.clear();
  std::string served;
  for (int i = 0; i < 100 && HttpStatus(served) != 200; ++i) served = HttpGet(port_, "/hello");
  EXPECT_EQ(HttpStatus(served), 200) << served;
}

TEST_F(HttpServerTest, ManyConnectionsAtOnceAreEachAnsweredOrRefused) {
  Serve({});
  std::vector<std::unique_ptr<HttpConnection>> many;
  for (int i = 0; i < 300; ++i) {
    many.push_back(std::make_unique<HttpConnection>(port_));
    many.back()->Send(Get("/hello"));
  }
  int ok = 0;
  for (auto& c : many) {
    const int status = HttpStatus(c->Read(kBound));
    EXPECT_TRUE(status == 200 || status == 503) << c->got();
    ok += status == 200;
  }
  EXPECT_GT(ok, 0);
  ExpectServing();
}

TEST_F(HttpServerTest, StreamsGetTheGreetingThenEachBroadcastInOrder) {
  HttpLimits limits;
  limits.streams = 2;
  Serve(limits);
  HttpConnection a(port_), b(port_);
  ASSERT_TRUE(a.Send(Get("/events")));
  ASSERT_TRUE(b.Send(Get("/events")));
  for (HttpConnection* c : {&a, &b}) {
    const std::string r = c->Read(kBound, "data: first\n\n");
    EXPECT_EQ(HttpStatus(r), 200) << r;
    EXPECT_NE(r.find("Content-Type: text/event-stream\r\n"), std::string::npos);
  }
  const std::string third = HttpGet(port_, "/events");
  EXPECT_EQ(HttpStatus(third), 503) << third;
  for (int i = 1; i <= 3; ++i) server_->Broadcast("data: " + std::to_string(i) + "\n\n");
  for (HttpConnection* c : {&a, &b}) {
    const std::string r = c->Read(kBound, "data: 3\n\n");
    const std::size_t one = r.find("data: 1\n\n"), two = r.find("data: 2\n\n"),
                      three = r.find("data: 3\n\n");
    ASSERT_NE(three, std::string::npos) << r;
    EXPECT_LT(one, two);
    EXPECT_LT(two, three);
  }
  a.Close();
  // Its place is free again once the server has seen it go.
  std::string again;
  for (int i = 0; i < 100 && HttpStatus(again) != 200; ++i) {
    server_->Broadcast("data: anyone there?\n\n");
    HttpConnection c(port_);
    c.Send(Get("/events"));
    again = c.Read(2s, "data: first\n\n");
  }
  EXPECT_EQ(HttpStatus(again), 200) << again;
}

TEST_F(HttpServerTest, HundredsOfStreamsAreBoundedAndTheRestRefused) {
  HttpLimits limits;
  limits.connections = 400;
  limits.streams = 32;
  Serve(limits);
  std::vector<std::unique_ptr<HttpConnection>> many;
  for (int i = 0; i < 300; ++i) {
    many.push_back(std::make_unique<HttpConnection>(port_));
    many.back()->Send(Get("/events"));
  }
  int streaming = 0;
  for (auto& c : many) {
    const std::string r = c->Read(kBound, "\r\n\r\n");
    const int status = HttpStatus(r);
    EXPECT_TRUE(status == 200 || status == 503) << r;
    streaming += status == 200;
  }
  EXPECT_EQ(streaming, 32);
  ExpectServing();
}

TEST_F(HttpServerTest, AStreamThatStopsReadingIsDroppedAndTheOthersGetEverything) {
  HttpLimits limits;
  limits.streamBacklog = 64 * 1024;
  Serve(limits);
  HttpConnection stuck(port_), reader(port_);
  ASSERT_TRUE(stuck.Send(Get("/events")));
  ASSERT_TRUE(reader.Send(Get("/events")));
  stuck.Read(kBound, "data: first\n\n");
  reader.Read(kBound, "data: first\n\n");
  // Far more than the stuck one's socket buffers and backlog hold, each message once the reader
  // has the one before, so that the serving thread never has two waiting.
  const std::string filler(16000, 'z');
  std::size_t got = 0;
  for (int i = 0; i < 1000; ++i) {
    const std::string message = "data: " + std::to_string(i) + filler + "\n\n";
    server_->Broadcast(message);
    const std::string& all = reader.Read(kBound, message);
    if (all.find(message) == std::string::npos) break;
    ++got;
    reader.Clear();
  }
  EXPECT_EQ(got, 1000u);
  // The stuck one was let go: reading now reaches the server's close.
  stuck.Read(kBound, "no such text");
  EXPECT_TRUE(stuck.closedByServer());
  ExpectServing();
}

TEST(ListenAddressTest, HostAndPortOrPortAlone) {
  const struct {
    std::string text;
    bool ok;
    std::string host;
    int port;
  } cases[] = {
      {"127.0.0.1:8080", true, "127.0.0.1", 8080},
      {"8080", true, "127.0.0.1", 8080},
      {"0.0.0.0:80", true, "0.0.0.0", 80},
      {"localhost:0", true, "127.0.0.1", 0},
      {":8080", false, "", 0},
      {"127.0.0.1:", false, "", 0},
      {"127.0.0.1:65536", false, "", 0},
      {"127.0.0.1:80a", false, "", 0},
      {"", false, "", 0},
  };
  for (const auto& c : cases) {
    std::string host;
    int port = -1;
    EXPECT_EQ(ParseListenAddress(c.text, &host, &port), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(host, c.host) << c.text;
      EXPECT_EQ(port, c.port) << c.text;
    }
  }
  HttpServer server([](const std::string&) { return std::nullopt; }, "/e", [] { return ""; });
  std::string error;
  EXPECT_FALSE(server.Listen("nowhere:80", &error));
  EXPECT_NE(error.find("\"nowhere\" is not an IPv4 address"), std::string::npos) << error;
}

}  // namespace
}  // namespace irdload::floor
