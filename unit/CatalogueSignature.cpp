/*
 * Signs and checks catalogue files with ECDSA keys kept as one-line hex files. MakeCatalogueKeys
 * writes both key files. SignCatalogue parses the catalogue, signs the SHA-256 of its exact bytes
 * and writes the .sig beside it. LoadSignedCatalogue verifies those bytes against the public key
 * before it parses them, and CatalogueChangedOnDisk later hashes the file again. Every read is
 * capped by ReadWholeFile, and every hex line is parsed by TaggedHexLine.
 */
#include "unit/CatalogueSignature.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "unit/CatalogueCrypto.h"

namespace irdload::unit {
namespace {

// Far beyond any catalogue a person writes; a mistaken path to an image stops here.
constexpr std::uintmax_t kMaxCatalogueBytes = 4 << 20;
// The longest line written here is the public key's, at 163 bytes: a 31-character tag, a space,
// 130 hex digits and a line end.
constexpr std::uintmax_t kMaxKeyLineBytes = 4096;

// Command-line words are UTF-8 on every system, whatever the code page.
std::filesystem::path PathOf(const std::string& text) {
  // Built from char8_t, the bytes are converted as UTF-8; a plain std::string would be decoded by
  // the narrow encoding, which on Windows is the code page.
  return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

// The file's bytes; nothing with the reason. `missing` is set when it does not exist.
std::optional<std::string> ReadWholeFile(const std::string& path, std::uintmax_t limit,
                                         std::string* why, bool* missing = nullptr) {
  std::error_code ec;
  const std::filesystem::path p = PathOf(path);
  const auto status = std::filesystem::status(p, ec);
  // `missing` is set only here, which lets LoadSignedCatalogue tell an absent signature file from
  // an unreadable one.
  if (!std::filesystem::exists(status)) {
    if (missing) *missing = true;
    if (why) *why = path + ": no such file";
    return std::nullopt;
  }
  if (!std::filesystem::is_regular_file(status)) {
    if (why) *why = path + " is not a file";
    return std::nullopt;
  }
  std::ifstream in(p, std::ios::binary);
  if (!in) {
    if (why) *why = path + ": " + std::strerror(errno);
    return std::nullopt;
  }
  std::string bytes;
  char buffer[65536];
  // read fails on the last short chunk, but gcount keeps its length, so the tail is still
  // appended. A file of exactly `limit` bytes passes, and at most one buffer beyond the limit is
  // ever held.
  while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
    bytes.append(buffer, static_cast<std::size_t>(in.gcount()));
    if (bytes.size() > limit) {
      if (why) *why = path + " is too large (more than " + std::to_string(limit) + " bytes)";
      return std::nullopt;
    }
  }
  // bad() marks a read error, as distinct from the end-of-file state the loop always ends in.
  if (in.bad()) {
    if (why) *why = path + ": " + std::strerror(errno);
    return std::nullopt;
  }
  return bytes;
}

std::string HexOf(const std::uint8_t* bytes, std::size_t length) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  for (std::size_t i = 0; i < length; ++i) {
    text += kDigits[bytes[i] >> 4];
    text += kDigits[bytes[i] & 0xF];
  }
  return text;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "TAG HEX" with one line end or none, and exactly N bytes of hex; nothing for anything else.
template <std::size_t N>
std::optional<std::array<std::uint8_t, N>> TaggedHexLine(std::string text, const char* tag) {
  // Stripping "\n" and then "\r" lets a "\r\n" ending pass; a trailing space leaves the length
  // wrong, and the line is refused.
  if (!text.empty() && text.back() == '\n') text.pop_back();
  if (!text.empty() && text.back() == '\r') text.pop_back();
  const std::string prefix = std::string(tag) + " ";
  // A starts-with test plus an exact length: for the 32-character private key tag, the line must
  // be 33 + 64 = 97 characters.
  if (text.rfind(prefix, 0) != 0 || text.size() != prefix.size() + 2 * N) return std::nullopt;
  std::array<std::uint8_t, N> bytes{};
  for (std::size_t i = 0; i < N; ++i) {
    const int high = HexValue(text[prefix.size() + 2 * i]);
    const int low = HexValue(text[prefix.size() + 2 * i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    bytes[i] = static_cast<std::uint8_t>(high << 4 | low);
  }
  return bytes;
}

// A read failure keeps ReadWholeFile's reason; a line that does not parse replaces it with the
// expected form.
template <std::size_t N>
std::optional<std::array<std::uint8_t, N>> ReadTaggedFile(const std::string& path, const char* tag,
                                                          const char* what, std::string* why) {
  const std::optional<std::string> text = ReadWholeFile(path, kMaxKeyLineBytes, why);
  if (!text) return std::nullopt;
  auto bytes = TaggedHexLine<N>(*text, tag);
  if (!bytes && why) {
    *why = path + " is not " + what + " (one line: " + tag + " and " + std::to_string(2 * N) +
           " hex digits)";
  }
  return bytes;
}

// Hashes the raw bytes, so any change, even to a line end, changes the digest.
Sha256Digest DigestOf(const std::string& bytes) {
  return Sha256Of(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
}

}  // namespace

std::string CatalogueSignaturePath(const std::string& cataloguePath) {
  return cataloguePath + ".sig";
}

bool MakeCatalogueKeys(const std::string& privatePath, const std::string& publicPath,
                       std::string* why) {
  std::error_code ec;
  // symlink_status counts a dangling symlink as existing. Both paths are checked before a key is
  // made, so no key is generated when either path is taken.
  for (const std::string* path : {&privatePath, &publicPath}) {
    if (std::filesystem::exists(std::filesystem::symlink_status(PathOf(*path), ec))) {
      if (why) *why = *path + " already exists, and a key is never written over it";
      return false;
    }
  }
  // Without this, the second WriteNewKeyFile would find the first file, and the private key would
  // then be removed.
  if (privatePath == publicPath) {
    if (why) *why = "the private and the public key need two files";
    return false;
  }
  const std::optional<EcdsaKeyPair> pair = MakeEcdsaKeyPair(why);
  if (!pair) return false;
  const std::string privateLine = std::string(kCataloguePrivateKeyTag) + " " +
                                  HexOf(pair->privateKey.data(), pair->privateKey.size()) + "\n";
  const std::string publicLine = std::string(kCataloguePublicKeyTag) + " " +
                                 HexOf(pair->publicKey.data(), pair->publicKey.size()) + "\n";
  // The private key goes first, owner-only; if the public one then fails, the private file is
  // removed.
  if (!WriteNewKeyFile(privatePath, privateLine, true, why)) return false;
  if (!WriteNewKeyFile(publicPath, publicLine, false, why)) {
    // A private key without its public one signs what nobody can check.
    std::filesystem::remove(PathOf(privatePath), ec);
    return false;
  }
  return true;
}

std::optional<Catalogue> SignCatalogue(const std::string& cataloguePath,
                                       const std::string& privateKeyPath, std::string* why) {
  const auto key = ReadTaggedFile<32>(privateKeyPath, kCataloguePrivateKeyTag,
                                      "an irdload catalogue private key", why);
  if (!key) return std::nullopt;
  const std::optional<std::string> bytes = ReadWholeFile(cataloguePath, kMaxCatalogueBytes, why);
  if (!bytes) return std::nullopt;
  std::string fault;
  std::optional<Catalogue> catalogue = Catalogue::Parse(*bytes, &fault);
  if (!catalogue) {
    if (why) *why = cataloguePath + " is not a catalogue, so it was not signed: " + fault;
    return std::nullopt;
  }
  // Signs the very bytes just parsed, so the signature covers exactly what was accepted.
  const std::optional<EcdsaSignature> signature = EcdsaSign(*key, DigestOf(*bytes), why);
  if (!signature) return std::nullopt;
  const std::string sigPath = CatalogueSignaturePath(cataloguePath);
  // Unlike key files, an existing signature file is truncated and written over.
  std::ofstream out(PathOf(sigPath), std::ios::binary | std::ios::trunc);
  out << kCatalogueSignatureTag << ' ' << HexOf(signature->data(), signature->size()) << '\n';
  out.close();
  // Checked after close, which also reports failures of the final flush.
  if (!out) {
    if (why) *why = sigPath + ": " + std::strerror(errno);
    return std::nullopt;
  }
  return catalogue;
}

std::optional<Catalogue> LoadSignedCatalogue(const std::string& cataloguePath,
                                             const std::string& publicKeyPath, std::string* why) {
  const auto key = ReadTaggedFile<65>(publicKeyPath, kCataloguePublicKeyTag,
                                      "an irdload catalogue public key", why);
  if (!key) return std::nullopt;
  const std::optional<std::string> bytes = ReadWholeFile(cataloguePath, kMaxCatalogueBytes, why);
  if (!bytes) return std::nullopt;
  const std::string sigPath = CatalogueSignaturePath(cataloguePath);
  bool missing = false;
  std::string unread;
  // The reason goes to `unread`; when the file is only absent, a hint naming the signing command
  // replaces it.
  const std::optional<std::string> sigText =
      ReadWholeFile(sigPath, kMaxKeyLineBytes, &unread, &missing);
  if (!sigText) {
    if (why) {
      *why = missing ? cataloguePath + " is not signed: there is no " + sigPath +
                           " (irdload-cli catalogue sign makes it)"
                     : unread;
    }
    return std::nullopt;
  }
  const auto signature = TaggedHexLine<64>(*sigText, kCatalogueSignatureTag);
  if (!signature) {
    if (why) {
      *why = sigPath + " is not a catalogue signature (one line: " + kCatalogueSignatureTag +
             " and 128 hex digits)";
    }
    return std::nullopt;
  }
  std::string refusal;
  // Verified before parsing, so the parser only ever sees bytes the key signed.
  if (!EcdsaVerify(*key, DigestOf(*bytes), *signature, &refusal)) {
    if (why) *why = cataloguePath + " is refused: " + refusal;
    return std::nullopt;
  }
  std::string fault;
  std::optional<Catalogue> catalogue = Catalogue::Parse(*bytes, &fault);
  // A file that is signed but does not parse is still refused.
  if (!catalogue && why) *why = cataloguePath + " is not a catalogue: " + fault;
  return catalogue;
}

std::optional<std::string> CatalogueChangedOnDisk(const std::string& cataloguePath,
                                                  const Catalogue& catalogue) {
  std::string unread;
  // A file that cannot be read counts as changed, with its reason added in parentheses.
  const std::optional<std::string> bytes =
      ReadWholeFile(cataloguePath, kMaxCatalogueBytes, &unread);
  if (bytes && ToHex(DigestOf(*bytes)) == catalogue.sha256()) return std::nullopt;
  return "the catalogue " + cataloguePath + " changed on disk since it was verified at the start" +
         (bytes ? std::string() : " (" + unread + ")") + "; restart to verify and take the new one";
}

}  // namespace irdload::unit
