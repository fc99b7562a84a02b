// The engine passes a port's open failure reason with that failure's box: the box a unit posts
// carries it, so that a front end can word it in the operator's language. A box is never paired
// with the failure by its words.
#include <gtest/gtest.h>

#include "unit/UnitObserver.h"

namespace irdload::unit {
namespace {

struct CollectingSink : EventSink {
  std::vector<PortEventBody> posted;
  void Post(PortEventBody body) override { posted.push_back(std::move(body)); }
};

PortOpenFailed BusyPort() {
  OpenFailureReason reason;
  reason.kind = OpenFailureKind::Busy;
  reason.devicePath = "/dev/ttyUSB0";
  reason.holders = {{"minicom", "4100", false}};
  return {"/dev/ttyUSB0", "/dev/ttyUSB0 Open Error!", "the port /dev/ttyUSB0 is busy", reason};
}

TEST(UnitObserverTest, TheOpenFailuresBoxCarriesItsReason) {
  const PortOpenFailed busy = BusyPort();
  const struct {
    const char* label;
    bool failed;  // PortOpenFailed came first
    std::string text, detail;
    bool passed;  // the box's call passed the reason
  } cases[] = {
      {"the failure's own box", true, busy.message, busy.detail, true},
      {"another box after it", true, "Download Fail.", "", false},
      {"the failure's words, not its box", true, busy.message, busy.detail, false},
      {"a reason without the event before it", false, busy.message, busy.detail, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    CollectingSink sink;
    UnitObserver observer("/dev/ttyUSB0", {"a.bin"}, sink);
    observer.BeginAttempt(1, 1, "", "/dev/ttyUSB0");
    if (c.failed) observer.OnEvent(busy);
    observer.MessageBox(c.text, c.detail, c.passed ? std::optional(busy.reason) : std::nullopt, {});
    // A box with the same words after it is another box.
    observer.MessageBox(c.text, c.detail, std::nullopt, {});
    ASSERT_EQ(sink.posted.size(), 2u);
    const auto& shown = std::get<MessageShown>(sink.posted[0]);
    EXPECT_EQ(shown.text, c.text);
    EXPECT_EQ(shown.detail, c.detail);
    ASSERT_EQ(shown.openFailure.has_value(), c.passed);
    if (c.passed) {
      EXPECT_EQ(shown.openFailure->kind, OpenFailureKind::Busy);
      ASSERT_EQ(shown.openFailure->holders.size(), 1u);
      EXPECT_EQ(shown.openFailure->holders[0].command, "minicom");
    }
    EXPECT_FALSE(std::get<MessageShown>(sink.posted[1]).openFailure.has_value());
  }
}

}  // namespace
}  // namespace irdload::unit
