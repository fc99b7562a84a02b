// Catalogue signatures on Windows: the system's own CNG (bcrypt.dll) verifies and makes key
// pairs; key files are made with CREATE_NEW, so that no key is written over, the private one with
// a DACL for the current user alone.
//
// Signing is left to Linux: CNG signs only with a key pair it imports whole (the point's X and Y
// and the scalar), it has no call that derives the point from the scalar, and a private key file
// holds the scalar alone.
// clang-format off
#include <windows.h>
#include <bcrypt.h>
// clang-format on

#include <cstdio>
#include <cstring>
#include <vector>

#include "serial/Win32Error.h"
#include "serial/Win32Text.h"
#include "unit/CatalogueCrypto.h"

namespace irdload::unit {
namespace {

constexpr ULONG kCoordinateBytes = 32;
constexpr NTSTATUS kInvalidSignature = static_cast<NTSTATUS>(0xC000A000L);

const char* kNotOnCurve = "the public key is not a point on the curve P-256";

std::string StatusText(NTSTATUS status) {
  char text[32];
  std::snprintf(text, sizeof text, "status 0x%08lX", static_cast<unsigned long>(status));
  return text;
}

// One provider for the process, as for SHA-256: opening it is the costly part.
BCRYPT_ALG_HANDLE Provider(std::string* why) {
  static NTSTATUS status = 0;
  static const BCRYPT_ALG_HANDLE provider = [] {
    BCRYPT_ALG_HANDLE h = nullptr;
    status = BCryptOpenAlgorithmProvider(&h, BCRYPT_ECDSA_P256_ALGORITHM, nullptr, 0);
    return status < 0 ? nullptr : h;
  }();
  if (!provider && why)
    *why = "this Windows offers no ECDSA over P-256 (" + StatusText(status) + ")";
  return provider;
}

struct Key {
  ~Key() {
    if (handle) BCryptDestroyKey(handle);
  }
  BCRYPT_KEY_HANDLE handle = nullptr;
};

// A private key blob holds the scalar: it is wiped before its memory goes back.
struct SecretBytes {
  explicit SecretBytes(std::size_t n) : bytes(n) {}
  ~SecretBytes() { SecureZeroMemory(bytes.data(), bytes.size()); }
  std::vector<UCHAR> bytes;
};

struct Handle {
  ~Handle() {
    if (value != INVALID_HANDLE_VALUE && value != nullptr) ::CloseHandle(value);
  }
  HANDLE value = INVALID_HANDLE_VALUE;
};

// The current user's SID, from the process token; empty when Windows does not say.
std::vector<BYTE> CurrentUserSid(DWORD* error) {
  Handle token;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token.value)) {
    *error = ::GetLastError();
    return {};
  }
  DWORD size = 0;
  ::GetTokenInformation(token.value, TokenUser, nullptr, 0, &size);
  std::vector<BYTE> info(size);
  if (size == 0 || !::GetTokenInformation(token.value, TokenUser, info.data(), size, &size)) {
    *error = ::GetLastError();
    return {};
  }
  const PSID sid = reinterpret_cast<TOKEN_USER*>(info.data())->User.Sid;
  std::vector<BYTE> copy(::GetLengthSid(sid));
  if (!::CopySid(static_cast<DWORD>(copy.size()), copy.data(), sid)) {
    *error = ::GetLastError();
    return {};
  }
  return copy;
}

// A security descriptor whose DACL lets the current user alone in, protected from the folder's
// inherited entries: the Windows form of mode 600.
struct OwnerOnly {
  bool Make(DWORD* error) {
    sid = CurrentUserSid(error);
    if (sid.empty()) return false;
    acl.resize(sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) + sid.size());
    const auto aclp = reinterpret_cast<PACL>(acl.data());
    if (!::InitializeAcl(aclp, static_cast<DWORD>(acl.size()), ACL_REVISION) ||
        !::AddAccessAllowedAce(aclp, ACL_REVISION, FILE_GENERIC_READ | FILE_GENERIC_WRITE | DELETE,
                               sid.data()) ||
        !::InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION) ||
        !::SetSecurityDescriptorDacl(&descriptor, TRUE, aclp, FALSE) ||
        !::SetSecurityDescriptorControl(&descriptor, SE_DACL_PROTECTED, SE_DACL_PROTECTED)) {
      *error = ::GetLastError();
      return false;
    }
    attributes.nLength = sizeof attributes;
    attributes.lpSecurityDescriptor = &descriptor;
    attributes.bInheritHandle = FALSE;
    return true;
  }
  std::vector<BYTE> sid, acl;
  SECURITY_DESCRIPTOR descriptor{};
  SECURITY_ATTRIBUTES attributes{};
};

}  // namespace

std::optional<EcdsaKeyPair> MakeEcdsaKeyPair(std::string* why) {
  const BCRYPT_ALG_HANDLE provider = Provider(why);
  if (!provider) return std::nullopt;
  Key key;
  NTSTATUS status = BCryptGenerateKeyPair(provider, &key.handle, 256, 0);
  if (status >= 0) status = BCryptFinalizeKeyPair(key.handle, 0);
  if (status < 0) {
    if (why) *why = "CNG made no key pair (" + StatusText(status) + ")";
    return std::nullopt;
  }
  SecretBytes blob(sizeof(BCRYPT_ECCKEY_BLOB) + 3 * kCoordinateBytes);
  ULONG written = 0;
  status = BCryptExportKey(key.handle, nullptr, BCRYPT_ECCPRIVATE_BLOB, blob.bytes.data(),
                           static_cast<ULONG>(blob.bytes.size()), &written, 0);
  BCRYPT_ECCKEY_BLOB header{};
  std::memcpy(&header, blob.bytes.data(), sizeof header);
  if (status < 0 || written != blob.bytes.size() ||
      header.dwMagic != BCRYPT_ECDSA_PRIVATE_P256_MAGIC || header.cbKey != kCoordinateBytes) {
    if (why)
      *why =
          "CNG gave the new key pair in a form it does not document (" + StatusText(status) + ")";
    return std::nullopt;
  }
  // The blob: the header, X, Y, then the scalar, each big-endian as the key files hold them.
  const UCHAR* x = blob.bytes.data() + sizeof header;
  EcdsaKeyPair pair;
  pair.publicKey[0] = 0x04;
  std::memcpy(pair.publicKey.data() + 1, x, 2 * kCoordinateBytes);
  std::memcpy(pair.privateKey.data(), x + 2 * kCoordinateBytes, kCoordinateBytes);
  return pair;
}

std::optional<EcdsaSignature> EcdsaSign(const EcdsaPrivateKey&, const Sha256Digest&,
                                        std::string* why) {
  if (why) {
    *why =
        "catalogues are signed on the quality PC with Linux (irdload-cli catalogue sign): "
        "Windows' CNG signs only with the whole key pair, and the private key file holds the "
        "private scalar alone; on Windows, irdload makes key pairs and checks signatures";
  }
  return std::nullopt;
}

bool EcdsaVerify(const EcdsaPublicKey& key, const Sha256Digest& digest,
                 const EcdsaSignature& signature, std::string* why) {
  const BCRYPT_ALG_HANDLE provider = Provider(why);
  if (!provider) return false;
  if (key[0] != 0x04) {
    if (why) *why = kNotOnCurve;
    return false;
  }
  std::vector<UCHAR> blob(sizeof(BCRYPT_ECCKEY_BLOB) + 2 * kCoordinateBytes);
  const BCRYPT_ECCKEY_BLOB header{BCRYPT_ECDSA_PUBLIC_P256_MAGIC, kCoordinateBytes};
  std::memcpy(blob.data(), &header, sizeof header);
  std::memcpy(blob.data() + sizeof header, key.data() + 1, 2 * kCoordinateBytes);
  Key imported;
  // Windows refuses a point off the curve here (wine takes it, and the signature then fails).
  if (BCryptImportKeyPair(provider, nullptr, BCRYPT_ECCPUBLIC_BLOB, &imported.handle, blob.data(),
                          static_cast<ULONG>(blob.size()), 0) < 0) {
    if (why) *why = kNotOnCurve;
    return false;
  }
  const NTSTATUS status =
      BCryptVerifySignature(imported.handle, nullptr, const_cast<PUCHAR>(digest.data()),
                            static_cast<ULONG>(digest.size()), const_cast<PUCHAR>(signature.data()),
                            static_cast<ULONG>(signature.size()), 0);
  if (status == kInvalidSignature) {
    if (why)
      *why =
          "the signature does not match: the catalogue was changed after it was signed, "
          "or signed with another key";
    return false;
  }
  if (status < 0) {
    if (why) *why = "CNG could not check the signature (" + StatusText(status) + ")";
    return false;
  }
  return true;
}

bool WriteNewKeyFile(const std::string& path, const std::string& text, bool ownerOnly,
                     std::string* why) {
  const auto fail = [&](DWORD code) {
    if (why) {
      *why = code == ERROR_FILE_EXISTS || code == ERROR_ALREADY_EXISTS
                 ? path + " already exists, and a key is never written over it"
                 : path + ": " + WindowsErrorText(code);
    }
    return false;
  };
  OwnerOnly security;
  DWORD error = 0;
  if (ownerOnly && !security.Make(&error)) return fail(error);
  // Wide, so that a name in any script is made whatever the system's code page.
  const std::wstring wide = WideFromUtf8(path);
  Handle file;
  file.value =
      ::CreateFileW(wide.c_str(), GENERIC_WRITE, 0, ownerOnly ? &security.attributes : nullptr,
                    CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file.value == INVALID_HANDLE_VALUE) return fail(::GetLastError());
  std::size_t done = 0;
  while (done < text.size() && error == 0) {
    DWORD n = 0;
    if (!::WriteFile(file.value, text.data() + done, static_cast<DWORD>(text.size() - done), &n,
                     nullptr)) {
      error = ::GetLastError();
    } else if (n == 0) {
      error = ERROR_DISK_FULL;
    }
    done += n;
  }
  if (error == 0 && !::FlushFileBuffers(file.value)) error = ::GetLastError();
  const HANDLE h = file.value;
  file.value = INVALID_HANDLE_VALUE;
  if (!::CloseHandle(h) && error == 0) error = ::GetLastError();
  if (error != 0) {
    // Half a key is no key: leave nothing that looks like one.
    ::DeleteFileW(wide.c_str());
    if (why) *why = path + ": " + WindowsErrorText(error);
    return false;
  }
  return true;
}

}  // namespace irdload::unit
