// clang-format off
#include <windows.h>
#include <bcrypt.h>
// clang-format on

#include <cstdlib>

#include "engine/Sha256.h"

namespace irdload {
namespace {

// One provider for the process: opening it is the costly part.
BCRYPT_ALG_HANDLE Provider() {
  static const BCRYPT_ALG_HANDLE provider = [] {
    BCRYPT_ALG_HANDLE h = nullptr;
    if (BCryptOpenAlgorithmProvider(&h, BCRYPT_SHA256_ALGORITHM, nullptr, 0) < 0) h = nullptr;
    return h;
  }();
  return provider;
}

BCRYPT_HASH_HANDLE NewHash() {
  BCRYPT_HASH_HANDLE hash = nullptr;
  // Without its hash, no image could be named: nothing sensible goes on.
  if (!Provider() || BCryptCreateHash(Provider(), &hash, nullptr, 0, nullptr, 0, 0) < 0) {
    std::abort();
  }
  return hash;
}

}  // namespace

struct Sha256::State {
  BCRYPT_HASH_HANDLE hash = nullptr;
};

Sha256::Sha256() : state_(std::make_unique<State>()) {
  state_->hash = NewHash();
}

Sha256::~Sha256() {
  BCryptDestroyHash(state_->hash);
}

void Sha256::Update(const std::uint8_t* data, std::size_t length) {
  // BCryptHashData takes at most 4 GiB a call.
  while (length > 0) {
    const ULONG chunk = length > 0x40000000u ? 0x40000000u : static_cast<ULONG>(length);
    BCryptHashData(state_->hash, const_cast<PUCHAR>(data), chunk, 0);
    data += chunk;
    length -= chunk;
  }
}

Sha256Digest Sha256::Final() {
  Sha256Digest digest{};
  BCryptFinishHash(state_->hash, digest.data(), static_cast<ULONG>(digest.size()), 0);
  BCryptDestroyHash(state_->hash);
  state_->hash = NewHash();
  return digest;
}

}  // namespace irdload
