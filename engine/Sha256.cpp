/*
 * Gives a one-shot digest of a buffer through a fresh Sha256 object, and writes a digest as hex,
 * each byte's high nibble first.
 */
#include "engine/Sha256.h"

namespace irdload {

Sha256Digest Sha256Of(const std::uint8_t* data, std::size_t length) {
  Sha256 sha;
  sha.Update(data, length);
  return sha.Final();
}

std::string ToHex(const Sha256Digest& digest) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(64);
  for (std::uint8_t b : digest) {
    out += kHex[b >> 4];
    out += kHex[b & 0xF];
  }
  return out;
}

}  // namespace irdload
