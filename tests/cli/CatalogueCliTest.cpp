// irdload-cli catalogue keys / sign / check, inspect --catalogue, and send and station under a
// catalogue, on real files: keys made by the command, images made by the engine's writer, and
// virtual IRDs on pseudo-terminals that tell what reached them.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>

#include "cli/Commands.h"
#include "engine/Image.h"
#include "engine/ImageWriter.h"
#include "engine/Sha256.h"
#include "support/BuildPaths.h"
#include "support/CliRun.h"
#include "support/IrdFarm.h"
#include "support/Json.h"
#include "support/Process.h"
#include "support/Records.h"
#include "support/TempDir.h"
#include "unit/CatalogueCrypto.h"
#include "unit/CatalogueSignature.h"

namespace irdload::cli {
namespace {

using test::Cli;
using test::Result;

// Reads the whole file as bytes; a file that cannot be opened gives an empty string.
std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteText(const std::string& path, const std::string& text) {
  // Truncates or creates the file; a failed open writes nothing and reports nothing.
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

bool Has(const std::string& text, const std::string& fragment) {
  return text.find(fragment) != std::string::npos;
}

// Signs `bytes` as the catalogue at `path` whatever they hold, as no command would: a signed
// file that is no catalogue.
bool SignAnyway(const std::string& path, const std::string& bytes, const std::string& privateKey) {
  // Takes the 64 hex digits after the first space of the private key file and parses them two
  // digits per key byte.
  const std::string line = ReadText(privateKey);
  const std::string hex = line.substr(line.find(' ') + 1, 64);
  unit::EcdsaPrivateKey key{};
  for (std::size_t i = 0; i < key.size(); ++i) {
    key[i] = static_cast<std::uint8_t>(std::stoul(hex.substr(2 * i, 2), nullptr, 16));
  }
  std::string why;
  // Signs the SHA-256 of the raw bytes. The signature file gets the tag, a space, the signature as
  // lowercase hex and a newline, at the path CatalogueSignaturePath derives.
  const auto signature = unit::EcdsaSign(
      key, Sha256Of(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()), &why);
  if (!signature) return false;
  std::string sig = std::string(unit::kCatalogueSignatureTag) + " ";
  for (const std::uint8_t b : *signature) {
    static constexpr char kDigits[] = "0123456789abcdef";
    sig += kDigits[b >> 4];
    sig += kDigits[b & 0xF];
  }
  // Both files are written only after signing succeeded, so a failure leaves the directory as it
  // was.
  WriteText(path, bytes);
  WriteText(unit::CatalogueSignaturePath(path), sig + "\n");
  return true;
}

class CatalogueCliTest : public ::testing::Test {
 protected:
  // Five images with distinct seeds, so each has its own SHA-256. The catalogue lists single_ for
  // DSR48-* with a type code, first_ then second_ as one entry with no unit list, and recalled_ as
  // withdrawn. unlisted_ appears nowhere.
  void SetUp() override {
    single_ = Image("main.uuc", kTypeSingle, 5000, 1);
    first_ = Image("boot.u01", kTypeFirstOfPair, 3000, 2);
    second_ = Image("boot.u02", kTypeSecondOfPair, 2000, 3);
    recalled_ = Image("old.uuc", kTypeSingle, 4000, 4);
    unlisted_ = Image("other.uuc", kTypeSingle, 4000, 5);
    // The raw strings are joined around the hex digests in shas_, which are keyed by the path
    // Image returned.
    WriteText(catalogue_, R"({
  "catalogue": "Line 3 approved images",
  "images": [
    {"name": "DSR-4800 main", "version": "2.14", "files": [")" +
                              shas_[single_] + R"("],
     "units": ["DSR48-*"], "types": ["FFEEFFCC"]},
    {"name": "DSR-4800 boot", "version": "1.0", "files": [")" +
                              shas_[first_] + R"(", ")" + shas_[second_] + R"("]}
  ],
  "withdrawn": [{"files": [")" +
                              shas_[recalled_] +
                              R"("], "reason": "recalled: bricks rev B boards"}]
}
)");
  }
  std::string Path(const char* name) const { return (dir_.path() / name).string(); }
  // Writes the composed image and records its SHA-256 under the returned path, so cases look
  // digests up by file.
  std::string Image(const char* name, std::uint32_t type, std::size_t size, std::uint32_t seed) {
    const std::vector<std::uint8_t> bytes = ComposeImage(type, PatternPayload(size, seed));
    const std::string path = dir_.WriteBytes(name, bytes);
    shas_[path] = ToHex(Sha256Of(bytes.data(), bytes.size()));
    return path;
  }
  std::string Out() const { return Path("out"); }
  std::string Links() const { return Path("links"); }
  // ASSERT in a void helper returns only from the helper, so a failed key or sign step still lets
  // the calling test run on.
  void KeysAndSign() {
    const Result keys =
        Cli({"catalogue", "keys", "--private", privateKey_, "--public", publicKey_});
    ASSERT_EQ(keys.code, EXIT_OK) << keys.err;
    const Result sign = Cli({"catalogue", "sign", "--key", privateKey_, catalogue_});
    ASSERT_EQ(sign.code, EXIT_OK) << sign.err;
  }

  test::TempDir dir_;
  std::map<std::string, std::string> shas_;
  std::string single_, first_, second_, recalled_, unlisted_;
  // Members initialise in declaration order: dir_ exists before these call Path.
  const std::string privateKey_ = Path("quality.key");
  const std::string publicKey_ = Path("quality.pub");
  const std::string catalogue_ = Path("line3.json");
};

TEST_F(CatalogueCliTest, KeysSignAndCheck) {
  // check must print the catalogue's name and the SHA-256 of its exact bytes. It must also count
  // two images and one withdrawal, and say unit ids are needed, since one image is limited to
  // DSR48-*.
  KeysAndSign();
  EXPECT_TRUE(std::filesystem::exists(catalogue_ + ".sig"));
  const Result r = Cli({"catalogue", "check", "--key", publicKey_, catalogue_});
  EXPECT_EQ(r.code, EXIT_OK) << r.err;
  const std::string bytes = ReadText(catalogue_);
  const std::string sha =
      ToHex(Sha256Of(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
  for (const std::string& line :
       std::vector<std::string>{"catalogue:  Line 3 approved images\n", "sha256:     " + sha + "\n",
                                "images:     2\n", "withdrawn:  1\n", "unit ids:   needed"}) {
    EXPECT_TRUE(Has(r.out, line)) << line << "\n" << r.out;
  }
}

// A second keys run naming an existing private key is refused. The key keeps its bytes, and the
// new public key is not created either.
TEST_F(CatalogueCliTest, KeysAreNeverWrittenOver) {
  KeysAndSign();
  const std::string before = ReadText(privateKey_);
  const Result r =
      Cli({"catalogue", "keys", "--private", privateKey_, "--public", Path("new.pub")});
  EXPECT_EQ(r.code, EXIT_REFUSED);
  EXPECT_TRUE(Has(r.err, "already exists")) << r.err;
  EXPECT_EQ(ReadText(privateKey_), before);
  EXPECT_FALSE(std::filesystem::exists(Path("new.pub")));
}

TEST_F(CatalogueCliTest, ABadCatalogueIsNeverSigned) {
  KeysAndSign();
  std::filesystem::remove(catalogue_ + ".sig");
  // The signature file is removed first, so its absence afterwards shows that sign wrote none.
  // "12" is no 64-digit SHA-256, so sign refuses the catalogue.
  WriteText(catalogue_, R"({"catalogue": "c", "images": [{"name": "x", "files": ["12"]}]})");
  const Result r = Cli({"catalogue", "sign", "--key", privateKey_, catalogue_});
  EXPECT_EQ(r.code, EXIT_REFUSED);
  EXPECT_TRUE(Has(r.err, "not a SHA-256")) << r.err;
  EXPECT_FALSE(std::filesystem::exists(catalogue_ + ".sig"));
}

TEST_F(CatalogueCliTest, CheckRefusesWithAReason) {
  KeysAndSign();
  const std::string good = ReadText(catalogue_);
  ASSERT_EQ(Cli({"catalogue", "keys", "--private", Path("b.key"), "--public", Path("b.pub")}).code,
            EXIT_OK);
  struct Case {
    const char* what;
    std::function<void()> change;
    std::vector<std::string> args;
    const char* said;
  };
  // The changed catalogue gets a space before its final newline, one byte more. The private key
  // given as the key must be told apart from a public one.
  const std::vector<Case> cases = {
      {"a changed catalogue",
       [&] { WriteText(catalogue_, good.substr(0, good.size() - 1) + " \n"); },
       {"--key", publicKey_, catalogue_},
       "the signature does not match"},
      {"another key", [] {}, {"--key", Path("b.pub"), catalogue_}, "the signature does not match"},
      {"no signature",
       [&] { std::filesystem::remove(catalogue_ + ".sig"); },
       {"--key", publicKey_, catalogue_},
       "is not signed"},
      {"a private key for a public one",
       [] {},
       {"--key", privateKey_, catalogue_},
       "not an irdload catalogue public key"},
      {"no key", [] {}, {catalogue_}, "--key is required"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case restores and re-signs the good catalogue first, so one case's change never leaks
    // into the next.
    WriteText(catalogue_, good);
    ASSERT_EQ(Cli({"catalogue", "sign", "--key", privateKey_, catalogue_}).code, EXIT_OK);
    c.change();
    std::vector<std::string> args = {"catalogue", "check"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const Result r = Cli(args);
    EXPECT_EQ(r.code, EXIT_REFUSED);
    EXPECT_TRUE(Has(r.err, c.said)) << r.err;
    // A refused check writes nothing to standard output.
    EXPECT_EQ(r.out, "");
  }
}

TEST_F(CatalogueCliTest, InspectSaysWhatTheCatalogueSays) {
  KeysAndSign();
  struct Case {
    std::vector<std::string> files;
    int code;
    std::string said;  // in the output
  };
  // Order matters: the pair reversed is refused with the reason that the entry sends these files
  // the other way round. The first file alone is named only as part of its entry.
  const Case cases[] = {
      {{single_},
       EXIT_OK,
       "in catalogue:  yes: \"DSR-4800 main\" 2.14 (image 1), for unit ids DSR48-*, type code "
       "0xFFEEFFCC\n"},
      {{first_, second_},
       EXIT_OK,
       "in catalogue:  yes: \"DSR-4800 boot\" 1.0 (image 2), for any unit\n"},
      {{second_, first_},
       EXIT_REFUSED,
       "in catalogue:  no: not in the catalogue \"Line 3 approved images\": \"DSR-4800 boot\" 1.0 "
       "sends these files in the other order\n"},
      {{first_},
       EXIT_REFUSED,
       "in catalogue:  only as the first file of \"DSR-4800 boot\" 1.0 (image 2)"},
      {{recalled_}, EXIT_REFUSED, "in catalogue:  no: withdrawn: recalled: bricks rev B boards\n"},
      {{unlisted_},
       EXIT_REFUSED,
       "in catalogue:  no: not in the catalogue \"Line 3 approved images\"\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.files[0]);
    std::vector<std::string> args = {"inspect", "--catalogue", catalogue_, "--catalogue-key",
                                     publicKey_};
    args.insert(args.end(), c.files.begin(), c.files.end());
    const Result r = Cli(args);
    EXPECT_EQ(r.code, c.code) << r.out << r.err;
    EXPECT_TRUE(Has(r.out, c.said)) << r.out;
    for (const std::string& file : c.files) {
      EXPECT_TRUE(Has(r.out, "sha256:        " + shas_[file] + "\n")) << r.out;
    }
    // The files' own lines come first, as inspect without a catalogue writes them.
    if (c.files.size() == 1) {
      const Result plain = Cli({"inspect", c.files[0]});
      EXPECT_EQ(r.out.rfind(plain.out, 0), 0u) << plain.out << "\n---\n" << r.out;
      EXPECT_FALSE(Has(plain.out, "catalogue")) << plain.out;
    }
  }
}

TEST_F(CatalogueCliTest, InspectRefusesACatalogueItCannotTrust) {
  KeysAndSign();
  // Without the key, inspect refuses and names the missing option. A newline appended after
  // signing then breaks the signature, and no catalogue verdict line may appear.
  const Result noKey = Cli({"inspect", "--catalogue", catalogue_, single_});
  EXPECT_EQ(noKey.code, EXIT_REFUSED);
  EXPECT_TRUE(Has(noKey.err, "--catalogue-key")) << noKey.err;
  WriteText(catalogue_, ReadText(catalogue_) + "\n");
  const Result changed =
      Cli({"inspect", "--catalogue", catalogue_, "--catalogue-key", publicKey_, single_});
  EXPECT_EQ(changed.code, EXIT_REFUSED);
  EXPECT_TRUE(Has(changed.err, "the signature does not match")) << changed.err;
  EXPECT_FALSE(Has(changed.out, "in catalogue:")) << changed.out;
}

// Without a catalogue a pair is inspected as send would take it: the second after the first.
TEST_F(CatalogueCliTest, InspectOfAPairJudgesTheSecondAfterTheFirst) {
  // The second of a pair is judged as following the first; reversed, the pair line says no.
  const Result pair = Cli({"inspect", first_, second_});
  EXPECT_EQ(pair.code, EXIT_OK) << pair.out;
  EXPECT_TRUE(Has(pair.out, "would load:    yes, after " + first_ + "\n")) << pair.out;
  const Result reversed = Cli({"inspect", second_, first_});
  EXPECT_EQ(reversed.code, EXIT_REFUSED);
  EXPECT_TRUE(Has(reversed.out, "pair:          no: ")) << reversed.out;
}

// send under the catalogue: what it approves for the unit goes to the IRD and its record names
// the entry; what it refuses sends nothing, says the rule and the port, exits 2 and is recorded.
TEST_F(CatalogueCliTest, SendLoadsOnlyWhatTheCatalogueApprovesForTheUnit) {
  KeysAndSign();
  const std::string bytes = ReadText(catalogue_);
  const std::string catalogueSha =
      ToHex(Sha256Of(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
  struct Case {
    std::vector<std::string> files;
    std::string unitId;
    int code;
    std::string refusal;  // empty: approved
    std::string image;
  };
  // Approved cases must load and record the entry's name. The others are refused for the unit id's
  // pattern, for a withdrawn image or for an unlisted one, and their expected refusal text is
  // quoted exactly.
  const Case cases[] = {
      {{single_}, "DSR48-0001", EXIT_OK, "", "DSR-4800 main"},
      {{first_, second_}, "BOOT-1", EXIT_OK, "", "DSR-4800 boot"},
      {{single_},
       "DSR49-7",
       EXIT_REFUSED,
       "\"DSR-4800 main\" 2.14 is not for unit id \"DSR49-7\" (it is for DSR48-*)",
       ""},
      {{recalled_}, "DSR48-2", EXIT_REFUSED, "withdrawn: recalled: bricks rev B boards", ""},
      {{unlisted_}, "DSR48-3", EXIT_REFUSED, "not in the catalogue \"Line 3 approved images\"", ""},
  };
  // One farm socket per case, so each case reads its own IRD at farm.Report().at({socket, 1}).
  test::IrdFarm farm(Links(), static_cast<int>(std::size(cases)));
  ASSERT_TRUE(farm.started()) << farm.errors();
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.unitId);
    const int socket = static_cast<int>(i) + 1;
    const std::string out = Out() + std::to_string(socket);
    std::vector<std::string> args = {
        "send",   "--port",      farm.Link(socket), "--report",        out,       "--unit-id",
        c.unitId, "--catalogue", catalogue_,        "--catalogue-key", publicKey_};
    args.insert(args.end(), c.files.begin(), c.files.end());
    const Result r = Cli(args);
    // Refused and approved sends alike write exactly one record, and every record names the
    // catalogue by SHA-256 and name.
    EXPECT_EQ(r.code, c.code) << r.err;
    const auto records = test::ReadRecords(out);
    ASSERT_EQ(records.size(), 1u) << r.err;
    const test::JsonValue& record = records[0];
    EXPECT_EQ(record["catalogue"]["sha256"].text, catalogueSha);
    EXPECT_EQ(record["catalogue"]["name"].text, "Line 3 approved images");
    const test::FarmIrd ird = farm.Report().at({socket, 1});
    if (c.refusal.empty()) {
      std::vector<std::string> shas;
      for (const std::string& f : c.files) shas.push_back(shas_[f]);
      EXPECT_EQ(ird.sha256, shas);
      EXPECT_EQ(record["catalogue"]["image"].text, c.image);
      EXPECT_EQ(record["catalogue"]["refused"].kind, test::JsonValue::Kind::Null);
      EXPECT_TRUE(record["loaded"].boolean);
      continue;
    }
    // A refusal must reach the IRD with no file, print the rule under the port's name, never print
    // "Sending " and record file-refused with zero packets and the refusal exit code.
    EXPECT_EQ(ird.files, 0u) << "nothing reached the IRD";
    EXPECT_TRUE(Has(r.err, "irdload-cli: refused by the catalogue: nothing was sent to " +
                               farm.Link(socket) + "\n  " + c.refusal + "\n"))
        << r.err;
    EXPECT_FALSE(Has(r.out + r.err, "Sending ")) << r.out;
    EXPECT_EQ(record["outcome"].text, "file-refused");
    EXPECT_EQ(record["catalogue"]["refused"].text, c.refusal);
    EXPECT_EQ(record["packetsSent"].Int(), 0);
    EXPECT_EQ(record["exitCode"].Int(), EXIT_REFUSED);
  }
}

// A catalogue that cannot be trusted, or one the command line cannot satisfy, is refused before
// any port is opened, by send and by the station alike: never a load as if there were none.
TEST_F(CatalogueCliTest, SendAndStationRefuseAtTheStartWhatTheyCannotTrust) {
  KeysAndSign();
  const std::string good = ReadText(catalogue_);
  ASSERT_EQ(Cli({"catalogue", "keys", "--private", Path("b.key"), "--public", Path("b.pub")}).code,
            EXIT_OK);
  const std::string anyUnit = Path("any.json");
  WriteText(anyUnit, R"({"catalogue": "Any unit", "images": [{"name": "main", "files": [")" +
                         shas_[single_] + R"("]}]})");
  ASSERT_EQ(Cli({"catalogue", "sign", "--key", privateKey_, anyUnit}).code, EXIT_OK);
  struct Case {
    const char* what;
    std::function<void()> change;
    std::vector<std::string> options;
    const char* send;     // what send says
    const char* station;  // what the station says
  };
  const auto sign = [&] {
    ASSERT_EQ(Cli({"catalogue", "sign", "--key", privateKey_, catalogue_}).code, EXIT_OK);
  };
  const std::vector<std::string> trusted = {"--catalogue", catalogue_, "--catalogue-key",
                                            publicKey_};
  // The last case uses the trusted catalogue unchanged but gives no --unit-id; send and station
  // word their refusal differently.
  const Case cases[] = {
      {"unsigned", [&] { std::filesystem::remove(catalogue_ + ".sig"); }, trusted, "is not signed",
       "is not signed"},
      {"one byte changed after signing",
       [&] {
         std::string changed = good;
         changed[changed.find("Line 3")] = 'l';
         WriteText(catalogue_, changed);
       },
       trusted, "the signature does not match", "the signature does not match"},
      {"another key",
       [] {},
       {"--catalogue", catalogue_, "--catalogue-key", Path("b.pub")},
       "the signature does not match",
       "the signature does not match"},
      {"signed, but naming no image",
       [&] {
         // ASSERT inside the lambda returns only from the lambda, and the case's checks still run.
         ASSERT_TRUE(
             SignAnyway(catalogue_, R"({"catalogue": "Line 3", "images": []})", privateKey_));
       },
       trusted, "the catalogue names no image", "the catalogue names no image"},
      {"no key",
       [] {},
       {"--catalogue", catalogue_},
       "--catalogue requires --catalogue-key",
       "--catalogue requires --catalogue-key"},
      {"a key alone",
       [] {},
       {"--catalogue-key", publicKey_},
       "--catalogue-key requires --catalogue",
       "--catalogue-key requires --catalogue"},
      {"unit ids asked for, and none given", [] {}, trusted,
       "has images for certain units only: give the receiver's --unit-id",
       "start the station with --ask-unit-id"},
  };
  test::IrdFarm farm(Links(), 1);
  ASSERT_TRUE(farm.started()) << farm.errors();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The good catalogue is rewritten and signed again for each case before that case's change.
    WriteText(catalogue_, good);
    sign();
    c.change();
    std::vector<std::string> send = {"send", "--port", farm.Link(1), "--report", Out()};
    send.insert(send.end(), c.options.begin(), c.options.end());
    send.push_back(single_);
    const Result sent = Cli(send);
    EXPECT_EQ(sent.code, EXIT_REFUSED);
    EXPECT_TRUE(Has(sent.err, c.send)) << sent.err;
    std::vector<std::string> station = {"station", "--port", "A=" + farm.Link(1), "--report", Out(),
                                        "--units", "1"};
    station.insert(station.end(), c.options.begin(), c.options.end());
    station.push_back(single_);
    test::Process run;
    ASSERT_TRUE(run.Start(test::CliProgram(), station));
    // A station that does not exit within 60 seconds gives no code and fails the case.
    const auto code = run.Wait(std::chrono::seconds(60));
    ASSERT_TRUE(code);
    EXPECT_EQ(*code, EXIT_REFUSED) << run.out();
    EXPECT_TRUE(Has(run.err(), c.station)) << run.err();
    // Nothing reaches the IRD, and no record file exists: the refusal comes before any port opens,
    // unlike the per-unit refusals of send, which are recorded.
    EXPECT_EQ(farm.Report().at({1, 1}).files, 0u) << "nothing reached the IRD";
    EXPECT_TRUE(test::RecordFileNames(Out()).empty());
  }
  // The same command line with a catalogue it can trust loads.
  const Result sent = Cli({"send", "--port", farm.Link(1), "--catalogue", anyUnit,
                           "--catalogue-key", publicKey_, single_});
  EXPECT_EQ(sent.code, EXIT_OK) << sent.err;
  EXPECT_EQ(farm.Report().at({1, 1}).sha256, std::vector<std::string>{shas_[single_]});
}

// Two sockets wait for their units' ids before anything is loaded; the unit whose id the image
// is not for is refused on its socket, which the log names, and counts as failed.
TEST_F(CatalogueCliTest, StationWaitsForScansAndNamesTheSocketOfARefusal) {
  KeysAndSign();
  test::IrdFarm farm(Links(), 2);
  ASSERT_TRUE(farm.started()) << farm.errors();
  test::Process station;
  ASSERT_TRUE(station.Start(
      test::CliProgram(), {"station", "--port", "A=" + farm.Link(1), "--port", "B=" + farm.Link(2),
                           "--ask-unit-id", "--units", "1", "--report", Out(), "--catalogue",
                           catalogue_, "--catalogue-key", publicKey_, single_}));
  // Each of the two sockets must print its own prompt before any id is written.
  for (int waiting = 0; waiting < 2; ++waiting) {
    ASSERT_TRUE(station.WaitLine(
        [](const std::string& l) { return Has(l, ": scan or type the unit's id"); },
        std::chrono::seconds(60)))
        << station.out();
  }
  const auto before = farm.Report();
  EXPECT_EQ(before.at({1, 1}).files + before.at({2, 1}).files, 0u) << "nothing before the scans";
  // Both ids are written at once. Which socket gets which depends on the order they asked, so the
  // checks below accept either.
  ASSERT_TRUE(station.Write("DSR48-0001\nDSR49-0002\n"));
  const auto code = station.Wait(std::chrono::seconds(60));
  ASSERT_TRUE(code);
  EXPECT_EQ(*code, EXIT_IRD_FAILED) << station.err();
  // The ids go to the sockets in the order they asked: whichever got the wrong one refused it.
  const std::string refused =
      "unit 1 (DSR49-0002): file-refused (refused by the catalogue): \"DSR-4800 main\" 2.14 is "
      "not for unit id \"DSR49-0002\" (it is for DSR48-*); record ";
  const bool onA = Has(station.out(), "A: " + refused);
  // Exactly one of A and B shows the refusal, and the other must show the success of the DSR48 id.
  EXPECT_NE(onA, Has(station.out(), "B: " + refused)) << station.out();
  EXPECT_TRUE(Has(station.out(), std::string(onA ? "B" : "A") + ": unit 1 (DSR48-0001): success"))
      << station.out();
  EXPECT_TRUE(Has(station.out(), "1 units loaded, 1 failed")) << station.out();
  const auto irds = farm.Report();
  EXPECT_EQ(irds.at({onA ? 1 : 2, 1}).files, 0u);
  EXPECT_EQ(irds.at({onA ? 2 : 1, 1}).sha256, std::vector<std::string>{shas_[single_]});
  // Two records: the refused unit is recorded as well as the loaded one.
  EXPECT_EQ(test::ReadRecords(Out()).size(), 2u);
}

}  // namespace
}  // namespace irdload::cli
