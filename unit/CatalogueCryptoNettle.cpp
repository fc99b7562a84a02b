// Catalogue signatures on Linux: nettle's ECDSA (hogweed, on GMP), with every random number from
// getrandom(2), and key files made with open(O_EXCL) so that no key is written over.
#include <fcntl.h>
#include <nettle/bignum.h>
#include <nettle/dsa.h>
#include <nettle/ecc-curve.h>
#include <nettle/ecc.h>
#include <nettle/ecdsa.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "unit/CatalogueCrypto.h"

namespace irdload::unit {
namespace {

// The GNU strerror_r returns the message itself, not always inside buf, so it is copied into the
// string before buf ends.
std::string CryptoErrnoText(int code) {
  char buf[256];
  return ::strerror_r(code, buf, sizeof buf);
}

// nettle's callback cannot fail, so a failure is kept here and the result thrown away after.
struct SystemRandom {
  // Zero while every request was filled; otherwise the failing getrandom's errno, or EIO when it
  // returned no bytes.
  int error = 0;
};

// nettle expects all `length` bytes filled. getrandom may return fewer, so the loop advances `out`
// and retries on EINTR. On failure the rest is zeroed, giving nettle defined bytes, and the error
// is kept for the caller, which then discards the result.
void FillFromGetrandom(void* context, std::size_t length, std::uint8_t* out) {
  auto* random = static_cast<SystemRandom*>(context);
  while (length > 0) {
    const ssize_t n = ::getrandom(out, length, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      random->error = n < 0 ? errno : EIO;
      std::memset(out, 0, length);
      return;
    }
    out += n;
    length -= static_cast<std::size_t>(n);
  }
}

// Owns a GMP integer; copies are deleted because two of them would clear the same one.
struct Mpz {
  Mpz() { mpz_init(value); }
  ~Mpz() { mpz_clear(value); }
  Mpz(const Mpz&) = delete;
  Mpz& operator=(const Mpz&) = delete;
  mpz_t value;
};

// A point on secp256r1; Scalar and Signature below wrap their nettle types in the same way.
struct Point {
  Point() { ecc_point_init(&value, nettle_get_secp_256r1()); }
  ~Point() { ecc_point_clear(&value); }
  Point(const Point&) = delete;
  Point& operator=(const Point&) = delete;
  ecc_point value;
};

struct Scalar {
  Scalar() { ecc_scalar_init(&value, nettle_get_secp_256r1()); }
  ~Scalar() { ecc_scalar_clear(&value); }
  Scalar(const Scalar&) = delete;
  Scalar& operator=(const Scalar&) = delete;
  ecc_scalar value;
};

struct Signature {
  Signature() { dsa_signature_init(&value); }
  ~Signature() { dsa_signature_clear(&value); }
  Signature(const Signature&) = delete;
  Signature& operator=(const Signature&) = delete;
  dsa_signature value;
};

// Reads the 32 bytes as an unsigned big-endian number. ecc_scalar_set returns 1 only for a value
// from 1 to the curve order minus 1, so anything outside that range is refused.
bool SetScalar(Scalar& scalar, const EcdsaPrivateKey& key) {
  Mpz z;
  nettle_mpz_set_str_256_u(z.value, key.size(), key.data());
  return ecc_scalar_set(&scalar.value, z.value) == 1;
}

const char* kNotOnCurve = "the public key is not a point on the curve P-256";

}  // namespace

std::optional<EcdsaKeyPair> MakeEcdsaKeyPair(std::string* why) {
  SystemRandom random;
  Point pub;
  Scalar key;
  // Checked before exporting, because after a getrandom failure the secret was made from zeroed
  // bytes.
  ecdsa_generate_keypair(&pub.value, &key.value, &random, FillFromGetrandom);
  if (random.error != 0) {
    if (why) *why = "no random numbers from the system: " + CryptoErrnoText(random.error);
    return std::nullopt;
  }
  Mpz x, y, z;
  ecc_point_get(&pub.value, x.value, y.value);
  ecc_scalar_get(&key.value, z.value);
  EcdsaKeyPair pair;
  // Length 32 pads on the left with zeros, so a value whose top byte is zero still fills 32 bytes,
  // and X and Y stay at offsets 1 and 33.
  nettle_mpz_get_str_256(32, pair.privateKey.data(), z.value);
  pair.publicKey[0] = 0x04;
  nettle_mpz_get_str_256(32, pair.publicKey.data() + 1, x.value);
  nettle_mpz_get_str_256(32, pair.publicKey.data() + 33, y.value);
  return pair;
}

std::optional<EcdsaSignature> EcdsaSign(const EcdsaPrivateKey& key, const Sha256Digest& digest,
                                        std::string* why) {
  Scalar scalar;
  if (!SetScalar(scalar, key)) {
    if (why) *why = "the private key is not a key on the curve P-256";
    return std::nullopt;
  }
  SystemRandom random;
  Signature signature;
  // The signing nonce also comes from getrandom; if it was zero-filled, the signature is dropped.
  ecdsa_sign(&scalar.value, &random, FillFromGetrandom, digest.size(), digest.data(),
             &signature.value);
  if (random.error != 0) {
    if (why) *why = "no random numbers from the system: " + CryptoErrnoText(random.error);
    return std::nullopt;
  }
  EcdsaSignature rs;
  nettle_mpz_get_str_256(32, rs.data(), signature.value.r);
  nettle_mpz_get_str_256(32, rs.data() + 32, signature.value.s);
  return rs;
}

bool EcdsaVerify(const EcdsaPublicKey& key, const Sha256Digest& digest,
                 const EcdsaSignature& signature, std::string* why) {
  Mpz x, y;
  nettle_mpz_set_str_256_u(x.value, 32, key.data() + 1);
  nettle_mpz_set_str_256_u(y.value, 32, key.data() + 33);
  Point pub;
  // Short-circuit: ecc_point_set, which returns 1 only for a point on the curve, runs only after
  // the 0x04 prefix passes.
  if (key[0] != 0x04 || ecc_point_set(&pub.value, x.value, y.value) != 1) {
    if (why) *why = kNotOnCurve;
    return false;
  }
  Signature rs;
  nettle_mpz_set_str_256_u(rs.value.r, 32, signature.data());
  nettle_mpz_set_str_256_u(rs.value.s, 32, signature.data() + 32);
  if (ecdsa_verify(&pub.value, digest.size(), digest.data(), &rs.value) != 1) {
    if (why)
      *why =
          "the signature does not match: the catalogue was changed after it was signed, "
          "or signed with another key";
    return false;
  }
  return true;
}

bool WriteNewKeyFile(const std::string& path, const std::string& text, bool ownerOnly,
                     std::string* why) {
  // O_EXCL fails with EEXIST when anything, a symlink included, is at the path, so an existing key
  // is never opened; umask may narrow the mode further.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW,
                        ownerOnly ? 0600 : 0644);
  if (fd < 0) {
    const int error = errno;
    if (why) {
      *why = error == EEXIST ? path + " already exists, and a key is never written over it"
                             : path + ": " + CryptoErrnoText(error);
    }
    return false;
  }
  std::size_t done = 0;
  int error = 0;
  // write may take fewer bytes than asked, so the loop advances by what it took; a zero return
  // becomes ENOSPC so that the loop cannot spin.
  while (done < text.size() && error == 0) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      error = n < 0 ? errno : ENOSPC;
    } else {
      done += static_cast<std::size_t>(n);
    }
  }
  // fsync puts the key on disk before success is reported. A close error counts too, but it never
  // replaces an earlier one.
  if (error == 0 && ::fsync(fd) != 0) error = errno;
  if (::close(fd) != 0 && error == 0) error = errno;
  if (error != 0) {
    // Half a key is no key: leave nothing that looks like one.
    ::unlink(path.c_str());
    if (why) *why = path + ": " + CryptoErrnoText(error);
    return false;
  }
  return true;
}

}  // namespace irdload::unit
