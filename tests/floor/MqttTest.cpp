// irdload-cli station --mqtt against a real mosquitto broker, its receivers virtual IRDs in
// another process: events, records and the retained state on their topics; the broker stopped
// and started again mid-run with no record lost and each in its port's order; refused logins, a
// broker that never answers and bad settings told clearly, with the loads going on.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <thread>

#include "engine/ImageWriter.h"
#include "engine/Link.h"
#include "support/BuildPaths.h"
#include "support/Certificates.h"
#include "support/IrdFarm.h"
#include "support/Mosquitto.h"
#include "support/Process.h"
#include "support/Records.h"
#include "support/TempDir.h"

namespace irdload::floor {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Json = nlohmann::json;

constexpr auto kMqttBound = 60s;
const std::string kMqttUser = "bench", kMqttPassword = "s3cret pass";

class MqttTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (test::Mosquitto::Program().empty()) GTEST_SKIP() << "mosquitto is not installed";
    image_ = dir_.WriteBytes("fw.uuc", ComposeImage(kTypeSingle, PatternPayload(20000, 4)));
    credentials_ = (dir_.path() / "credentials").string();
    test::WriteCredentials(credentials_, kMqttUser, kMqttPassword);
  }
  std::string Links() const { return (dir_.path() / "links").string(); }
  fs::path Out() const { return dir_.path() / "out"; }
  fs::path Outbox() const { return dir_.path() / "out.mqtt-outbox"; }

  test::TempDir dir_;
  std::string image_, credentials_;
};

TEST_F(MqttTest, EveryRecordArrivesInOrderThroughABrokerRestart) {
  test::Mosquitto broker(dir_.path() / "broker", kMqttUser, kMqttPassword);
  ASSERT_TRUE(broker.Start());
  test::MqttListener listener(broker.port(), kMqttUser, kMqttPassword);
  ASSERT_TRUE(test::WaitUntil([&] { return listener.connected(); }));
  test::IrdFarm farm(Links(), 0);
  ASSERT_TRUE(farm.started());
  test::Process station;
  ASSERT_TRUE(station.Start(
      test::CliProgram(),
      {"station", "--mqtt", broker.url(), "--mqtt-credentials", credentials_, "--name", "line1",
       "--units", "4", "--next-unit", "prompt", "--report", Out().string(), "--port",
       "A=" + farm.Link(1), "--port", "B=" + farm.Link(2), image_}));
  // The operator's Enter for each port's next three units, typed ahead.
  ASSERT_TRUE(station.Write(std::string(6, '\n')));
  const auto records = [&] {
    std::vector<Json> out;
    for (const auto& m : listener.Messages()) {
      if (m.topic == "irdload/line1/record") out.push_back(Json::parse(m.payload));
    }
    return out;
  };
  const auto lastStatus = [&] { return listener.Last("irdload/line1/status"); };
  // The receivers come once the station is on the broker: live events are not kept for a broker
  // that is not there yet, and a slow first connection lost port A's first unit's.
  ASSERT_TRUE(test::WaitUntil([&] { return lastStatus() == "online"; })) << station.err();
  ASSERT_TRUE(farm.Plug(1));
  ASSERT_TRUE(farm.Plug(2));
  // Port A's first record, and so its unit's events before it on the same connection, arrived
  // before the broker goes (port B's first record could come before A's unit ended).
  ASSERT_TRUE(test::WaitUntil([&] {
    for (const Json& r : records()) {
      if (r["record"]["port"] == "A") return true;
    }
    return false;
  })) << station.err();
  broker.Stop();
  const std::size_t before = test::RecordFileNames(Out()).size();
  // Units end while the broker is away; their records wait in the outbox.
  if (!test::WaitUntil([&] { return test::RecordFileNames(Out()).size() >= before + 2; })) {
    station.Signal(SIGINT);
    station.Wait(kMqttBound);
    FAIL() << "no unit ended while the broker was away\n" << station.out() << station.err();
  }
  // The station's publisher takes a unit's end from its own queue, a moment after the record.
  EXPECT_TRUE(test::WaitUntil([&] { return !test::OutboxEntries(Outbox()).empty(); }));
  ASSERT_TRUE(broker.Start());
  ASSERT_EQ(station.Wait(kMqttBound), 0) << station.out() << station.err();

  // Every record on disk arrived (a record the broker had not acknowledged may come twice, so
  // they are told apart by id), as it is on disk, each port's units in order.
  const std::vector<std::string> onDisk = test::RecordFileNames(Out());
  ASSERT_EQ(onDisk.size(), 8u);
  // The station waited for the broker's acknowledgements, not for the listener: give the broker's
  // deliveries to it time to arrive.
  EXPECT_TRUE(test::WaitUntil([&] {
    std::set<std::string> ids;
    for (const Json& r : records()) ids.insert(r["id"].get<std::string>());
    return ids.size() >= onDisk.size() && lastStatus() == "offline";
  }));
  std::map<std::string, Json> byId;
  std::map<std::string, std::vector<int>> unitsOfPort;
  for (const Json& r : records()) {
    const std::string id = r["id"];
    EXPECT_EQ(r["station"], "line1");
    if (!byId.emplace(id, r).second) continue;
    unitsOfPort[r["record"]["port"]].push_back(r["record"]["unit"]);
  }
  ASSERT_EQ(byId.size(), onDisk.size()) << station.err();
  for (const std::string& name : onDisk) {
    const auto it = byId.find("line1/" + name);
    ASSERT_NE(it, byId.end()) << name;
    EXPECT_EQ(it->second["record"], Json::parse(test::FileText(Out() / name))) << name;
  }
  for (const auto& [port, units] : unitsOfPort) {
    EXPECT_EQ(units, std::vector<int>({1, 2, 3, 4})) << port;
  }
  EXPECT_TRUE(test::OutboxEntries(Outbox()).empty());

  // Events as JSON lines have them, and the state retained, then "offline" as it ended.
  const auto messages = listener.Messages();
  std::set<std::string> eventNames;
  bool snapshot = false;
  for (const auto& m : messages) {
    if (m.topic == "irdload/line1/A/event") {
      const Json e = Json::parse(m.payload);
      EXPECT_EQ(e["schema"], 2);
      EXPECT_EQ(e["port"], "A");
      eventNames.insert(e["event"].get<std::string>());
    }
    if (m.topic == "irdload/line1/snapshot") {
      snapshot = Json::parse(m.payload)["ports"].size() == 2;
    }
  }
  EXPECT_TRUE(eventNames.count("start") && eventNames.count("end") && eventNames.count("state"));
  EXPECT_TRUE(snapshot);
  EXPECT_EQ(lastStatus(), "offline");
}

// The station tries the broker again and again, a few seconds apart at most, from its start and
// after a loss: every record reaches the floor while the station still runs, and the operator
// hears that the broker is there and that the records that waited went out.
TEST_F(MqttTest, RecordsReachTheBrokerOnceItIsThereWhileTheStationRuns) {
  const struct {
    const char* name;
    bool absentAtStart;
    std::string says;
  } cases[] = {
      {"broker absent at the start", true, "MQTT: connected to 127.0.0.1:"},
      {"broker stopped mid-run", false, "MQTT: connected to 127.0.0.1:"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path folder = dir_.path() / ("case" + std::to_string(++n));
    test::Mosquitto broker(folder / "broker", kMqttUser, kMqttPassword);
    ASSERT_TRUE(broker.Start());
    // A persistent session, made while the broker is up, that the broker keeps for it.
    test::MqttListener listener(broker.port(), kMqttUser, kMqttPassword);
    ASSERT_TRUE(test::WaitUntil([&] { return listener.connected(); }));
    if (c.absentAtStart) broker.Stop();
    test::IrdFarm farm((folder / "links").string(), 0);
    ASSERT_TRUE(farm.started());
    const fs::path out = folder / "out";
    test::Process station;
    ASSERT_TRUE(station.Start(
        test::CliProgram(),
        {"station", "--mqtt", broker.url(), "--mqtt-credentials", credentials_, "--name", "line3",
         "--units", "3", "--next-unit", "prompt", "--report", out.string(), "--port",
         "A=" + farm.Link(1), "--port", "B=" + farm.Link(2), image_}));
    // Enough Enters for five of the six units: one port then waits for the operator, so the
    // station is still running when the records are looked for.
    ASSERT_TRUE(station.Write(std::string(3, '\n')));
    const auto ids = [&] {
      std::set<std::string> seen;
      for (const auto& m : listener.Messages()) {
        if (m.topic == "irdload/line3/record") seen.insert(Json::parse(m.payload)["id"]);
      }
      return seen;
    };
    if (!c.absentAtStart) {
      ASSERT_TRUE(station.WaitLine(
          [](const std::string& l) { return l.find("MQTT: connected to") != std::string::npos; },
          kMqttBound))
          << station.out();
    }
    ASSERT_TRUE(farm.Plug(1));
    ASSERT_TRUE(farm.Plug(2));
    if (!c.absentAtStart) {
      ASSERT_TRUE(test::WaitUntil([&] { return !ids().empty(); })) << station.out();
      broker.Stop();
    }
    const std::size_t before = test::RecordFileNames(out).size();
    // A unit ends while the broker is away (the absent broker: two); its record waits in the
    // outbox. Five units can end in all, however many had when the broker went.
    ASSERT_TRUE(test::WaitUntil([&] {
      return test::RecordFileNames(out).size() >= before + (c.absentAtStart ? 2 : 1);
    })) << station.out();
    ASSERT_TRUE(broker.Start());
    ASSERT_TRUE(station.WaitLine(
        [&](const std::string& l) {
          return l.find(c.says) != std::string::npos &&
                 (c.absentAtStart || l.find(" again") != std::string::npos);
        },
        kMqttBound))
        << station.out();
    ASSERT_TRUE(station.WaitLine(
        [](const std::string& l) { return l.find("records that waited") != std::string::npos; },
        kMqttBound))
        << station.out();
    // Five records on disk, every one at the floor, and the station still waiting for its Enter.
    ASSERT_TRUE(test::WaitUntil([&] {
      const std::vector<std::string> onDisk = test::RecordFileNames(out);
      std::set<std::string> want;
      for (const std::string& name : onDisk) want.insert("line3/" + name);
      return onDisk.size() == 5 && ids() == want;
    })) << station.out();
    // The broker's acknowledgement to the station may come after its delivery to the listener.
    EXPECT_TRUE(
        test::WaitUntil([&] { return test::OutboxEntries(folder / "out.mqtt-outbox").empty(); }));
    EXPECT_EQ(station.out().find("no answer from the broker"), std::string::npos) << station.out();
    ASSERT_TRUE(station.Write("\n"));
    ASSERT_EQ(station.Wait(kMqttBound), 0) << station.out() << station.err();
    EXPECT_EQ(ids().size(), 6u);
    EXPECT_EQ(station.out().find("wait in the outbox;"), std::string::npos) << station.out();
    EXPECT_TRUE(
        test::WaitUntil([&] { return listener.Last("irdload/line3/status") == "offline"; }));
  }
}

// A station killed between a unit's record and its outbox entry, or between the record and its
// units.csv line, finds what is missing when it starts again: every record reaches the floor and
// has its line.
TEST_F(MqttTest, AStationKilledBetweenItsWritesLosesNoRecordForTheFloor) {
  test::Mosquitto broker(dir_.path() / "broker", kMqttUser, kMqttPassword);
  ASSERT_TRUE(broker.Start());
  test::MqttListener listener(broker.port(), kMqttUser, kMqttPassword);
  ASSERT_TRUE(test::WaitUntil([&] { return listener.connected(); }));
  test::IrdFarm farm(Links(), 1);
  ASSERT_TRUE(farm.started());
  const std::string small =
      dir_.WriteBytes("small.uuc", ComposeImage(kTypeSingle, PatternPayload(2000, 8)));
  std::vector<std::string> kills(10, "outbox");
  kills.insert(kills.end(), 3, "csv-line");
  kills.push_back("");  // the last run ends as it should
  for (const std::string& at : kills) {
    SCOPED_TRACE(at.empty() ? "the clean run" : "killed at " + at);
    if (!at.empty()) ::setenv("IRDLOAD_TEST_KILL_AT", at.c_str(), 1);
    test::Process station;
    const bool started = station.Start(
        test::CliProgram(),
        {"station", "--mqtt", broker.url(), "--mqtt-credentials", credentials_, "--name", "line4",
         "--units", "1", "--report", Out().string(), "--port", farm.Link(1), small});
    ::unsetenv("IRDLOAD_TEST_KILL_AT");
    ASSERT_TRUE(started);
    ASSERT_EQ(station.Wait(kMqttBound), at.empty() ? 0 : 128 + SIGKILL)
        << station.out() << station.err();
  }
  const std::vector<std::string> onDisk = test::RecordFileNames(Out());
  ASSERT_EQ(onDisk.size(), kills.size());
  std::set<std::string> want;
  for (const std::string& name : onDisk) want.insert("line4/" + name);
  EXPECT_TRUE(test::WaitUntil([&] {
    std::set<std::string> ids;
    for (const auto& m : listener.Messages()) {
      if (m.topic == "irdload/line4/record") ids.insert(Json::parse(m.payload)["id"]);
    }
    return ids == want;
  }));
  EXPECT_TRUE(test::OutboxEntries(Outbox()).empty());
  // One line a record, each as the record says.
  std::istringstream csv(test::FileText(Out() / "units.csv"));
  std::vector<std::string> rows;
  for (std::string line; std::getline(csv, line);) rows.push_back(line);
  ASSERT_EQ(rows.size(), onDisk.size() + 1);
  for (const std::string& name : onDisk) {
    const Json record = Json::parse(test::FileText(Out() / name));
    const std::string started = record["started"];
    EXPECT_EQ(std::count_if(rows.begin(), rows.end(),
                            [&](const std::string& r) { return r.rfind(started + ",", 0) == 0; }),
              1)
        << name;
  }
}

// A station that ends as it should says "offline" itself and disconnects cleanly, every time: the
// broker's log names each run's clean disconnect, and never a connection it lost.
TEST_F(MqttTest, ACleanEndSaysOfflineAndDisconnectsEveryTime) {
  test::Mosquitto broker(dir_.path() / "broker", kMqttUser, kMqttPassword);
  ASSERT_TRUE(broker.Start());
  test::MqttListener listener(broker.port(), kMqttUser, kMqttPassword);
  ASSERT_TRUE(test::WaitUntil([&] { return listener.connected(); }));
  test::IrdFarm farm(Links(), 1);
  ASSERT_TRUE(farm.started());
  const std::string small =
      dir_.WriteBytes("small.uuc", ComposeImage(kTypeSingle, PatternPayload(2000, 3)));
  for (int run = 1; run <= 6; ++run) {
    SCOPED_TRACE(run);
    test::Process station;
    ASSERT_TRUE(station.Start(
        test::CliProgram(),
        {"station", "--mqtt", broker.url(), "--mqtt-credentials", credentials_, "--name", "line5",
         "--units", "1", "--report", Out().string(), "--port", farm.Link(1), small}));
    const std::string client = "irdload-line5-" + std::to_string(station.pid());
    ASSERT_EQ(station.Wait(kMqttBound), 0) << station.out() << station.err();
    const fs::path log = dir_.path() / "broker" / "mosquitto.log";
    EXPECT_TRUE(test::WaitUntil([&] {
      return test::FileText(log).find("Client " + client + " disconnected.") != std::string::npos;
    })) << test::FileText(log);
    EXPECT_EQ(test::FileText(log).find("Client " + client + " closed its connection"),
              std::string::npos);
    // Taken by the broker before the station ended; delivered to the listener a moment later.
    EXPECT_TRUE(
        test::WaitUntil([&] { return listener.Last("irdload/line5/status") == "offline"; }));
  }
}

TEST_F(MqttTest, AStationThatVanishesIsOfflineByItsLastWill) {
  test::Mosquitto broker(dir_.path() / "broker", kMqttUser, kMqttPassword);
  ASSERT_TRUE(broker.Start());
  test::MqttListener listener(broker.port(), kMqttUser, kMqttPassword);
  ASSERT_TRUE(test::WaitUntil([&] { return listener.connected(); }));
  test::IrdFarm farm(Links(), 1);
  ASSERT_TRUE(farm.started());
  test::Process station;
  ASSERT_TRUE(
      station.Start(test::CliProgram(),
                    {"station", "--mqtt", broker.url(), "--mqtt-credentials", credentials_,
                     "--name", "line2", "--next-unit", "prompt", "--port", farm.Link(1), image_}));
  const auto status = [&] { return listener.Last("irdload/line2/status"); };
  ASSERT_TRUE(test::WaitUntil([&] { return status() == "online"; })) << station.err();
  station.Signal(SIGKILL);
  station.Wait(kMqttBound);
  EXPECT_TRUE(test::WaitUntil([&] { return status() == "offline"; }));
}

TEST_F(MqttTest, ARefusedLoginOrASilentBrokerIsToldAndTheLoadsGoOn) {
  test::Mosquitto broker(dir_.path() / "broker", kMqttUser, kMqttPassword);
  ASSERT_TRUE(broker.Start());
  const std::string wrong = (dir_.path() / "wrong").string();
  test::WriteCredentials(wrong, kMqttUser, "not the password");
  // A port that takes the connection and never says a word.
  const int silent = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof sa;
  ASSERT_EQ(::bind(silent, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
  ASSERT_EQ(::listen(silent, 8), 0);
  ::getsockname(silent, reinterpret_cast<sockaddr*>(&sa), &len);
  const std::string silentUrl = "mqtt://127.0.0.1:" + std::to_string(ntohs(sa.sin_port));
  // Big enough that the load outlasts the wait for an answer.
  const std::string big =
      dir_.WriteBytes("big.uuc", ComposeImage(kTypeSingle, PatternPayload(150000, 6)));
  const struct {
    std::string url, credentials, image, says;
  } cases[] = {
      {broker.url(), wrong, image_, "refused the station: Connection Refused: not authorised."},
      {silentUrl, credentials_, big, "no answer from the broker at 127.0.0.1:"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    const fs::path out = dir_.path() / ("out" + std::to_string(++n));
    test::IrdFarm farm(Links() + std::to_string(n), 1);
    ASSERT_TRUE(farm.started());
    test::Process station;
    ASSERT_TRUE(station.Start(test::CliProgram(), {"station", "--mqtt", c.url, "--mqtt-credentials",
                                                   c.credentials, "--units", "1", "--report",
                                                   out.string(), "--port", farm.Link(1), c.image}));
    EXPECT_EQ(station.Wait(kMqttBound * 2), 0) << station.out() << station.err();
    EXPECT_NE(station.out().find(c.says), std::string::npos) << station.out();
    EXPECT_NE(station.out().find("1 records wait in the outbox"), std::string::npos)
        << station.out();
    EXPECT_EQ(farm.Report().begin()->second.loaded, std::vector<bool>({true}));
    // The record waits, in full, for the next run.
    ASSERT_EQ(test::RecordFileNames(out).size(), 1u);
    const fs::path outbox = out.string() + ".mqtt-outbox";
    ASSERT_EQ(test::OutboxEntries(outbox).size(), 1u);
    const Json waiting = Json::parse(test::FileText(test::OutboxEntries(outbox)[0]));
    EXPECT_EQ(waiting["record"], Json::parse(test::FileText(out / test::RecordFileNames(out)[0])));
  }
  ::close(silent);
}

// mqtts:// against a broker whose listener speaks only TLS, with certificates the test makes:
// the right CA connects; a certificate from another CA, one that has expired, one for another
// host and a wrong password are each told once, in words, while the unit loads and its record
// waits.
TEST_F(MqttTest, TlsBrokersAreCheckedAndEachFaultIsToldOnce) {
  if (!test::Certificates::Available()) GTEST_SKIP() << "openssl is not installed";
  test::Certificates certificates(dir_.path() / "certificates");
  ASSERT_TRUE(certificates.made());
  const std::string wrong = (dir_.path() / "wrong").string();
  test::WriteCredentials(wrong, kMqttUser, "not the password");
  const struct {
    const char* name;
    std::string certificate, ca, credentials, says;
    bool connects;
  } cases[] = {
      {"the broker's CA", "good", "ca", credentials_, "MQTT: connected to 127.0.0.1:", true},
      {"another CA", "good", "other-ca", credentials_,
       "TLS: the broker's certificate is not signed by the CA in " + certificates.Pem("other-ca"),
       false},
      {"expired", "expired", "ca", credentials_, "TLS: the broker's certificate has expired",
       false},
      {"another host", "other-host", "ca", credentials_,
       "TLS: the broker's certificate is not for 127.0.0.1", false},
      {"wrong password", "good", "ca", wrong,
       "refused the station: Connection Refused: not authorised.", false},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path folder = dir_.path() / ("tls" + std::to_string(++n));
    const test::Mosquitto::Tls tls{certificates.Pem(c.certificate),
                                   certificates.Key(c.certificate)};
    test::Mosquitto broker(folder / "broker", kMqttUser, kMqttPassword, &tls);
    ASSERT_TRUE(broker.Start());
    test::IrdFarm farm((folder / "links").string(), 1);
    ASSERT_TRUE(farm.started());
    test::Process station;
    ASSERT_TRUE(station.Start(
        test::CliProgram(), {"station", "--mqtt", broker.url(), "--mqtt-ca", certificates.Pem(c.ca),
                             "--mqtt-credentials", c.credentials, "--units", "1", "--report",
                             (folder / "out").string(), "--port", farm.Link(1), image_}));
    ASSERT_EQ(station.Wait(kMqttBound), 0) << station.out() << station.err();
    const std::string& out = station.out();
    const std::size_t at = out.find(c.says);
    ASSERT_NE(at, std::string::npos) << out;
    EXPECT_EQ(out.find(c.says, at + 1), std::string::npos) << "told twice:\n" << out;
    EXPECT_EQ(farm.Report().begin()->second.loaded, std::vector<bool>({true}));
    EXPECT_EQ(test::OutboxEntries(folder / "out.mqtt-outbox").size(), c.connects ? 0u : 1u) << out;
  }
}

TEST_F(MqttTest, SettingsItCannotUseAreRefusedBeforeAnyUnit) {
  const std::string noUser = (dir_.path() / "empty").string();
  std::ofstream(noUser) << "";
  ::chmod(noUser.c_str(), 0600);
  // The README's credentials as a careless copy leaves them: readable by every user.
  const std::string open = (dir_.path() / "open").string();
  test::WriteCredentials(open, kMqttUser, kMqttPassword);
  ::chmod(open.c_str(), 0644);
  const struct {
    std::vector<std::string> args;
    std::string says;
  } cases[] = {
      {{"--mqtt", "mqtt://bench:secret@127.0.0.1"}, "a user or password in the url"},
      {{"--mqtt", "http://127.0.0.1"}, "--mqtt takes mqtt://HOST[:PORT] or mqtts://HOST[:PORT]"},
      {{"--mqtt", "mqtt://127.0.0.1:0"}, "\"0\" is not a port number"},
      {{"--mqtt", "mqtts://127.0.0.1"}, "needs --mqtt-ca FILE"},
      {{"--mqtt", "mqtts://127.0.0.1", "--mqtt-ca", "/nonexistent/ca.pem"}, "cannot read"},
      {{"--mqtt", "mqtt://127.0.0.1", "--mqtt-credentials", noUser}, "cannot read a user name"},
      {{"--mqtt", "mqtt://127.0.0.1", "--mqtt-credentials", open},
       "can be read by other users (mode 0644); make it private first: chmod 600"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"station",
                                     "--units",
                                     "1",
                                     "--report",
                                     Out().string(),
                                     "--port",
                                     (dir_.path() / "nothing").string()};
    args.insert(args.end(), c.args.begin(), c.args.end());
    args.push_back(image_);
    test::Process station;
    ASSERT_TRUE(station.Start(test::CliProgram(), args));
    EXPECT_EQ(station.Wait(kMqttBound), 2) << c.args[1];
    EXPECT_NE(station.err().find(c.says), std::string::npos) << station.err();
    EXPECT_FALSE(fs::exists(Out() / "units.csv"));
  }
}

}  // namespace
}  // namespace irdload::floor
