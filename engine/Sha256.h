// SHA-256 of what was loaded and sent, for the checks and records that must name an image
// exactly: from the system's well-kept libraries (nettle on Linux, CNG's BCrypt on Windows), the
// same that verify signatures.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace irdload {

using Sha256Digest = std::array<std::uint8_t, 32>;

class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  void Update(const std::uint8_t* data, std::size_t length);
  /// The digest of all given so far; the object then starts again, empty.
  Sha256Digest Final();

 private:
  struct State;  // each system's own
  std::unique_ptr<State> state_;
};

Sha256Digest Sha256Of(const std::uint8_t* data, std::size_t length);
/// Lower-case hex, 64 characters.
std::string ToHex(const Sha256Digest& digest);

}  // namespace irdload
