// A unit loaded under a signed catalogue, against virtual IRDs on pseudo-terminals: what the
// catalogue approves goes to the IRD byte for byte, with a record naming the entry; anything it
// refuses sends nothing and leaves a record saying which rule refused it.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>

#include "engine/ImageWriter.h"
#include "engine/Sha256.h"
#include "support/IrdFarm.h"
#include "support/Json.h"
#include "support/Records.h"
#include "support/SignedCatalogue.h"
#include "support/TempDir.h"
#include "unit/EventQueue.h"
#include "unit/UnitRun.h"

namespace irdload::unit {
namespace {

using namespace std::chrono_literals;

struct Go final : UnitControl {
  Stop stop() const override { return Stop::None; }
};

// Each test gets six composed images, a catalogue text that names them, that catalogue signed and
// verified once, and a report folder already prepared, so a unit can reserve and commit its
// record.
class UnitCatalogueTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Each image gets its own seed, so all six files differ in bytes and in SHA-256; the size is
    // the payload's, before ComposeImage adds the header for the type.
    main_ = Image("main.uuc", kTypeSingle, 3000, 1);
    first_ = Image("boot.u01", kTypeFirstOfPair, 2000, 2);
    second_ = Image("boot.u02", kTypeSecondOfPair, 1500, 3);
    recalled_ = Image("old.uuc", kTypeSingle, 2500, 4);
    unlisted_ = Image("other.uuc", kTypeSingle, 2500, 5);
    mistyped_ = Image("dsr49.uuc", kTypeSingle, 2500, 6);
    // Entry 0 approves main_ only for unit ids matching DSR48-* and type FFEEFFCC; entry 1
    // approves the two boot files as one image with no unit or type rule; entry 2 lists mistyped_
    // under FFEEFFAA, a type the file does not have; recalled_ is only withdrawn, and unlisted_
    // appears nowhere.
    text_ = R"({
  "catalogue": "Line 3",
  "images": [
    {"name": "DSR-4800 main", "version": "2.14", "files": [")" +
            shas_[main_] + R"("], "units": ["DSR48-*"], "types": ["FFEEFFCC"]},
    {"name": "DSR-4800 boot", "version": "1.0", "files": [")" +
            shas_[first_] + R"(", ")" + shas_[second_] + R"("]},
    {"name": "DSR-4900 main", "files": [")" +
            shas_[mistyped_] + R"("], "types": ["FFEEFFAA"]}
  ],
  "withdrawn": [{"files": [")" +
            shas_[recalled_] + R"("], "reason": "recalled: bricks rev B boards"}]
}
)";
    // The signature is checked here, once; every unit of the test then shares verified_, not the
    // file on disk.
    ASSERT_TRUE(catalogue_.Write(text_));
    std::string why;
    std::optional<Catalogue> verified =
        LoadSignedCatalogue(catalogue_.path(), catalogue_.publicKey(), &why);
    ASSERT_TRUE(verified) << why;
    verified_ = std::make_shared<const Catalogue>(std::move(*verified));
    ASSERT_TRUE(report_.Prepare(&why)) << why;
  }

  // The SHA-256 is kept under the returned path, so a test can compare it with what the farm's IRD
  // received and with the record's files.
  std::string Image(const char* name, std::uint32_t type, std::size_t size, std::uint32_t seed) {
    const std::vector<std::uint8_t> bytes = ComposeImage(type, PatternPayload(size, seed));
    const std::string path = dir_.WriteBytes(name, bytes);
    shas_[path] = ToHex(Sha256Of(bytes.data(), bytes.size()));
    return path;
  }

  // One unit of `files` on `port`, named `unitId`; its events in `events`.
  UnitResult RunUnit(const std::vector<std::string>& files, const std::string& port,
                     const std::string& unitId, std::vector<PortEvent>& events) {
    UnitRunSetup setup;
    setup.label = "A";
    setup.path = port;
    if (const std::optional<Refusal> refusal = CheckUnitFiles(files, setup.files)) {
      ADD_FAILURE() << refusal->message << ": " << refusal->detail;
      return {};
    }
    setup.toolVersion = "irdload-test";
    setup.report = &report_;
    setup.connectTimeout = 60s;  // only a bound: a unit that never starts fails the test
    // The path goes with the verified catalogue so the run can notice the file changing on disk
    // after verification.
    setup.catalogue = verified_;
    setup.cataloguePath = catalogue_.path();
    // The run lives only inside this block, so it is destroyed before Take and the events hold
    // everything it posted.
    EventQueue queue(4096);
    QueueSink sink(queue, 0);
    Go go;
    UnitResult result;
    {
      UnitRun run(std::move(setup), sink);
      // Unit number 1 is the second half of the key the farm reports under, as in
      // Report().at({socket, 1}).
      result = run.Run(1, unitId, go);
    }
    events = queue.Take();
    return result;
  }

  // Reads the record file the run named in result.record and parses it; an empty optional means it
  // did not parse.
  static std::optional<test::JsonValue> Record(const UnitResult& result) {
    return test::JsonParser(test::FileText(result.record)).Parse();
  }

  // Members are built in this order: dir_ comes first because catalogue_ and report_ are made
  // inside its path.
  test::TempDir dir_;
  std::map<std::string, std::string> shas_;
  std::string main_, first_, second_, recalled_, unlisted_, mistyped_, text_;
  test::SignedCatalogue catalogue_{dir_.path()};
  std::shared_ptr<const Catalogue> verified_;
  ReportFolder report_{(dir_.path() / "out").string()};
};

TEST_F(UnitCatalogueTest, WhatItApprovesIsLoadedAndTheRecordNamesTheEntry) {
  struct Case {
    std::vector<std::string> files;
    std::string unitId;
    std::size_t entry;
    std::string image, version;
  };
  const Case cases[] = {
      {{main_}, "DSR48-0001", 0, "DSR-4800 main", "2.14"},
      {{first_, second_}, "", 1, "DSR-4800 boot", "1.0"},
  };
  // One virtual IRD per case, on socket i + 1, so each unit meets an IRD that has received nothing
  // yet.
  test::IrdFarm farm((dir_.path() / "links").string(), 2);
  ASSERT_TRUE(farm.started()) << farm.errors();
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.image);
    const int socket = static_cast<int>(i) + 1;
    std::vector<PortEvent> events;
    const UnitResult result = RunUnit(c.files, farm.Link(socket), c.unitId, events);
    ASSERT_EQ(result.kind, UnitResult::Kind::Recorded) << result.why;
    EXPECT_TRUE(result.loaded()) << result.outcome.message << ": " << result.outcome.detail;
    std::vector<std::string> shas;
    for (const std::string& f : c.files) shas.push_back(shas_[f]);
    // The farm reports the SHA-256 of every file the IRD received, in order; equality with the
    // sent files' hashes shows the bytes arrived unchanged.
    EXPECT_EQ(farm.Report().at({socket, 1}).sha256, shas);
    const auto record = Record(result);
    ASSERT_TRUE(record) << result.record;
    const test::JsonValue& catalogue = (*record)["catalogue"];
    EXPECT_EQ(catalogue["sha256"].text, verified_->sha256());
    EXPECT_EQ(catalogue["name"].text, "Line 3");
    EXPECT_EQ(catalogue["entry"].Int(), static_cast<std::int64_t>(c.entry));
    EXPECT_EQ(catalogue["image"].text, c.image);
    EXPECT_EQ(catalogue["version"].text, c.version);
    EXPECT_EQ(catalogue["refused"].kind, test::JsonValue::Kind::Null);
    for (std::size_t f = 0; f < c.files.size(); ++f) {
      EXPECT_EQ((*record)["files"].items[f]["sha256"].text, shas[f]);
    }
  }
}

TEST_F(UnitCatalogueTest, WhatItRefusesSendsNothingAndIsRecordedWithTheRule) {
  std::string resigned = text_;
  resigned.replace(resigned.find("\"Line 3\""), 8, "\"Line 4\"");
  struct Case {
    const char* what;
    std::string file;
    std::string unitId;
    std::string refusal;  // the record's and the outcome's sentence, whole
    std::function<void()> before;
  };
  const auto nothing = [] {};
  // The re-signing case must stay last: its before() rewrites the catalogue on disk, which would
  // change every case run after it.
  const Case cases[] = {
      {"withdrawn", recalled_, "DSR48-1", "withdrawn: recalled: bricks rev B boards", nothing},
      {"unknown", unlisted_, "DSR48-1", "not in the catalogue \"Line 3\"", nothing},
      {"another model's unit", main_, "DSR49-7",
       "\"DSR-4800 main\" 2.14 is not for unit id \"DSR49-7\" (it is for DSR48-*)", nothing},
      {"no unit id", main_, "", "\"DSR-4800 main\" 2.14 needs a unit id, and none was given",
       nothing},
      {"another type code", mistyped_, "DSR49-7",
       "\"DSR-4900 main\" has type code 0xFFEEFFAA, and the file has 0xFFEEFFCC", nothing},
      {"the catalogue changed on disk, signed anew", main_, "DSR48-1",
       "the catalogue " + catalogue_.path() +
           " changed on disk since it was verified at the start; restart to verify and take the "
           "new one",
       [&] { ASSERT_TRUE(catalogue_.Write(resigned)); }},
  };
  // Six sockets, one per case, so a refused unit's IRD can be checked for having received nothing.
  test::IrdFarm farm((dir_.path() / "links").string(), static_cast<int>(std::size(cases)));
  ASSERT_TRUE(farm.started()) << farm.errors();
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.what);
    c.before();
    const int socket = static_cast<int>(i) + 1;
    std::vector<PortEvent> events;
    const UnitResult result = RunUnit({c.file}, farm.Link(socket), c.unitId, events);
    ASSERT_EQ(result.kind, UnitResult::Kind::Recorded) << result.why;
    EXPECT_TRUE(result.counted());
    EXPECT_FALSE(result.loaded());
    // Every refusal is counted and recorded, ends with exit code 2 and kind FileRefused, and its
    // detail is the whole sentence of the rule.
    EXPECT_EQ(result.exitCode, 2);
    EXPECT_EQ(result.outcome.kind, OutcomeKind::FileRefused);
    EXPECT_EQ(result.outcome.detail, c.refusal);
    // Nothing reached the IRD: no connect request, no header, no packet.
    const test::FarmIrd ird = farm.Report().at({socket, 1});
    // No file count and no hashes means not even a connect request went out before the refusal.
    EXPECT_EQ(ird.files, 0u);
    EXPECT_TRUE(ird.sha256.empty());
    const auto record = Record(result);
    ASSERT_TRUE(record) << result.record;
    EXPECT_EQ((*record)["outcome"].text, "file-refused");
    EXPECT_EQ((*record)["message"].text, "refused by the catalogue");
    EXPECT_EQ((*record)["detail"].text, c.refusal);
    // Zero packets and zero attempts: the refusal comes before any attempt begins.
    EXPECT_EQ((*record)["packetsSent"].Int(), 0);
    EXPECT_EQ((*record)["attempts"].Int(), 0);
    EXPECT_EQ((*record)["exitCode"].Int(), 2);
    EXPECT_EQ((*record)["unitId"].text, c.unitId);
    EXPECT_EQ((*record)["files"].items[0]["sha256"].text, shas_[c.file]);
    EXPECT_EQ((*record)["catalogue"]["refused"].text, c.refusal);
    EXPECT_EQ((*record)["catalogue"]["sha256"].text, verified_->sha256());
    // No unit started on the line; it ended, counted, with the sentence.
    std::size_t started = 0, ended = 0;
    // A refused unit posts no UnitStarted, only one UnitEnded that is counted, final and names the
    // same record file.
    for (const PortEvent& e : events) {
      started += std::holds_alternative<UnitStarted>(e.body);
      if (const auto* end = std::get_if<UnitEnded>(&e.body)) {
        ++ended;
        EXPECT_TRUE(end->counted && end->final);
        EXPECT_EQ(end->outcome.detail, c.refusal);
        EXPECT_EQ(end->record, result.record);
      }
    }
    EXPECT_EQ(started, 0u);
    EXPECT_EQ(ended, 1u);
  }
}

}  // namespace
}  // namespace irdload::unit
