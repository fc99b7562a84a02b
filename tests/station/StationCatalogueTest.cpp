// A station under a signed catalogue, against virtual IRDs in a process of their own: a port that
// waits for the unit's id before it loads, a refused unit that is recorded, counts as failed and
// lets the port go on, and a catalogue changed on disk that is never taken unverified.
#include <gtest/gtest.h>

#include "station/StationDriver.h"
#include "support/IrdFarm.h"
#include "support/SignedCatalogue.h"
#include "support/TempDir.h"

namespace irdload::station {
namespace {

using test::IrdFarm;
using test::StationDriver;
using unit::UnitEnded;
using unit::UnitStarted;

class StationCatalogueTest : public ::testing::Test {
 protected:
  void SetUp() override {
    image_ = test::WriteImage(dir_.path(), 2000);
    text_ = R"({"catalogue": "Line 3", "images": [{"name": "DSR-4800 main", "version": "2.14",
      "files": [")" +
            image_.sha256 + R"("], "units": ["DSR48-*"]}]})";
    ASSERT_TRUE(catalogue_.Write(text_));
    std::string why;
    std::optional<unit::Catalogue> verified =
        unit::LoadSignedCatalogue(catalogue_.path(), catalogue_.publicKey(), &why);
    ASSERT_TRUE(verified) << why;
    verified_ = std::make_shared<const unit::Catalogue>(std::move(*verified));
  }
  StationOptions Options(const std::string& link) {
    StationOptions o;
    o.ports = {{"A", link}};
    o.files = {image_.path};
    o.reportDir = Out().string();
    o.units = 2;
    o.askUnitId = true;
    o.catalogue = verified_;
    o.cataloguePath = catalogue_.path();
    return o;
  }
  std::filesystem::path Out() const { return dir_.path() / "out"; }
  std::string Links() const { return (dir_.path() / "links").string(); }
  // The record a unit ended with.
  test::JsonValue RecordOf(const UnitEnded& end) const {
    const auto record = test::JsonParser(test::FileText(end.record)).Parse();
    EXPECT_TRUE(record) << end.record;
    return record ? *record : test::JsonValue{};
  }

  test::TempDir dir_;
  test::TestImage image_;
  std::string text_;
  test::SignedCatalogue catalogue_{dir_.path()};
  std::shared_ptr<const unit::Catalogue> verified_;
};

// Nothing is loaded before the unit's id is scanned; an id the image is not for is refused, and
// the port goes on to its next unit.
TEST_F(StationCatalogueTest, PortWaitsForTheScanAndRefusesAnIdTheImageIsNotFor) {
  IrdFarm farm(Links(), 1);
  ASSERT_TRUE(farm.started()) << farm.errors();
  StationOptions o = Options(farm.Link(1));
  o.nextUnit = NextUnit::Prompt;
  StationDriver d(o);
  ASSERT_TRUE(d.Start());
  ASSERT_TRUE(d.WaitFor([&] { return d.InPhase(0, PortPhase::WaitingForUnitId); })) << d.Story();
  EXPECT_EQ(d.Count<UnitStarted>(0), 0u);
  EXPECT_EQ(farm.Report().at({1, 1}).files, 0u) << "nothing before the scan";
  d.station().Give("DSR48-0001");
  ASSERT_TRUE(d.WaitFor([&] { return d.Units(0).size() == 1; })) << d.Story();
  EXPECT_EQ(d.Units(0)[0].outcome.kind, OutcomeKind::Success);
  ASSERT_TRUE(d.WaitFor([&] { return d.InPhase(0, PortPhase::WaitingForNextUnit); })) << d.Story();
  d.station().Give("DSR49-0002");
  ASSERT_TRUE(d.WaitFor([&] { return d.station().Finished(); })) << d.Story();
  d.Drain();
  const auto units = d.Units(0);
  ASSERT_EQ(units.size(), 2u);
  EXPECT_EQ(units[1].unitId, "DSR49-0002");
  EXPECT_EQ(units[1].outcome.kind, OutcomeKind::FileRefused);
  const std::string refusal =
      "\"DSR-4800 main\" 2.14 is not for unit id \"DSR49-0002\" (it is for DSR48-*)";
  EXPECT_EQ(units[1].outcome.detail, refusal);
  EXPECT_EQ(d.Count<UnitStarted>(0), 1u);
  const auto irds = farm.Report();
  EXPECT_EQ(irds.at({1, 1}).files, 1u) << "the refused unit sent nothing";
  EXPECT_EQ(irds.at({1, 1}).sha256, std::vector<std::string>{image_.sha256});
  const test::JsonValue loaded = RecordOf(units[0]);
  EXPECT_EQ(loaded["unitId"].text, "DSR48-0001");
  EXPECT_EQ(loaded["catalogue"]["image"].text, "DSR-4800 main");
  EXPECT_EQ(loaded["catalogue"]["sha256"].text, verified_->sha256());
  const test::JsonValue refused = RecordOf(units[1]);
  EXPECT_EQ(refused["outcome"].text, "file-refused");
  EXPECT_EQ(refused["packetsSent"].Int(), 0);
  EXPECT_EQ(refused["catalogue"]["refused"].text, refusal);
  const StationSummary summary = d.station().Summary();
  EXPECT_EQ(summary.ok, 1u);
  EXPECT_EQ(summary.failed, 1u);
  EXPECT_FALSE(summary.halted);
}

// The catalogue is rewritten and signed anew while the station runs: the next unit is refused
// and recorded so, and its receiver gets nothing, until the station is started again.
TEST_F(StationCatalogueTest, CatalogueChangedMidRunRefusesTheNextUnit) {
  IrdFarm farm(Links(), 1);
  ASSERT_TRUE(farm.started()) << farm.errors();
  StationOptions o = Options(farm.Link(1));
  o.nextUnit = NextUnit::Replug;
  StationDriver d(o);
  ASSERT_TRUE(d.Start());
  ASSERT_TRUE(d.WaitFor([&] { return d.InPhase(0, PortPhase::WaitingForUnitId); })) << d.Story();
  d.station().Give("DSR48-0001");
  ASSERT_TRUE(d.WaitFor([&] { return d.InPhase(0, PortPhase::WaitingForNextUnit); })) << d.Story();
  std::string widened = text_;
  widened.replace(widened.find("DSR48-*"), 7, "*");
  ASSERT_TRUE(catalogue_.Write(widened));
  ASSERT_TRUE(farm.Swap(1));
  ASSERT_TRUE(d.WaitFor([&] { return d.InPhase(0, PortPhase::WaitingForUnitId); })) << d.Story();
  d.station().Give("DSR48-0002");
  ASSERT_TRUE(d.WaitFor([&] { return d.station().Finished(); })) << d.Story();
  d.Drain();
  const auto units = d.Units(0);
  ASSERT_EQ(units.size(), 2u);
  EXPECT_EQ(units[0].outcome.kind, OutcomeKind::Success);
  EXPECT_EQ(units[1].outcome.kind, OutcomeKind::FileRefused);
  const std::string refusal = "the catalogue " + catalogue_.path() +
                              " changed on disk since it was verified at the start; restart to "
                              "verify and take the new one";
  EXPECT_EQ(units[1].outcome.detail, refusal);
  const auto irds = farm.Report();
  ASSERT_EQ(irds.size(), 2u);
  EXPECT_EQ(irds.at({1, 1}).sha256, std::vector<std::string>{image_.sha256});
  EXPECT_EQ(irds.at({1, 2}).files, 0u) << "the new receiver untouched";
  const test::JsonValue refused = RecordOf(units[1]);
  EXPECT_EQ(refused["catalogue"]["refused"].text, refusal);
  EXPECT_EQ(refused["catalogue"]["sha256"].text, verified_->sha256());
  EXPECT_EQ(refused["packetsSent"].Int(), 0);
  EXPECT_EQ(d.station().Summary().failed, 1u);
}

}  // namespace
}  // namespace irdload::station
