// The dashboards in a real browser: headless Chromium opens a station's page while the station
// loads virtual IRDs; the tiles move without a reload, the finished units appear in the list,
// and a screenshot of the page is kept (floor-dashboard.png beside the test program) to look at.
// The fleet's page shows a row per station on the broker, its sockets as tiles
// (floor-fleet.png).
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>

#include "engine/ImageWriter.h"
#include "engine/Link.h"
#include "support/BuildPaths.h"
#include "support/Chromium.h"
#include "support/IrdFarm.h"
#include "support/Mosquitto.h"
#include "support/Process.h"
#include "support/TempDir.h"

namespace irdload::floor {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr auto kBrowserBound = 60s;

// What each tile shows of its progress, as one text.
constexpr const char* kTilePaces =
    "[...document.querySelectorAll('.tile .pace')].map(e => e.textContent).join(' | ')";

// Time left as the dialog and the command line write it: "MM:SS left", two digits at least
// for the minutes. (Not std::regex: GCC 12 warns falsely inside it under the sanitizers.)
bool ShowsTimeLeft(const std::string& text) {
  const auto digit = [&](std::size_t i) {
    return std::isdigit(static_cast<unsigned char>(text[i])) != 0;
  };
  for (std::size_t at = text.find(" left"); at != std::string::npos;
       at = text.find(" left", at + 1)) {
    if (at >= 5 && digit(at - 5) && digit(at - 4) && text[at - 3] == ':' && digit(at - 2) &&
        digit(at - 1)) {
      return true;
    }
  }
  return false;
}

// Evaluates `expression` until `done` accepts its value; the last value.
std::string EvaluateUntil(test::Chromium& browser, const std::string& expression,
                          const std::function<bool(const std::string&)>& done) {
  std::string value;
  for (auto deadline = std::chrono::steady_clock::now() + kBrowserBound;
       std::chrono::steady_clock::now() < deadline;) {
    value = browser.Evaluate(expression).value_or("");
    if (done(value)) break;
    std::this_thread::sleep_for(50ms);
  }
  return value;
}

TEST(BrowserTest, TheStationPageShowsLiveTilesAndFinishedUnits) {
  if (test::Chromium::Program().empty()) GTEST_SKIP() << "chromium is not installed";
  test::TempDir dir;
  const std::string image =
      dir.WriteBytes("fw.uuc", ComposeImage(kTypeSingle, PatternPayload(150000, 9)));
  // The receivers are plugged in once the page is live: a browser that starts slowly must not
  // miss the whole load.
  test::IrdFarm farm((dir.path() / "links").string(), 0);
  ASSERT_TRUE(farm.started());
  test::Process station;
  std::vector<std::string> args = {"station", "--http",   "127.0.0.1:0",
                                   "--name",  "bench 3",  "--next-unit",
                                   "prompt",  "--report", (dir.path() / "out").string()};
  for (int i = 1; i <= 3; ++i) {
    args.insert(args.end(), {"--port", "S" + std::to_string(i) + "=" + farm.Link(i)});
  }
  args.push_back(image);
  ASSERT_TRUE(station.Start(test::CliProgram(), args));
  const auto line = station.WaitLine(
      [](const std::string& l) { return l.rfind("dashboard on http://", 0) == 0; }, kBrowserBound);
  ASSERT_TRUE(line) << station.out() << station.err();
  const std::string url = line->substr(line->find("http://"));

  test::Chromium browser;
  ASSERT_TRUE(browser.Start(url, (dir.path() / "profile").string()));
  EXPECT_EQ(EvaluateUntil(browser, "document.getElementById('link').textContent",
                          [](const std::string& v) { return v == "live"; }),
            "live");
  EXPECT_EQ(browser.Evaluate("document.getElementById('title').textContent"), "bench 3");
  EXPECT_EQ(browser.Evaluate("document.querySelectorAll('.tile').length"), "3");
  for (int i = 1; i <= 3; ++i) ASSERT_TRUE(farm.Plug(i));
  // The same page, never reloaded, shows the load going on.
  const std::string loading = EvaluateUntil(browser, kTilePaces, [&](const std::string& v) {
    return v.find("% ·") != std::string::npos && v.find("KiB/s") != std::string::npos &&
           ShowsTimeLeft(v);
  });
  ASSERT_NE(loading.find("% ·"), std::string::npos) << loading;
  EXPECT_TRUE(ShowsTimeLeft(loading)) << loading;
  const std::string later = EvaluateUntil(browser, kTilePaces, [&](const std::string& v) {
    return v != loading && v.find("% ·") != std::string::npos;
  });
  EXPECT_NE(later, loading) << "the tiles did not move";
  const std::string shot = (fs::path(test::TestOutputDir()) / "floor-dashboard.png").string();
  ASSERT_TRUE(browser.Screenshot(shot));
  std::ifstream png(shot, std::ios::binary);
  char magic[8] = {};
  png.read(magic, 8);
  EXPECT_EQ(std::string(magic + 1, 3), "PNG");

  // Each port's unit ends loaded and is listed, with its record to open.
  const std::string rows = EvaluateUntil(
      browser,
      "[...document.querySelectorAll('#units tbody tr')].map(r => r.textContent).join('|')",
      [](const std::string& v) {
        return std::count(v.begin(), v.end(), '|') == 2 && v.find("loaded") != std::string::npos;
      });
  EXPECT_EQ(std::count(rows.begin(), rows.end(), '|'), 2) << rows;
  for (const char* port : {"S1", "S2", "S3"}) EXPECT_NE(rows.find(port), std::string::npos) << rows;
  EXPECT_EQ(browser.Evaluate("document.querySelectorAll('#units a[href^=\"/records/\"]').length"),
            "3");
  EXPECT_EQ(browser.Evaluate("document.querySelectorAll('.tile .last.good').length"), "3");
  station.Signal(SIGINT);
  EXPECT_EQ(station.Wait(kBrowserBound), 130) << station.out() << station.err();
}

TEST(BrowserTest, TheFleetPageShowsEveryStationWithItsSockets) {
  if (test::Chromium::Program().empty()) GTEST_SKIP() << "chromium is not installed";
  if (test::Mosquitto::Program().empty()) GTEST_SKIP() << "mosquitto is not installed";
  test::TempDir dir;
  const std::string image =
      dir.WriteBytes("fw.uuc", ComposeImage(kTypeSingle, PatternPayload(20000, 9)));
  const std::string credentials = (dir.path() / "credentials").string();
  test::WriteCredentials(credentials, "floor", "pw");
  test::Mosquitto broker(dir.path() / "broker", "floor", "pw");
  ASSERT_TRUE(broker.Start());
  test::Process fleet;
  ASSERT_TRUE(fleet.Start(test::CliProgram(),
                          {"fleet", "--mqtt", broker.url(), "--mqtt-credentials", credentials,
                           "--report", (dir.path() / "floor").string(), "--http", "127.0.0.1:0"}));
  const auto line = fleet.WaitLine(
      [](const std::string& l) { return l.rfind("dashboard on http://", 0) == 0; }, kBrowserBound);
  ASSERT_TRUE(line) << fleet.out() << fleet.err();
  // Two stations; each port loads one unit, then waits for the operator's Enter.
  test::IrdFarm farm((dir.path() / "links").string(), 3);
  ASSERT_TRUE(farm.started());
  test::Process bench1, bench2;
  const auto start = [&](test::Process& station, const std::string& name, std::vector<int> irds) {
    std::vector<std::string> args = {"station",
                                     "--mqtt",
                                     broker.url(),
                                     "--mqtt-credentials",
                                     credentials,
                                     "--name",
                                     name,
                                     "--next-unit",
                                     "prompt",
                                     "--report",
                                     (dir.path() / name).string()};
    for (int i : irds)
      args.insert(args.end(), {"--port", "S" + std::to_string(i) + "=" + farm.Link(i)});
    args.push_back(image);
    return station.Start(test::CliProgram(), args);
  };
  ASSERT_TRUE(start(bench1, "bench-1", {1, 2}));
  ASSERT_TRUE(start(bench2, "bench-2", {3}));

  test::Chromium browser;
  ASSERT_TRUE(
      browser.Start(line->substr(line->find("http://")), (dir.path() / "profile").string()));
  const std::string rows = EvaluateUntil(
      browser,
      "[...document.querySelectorAll('#units tbody tr')].map(r => r.textContent).join('|')",
      [](const std::string& v) { return std::count(v.begin(), v.end(), '|') == 2; });
  EXPECT_EQ(std::count(rows.begin(), rows.end(), '|'), 2) << rows;
  for (const char* name : {"bench-1S1", "bench-1S2", "bench-2S3"}) {
    EXPECT_NE(rows.find(name), std::string::npos) << rows;
  }
  EXPECT_EQ(EvaluateUntil(browser,
                          "[...document.querySelectorAll('.station')].map(s => s.dataset.station "
                          "+ ':' + s.querySelectorAll('.tile').length).join(' ')",
                          [](const std::string& v) { return v == "bench-1:2 bench-2:1"; }),
            "bench-1:2 bench-2:1");
  EXPECT_EQ(EvaluateUntil(browser, "document.querySelectorAll('.tile .last.good').length",
                          [](const std::string& v) { return v == "3"; }),
            "3");
  EXPECT_EQ(browser.Evaluate("document.getElementById('broker').textContent"), "broker");
  ASSERT_TRUE(browser.Screenshot((fs::path(test::TestOutputDir()) / "floor-fleet.png").string()));
  // A station that ends is said offline on its row.
  bench2.Signal(SIGINT);
  EXPECT_EQ(bench2.Wait(kBrowserBound), 130);
  EXPECT_EQ(EvaluateUntil(browser,
                          "document.querySelector('.station[data-station=\"bench-2\"]')"
                          ".classList.contains('offline')",
                          [](const std::string& v) { return v == "true"; }),
            "true");
  bench1.Signal(SIGINT);
  EXPECT_EQ(bench1.Wait(kBrowserBound), 130);
  fleet.Signal(SIGINT);
  EXPECT_EQ(fleet.Wait(kBrowserBound), 0) << fleet.err();
}

// Pages left open across restarts: the station's page says "offline" while its station is gone
// and is live again by itself once it is back on its address; the fleet's page says the broker
// is gone and back, shows a station killed outright offline by its last will, and comes back
// after the fleet itself restarts.
TEST(BrowserTest, PagesLeftOpenSayOfflineAndComeBackByThemselves) {
  if (test::Chromium::Program().empty()) GTEST_SKIP() << "chromium is not installed";
  if (test::Mosquitto::Program().empty()) GTEST_SKIP() << "mosquitto is not installed";
  test::TempDir dir;
  const std::string image =
      dir.WriteBytes("fw.uuc", ComposeImage(kTypeSingle, PatternPayload(2000, 9)));
  const std::string credentials = (dir.path() / "credentials").string();
  test::WriteCredentials(credentials, "floor", "pw");
  test::Mosquitto broker(dir.path() / "broker", "floor", "pw");
  ASSERT_TRUE(broker.Start());
  test::IrdFarm farm((dir.path() / "links").string(), 1);
  ASSERT_TRUE(farm.started());
  // Fixed addresses: a page comes back to the address it was opened on.
  const std::string stationAt = "127.0.0.1:" + std::to_string(test::Mosquitto::FreePort());
  const std::string fleetAt = "127.0.0.1:" + std::to_string(test::Mosquitto::FreePort());
  const auto startStation = [&](test::Process& station) {
    return station.Start(
               test::CliProgram(),
               {"station", "--http", stationAt, "--mqtt", broker.url(), "--mqtt-credentials",
                credentials, "--name", "bench-9", "--next-unit", "prompt", "--report",
                (dir.path() / "out").string(), "--port", "S1=" + farm.Link(1), image}) &&
           station.WaitLine(
               [](const std::string& l) { return l.rfind("dashboard on http://", 0) == 0; },
               kBrowserBound);
  };
  const auto startFleet = [&](test::Process& fleet) {
    return fleet.Start(test::CliProgram(),
                       {"fleet", "--mqtt", broker.url(), "--mqtt-credentials", credentials,
                        "--report", (dir.path() / "floor").string(), "--http", fleetAt}) &&
           fleet.WaitLine(
               [](const std::string& l) { return l.rfind("dashboard on http://", 0) == 0; },
               kBrowserBound);
  };
  const std::string link = "document.getElementById('link').textContent";
  const auto is = [](const char* want) {
    return [want](const std::string& v) { return v == want; };
  };

  auto station = std::make_unique<test::Process>();
  ASSERT_TRUE(startStation(*station)) << station->out() << station->err();
  auto fleet = std::make_unique<test::Process>();
  ASSERT_TRUE(startFleet(*fleet)) << fleet->out() << fleet->err();
  test::Chromium stationPage, fleetPage;
  ASSERT_TRUE(stationPage.Start("http://" + stationAt + "/", (dir.path() / "p1").string()));
  ASSERT_TRUE(fleetPage.Start("http://" + fleetAt + "/", (dir.path() / "p2").string()));
  EXPECT_EQ(EvaluateUntil(stationPage, link, is("live")), "live");
  EXPECT_EQ(EvaluateUntil(fleetPage, link, is("live")), "live");
  const std::string row = "document.querySelector('.station[data-station=\"bench-9\"]')";
  EXPECT_EQ(EvaluateUntil(fleetPage, row + "?.classList.contains('offline')", is("false")),
            "false");

  // The station goes and comes back on its address.
  station->Signal(SIGKILL);
  station->Wait(kBrowserBound);
  EXPECT_EQ(EvaluateUntil(stationPage, link, is("offline")), "offline");
  // Its last will, from the broker, on the fleet's page.
  EXPECT_EQ(EvaluateUntil(fleetPage, row + ".classList.contains('offline')", is("true")), "true");
  station = std::make_unique<test::Process>();
  ASSERT_TRUE(startStation(*station)) << station->out() << station->err();
  EXPECT_EQ(EvaluateUntil(stationPage, link, is("live")), "live");
  EXPECT_EQ(stationPage.Evaluate("document.querySelectorAll('.tile').length"), "1");
  EXPECT_EQ(EvaluateUntil(fleetPage, row + ".classList.contains('offline')", is("false")), "false");

  // The broker goes and comes back: the fleet's page says so, the station's page stays live.
  const std::string brokerState = "document.getElementById('broker').textContent";
  broker.Stop();
  EXPECT_EQ(EvaluateUntil(fleetPage, brokerState, is("no broker")), "no broker");
  EXPECT_EQ(stationPage.Evaluate(link), "live");
  ASSERT_TRUE(broker.Start());
  EXPECT_EQ(EvaluateUntil(fleetPage, brokerState, is("broker")), "broker");

  // The fleet goes and comes back on its address.
  fleet->Signal(SIGKILL);
  fleet->Wait(kBrowserBound);
  EXPECT_EQ(EvaluateUntil(fleetPage, link, is("offline")), "offline");
  fleet = std::make_unique<test::Process>();
  ASSERT_TRUE(startFleet(*fleet)) << fleet->out() << fleet->err();
  EXPECT_EQ(EvaluateUntil(fleetPage, link, is("live")), "live");
  EXPECT_EQ(EvaluateUntil(fleetPage, row + "?.classList.contains('offline')", is("false")),
            "false");

  station->Signal(SIGINT);
  EXPECT_EQ(station->Wait(kBrowserBound), 130) << station->err();
  fleet->Signal(SIGINT);
  EXPECT_EQ(fleet->Wait(kBrowserBound), 0) << fleet->err();
}

}  // namespace
}  // namespace irdload::floor
