// Signed catalogues on disk: keys made by the code under test, a signature that holds for exactly
// the bytes signed, and every way a signature, key or catalogue can be wrong refused.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "support/TempDir.h"
#include "unit/CatalogueSignature.h"

namespace irdload::unit {
namespace {

// One image whose file list holds a single string of 64 'a' characters, with a trailing newline;
// AnyChangedByteIsRefused visits every byte, so this text's length sets how many times it loops.
const std::string kCatalogueText = R"({
  "catalogue": "Line 3 approved images",
  "images": [{"name": "DSR-4800 main", "version": "2.14", "files": [")" +
                                   std::string(64, 'a') + R"("]}]
}
)";

// Binary mode keeps "\r\n" and every other byte as stored; a file that cannot be opened yields an
// empty string.
std::string ReadText(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteText(const std::filesystem::path& path, const std::string& text) {
  // The stream is a temporary, so it is flushed and closed at the end of this statement and the
  // next read sees the new bytes; trunc drops any longer old content.
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// Each test gets its own temporary directory with a fresh key pair and the catalogue text written
// unsigned.
class CatalogueSignatureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    // A fatal assertion in SetUp stops the test before its body runs, so every test may assume
    // both key files exist.
    ASSERT_TRUE(MakeCatalogueKeys(privateKey_, publicKey_, &why)) << why;
    WriteText(catalogue_, kCatalogueText);
  }
  std::string Path(const char* name) const { return (dir_.path() / name).string(); }
  // Writes the signature for whatever bytes the catalogue file holds at the moment of the call.
  void Sign() {
    std::string why;
    ASSERT_TRUE(SignCatalogue(catalogue_, privateKey_, &why)) << why;
  }
  // The reason LoadSignedCatalogue refuses; empty when it takes the catalogue.
  std::string Refusal(const std::string& key) const {
    std::string why;
    return LoadSignedCatalogue(catalogue_, key, &why) ? std::string() : why;
  }

  // Declared before the path members so it is constructed first; their initialisers call Path,
  // which needs dir_ to exist.
  test::TempDir dir_;
  const std::string privateKey_ = Path("quality.key");
  const std::string publicKey_ = Path("quality.pub");
  const std::string catalogue_ = Path("line3.json");
  // The signature is expected beside the catalogue, named after it with ".sig" appended.
  const std::string signature_ = Path("line3.json.sig");
};

TEST_F(CatalogueSignatureTest, KeysAreOneLineEachAndThePrivateOneIsTheOwners) {
  struct stat st {};
  ASSERT_EQ(::stat(privateKey_.c_str(), &st), 0);
  // The 0777 mask drops the file-type bits, leaving only the permissions, which must be read and
  // write for the owner alone.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  const std::string privateText = ReadText(privateKey_);
  const std::string publicText = ReadText(publicKey_);
  // rfind(prefix, 0) == 0 is a starts-with test.
  EXPECT_EQ(privateText.rfind("irdload-catalogue-private-key-v1 ", 0), 0u) << privateText;
  // 33 is the tag with its space, 64 hex digits hold a 32-byte scalar, and 1 is the newline.
  EXPECT_EQ(privateText.size(), 33 + 64 + 1u);
  // An uncompressed point: 04, then X and Y.
  EXPECT_EQ(publicText.rfind("irdload-catalogue-public-key-v1 04", 0), 0u) << publicText;
  // 32 is the tag with its space, 130 hex digits are 65 bytes (the 04 byte and 32 each for X and
  // Y), and 1 is the newline.
  EXPECT_EQ(publicText.size(), 32 + 130 + 1u);
}

// The private file taken: the call fails, says so, and creates no public file.
TEST_F(CatalogueSignatureTest, KeysAreNeverWrittenOver) {
  const std::string before = ReadText(privateKey_);
  std::string why;
  EXPECT_FALSE(MakeCatalogueKeys(privateKey_, Path("other.pub"), &why));
  EXPECT_NE(why.find("already exists"), std::string::npos) << why;
  EXPECT_FALSE(std::filesystem::exists(Path("other.pub")));
  // The public file taken: no private key is left without its public one.
  EXPECT_FALSE(MakeCatalogueKeys(Path("other.key"), publicKey_, &why));
  EXPECT_FALSE(std::filesystem::exists(Path("other.key")));
  // Neither refused call touched the existing private key.
  EXPECT_EQ(ReadText(privateKey_), before);
}

TEST_F(CatalogueSignatureTest, TwoKeyPairsDiffer) {
  std::string why;
  ASSERT_TRUE(MakeCatalogueKeys(Path("b.key"), Path("b.pub"), &why)) << why;
  EXPECT_NE(ReadText(Path("b.key")), ReadText(privateKey_));
  EXPECT_NE(ReadText(Path("b.pub")), ReadText(publicKey_));
}

TEST_F(CatalogueSignatureTest, ASignedCatalogueIsTaken) {
  Sign();
  const std::string sig = ReadText(signature_);
  EXPECT_EQ(sig.rfind("irdload-catalogue-signature-v1 ", 0), 0u) << sig;
  // 31 is the tag with its space, and 128 hex digits are 64 bytes, r and s of 32 bytes each,
  // followed by the newline.
  EXPECT_EQ(sig.size(), 31 + 128 + 1u);
  std::string why;
  const std::optional<Catalogue> c = LoadSignedCatalogue(catalogue_, publicKey_, &why);
  ASSERT_TRUE(c) << why;
  EXPECT_EQ(c->name(), "Line 3 approved images");
  EXPECT_EQ(c->images().size(), 1u);
}

TEST_F(CatalogueSignatureTest, AnyChangedByteIsRefused) {
  Sign();
  // Each byte of the catalogue in turn: the signature covers every one, spaces and all.
  for (std::size_t at = 0; at < kCatalogueText.size(); ++at) {
    std::string changed = kCatalogueText;
    // XOR with 0x01 flips the lowest bit, so the byte always becomes another value, for example
    // '{' (0x7B) becomes 'z' (0x7A).
    changed[at] = static_cast<char>(changed[at] ^ 0x01);
    WriteText(catalogue_, changed);
    const std::string refusal = Refusal(publicKey_);
    EXPECT_NE(refusal.find("the signature does not match"), std::string::npos)
        << "byte " << at << ": " << refusal;
  }
  // A byte added at the end is refused too, so the length is covered as well.
  WriteText(catalogue_, kCatalogueText + " ");
  EXPECT_NE(Refusal(publicKey_).find("does not match"), std::string::npos);
  // With the original bytes back the same signature is accepted again, so the refusals above came
  // from the bytes and not from the file being rewritten.
  WriteText(catalogue_, kCatalogueText);
  EXPECT_EQ(Refusal(publicKey_), "");
}

TEST_F(CatalogueSignatureTest, AnotherKeysSignatureIsRefused) {
  std::string why;
  ASSERT_TRUE(MakeCatalogueKeys(Path("b.key"), Path("b.pub"), &why)) << why;
  // This overwrites line3.json.sig with the other key's signature.
  ASSERT_TRUE(SignCatalogue(catalogue_, Path("b.key"), &why)) << why;
  EXPECT_NE(Refusal(publicKey_).find("does not match"), std::string::npos);
  EXPECT_EQ(Refusal(Path("b.pub")), "");
}

TEST_F(CatalogueSignatureTest, AMissingOrMalformedSignatureIsRefused) {
  // Before Sign no signature file exists, and the refusal names the path it looked for.
  EXPECT_NE(Refusal(publicKey_).find("is not signed: there is no " + signature_), std::string::npos)
      << Refusal(publicKey_);
  Sign();
  const std::string good = ReadText(signature_);
  // The 128 hex digits that follow the 31-character tag.
  const std::string hex = good.substr(31, 128);
  std::string flipped = hex;
  // Always a different digit: '0' becomes '1' and any other digit becomes '0'.
  flipped[10] = flipped[10] == '0' ? '1' : '0';
  struct Case {
    const char* what;
    std::string text;
    const char* said;
  };
  // Text that is not a well-formed signature line is refused as no signature at all; a well-formed
  // line with the wrong value is refused as a mismatch. The "short" case drops two digits, leaving
  // 126.
  const Case cases[] = {
      {"empty", "", "is not a catalogue signature"},
      {"another tag", "irdload-catalogue-signature-v2 " + hex + "\n", "not a catalogue signature"},
      {"short", "irdload-catalogue-signature-v1 " + hex.substr(2) + "\n",
       "not a catalogue signature"},
      {"not hex", "irdload-catalogue-signature-v1 " + std::string(128, 'x') + "\n",
       "not a catalogue signature"},
      {"two lines", good + good, "not a catalogue signature"},
      {"a digit changed", "irdload-catalogue-signature-v1 " + flipped + "\n", "does not match"},
      {"all zeros", "irdload-catalogue-signature-v1 " + std::string(128, '0') + "\n",
       "does not match"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteText(signature_, c.text);
    EXPECT_NE(Refusal(publicKey_).find(c.said), std::string::npos) << Refusal(publicKey_);
  }
  // Windows' line ends are no change of substance.
  WriteText(signature_, good.substr(0, good.size() - 1) + "\r\n");
  EXPECT_EQ(Refusal(publicKey_), "");
}

TEST_F(CatalogueSignatureTest, AMalformedPublicKeyIsRefused) {
  Sign();
  const std::string good = ReadText(publicKey_);
  std::string offCurve = good;
  // The last hex digit of Y changed: the same X with another Y is no point on the curve.
  offCurve[good.size() - 2] = offCurve[good.size() - 2] == '0' ? '1' : '0';
  std::string compressed = good;
  // Index 32 is right after the tag, where the 04 prefix starts; 02 is the compressed-point
  // prefix, and it must be refused with the same message.
  compressed.replace(32, 2, "02");
  struct Case {
    const char* what;
    std::string text;
    const char* said;
  };
  const Case cases[] = {
      {"the private key instead", ReadText(privateKey_), "is not an irdload catalogue public key"},
      {"empty", "", "is not an irdload catalogue public key"},
      {"cut short", good.substr(0, 100), "is not an irdload catalogue public key"},
      {"not on the curve", offCurve, "not a point on the curve"},
      {"not uncompressed", compressed, "not a point on the curve"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteText(Path("bad.pub"), c.text);
    EXPECT_NE(Refusal(Path("bad.pub")).find(c.said), std::string::npos) << Refusal(Path("bad.pub"));
  }
  // A key file that does not exist is reported as such rather than as a malformed key.
  EXPECT_NE(Refusal(Path("missing.pub")).find("no such file"), std::string::npos);
}

TEST_F(CatalogueSignatureTest, AMalformedPrivateKeySignsNothing) {
  struct Case {
    const char* what;
    std::string text;
    const char* said;
  };
  const Case cases[] = {
      {"the public key instead", ReadText(publicKey_), "not an irdload catalogue private key"},
      {"zero", "irdload-catalogue-private-key-v1 " + std::string(64, '0') + "\n",
       "not a key on the curve"},
      // Beyond the group's order: no scalar of P-256.
      {"too large", "irdload-catalogue-private-key-v1 " + std::string(64, 'f') + "\n",
       "not a key on the curve"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteText(Path("bad.key"), c.text);
    std::string why;
    EXPECT_FALSE(SignCatalogue(catalogue_, Path("bad.key"), &why));
    EXPECT_NE(why.find(c.said), std::string::npos) << why;
    // No test here calls Sign, so a signature file could only come from the failed call.
    EXPECT_FALSE(std::filesystem::exists(signature_));
  }
}

TEST_F(CatalogueSignatureTest, ACatalogueThatDoesNotParseIsNeverSigned) {
  // Valid JSON with an empty image list: the catalogue is parsed before signing, so it is refused
  // and no signature file is written.
  WriteText(catalogue_, R"({"catalogue": "c", "images": []})");
  std::string why;
  EXPECT_FALSE(SignCatalogue(catalogue_, privateKey_, &why));
  EXPECT_NE(why.find("was not signed: the catalogue names no image"), std::string::npos) << why;
  EXPECT_FALSE(std::filesystem::exists(signature_));
}

// A running station keeps the catalogue it verified: any other bytes in its file, even a new
// catalogue signed with the same key, refuse units until it is verified at a restart.
TEST_F(CatalogueSignatureTest, ACatalogueChangedOnDiskIsNeverTakenForTheVerifiedOne) {
  Sign();
  std::string why;
  const std::optional<Catalogue> verified = LoadSignedCatalogue(catalogue_, publicKey_, &why);
  ASSERT_TRUE(verified) << why;
  // The file still holds the verified bytes, so nullopt is expected.
  EXPECT_EQ(CatalogueChangedOnDisk(catalogue_, *verified), std::nullopt);
  std::string renamed = kCatalogueText;
  renamed.replace(renamed.find("Line 3"), 6, "Line 4");
  struct Case {
    const char* what;
    std::function<void()> change;
    const char* said;
  };
  // An empty said matches any message, since find("") returns 0.
  const Case cases[] = {
      {"one byte changed", [&] { WriteText(catalogue_, renamed); }, ""},
      {"a new catalogue, signed",
       [&] {
         WriteText(catalogue_, renamed);
         Sign();
       },
       ""},
      {"removed", [&] { std::filesystem::remove(catalogue_); }, "no such file"},
  };
  // The cases run in order on the same files, and each ends by restoring the original bytes.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.change();
    const std::optional<std::string> changed = CatalogueChangedOnDisk(catalogue_, *verified);
    ASSERT_TRUE(changed);
    EXPECT_NE(changed->find("the catalogue " + catalogue_ +
                            " changed on disk since it was verified at the start"),
              std::string::npos)
        << *changed;
    EXPECT_NE(changed->find(c.said), std::string::npos) << *changed;
    // The bytes verified are what count, not when the file was written.
    WriteText(catalogue_, kCatalogueText);
    // After the signed case the .sig file holds the signature of the renamed text, yet this still
    // yields nullopt: only the bytes verified at the start are compared.
    EXPECT_EQ(CatalogueChangedOnDisk(catalogue_, *verified), std::nullopt);
  }
}

// Signed by another implementation (OpenSSL 3: ecparam -name prime256v1, dgst -sha256 -sign,
// r and s taken from the DER): the encodings of key and signature are the common ones.
TEST_F(CatalogueSignatureTest, TakesASignatureMadeElsewhere) {
  // A catalogue text different from kCatalogueText, with one image holding a single string of 64
  // 'a' characters.
  const std::string text =
      "{\"catalogue\": \"Signed elsewhere\", \"images\": [{\"name\": \"n\", \"files\": [\"" +
      std::string(64, 'a') + "\"]}]}\n";
  WriteText(catalogue_, text);
  WriteText(Path("openssl.pub"),
            "irdload-catalogue-public-key-v1 "
            "0479a9932190a099cafd4f2920ca15438bdbba402cb66d0d154455dfb5e6f95b7a6fc1bdf8fcd89c13af"
            "92b86db797b8cc56564b1afe1f5c3fa7c7184597345a8a\n");
  WriteText(signature_,
            "irdload-catalogue-signature-v1 "
            "F7CE44AA405D35D4188C43DC9FD5A0DE229A9306ADC6B3ED98D34445A029E78D"
            "E2CDD811CDE18E92B1EB613A77A654CE0D716B8780ED02A96EB78CBE46A66AE6\n");
  // The key and signature written above are accepted as they stand.
  EXPECT_EQ(Refusal(Path("openssl.pub")), "");
  // The same signature checked against the fixture's own key is a mismatch.
  EXPECT_NE(Refusal(publicKey_).find("does not match"), std::string::npos);
}

}  // namespace
}  // namespace irdload::unit
