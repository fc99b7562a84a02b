// irdload-cli.exe station under wine: sockets of in-memory virtual IRDs that load unit after unit
// with every receiver checked byte for byte, records and units.csv as the Linux station writes
// them, a pulled adapter that fails its own unit only, a COM port that does not open at first, and
// the help that "/?" asks for.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <thread>

#include "engine/ImageWriter.h"
#include "engine/Link.h"
#include "sim/VirtualIrd.h"
#include "support/BuildPaths.h"
#include "support/Json.h"
#include "support/Process.h"
#include "support/TempDir.h"
#include "windows/Wine.h"

namespace irdload {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::ComLink;
using test::JsonValue;
using test::RunWine;
using test::WindowsPath;

class WineStationTest : public ::testing::Test {
 protected:
  std::string Image(const std::string& name, std::size_t size, std::uint32_t seed) {
    return dir_.WriteBytes(name, ComposeImage(kTypeSingle, PatternPayload(size, seed)));
  }
  std::string Out(const std::string& name) const { return (dir_.path() / name).string(); }

  static std::vector<JsonValue> Events(const std::string& out) {
    std::string bad;
    const auto lines = test::JsonLines(out, &bad);
    EXPECT_TRUE(lines) << "not JSON: " << bad;
    return lines ? *lines : std::vector<JsonValue>{};
  }
  static std::vector<JsonValue> Ends(const std::string& out) {
    std::vector<JsonValue> ends;
    for (const JsonValue& e : Events(out)) {
      if (e["event"].text == "end") ends.push_back(e);
    }
    return ends;
  }
  // The report folder's records, parsed, and its units.csv as it stands on disk.
  static std::vector<JsonValue> Records(const std::string& folder) {
    std::vector<JsonValue> records;
    for (const auto& e : fs::directory_iterator(folder)) {
      if (e.path().extension() != ".json") continue;
      std::ifstream in(e.path(), std::ios::binary);
      const std::string text((std::istreambuf_iterator<char>(in)), {});
      std::string bad;
      const auto parsed = test::JsonLines(text, &bad);
      EXPECT_TRUE(parsed && parsed->size() == 1) << e.path() << ": " << bad;
      if (parsed && !parsed->empty()) records.push_back(parsed->front());
    }
    return records;
  }
  static std::string Csv(const std::string& folder) {
    std::ifstream in(folder + "/units.csv", std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
  }

  test::TempDir dir_;
};

// Eight sockets, three units each: every receiver holds the image, every unit has its record
// and its units.csv line, and the file has the Linux station's heading and line ends.
TEST_F(WineStationTest, EightVirtualSocketsLoadThreeUnitsEach) {
  const std::string image = Image("fw.uuc", 12000, 4);
  const test::WineResult r = RunWine(test::WindowsCli(),
                                     {"station", "--json", "--virtual", "8", "--units", "3",
                                      "--report", WindowsPath(Out("out")), WindowsPath(image)},
                                     240s);
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(
      r.err.find("virtual IRDs: 24 hold the images byte for byte, 0 hold others, 0 lines cut"),
      std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("24 units loaded, 0 failed"), std::string::npos) << r.err;
  const std::vector<JsonValue> ends = Ends(r.out);
  ASSERT_EQ(ends.size(), 24u) << r.out;
  std::map<std::string, int> perPort;
  for (const JsonValue& e : ends) {
    EXPECT_TRUE(e["loaded"].boolean) << r.out;
    ++perPort[e["port"].text];
  }
  EXPECT_EQ(perPort.size(), 8u);
  for (const auto& [port, units] : perPort) EXPECT_EQ(units, 3) << port;

  const std::vector<JsonValue> records = Records(Out("out"));
  ASSERT_EQ(records.size(), 24u);
  for (const JsonValue& record : records) {
    EXPECT_EQ(record["outcome"].text, "success");
    EXPECT_EQ(record["port"].text.substr(0, 1), "V");
  }
  const std::string csv = Csv(Out("out"));
  EXPECT_EQ(std::count(csv.begin(), csv.end(), '\n'), 25) << csv;
  EXPECT_EQ(csv.find('\r'), std::string::npos) << "units.csv has LF line ends on both systems";

  // The Linux station's units.csv begins with the same heading.
  const std::string linuxOut = Out("linux");
  test::Process linux;
  ASSERT_TRUE(linux.Start(test::CliProgram(), {"station", "--virtual", "1", "--units", "1",
                                               "--report", linuxOut, image}));
  linux.CloseInput();
  ASSERT_EQ(linux.Wait(60s).value_or(-1), 0) << linux.err();
  const std::string linuxCsv = Csv(linuxOut);
  EXPECT_EQ(csv.substr(0, csv.find('\n')), linuxCsv.substr(0, linuxCsv.find('\n')));
}

TEST_F(WineStationTest, APulledAdapterFailsOnlyItsOwnUnit) {
  const std::string image = Image("fw.uuc", 20000, 5);
  const test::WineResult r =
      RunWine(test::WindowsCli(),
              {"station", "--json", "--virtual", "2", "--units", "2", "--virtual-fault",
               "V2=HangUpAt@8", "--report", WindowsPath(Out("out")), WindowsPath(image)},
              180s);
  EXPECT_EQ(r.code, 4) << r.err;
  EXPECT_NE(r.err.find("virtual IRDs: 3 hold the images byte for byte, 0 hold others, 1 lines cut"),
            std::string::npos)
      << r.err;
  std::size_t failed = 0;
  for (const JsonValue& record : Records(Out("out"))) {
    if (record["outcome"].text == "success") continue;
    ++failed;
    EXPECT_EQ(record["port"].text, "V2");
    EXPECT_EQ(record["reason"].text, "adapter-disconnected");
  }
  EXPECT_EQ(failed, 1u);
}

// COM5 does not open at first (its device is not there yet; wine does not keep a COM port to
// the one program that opened it, so a port another program holds cannot be staged here, and it
// takes this same path: the open fails with the system's reason). The station says so once,
// however often it tries again, and loads once the port opens; the record names the port as
// Windows does.
TEST_F(WineStationTest, APortThatDoesNotOpenIsSaidOnceAndWaitedFor) {
  const std::string image = Image("fw.uuc", 3000, 7);
  sim::VirtualIrd::Options options;
  options.baud = 115200;
  sim::VirtualIrd ird(options);
  std::string why;
  ASSERT_TRUE(ird.Start(&why)) << why;
  std::optional<ComLink> com5;
  com5.emplace(5, (dir_.path() / "no-such-tty").string());
  ASSERT_TRUE(com5->made());
  test::WineProgram station(test::WindowsCli(),
                            {"station", "--port", "A=COM5", "--units", "1", "--report",
                             WindowsPath(Out("out")), WindowsPath(image)});
  ASSERT_TRUE(station.started());
  station.process().CloseInput();
  const auto said = [](const std::string& l) {
    return l.rfind("A: ", 0) == 0 && l.find("COM5") != std::string::npos &&
           l.find("Open Error!") != std::string::npos;
  };
  const std::optional<std::string> line = station.process().WaitLine(said, 60s);
  ASSERT_TRUE(line) << station.out() << station.err();
  const std::string first = test::Unix(*line);
  // Tried again a few times (once a second) before the device comes.
  std::this_thread::sleep_for(3500ms);
  com5.reset();
  com5.emplace(5, ird.SlavePath());
  ASSERT_TRUE(com5->made());
  ASSERT_EQ(station.Wait(120s).value_or(-1), 0) << station.out() << station.err();
  const std::string out = station.out();
  std::size_t times = 0;
  for (std::size_t at = 0; (at = out.find(first, at)) != std::string::npos; ++at) ++times;
  EXPECT_EQ(times, 1u) << out;
  EXPECT_NE(out.find("1 units loaded, 0 failed"), std::string::npos) << out;
  const sim::Report report = ird.GetReport();
  ASSERT_EQ(report.files.size(), 1u);
  EXPECT_TRUE(report.files[0].successTerminate);
  const std::vector<JsonValue> records = Records(Out("out"));
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0]["adapter"]["device"].text, "COM5");
  EXPECT_EQ(records[0]["outcome"].text, "success");
}

// Ctrl-C once lets the running units finish, twice stops them: either way every unit that
// started has a whole record and its units.csv line, and the station exits 130.
TEST_F(WineStationTest, CtrlCLeavesEveryRecordWhole) {
  const std::string image = Image("fw.uuc", 60000, 8);
  for (const int presses : {1, 2}) {
    SCOPED_TRACE(presses);
    const std::string out = Out("out" + std::to_string(presses));
    test::WineProgram station(
        test::WindowsCli(),
        {"station", "--json", "--virtual", "4", "--report", WindowsPath(out), WindowsPath(image)});
    ASSERT_TRUE(station.started());
    station.process().CloseInput();
    ASSERT_TRUE(station.process().WaitLine(
        [](const std::string& l) { return l.find("\"event\":\"progress\"") != std::string::npos; },
        60s));
    station.process().Signal(SIGINT);
    if (presses == 2) {
      ASSERT_TRUE(station.process().WaitErr("Ctrl-C again", 60s)) << station.err();
      station.process().Signal(SIGINT);
    }
    ASSERT_EQ(station.Wait(120s).value_or(-1), 130) << station.err();
    const std::vector<JsonValue> ends = Ends(station.out());
    ASSERT_EQ(ends.size(), 4u) << station.out();
    for (const JsonValue& e : ends) {
      EXPECT_EQ(e["outcome"].text, presses == 1 ? "success" : "stopped") << station.out();
    }
    const std::vector<JsonValue> records = Records(out);
    EXPECT_EQ(records.size(), 4u);
    const std::string csv = Csv(out);
    EXPECT_EQ(std::count(csv.begin(), csv.end(), '\n'), 5) << csv;
  }
}

TEST_F(WineStationTest, QuestionMarkGivesTheStationsHelp) {
  const test::WineResult r = RunWine(test::WindowsCli(), {"station", "/?"});
  EXPECT_EQ(r.code, 0) << r.err;
  for (const char* word : {"--port", "--virtual", "--units", "--report", "--next-unit"}) {
    EXPECT_NE(r.out.find(word), std::string::npos) << word << "\n" << r.out;
  }
  EXPECT_EQ(r.out.find("--http"), std::string::npos) << r.out;
}

}  // namespace
}  // namespace irdload
