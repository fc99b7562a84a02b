#include <nettle/sha2.h>

#include "engine/Sha256.h"

namespace irdload {

struct Sha256::State {
  sha256_ctx ctx;
};

Sha256::Sha256() : state_(std::make_unique<State>()) {
  sha256_init(&state_->ctx);
}

Sha256::~Sha256() = default;

void Sha256::Update(const std::uint8_t* data, std::size_t length) {
  sha256_update(&state_->ctx, length, data);
}

Sha256Digest Sha256::Final() {
  Sha256Digest digest;
  // nettle starts the context again after a digest.
  sha256_digest(&state_->ctx, digest.size(), digest.data());
  return digest;
}

}  // namespace irdload
