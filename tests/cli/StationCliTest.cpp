// irdload-cli station as a program of its own, its receivers in another: Ctrl-C once and twice,
// exit codes, the live table on a terminal, and standard output under --json that is JSON Lines
// and nothing else in every scenario, refusals included.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <thread>

#include "engine/ImageWriter.h"
#include "engine/Link.h"
#include "support/BuildPaths.h"
#include "support/Child.h"
#include "support/CliRun.h"
#include "support/IrdFarm.h"
#include "support/Json.h"
#include "support/Process.h"
#include "support/PtyPair.h"
#include "support/TempDir.h"

namespace irdload::cli {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::JsonValue;

// Upper bound on every wait in this file: each WaitLine, WaitErr and Wait returns empty once it
// passes, so a hung station fails its test instead of blocking the suite.
constexpr auto kBound = 60s;

class StationCliTest : public ::testing::Test {
 protected:
  // Every call writes the same file name, fw.uuc, in the fixture's temporary folder, so a later
  // call replaces an earlier image; the size given is the payload's, before ComposeImage wraps it.
  std::string Image(std::size_t size) {
    return dir_.WriteBytes("fw.uuc", ComposeImage(kTypeSingle, PatternPayload(size, 3)));
  }
  // The folder the IrdFarm is given for its links; Link(n) names a device inside it that the
  // station opens with --port.
  std::string Links() const { return (dir_.path() / "links").string(); }
  // Report folder for --report; several tests only name it and leave its creation to the program
  // under test.
  std::string Out() const { return (dir_.path() / "out").string(); }

  // Standard output as JSON Lines, every line checked.
  static std::vector<JsonValue> Events(const std::string& out) {
    // Filled by JsonLines with the offending text when a line fails to parse, for the failure
    // message.
    std::string bad;
    auto lines = test::JsonLines(out, &bad);
    EXPECT_TRUE(lines) << "not JSON: " << bad;
    // On a parse failure the test is already marked failed and an empty list comes back, so the
    // callers' own ASSERT_EQ on counts stops them instead of indexing into nothing.
    if (!lines) return {};
    for (const JsonValue& l : *lines) {
      // Every line, errors and summaries included, must carry schema 2 and the time, event and
      // port members.
      EXPECT_EQ(l["schema"].Int(), 2);
      EXPECT_TRUE(l.Has("time") && l.Has("event") && l.Has("port")) << out;
    }
    EXPECT_FALSE(lines->empty());
    if (!lines->empty()) {
      // The stream must close with the summary event; tests then read exitCode, ok, failed and
      // stopped from events.back().
      EXPECT_EQ(lines->back()["event"].text, "summary") << out;
    }
    return *lines;
  }
  // Keeps the matching events in stream order, so index 0 is the first unit to end.
  static std::vector<JsonValue> Of(const std::vector<JsonValue>& events, const std::string& name) {
    std::vector<JsonValue> out;
    for (const auto& e : events) {
      if (e["event"].text == name) out.push_back(e);
    }
    return out;
  }
  // A cheap substring test on a raw line while the station still runs; it matches only the compact
  // form with no space after the colon, and the full parse happens afterwards in Events.
  static bool IsEvent(const std::string& line, const std::string& name) {
    return line.find("\"event\":\"" + name + "\"") != std::string::npos;
  }

  test::TempDir dir_;
};

TEST_F(StationCliTest, CtrlCOnceLetsTheRunningUnitFinishAndStartsNoOther) {
  const std::string image = Image(20000);
  // One receiver plugged in from the start, reached through farm.Link(1).
  test::IrdFarm farm(Links(), 1);
  ASSERT_TRUE(farm.started());
  test::Process station;
  // --units 3 would load three units in a row; the single start expected below shows that the
  // signal stopped the second one from beginning.
  ASSERT_TRUE(station.Start(test::CliProgram(), {"station", "--json", "--port", "A=" + farm.Link(1),
                                                 "--units", "3", "--report", Out(), image}));
  // The signal goes only after a progress line, so a unit is mid-transfer when it arrives.
  ASSERT_TRUE(
      station.WaitLine([](const std::string& l) { return IsEvent(l, "progress"); }, kBound));
  station.Signal(SIGINT);
  const auto code = station.Wait(kBound);
  ASSERT_TRUE(code);
  EXPECT_EQ(*code, EXIT_STOPPED) << station.err();
  const auto events = Events(station.out());
  ASSERT_EQ(Of(events, "end").size(), 1u) << station.out();
  // The unit under way when Ctrl-C came still finished and loaded.
  EXPECT_TRUE(Of(events, "end")[0]["loaded"].boolean) << station.out();
  EXPECT_EQ(Of(events, "start").size(), 1u);
  EXPECT_TRUE(events.back()["stopped"].boolean);
  EXPECT_EQ(events.back()["exitCode"].Int(), EXIT_STOPPED);
  // The farm's own view for key {1, 1} holds a single true entry: the receiver itself saw one
  // completed load.
  EXPECT_EQ(farm.Report().at({1, 1}).loaded, std::vector<bool>{true});
  // The first Ctrl-C tells the person on standard error that a second one would stop the running
  // unit.
  EXPECT_NE(station.err().find("Ctrl-C again"), std::string::npos) << station.err();
}

TEST_F(StationCliTest, CtrlCTwiceStopsTheRunningUnitAtOnceAndRecordsIt) {
  // A larger image than the first test's gives the transfer longer to run, leaving room for both
  // signals before it ends.
  const std::string image = Image(60000);
  test::IrdFarm farm(Links(), 1);
  ASSERT_TRUE(farm.started());
  test::Process station;
  ASSERT_TRUE(station.Start(test::CliProgram(), {"station", "--json", "--port", "A=" + farm.Link(1),
                                                 "--report", Out(), image}));
  ASSERT_TRUE(
      station.WaitLine([](const std::string& l) { return IsEvent(l, "progress"); }, kBound));
  station.Signal(SIGINT);
  // Two signals pending at once are one: the second goes only once the first was taken.
  ASSERT_TRUE(station.WaitErr("Ctrl-C again", kBound)) << station.err();
  station.Signal(SIGINT);
  const auto code = station.Wait(kBound);
  ASSERT_TRUE(code);
  EXPECT_EQ(*code, EXIT_STOPPED) << station.err();
  const auto events = Events(station.out());
  ASSERT_EQ(Of(events, "end").size(), 1u) << station.out();
  EXPECT_EQ(Of(events, "end")[0]["outcome"].text, "stopped");
  EXPECT_FALSE(Of(events, "end")[0]["loaded"].boolean);
  // The receiver either saw no load at all or saw one that did not complete.
  const auto ird = farm.Report().at({1, 1});
  EXPECT_TRUE(ird.loaded.empty() || !ird.loaded[0]);
  // The stopped unit has its record too.
  std::size_t records = 0;
  // Counts .json files in the report folder; exactly one means the stopped unit was recorded too.
  for (const auto& e : fs::directory_iterator(Out())) records += e.path().extension() == ".json";
  EXPECT_EQ(records, 1u);
}

TEST_F(StationCliTest, AnyFailedUnitExitsWithFourAndPersonTextGoesToStandardError) {
  const std::string image = Image(2000);
  test::IrdFarm farm(Links(), 2);
  ASSERT_TRUE(farm.started());
  // Port 2 is plugged with the FailTerminate behaviour, so its unit fails while port 1 loads
  // normally.
  ASSERT_TRUE(farm.Plug(2, "FailTerminate"));
  test::Process station;
  ASSERT_TRUE(
      station.Start(test::CliProgram(), {"station", "--json", "--port", "A=" + farm.Link(1),
                                         "--port", "B=" + farm.Link(2), "--units", "1", image}));
  const auto code = station.Wait(kBound);
  ASSERT_TRUE(code);
  EXPECT_EQ(*code, EXIT_IRD_FAILED) << station.err();
  const auto events = Events(station.out());
  for (const auto& end : Of(events, "end")) {
    // Port A is the only one expected to load; each end event's exitCode is 0 for A and 4 for B.
    EXPECT_EQ(end["loaded"].boolean, end["port"].text == "A");
    EXPECT_EQ(end["exitCode"].Int(), end["port"].text == "A" ? 0 : 4);
  }
  // The summary tallies one ok and one failed unit, matching the two ports.
  EXPECT_EQ(events.back()["ok"].Int(), 1);
  EXPECT_EQ(events.back()["failed"].Int(), 1);
  // The person-readable failure line goes to standard error, prefixed with the port label and the
  // unit number.
  EXPECT_NE(station.err().find("B: unit 1: failed"), std::string::npos) << station.err();
}

// Late adapters, swaps and pulled cables: standard output stays JSON Lines throughout, and a
// grep for a label gives that socket's whole story in the plain log.
TEST_F(StationCliTest, JsonLinesInEveryScenario) {
  const std::string image = Image(20000);
  // One run of the station: plugged is the farm's second argument (0 for the late adapter, whose
  // drive plugs it later), extra holds arguments added after the image, and drive acts on the farm
  // while the station runs.
  struct Scenario {
    const char* name;
    int plugged;
    std::vector<std::string> extra;
    std::function<void(test::IrdFarm&, test::Process&)> drive;
  };
  // Both helpers wait for a line of the given event on standard output, bounded by kBound.
  const auto progress = [](test::Process& s) {
    return s.WaitLine([](const std::string& l) { return IsEvent(l, "progress"); }, kBound);
  };
  const auto ended = [](test::Process& s) {
    return s.WaitLine([](const std::string& l) { return IsEvent(l, "end"); }, kBound);
  };
  const Scenario scenarios[] = {
      {"late adapter",
       0,
       {"--units", "1"},
       [&](test::IrdFarm& f, test::Process& s) {
         // The station must report that it waits for an adapter before one is plugged, so the test
         // covers the adapter arriving late.
         EXPECT_TRUE(s.WaitLine(
             [](const std::string& l) {
               return l.find("waiting-for-adapter") != std::string::npos;
             },
             kBound));
         EXPECT_TRUE(f.Plug(1));
       }},
      {"swap",
       1,
       {"--units", "2", "--next-unit", "replug"},
       [&](test::IrdFarm& f, test::Process& s) {
         // After the first unit ends, Swap stands in a new receiver; with --next-unit replug that
         // is what starts the second unit.
         EXPECT_TRUE(ended(s));
         EXPECT_TRUE(f.Swap(1));
       }},
      {"unplugged mid-transfer",
       1,
       {"--units", "2"},
       [&](test::IrdFarm& f, test::Process& s) {
         // The cable is pulled only once progress shows a transfer, then plugged back after that
         // unit's end so the second unit can run.
         EXPECT_TRUE(progress(s));
         EXPECT_TRUE(f.Unplug(1));
         EXPECT_TRUE(ended(s));
         EXPECT_TRUE(f.Plug(1));
       }},
  };
  for (const Scenario& sc : scenarios) {
    SCOPED_TRACE(sc.name);
    test::TempDir links;
    // Each scenario gets its own links folder and farm, so no device from an earlier scenario is
    // left behind.
    test::IrdFarm farm(links.path().string(), sc.plugged);
    ASSERT_TRUE(farm.started());
    // The image comes before the extra options; the scenarios rely on options being accepted after
    // it.
    std::vector<std::string> args = {"station", "--json", "--port", "A=" + farm.Link(1), image};
    args.insert(args.end(), sc.extra.begin(), sc.extra.end());
    test::Process station;
    ASSERT_TRUE(station.Start(test::CliProgram(), args));
    sc.drive(farm, station);
    const auto code = station.Wait(kBound);
    ASSERT_TRUE(code);
    const auto events = Events(station.out());
    EXPECT_FALSE(Of(events, "start").empty());
    EXPECT_FALSE(Of(events, "end").empty());
    // Whatever the outcome, the summary's exitCode equals the process's real exit code.
    EXPECT_EQ(events.back()["exitCode"].Int(), *code);
  }
}

TEST_F(StationCliTest, RefusalsAreJsonOnStandardOutputAndTextOnStandardError) {
  const std::string image = Image(2000);
  // A folder with mode 0555 where a report cannot be created; the test folder itself is set to
  // 0755 so the folder stays reachable.
  const std::string ro = (dir_.path() / "ro").string();
  fs::create_directories(ro);
  ::chmod(dir_.path().c_str(), 0755);
  ::chmod(ro.c_str(), 0555);
  ::chmod(image.c_str(), 0644);
  // One refusal: the command line, a setUp run first, and the text that must appear in both output
  // streams.
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::function<bool()> setUp;  // in a child of its own
    const char* fragment;         // in standard error and in the error event
  };
  // Set-up for the cases that need no change to the process.
  const auto none = [] { return true; };
  // Every case must end with EXIT_REFUSED and exactly an error event then the summary on standard
  // output.
  const std::vector<Case> cases = {
      {"no port", {"station", "--json", image}, none, "--port"},
      {"bad next unit",
       {"station", "--json", "--port", "/dev/x", "--next-unit", "later", image},
       none,
       "--next-unit"},
      {"bad port", {"station", "--json", "--port", "ttyUSB0", image}, none, "device path"},
      {"same port twice",
       {"station", "--json", "--port", "/dev/x", "--port", "B=/dev/x", image},
       none,
       "twice"},
      {"missing file", {"station", "--json", "--port", "/dev/x", "/nope.uuc"}, none, "Open Error!"},
      {"send without file", {"send", "--json"}, none, "files"},
      {"read-only report",
       {"station", "--json", "--port", "/dev/x", "--report", ro, image},
       [] { return ::geteuid() != 0 || test::BecomeNobody(); },
       "Permission denied"},
      {"full report",
       {"station", "--json", "--port", "/dev/x", "--report", Out(), image},
       [] {
         ::signal(SIGXFSZ, SIG_IGN);
         // A 400-byte cap on file size makes the report write fail; with SIGXFSZ ignored, the
         // write returns an error instead of the signal killing the child.
         const rlimit cap{400, 400};
         return ::setrlimit(RLIMIT_FSIZE, &cap) == 0;
       },
       "no room"},
      {"full report on send",
       {"send", "--json", "--simulate", "--report", Out(), image},
       [] {
         ::signal(SIGXFSZ, SIG_IGN);
         const rlimit cap{400, 400};
         return ::setrlimit(RLIMIT_FSIZE, &cap) == 0;
       },
       "no room"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string out, err;
    // setUp changes process-wide state (signal disposition, file-size limit, user id), so each
    // case runs in a child process and the test process keeps its own.
    const test::ChildResult child = test::RunInChild([&](std::string& text) {
      // If the set-up cannot be made, the child returns 100 without running the command.
      if (!c.setUp()) return 100;
      const test::Result r = test::Cli(c.args);
      // Both streams travel back in one string, split by a byte used only as a separator.
      text = r.out + '\x1e' + r.err;
      return r.code;
    });
    ASSERT_TRUE(child.exited);
    EXPECT_EQ(child.code, EXIT_REFUSED) << child.text;
    // Splitting at the first separator gives standard output before it and standard error after.
    const auto split = child.text.find('\x1e');
    ASSERT_NE(split, std::string::npos);
    out = child.text.substr(0, split);
    err = child.text.substr(split + 1);
    const auto events = Events(out);
    ASSERT_EQ(events.size(), 2u) << out;
    EXPECT_EQ(events[0]["event"].text, "error");
    // The fragment may sit in either the message or the detail of the error event.
    EXPECT_NE((events[0]["message"].text + events[0]["detail"].text).find(c.fragment),
              std::string::npos)
        << out;
    EXPECT_EQ(events[1]["exitCode"].Int(), EXIT_REFUSED);
    EXPECT_NE(err.find(c.fragment), std::string::npos) << err;
  }
}

// A barcode scanner types one line per unit: each arms the next unit and names it.
TEST_F(StationCliTest, ScannedIdsArmAndNameTheUnits) {
  const std::string image = Image(2000);
  test::IrdFarm farm(Links(), 1);
  ASSERT_TRUE(farm.started());
  test::Process station;
  ASSERT_TRUE(station.Start(test::CliProgram(),
                            {"station", "--json", "--port", "A=" + farm.Link(1), "--next-unit",
                             "prompt", "--ask-unit-id", "--units", "2", "--report", Out(), image}));
  // A CR LF line and a LF line: both end an id, and the expected "SN-1" has no trailing CR.
  ASSERT_TRUE(station.Write("SN-1\r\nSN-2\n"));
  const auto code = station.Wait(kBound);
  ASSERT_TRUE(code);
  EXPECT_EQ(*code, EXIT_OK) << station.err();
  const auto ends = Of(Events(station.out()), "end");
  ASSERT_EQ(ends.size(), 2u);
  EXPECT_EQ(ends[0]["unitId"].text, "SN-1");
  EXPECT_EQ(ends[1]["unitId"].text, "SN-2");
  std::ifstream csv(Out() + "/units.csv");
  std::size_t lines = 0;
  // Counts only units.csv lines holding a scanned id, leaving out the heading.
  for (std::string l; std::getline(csv, l);) lines += l.find("SN-") != std::string::npos;
  EXPECT_EQ(lines, 2u);
}

TEST_F(StationCliTest, SendWritesTheSameEventsAndARecordWithTheUnitId) {
  const std::string image = Image(3000);
  // A simulated send, with no receiver, and a unit id given on the command line instead of
  // scanned.
  const test::Result r = test::Cli({"send", "--simulate", "--baud", "0", "--json", "--report",
                                    Out(), "--unit-id", "SN-42", image});
  EXPECT_EQ(r.code, EXIT_OK) << r.err;
  const auto events = Events(r.out);
  ASSERT_EQ(Of(events, "end").size(), 1u);
  const JsonValue end = Of(events, "end")[0];
  EXPECT_TRUE(end["loaded"].boolean);
  EXPECT_EQ(end["unitId"].text, "SN-42");
  // The end event names the record file; it is read whole and parsed as one JSON value.
  std::ifstream in(end["record"].text);
  const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  const auto record = test::JsonParser(text).Parse();
  ASSERT_TRUE(record) << text;
  EXPECT_EQ((*record)["unitId"].text, "SN-42");
  EXPECT_EQ((*record)["files"].items[0]["size"].Int(), 3064);
  // Under --json the person's text, here the verification, still goes to standard error.
  EXPECT_NE(r.err.find("Verified"), std::string::npos) << "the person's text goes to stderr";
}

TEST_F(StationCliTest, TerminalGetsALiveTable) {
  const std::string image = Image(2000);
  test::IrdFarm farm(Links(), 1);
  ASSERT_TRUE(farm.started());
  test::PtyPair terminal;
  std::string screen;
  std::atomic<bool> done{false};
  // Reads until the station has ended and the terminal holds nothing more of its last frame.
  std::thread reader([&] {
    for (;;) {
      pollfd p{terminal.master(), POLLIN, 0};
      // A 50 ms poll; the loop stops only once done is set and a poll found nothing to read, which
      // drains output still buffered after the station exited.
      if (::poll(&p, 1, 50) <= 0) {
        if (done) break;
        continue;
      }
      char buf[4096];
      const ssize_t n = ::read(terminal.master(), buf, sizeof buf);
      // A read returning zero or an error also ends the loop.
      if (n <= 0) break;
      screen.append(buf, static_cast<std::size_t>(n));
    }
  });
  test::Process station;
  // No --json, and the pseudo-terminal's slave side is passed to Start, so the station sees a
  // terminal and draws its table.
  ASSERT_TRUE(station.Start(test::CliProgram(),
                            {"station", "--port", "bench-1=" + farm.Link(1), "--units", "1", image},
                            terminal.slave()));
  const auto code = station.Wait(kBound);
  done = true;
  reader.join();
  ASSERT_TRUE(code);
  EXPECT_EQ(*code, EXIT_OK) << station.err();
  EXPECT_NE(screen.find("PORT"), std::string::npos) << screen;
  EXPECT_NE(screen.find("\x1b["), std::string::npos) << "redrawn in place";
  // The label from --port, bench-1, leads the station's one-line result.
  EXPECT_NE(screen.find("bench-1: unit 1: success"), std::string::npos) << screen;
}

// Several ports under --json, each unit swapped for the next by a replug: the stream stays JSON
// Lines, every unit ends once with its record, and no temporary file stays behind. The
// sanitizer presets run it too.
TEST_F(StationCliTest, JsonSoakWithReplugsOnSeveralPorts) {
  constexpr int kPorts = 4;
  constexpr int kUnits = 3;
  // Packets come faster than progress lines are written: some wait for the writer's tick.
  const std::string image = Image(8000);
  test::IrdFarm farm(Links(), kPorts);
  ASSERT_TRUE(farm.started());
  std::vector<std::string> args = {"station",  "--json",  "--next-unit",
                                   "replug",   "--units", std::to_string(kUnits),
                                   "--report", Out(),     image};
  for (int i = 1; i <= kPorts; ++i) {
    // Labels S1 to S4, each naming the farm link with the same number.
    args.insert(args.end(), {"--port", "S" + std::to_string(i) + "=" + farm.Link(i)});
  }
  test::Process station;
  ASSERT_TRUE(station.Start(test::CliProgram(), args));
  std::map<std::string, int> ended;
  // Waits for all 12 end events, four ports times three units, one at a time.
  for (int n = 0; n < kPorts * kUnits; ++n) {
    const auto line =
        station.WaitLine([](const std::string& l) { return IsEvent(l, "end"); }, kBound);
    ASSERT_TRUE(line) << station.err();
    const auto end = test::JsonParser(*line).Parse();
    ASSERT_TRUE(end) << *line;
    const std::string port = (*end)["port"].text;
    // Swaps only while the port still has units to load; with kUnits 3, the first and second end
    // of a port swap its receiver and the third does not.
    if (++ended[port] < kUnits) {
      // Strips the leading S of the label to get the farm's index, so "S3" swaps receiver 3.
      EXPECT_TRUE(farm.Swap(std::stoi(port.substr(1))));
    }
  }
  const auto code = station.Wait(kBound);
  ASSERT_TRUE(code);
  EXPECT_EQ(*code, EXIT_OK) << station.err();
  const auto events = Events(station.out());
  const auto ends = Of(events, "end");
  ASSERT_EQ(ends.size(), std::size_t{kPorts * kUnits});
  for (const auto& end : ends) {
    EXPECT_TRUE(end["loaded"].boolean) << end["port"].text << " " << end["detail"].text;
    // Every end event's record path must name a file that exists.
    EXPECT_TRUE(fs::exists(end["record"].text)) << end["record"].text;
  }
  EXPECT_EQ(events.back()["ok"].Int(), kPorts * kUnits);
  std::size_t records = 0, temporary = 0;
  for (const auto& e : fs::directory_iterator(Out())) {
    records += e.path().extension() == ".json";
    // A name starting with .record- marks a temporary record file; none may remain once the
    // station exits.
    temporary += e.path().filename().string().rfind(".record-", 0) == 0;
  }
  EXPECT_EQ(records, std::size_t{kPorts * kUnits});
  EXPECT_EQ(temporary, 0u);
}

// A scanned id that no record could hold as given is refused with the reason; the port goes on
// waiting for an id, and the next good one names the unit.
TEST_F(StationCliTest, ScannedIdThatCannotBeRecordedIsRefused) {
  const std::string image = Image(2000);
  test::IrdFarm farm(Links(), 1);
  ASSERT_TRUE(farm.started());
  test::Process station;
  ASSERT_TRUE(station.Start(test::CliProgram(),
                            {"station", "--json", "--port", "A=" + farm.Link(1), "--next-unit",
                             "prompt", "--ask-unit-id", "--units", "1", "--report", Out(), image}));
  // The four ids in order: one with a control byte, one of 200 characters, one with a byte 0xFF,
  // then SN-8; with --units 1 only the last may name the unit.
  ASSERT_TRUE(
      station.Write("SN\x01"
                    "7\n" +
                    std::string(200, 'x') + "\nSN-\xFF\nSN-8\n"));
  const auto code = station.Wait(kBound);
  ASSERT_TRUE(code);
  EXPECT_EQ(*code, EXIT_OK) << station.err();
  const auto events = Events(station.out());
  ASSERT_EQ(Of(events, "start").size(), 1u) << station.out();
  ASSERT_EQ(Of(events, "end").size(), 1u);
  EXPECT_EQ(Of(events, "end")[0]["unitId"].text, "SN-8");
  std::size_t refusals = 0;
  for (const auto& m : Of(events, "message")) {
    refusals += m["text"].text.find("unit id") != std::string::npos;
  }
  // Each of the three bad ids gives its own message event mentioning the unit id.
  EXPECT_EQ(refusals, 3u) << station.out();
}

// The report folder goes while a unit loads: the unit's record cannot be written, which is said
// on standard error and in the JSON (no record path that does not exist), and no other unit
// starts.
TEST_F(StationCliTest, ReportFolderDeletedMidRunFailsLoudly) {
  // A large image keeps the unit loading while the report folder is removed.
  const std::string image = Image(30000);
  test::IrdFarm farm(Links(), 1);
  ASSERT_TRUE(farm.started());
  struct Case {
    const char* name;
    std::vector<std::string> args;
    int code;
  };
  // The expected code for both the station and the send run is EXIT_INTERNAL.
  const Case cases[] = {
      {"station",
       {"station", "--json", "--port", "A=" + farm.Link(1), "--next-unit", "replug", "--units", "2",
        "--report", Out(), image},
       EXIT_INTERNAL},
      {"send", {"send", "--json", "--simulate", "--report", Out(), image}, EXIT_INTERNAL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::Process run;
    ASSERT_TRUE(run.Start(test::CliProgram(), c.args));
    // The folder goes only once a progress line shows the transfer under way.
    ASSERT_TRUE(run.WaitLine([](const std::string& l) { return IsEvent(l, "progress"); }, kBound));
    fs::remove_all(Out());
    // Only the station run has a second unit: after its end the receiver is swapped, which with
    // replug would start unit 2, and the single start checked below shows none did.
    if (std::string(c.name) == "station") {
      ASSERT_TRUE(run.WaitLine([](const std::string& l) { return IsEvent(l, "end"); }, kBound));
      EXPECT_TRUE(farm.Swap(1));
    }
    const auto code = run.Wait(kBound);
    ASSERT_TRUE(code);
    EXPECT_EQ(*code, c.code) << run.err();
    EXPECT_NE(run.err().find("record could not be written"), std::string::npos) << run.err();
    const auto events = Events(run.out());
    ASSERT_EQ(Of(events, "end").size(), 1u) << run.out();
    EXPECT_EQ(Of(events, "start").size(), 1u) << run.out();
    const JsonValue end = Of(events, "end")[0];
    // With no record written, the end event's record is JSON null rather than a path.
    EXPECT_EQ(end["record"].kind, JsonValue::Kind::Null) << run.out();
    // The program does not create the removed folder again.
    EXPECT_FALSE(fs::exists(Out()));
    EXPECT_EQ(events.back()["exitCode"].Int(), c.code);
  }
}

// In-memory sockets: every receiver is checked byte for byte when it leaves, a cut line fails
// only its own unit, and each unit has its record and its line in units.csv.
TEST_F(StationCliTest, VirtualSocketsLoadAndCheckEveryReceiver) {
  // Each case fixes the socket and unit counts, the expected loaded and failed totals, the exit
  // code and the tally line on standard error.
  const struct {
    const char* name;
    std::vector<std::string> extra;
    std::size_t sockets, units, loaded, failed;
    int exitCode;
    const char* tally;
  } cases[] = {
      {"clean",
       {},
       4,
       3,
       12,
       0,
       EXIT_OK,
       "virtual IRDs: 12 hold the images byte for byte, 0 hold others, 0 lines cut"},
      {"a line cut mid-unit",
       {"--virtual-fault", "V2=HangUpAt@8"},
       2,
       2,
       3,
       1,
       EXIT_IRD_FAILED,
       "virtual IRDs: 3 hold the images byte for byte, 0 hold others, 1 lines cut"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string image = Image(20000);
    // Each case writes to its own report folder, named by its socket count, so counts from one
    // case do not reach the other.
    const std::string out = Out() + "-" + std::to_string(c.sockets);
    std::vector<std::string> args = {"station",   "--json",
                                     "--virtual", std::to_string(c.sockets),
                                     "--units",   std::to_string(c.units),
                                     "--report",  out,
                                     image};
    // The extra options go just after "station", ahead of the rest.
    args.insert(args.begin() + 1, c.extra.begin(), c.extra.end());
    test::Process station;
    ASSERT_TRUE(station.Start(test::CliProgram(), args));
    const auto code = station.Wait(kBound);
    ASSERT_TRUE(code);
    EXPECT_EQ(*code, c.exitCode) << station.err();
    EXPECT_NE(station.err().find(c.tally), std::string::npos) << station.err();
    const auto ends = Of(Events(station.out()), "end");
    std::size_t loaded = 0, failed = 0;
    for (const JsonValue& e : ends) {
      if (e["loaded"].boolean) {
        ++loaded;
      } else {
        ++failed;
        EXPECT_EQ(e["port"].text, "V2");
        // The one failing unit is V2's, the socket the fault names, and its reason is the cut line
        // seen as a disconnected adapter.
        EXPECT_EQ(e["reason"].text, "adapter-disconnected") << station.out();
      }
    }
    EXPECT_EQ(loaded, c.loaded);
    EXPECT_EQ(failed, c.failed);
    std::size_t records = 0;
    for (const auto& e : fs::directory_iterator(out)) records += e.path().extension() == ".json";
    // Every unit has a record, failed ones too: 4 times 3 is 12 in the clean case, 2 times 2 is 4
    // with the cut line.
    EXPECT_EQ(records, c.sockets * c.units);
    std::ifstream csv(out + "/units.csv");
    std::size_t lines = 0;
    for (std::string l; std::getline(csv, l);) ++lines;
    EXPECT_EQ(lines, c.sockets * c.units + 1);  // and its heading
  }
}

// Each argument list must be refused: a fault on V3 when only two sockets exist, a fault name that
// does not exist, and a fault with no --virtual at all.
TEST_F(StationCliTest, VirtualFaultsNameASocketThatIsThere) {
  const std::string image = Image(2000);
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--virtual", "2", "--virtual-fault", "V3=HangUpAt@8"},
        {"--virtual", "2", "--virtual-fault", "V1=NoSuchFault"},
        {"--virtual-fault", "V1=HangUpAt@8"}}) {
    std::vector<std::string> all = {"station"};
    all.insert(all.end(), args.begin(), args.end());
    all.push_back(image);
    test::Process station;
    ASSERT_TRUE(station.Start(test::CliProgram(), all));
    const auto code = station.Wait(kBound);
    ASSERT_TRUE(code);
    EXPECT_EQ(*code, EXIT_REFUSED) << station.err();
    // Each refusal's text mentions --virtual.
    EXPECT_NE(station.err().find("--virtual"), std::string::npos) << station.err();
  }
}

}  // namespace
}  // namespace irdload::cli
