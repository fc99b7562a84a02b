// irdload-cli catalogue keys / sign / check, and inspect --catalogue, on real files: keys made by
// the command, images made by the engine's writer.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>

#include "cli/Commands.h"
#include "engine/Image.h"
#include "engine/ImageWriter.h"
#include "engine/Sha256.h"
#include "support/CliRun.h"
#include "support/TempDir.h"

namespace irdload::cli {
namespace {

using test::Cli;
using test::Result;

std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteText(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

bool Has(const std::string& text, const std::string& fragment) {
  return text.find(fragment) != std::string::npos;
}

class CatalogueCliTest : public ::testing::Test {
 protected:
  void SetUp() override {
    single_ = Image("main.uuc", kTypeSingle, 5000, 1);
    first_ = Image("boot.u01", kTypeFirstOfPair, 3000, 2);
    second_ = Image("boot.u02", kTypeSecondOfPair, 2000, 3);
    recalled_ = Image("old.uuc", kTypeSingle, 4000, 4);
    unlisted_ = Image("other.uuc", kTypeSingle, 4000, 5);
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
  std::string Image(const char* name, std::uint32_t type, std::size_t size, std::uint32_t seed) {
    const std::vector<std::uint8_t> bytes = ComposeImage(type, PatternPayload(size, seed));
    const std::string path = dir_.WriteBytes(name, bytes);
    shas_[path] = ToHex(Sha256Of(bytes.data(), bytes.size()));
    return path;
  }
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
  const std::string privateKey_ = Path("quality.key");
  const std::string publicKey_ = Path("quality.pub");
  const std::string catalogue_ = Path("line3.json");
};

TEST_F(CatalogueCliTest, KeysSignAndCheck) {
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
    WriteText(catalogue_, good);
    ASSERT_EQ(Cli({"catalogue", "sign", "--key", privateKey_, catalogue_}).code, EXIT_OK);
    c.change();
    std::vector<std::string> args = {"catalogue", "check"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const Result r = Cli(args);
    EXPECT_EQ(r.code, EXIT_REFUSED);
    EXPECT_TRUE(Has(r.err, c.said)) << r.err;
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
  const Result pair = Cli({"inspect", first_, second_});
  EXPECT_EQ(pair.code, EXIT_OK) << pair.out;
  EXPECT_TRUE(Has(pair.out, "would load:    yes, after " + first_ + "\n")) << pair.out;
  const Result reversed = Cli({"inspect", second_, first_});
  EXPECT_EQ(reversed.code, EXIT_REFUSED);
  EXPECT_TRUE(Has(reversed.out, "pair:          no: ")) << reversed.out;
}

}  // namespace
}  // namespace irdload::cli
