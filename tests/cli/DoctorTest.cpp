/*
 * Checks the doctor report against a fake system tree. SetUp builds a tree where every check
 * passes, each test changes one thing, and Run calls RunDoctor with an in-memory stream, returning
 * the exit code and the text. The tests cover the exit code as the worst status, the text layout
 * with its fix lines, the JSON form with bytes that are not UTF-8, and the route through RunCli.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <sstream>

#include "cli/Commands.h"
#include "cli/Doctor.h"
#include "support/FakeTree.h"

namespace irdload::cli {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::StartsWith;

class DoctorTest : public test::FakeTreeTest {
 public:
  // An FTDI adapter with a 1 ms timer and a by-id name, opened by root: all passes.
  void SetUp() override {
    FakeTreeTest::SetUp();
    // The last argument is the latency timer file's content, which the grouping test overwrites
    // with "16\n".
    AddFtdiPort(0, AddUsbDevice("1-1", {"0403", "6001", "A1", "FTDI", "FT232R"}), "1\n");
    AddNode("ttyUSB0", fs::perms(0660));
    fs::create_directories(dev_ / "serial" / "by-id");
    fs::create_symlink("../../ttyUSB0", dev_ / "serial" / "by-id" / "usb-FTDI_A1");
    SetSelf(0, 0, {});
  }

  int Run(const std::string& port, bool json, std::string& text) {
    std::ostringstream out;
    // The second argument points the checks at the fake tree's roots instead of the real system.
    const int code = RunDoctor({port, json}, {Roots(), "/usr/share/doc/irdload/examples/x"}, out);
    text = out.str();
    return code;
  }
};

TEST_F(DoctorTest, ExitCodeIsTheWorstStatus) {
  const struct {
    const char* label;
    std::function<void(DoctorTest&)> arrange;
    std::string port;
    int code;
    const char* lastLine;
  } cases[] = {
      {"all pass", [](DoctorTest&) {}, "", 0, "doctor: 7 pass, 0 warn, 0 fail (exit 0)\n"},
      {"a warning", [](DoctorTest& t) { t.AddProcess("700", "ModemManager", 0); }, "", 1,
       "doctor: 6 pass, 1 warn, 0 fail (exit 1)\n"},
      {"a failure", [](DoctorTest&) {}, "COM0", 2, "doctor: 1 pass, 0 warn, 1 fail (exit 2)\n"},
  };
  // SetUp runs once for the whole loop, so the second case's ModemManager process is still there
  // in the third. That case still shows no warning because a port that names nothing leaves only
  // the port and brltty checks, as the JSON test shows.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    c.arrange(*this);
    std::string text;
    EXPECT_EQ(Run(c.port, false, text), c.code);
    EXPECT_THAT(text, ::testing::EndsWith(c.lastLine)) << text;
  }
}

TEST_F(DoctorTest, TextGroupsLinesByPortAndPutsEachFixBelowItsLine) {
  WriteFile(sys_ / "class" / "tty" / "ttyUSB0" / "device" / "latency_timer", "16\n");
  // A non-root user facing the 16 ms timer gets a warning, so the exit code is 1.
  SetSelf(1000, 1000, {::getegid()});
  std::string text;
  EXPECT_EQ(Run(Dev("ttyUSB0"), false, text), 1);
  const std::string timer =
      (sys_ / "class" / "tty" / "ttyUSB0" / "device" / "latency_timer").string();
  EXPECT_THAT(text, StartsWith(Dev("ttyUSB0") + "\n  pass  port          FTDI FT232R (0403:6001"));
  EXPECT_THAT(text, HasSubstr("\n  warn  latency       FTDI latency timer is 16 ms and this user "
                              "may not lower it"));
  EXPECT_THAT(text, HasSubstr("\n        fix: echo 1 | sudo tee " + timer + "\n"));
  EXPECT_THAT(text, HasSubstr("\nthis machine\n  pass  brltty        brltty is not installed\n"));
}

TEST_F(DoctorTest, JsonIsOneObjectWithEscapedTexts) {
  std::string json;
  EXPECT_EQ(Run("COM0", true, json), 2);
  EXPECT_EQ(json,
            "{\"checks\":[{\"check\":\"port\",\"status\":\"fail\",\"port\":\"COM0\",\"summary\":"
            "\"\\\"COM0\\\" names no serial port; the fix lists them\",\"fix\":\"irdload-cli "
            "ports\"},{\"check\":\"brltty\",\"status\":\"pass\",\"port\":\"\",\"summary\":\"brltty "
            "is not installed\",\"fix\":\"\"}],\"pass\":1,\"warn\":0,\"fail\":1,\"exit\":2}\n");
}

// A name from the command line or the system is bytes: the JSON stays valid UTF-8 whatever they
// are, so that a strict reader takes it.
TEST_F(DoctorTest, JsonIsValidWhateverBytesAPortNameHolds) {
  std::string json;
  EXPECT_EQ(Run("COM\x01\xff", true, json), 2);
  const nlohmann::json parsed = nlohmann::json::parse(json, nullptr, false);
  ASSERT_FALSE(parsed.is_discarded()) << json;
  EXPECT_EQ(parsed["checks"][0]["port"], "COM\x01\xEF\xBF\xBD");
  EXPECT_NE(json.find("COM\\u0001"), std::string::npos) << json;
}

TEST(DoctorCommandTest, IsReachableFromTheCommandLine) {
  const char* argv[] = {"irdload-cli", "doctor", "--json", "COM0"};
  std::ostringstream out, err;
  // The exit code is 2, as in the direct call, and nothing is written to stderr.
  EXPECT_EQ(RunCli(4, argv, out, err), 2);
  EXPECT_THAT(out.str(), StartsWith("{\"checks\":[{\"check\":\"port\",\"status\":\"fail\""));
  EXPECT_EQ(err.str(), "");
  EXPECT_THAT(InstalledUdevRuleTemplate(), ::testing::EndsWith("/examples/60-irdload.rules"));
}

}  // namespace
}  // namespace irdload::cli
