// irdload-cli.exe's catalogue under wine beside the Linux irdload-cli, on the same files: a
// catalogue signed on Linux is checked on Windows with the same exit codes and words, keys made
// on Windows sign on Linux and check on both, signing on Windows says where it is done, and send
// under a Linux-signed catalogue loads only what it approves.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <iterator>

#include "engine/ImageWriter.h"
#include "engine/Link.h"
#include "engine/Sha256.h"
#include "sim/VirtualIrd.h"
#include "support/BuildPaths.h"
#include "support/TempDir.h"
#include "windows/Wine.h"

namespace irdload {
namespace {

using test::RunWine;
using test::WindowsPath;
using test::WineResult;

constexpr int kOk = 0;
constexpr int kRefused = 2;  // the exit code of a refusal, on both systems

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

std::string Replaced(std::string text, const std::string& from, const std::string& to) {
  for (std::size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size()) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// The Linux irdload-cli of this build, to its end.
WineResult RunLinux(const std::vector<std::string>& args) {
  test::Process process;
  WineResult r;
  if (!process.Start(test::CliProgram(), args)) return r;
  process.CloseInput();
  r.code = process.Wait(std::chrono::seconds(60)).value_or(-1);
  r.out = process.out();
  r.err = process.err();
  return r;
}

class WineCatalogueTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::vector<std::uint8_t> bytes = ComposeImage(kTypeSingle, PatternPayload(5000, 1));
    image_ = dir_.WriteBytes("main.uuc", bytes);
    unlisted_ = dir_.WriteBytes("other.uuc", ComposeImage(kTypeSingle, PatternPayload(4000, 2)));
    catalogueText_ = R"({
  "catalogue": "Line 3 approved images",
  "images": [{"name": "DSR-4800 main", "version": "2.14", "files": [")" +
                     ToHex(Sha256Of(bytes.data(), bytes.size())) + R"("]}]
}
)";
    WriteText(catalogue_, catalogueText_);
  }

  std::string Path(const std::string& name) const { return (dir_.path() / name).string(); }

  // The same command on both systems, each naming the folder's files its own way: the Windows
  // program's words with its paths named as Linux names them, so that the two compare.
  struct Both {
    WineResult onLinux, onWindows;
  };
  Both RunBoth(const std::vector<std::string>& args) const {
    std::vector<std::string> asWindows;
    for (const std::string& a : args) {
      asWindows.push_back(a.rfind(dir_.path().string(), 0) == 0 ? WindowsPath(a) : a);
    }
    Both both{RunLinux(args), RunWine(test::WindowsCli(), asWindows)};
    for (std::string* text : {&both.onWindows.out, &both.onWindows.err}) {
      // Longest first: a file's name may begin with another's (line3.json.sig).
      std::vector<std::string> named;
      for (const auto& entry : std::filesystem::directory_iterator(dir_.path())) {
        named.push_back(entry.path().string());
      }
      named.push_back(catalogue_ + ".sig");
      std::sort(named.begin(), named.end(),
                [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
      for (const std::string& path : named) *text = Replaced(*text, WindowsPath(path), path);
    }
    return both;
  }

  void MakeKeysOnLinux(const std::string& privateKey, const std::string& publicKey) const {
    const WineResult r =
        RunLinux({"catalogue", "keys", "--private", privateKey, "--public", publicKey});
    ASSERT_EQ(r.code, kOk) << r.err;
  }
  void SignOnLinux(const std::string& privateKey) const {
    const WineResult r = RunLinux({"catalogue", "sign", "--key", privateKey, catalogue_});
    ASSERT_EQ(r.code, kOk) << r.err;
  }

  test::TempDir dir_;
  std::string image_, unlisted_, catalogueText_;
  const std::string catalogue_ = Path("line3.json");
  const std::string privateKey_ = Path("quality.key");
  const std::string publicKey_ = Path("quality.pub");
};

// A station on Windows takes what quality signed on Linux, and refuses, in the same words, what
// Linux refuses: catalogue check and inspect --catalogue alike.
TEST_F(WineCatalogueTest, LinuxSignaturesAreCheckedAlikeOnWindows) {
  MakeKeysOnLinux(privateKey_, publicKey_);
  MakeKeysOnLinux(Path("other.key"), Path("other.pub"));
  struct Case {
    const char* what;
    std::function<void()> change;  // after the catalogue is signed with quality.key
    int code;
    const char* checkSays;    // catalogue check
    const char* inspectSays;  // inspect --catalogue
  };
  const Case cases[] = {
      {"signed on Linux", [] {}, kOk, "signature:  good, by the key in ",
       "in catalogue:  yes: \"DSR-4800 main\" 2.14 (image 1), for any unit"},
      {"a changed byte", [&] { WriteText(catalogue_, Replaced(catalogueText_, "2.14", "2.15")); },
       kRefused, "is refused: the signature does not match",
       "is refused: the signature does not match"},
      {"another key's signature", [&] { SignOnLinux(Path("other.key")); }, kRefused,
       "is refused: the signature does not match", "is refused: the signature does not match"},
      {"no .sig", [&] { std::filesystem::remove(catalogue_ + ".sig"); }, kRefused,
       "is not signed: there is no ", "is not signed: there is no "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteText(catalogue_, catalogueText_);
    SignOnLinux(privateKey_);
    c.change();
    const std::pair<std::vector<std::string>, const char*> commands[] = {
        {{"catalogue", "check", "--key", publicKey_, catalogue_}, c.checkSays},
        {{"inspect", "--catalogue", catalogue_, "--catalogue-key", publicKey_, image_},
         c.inspectSays},
    };
    for (const auto& [args, says] : commands) {
      SCOPED_TRACE(args[0]);
      const Both r = RunBoth(args);
      EXPECT_EQ(r.onLinux.code, c.code) << r.onLinux.err;
      EXPECT_EQ(r.onWindows.code, c.code) << r.onWindows.out << r.onWindows.err;
      EXPECT_TRUE(Has(r.onWindows.out + r.onWindows.err, says))
          << r.onWindows.out << r.onWindows.err;
      EXPECT_EQ(r.onWindows.out, r.onLinux.out);
      EXPECT_EQ(r.onWindows.err, r.onLinux.err);
    }
  }
}

// Keys made on Windows: the private one for the user alone (wine shows a DACL without Everyone
// as a mode without the others' bits), never over a key, and a pair Linux signs with and both
// systems check with.
TEST_F(WineCatalogueTest, KeysMadeOnWindowsSignOnLinuxAndCheckOnBoth) {
  const std::string privateKey = Path("windows.key");
  const std::string publicKey = Path("windows.pub");
  const WineResult made =
      RunWine(test::WindowsCli(), {"catalogue", "keys", "--private", WindowsPath(privateKey),
                                   "--public", WindowsPath(publicKey)});
  ASSERT_EQ(made.code, kOk) << made.out << made.err;
  EXPECT_TRUE(Has(made.out, "Wrote the private key to " + WindowsPath(privateKey))) << made.out;

  struct stat privateMode {
  }, publicMode{};
  ASSERT_EQ(::stat(privateKey.c_str(), &privateMode), 0);
  ASSERT_EQ(::stat(publicKey.c_str(), &publicMode), 0);
  EXPECT_EQ(privateMode.st_mode & S_IRWXO, 0u) << std::oct << privateMode.st_mode;
  const mode_t mask = ::umask(0);
  ::umask(mask);
  // The public key keeps what the folder gives, readable by the others unless the mask forbids.
  if ((mask & S_IROTH) == 0) {
    EXPECT_NE(publicMode.st_mode & S_IROTH, 0u) << std::oct << publicMode.st_mode;
  }

  SignOnLinux(privateKey);
  const Both checked = RunBoth({"catalogue", "check", "--key", publicKey, catalogue_});
  EXPECT_EQ(checked.onLinux.code, kOk) << checked.onLinux.err;
  EXPECT_EQ(checked.onWindows.code, kOk) << checked.onWindows.err;
  EXPECT_TRUE(Has(checked.onWindows.out, "signature:  good")) << checked.onWindows.out;
  EXPECT_EQ(checked.onWindows.out, checked.onLinux.out);

  // Another pair is another key: its public key refuses what this one signed.
  const std::string again = Path("again.pub");
  ASSERT_EQ(
      RunWine(test::WindowsCli(), {"catalogue", "keys", "--private", WindowsPath(Path("again.key")),
                                   "--public", WindowsPath(again)})
          .code,
      kOk);
  EXPECT_NE(ReadText(again), ReadText(publicKey));
  const Both other = RunBoth({"catalogue", "check", "--key", again, catalogue_});
  EXPECT_EQ(other.onWindows.code, kRefused);
  EXPECT_TRUE(Has(other.onWindows.err, "the signature does not match")) << other.onWindows.err;
  EXPECT_EQ(other.onWindows.err, other.onLinux.err);

  const std::string before = ReadText(privateKey);
  const Both over =
      RunBoth({"catalogue", "keys", "--private", privateKey, "--public", Path("new.pub")});
  EXPECT_EQ(over.onWindows.code, kRefused);
  EXPECT_TRUE(Has(over.onWindows.err, "already exists, and a key is never written over it"))
      << over.onWindows.err;
  EXPECT_EQ(over.onWindows.err, over.onLinux.err);
  EXPECT_EQ(ReadText(privateKey), before);
  EXPECT_FALSE(std::filesystem::exists(Path("new.pub")));
}

// Signing is done on Linux: on Windows the command says so, and writes no signature and leaves
// one that is there as it was.
TEST_F(WineCatalogueTest, SigningOnWindowsSaysItIsDoneOnLinux) {
  MakeKeysOnLinux(privateKey_, publicKey_);
  for (const bool signedBefore : {false, true}) {
    SCOPED_TRACE(signedBefore ? "signed before" : "never signed");
    std::filesystem::remove(catalogue_ + ".sig");
    if (signedBefore) SignOnLinux(privateKey_);
    const std::string sig = ReadText(catalogue_ + ".sig");
    const WineResult r =
        RunWine(test::WindowsCli(),
                {"catalogue", "sign", "--key", WindowsPath(privateKey_), WindowsPath(catalogue_)});
    EXPECT_EQ(r.code, kRefused) << r.out << r.err;
    EXPECT_TRUE(Has(r.err,
                    "irdload-cli: the catalogue was not signed\n"
                    "  catalogues are signed on the quality PC with Linux (irdload-cli catalogue "
                    "sign)"))
        << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(std::filesystem::exists(catalogue_ + ".sig"), signedBefore);
    EXPECT_EQ(ReadText(catalogue_ + ".sig"), sig);
  }
}

// send on Windows under a catalogue signed on Linux: the approved image reaches the virtual IRD
// behind COM5; one the catalogue does not list sends nothing.
TEST_F(WineCatalogueTest, SendLoadsWhatALinuxSignedCatalogueApproves) {
  MakeKeysOnLinux(privateKey_, publicKey_);
  SignOnLinux(privateKey_);
  struct Case {
    std::string file;
    int code;
    const char* says;
    std::size_t filesLoaded;
  };
  const Case cases[] = {
      {image_, kOk, "Download end successfully.", 1},
      {unlisted_, kRefused,
       "irdload-cli: refused by the catalogue: nothing was sent to COM5\n"
       "  not in the catalogue \"Line 3 approved images\"\n",
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    sim::VirtualIrd::Options options;
    options.baud = 115200;
    sim::VirtualIrd ird(options);
    std::string why;
    ASSERT_TRUE(ird.Start(&why)) << why;
    test::ComLink com5(5, ird.SlavePath());
    ASSERT_TRUE(com5.made());
    const WineResult r = RunWine(test::WindowsCli(),
                                 {"send", "--port", "COM5", "--catalogue", WindowsPath(catalogue_),
                                  "--catalogue-key", WindowsPath(publicKey_), WindowsPath(c.file)});
    EXPECT_EQ(r.code, c.code) << r.out << r.err;
    EXPECT_TRUE(Has(r.out + r.err, c.says)) << r.out << r.err;
    const sim::Report report = ird.GetReport();
    EXPECT_EQ(report.files.size(), c.filesLoaded) << "what reached the IRD";
    std::size_t loaded = 0;
    for (const auto& f : report.files) loaded += f.successTerminate ? 1 : 0;
    EXPECT_EQ(loaded, c.filesLoaded);
  }
}

}  // namespace
}  // namespace irdload
