// irdload-cli.exe doctor under wine: an FTDI adapter as Windows registers it (its device under
// FTDIBUS with its port's settings, its port in SERIALCOMM), its latency timer at 16 ms, at 1 ms
// and the port that does not open; the text and the JSON alike.
#include <gtest/gtest.h>

#include <map>

#include "sim/VirtualIrd.h"
#include "support/Json.h"
#include "windows/Wine.h"

namespace irdload {
namespace {

using test::ComLink;
using test::JsonValue;
using test::RunWine;

// The key carries the vendor id 0403, product id 6001 and serial DT04A1B2A that the doctor's text
// must show as "FTDI (0403:6001, serial DT04A1B2A)".
constexpr const char* kDevice =
    "HKLM\\System\\CurrentControlSet\\Enum\\FTDIBUS\\VID_0403+PID_6001+DT04A1B2A\\0000";
// Windows lists serial ports here as device object name to COM name; the adapter adds \Device\VCP0
// as COM7.
constexpr const char* kPortMap = "HKLM\\HARDWARE\\DEVICEMAP\\SERIALCOMM";

// COM7: an FTDI adapter with its latency timer at `ms`, while the object lives.
class FtdiAdapter {
 public:
  // Each value is written with wine's reg add; the && chain stops at the first failing write and
  // leaves ok_ false, so callers check ok() before trusting the adapter.
  explicit FtdiAdapter(int ms) {
    const std::string parameters = std::string(kDevice) + "\\Device Parameters";
    ok_ = Add(kDevice, "ClassGUID", "REG_SZ", "{4d36e978-e325-11ce-bfc1-08002be10318}") &&
          Add(kDevice, "Service", "REG_SZ", "FTDIBUS") && Add(kDevice, "Mfg", "REG_SZ", "FTDI") &&
          Add(kDevice, "HardwareID", "REG_MULTI_SZ", "FTDIBUS\\COMPORT&VID_0403&PID_6001") &&
          Add(parameters, "PortName", "REG_SZ", "COM7") &&
          Add(parameters, "LatencyTimer", "REG_DWORD", std::to_string(ms)) &&
          Add(kPortMap, "\\Device\\VCP0", "REG_SZ", "COM7");
  }
  // Removes the port map value and the whole FTDIBUS key, even after a failed construction, so
  // each loop case starts from only its own adapter; the results are not checked.
  ~FtdiAdapter() {
    RunWine("reg", {"delete", kPortMap, "/v", "\\Device\\VCP0", "/f"});
    RunWine("reg", {"delete", "HKLM\\System\\CurrentControlSet\\Enum\\FTDIBUS", "/f"});
  }
  // Not copyable, so the registry entries are deleted once, when the single owner goes.
  FtdiAdapter(const FtdiAdapter&) = delete;
  FtdiAdapter& operator=(const FtdiAdapter&) = delete;

  bool ok() const { return ok_; }

 private:
  static bool Add(const std::string& key, const std::string& name, const std::string& type,
                  const std::string& data) {
    // /f overwrites an existing value without asking; with it, a write into a key left over from
    // an earlier run does not fail.
    return RunWine("reg", {"add", key, "/v", name, "/t", type, "/d", data, "/f"}).code == 0;
  }
  bool ok_ = false;
};

TEST(WineDoctorTest, FtdiLatencyTimerAndAPortThatDoesNotOpen) {
  sim::VirtualIrd ird(sim::VirtualIrd::Options{});
  std::string why;
  ASSERT_TRUE(ird.Start(&why)) << why;
  const struct {
    const char* name;
    int latencyMs;
    bool opens;
    int exitCode;
    const char* latency;  // the latency check's status
    const char* holder;   // the holder check's status
  } cases[] = {
      {"16 ms", 16, true, 1, "warn", "pass"},
      {"1 ms", 1, true, 0, "pass", "pass"},
      {"the port does not open", 1, false, 2, "pass", "fail"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FtdiAdapter adapter(c.latencyMs);
    ASSERT_TRUE(adapter.ok());
    // For the case that must not open, COM7 leads to a path with no device behind it, so the
    // holder check fails while the registry still names the port.
    ComLink com7(7, c.opens ? ird.SlavePath() : "/nonexistent/tty");
    ASSERT_TRUE(com7.made());
    const test::WineResult text = RunWine(test::WindowsCli(), {"doctor", "COM7"});
    EXPECT_EQ(text.code, c.exitCode) << text.out << text.err;
    EXPECT_NE(text.out.find("FTDI (0403:6001, serial DT04A1B2A)"), std::string::npos) << text.out;
    // Only a timer above 1 ms, the 16 ms case here, expects the command that sets it to 1.
    if (c.latencyMs > 1) {
      EXPECT_NE(text.out.find("reg add \"HKLM\\SYSTEM\\CurrentControlSet\\Enum\\FTDIBUS\\VID_0403+"
                              "PID_6001+DT04A1B2A\\0000\\Device Parameters\" /v LatencyTimer /t "
                              "REG_DWORD /d 1 /f"),
                std::string::npos)
          << text.out;
    }
    const test::WineResult json = RunWine(test::WindowsCli(), {"doctor", "--json", "COM7"});
    EXPECT_EQ(json.code, c.exitCode);
    std::string bad;
    // The JSON form must be exactly one line, one object, whose checks array is turned into a
    // status for each check's name.
    const auto parsed = test::JsonLines(json.out, &bad);
    ASSERT_TRUE(parsed && parsed->size() == 1) << json.out << bad;
    const JsonValue& all = parsed->front();
    EXPECT_EQ(all["exit"].Int(), c.exitCode);
    std::map<std::string, std::string> status;
    for (const JsonValue& check : all["checks"].items)
      status[check["check"].text] = check["status"].text;
    EXPECT_EQ(status["port"], "pass");
    EXPECT_EQ(status["latency"], c.latency);
    EXPECT_EQ(status["holder"], c.holder);
  }
  // After the loop each adapter is gone, and COM9 is in no map: the doctor exits 2 and names it.
  const test::WineResult absent = RunWine(test::WindowsCli(), {"doctor", "COM9"});
  EXPECT_EQ(absent.code, 2);
  EXPECT_NE(absent.out.find("\"COM9\" is not a COM port Windows has"), std::string::npos)
      << absent.out;
}

}  // namespace
}  // namespace irdload
