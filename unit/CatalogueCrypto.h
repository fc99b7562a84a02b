// What a catalogue's signature asks of the system: ECDSA over P-256 with SHA-256, and key files
// made for their owner alone. One file per system: nettle and getrandom(2) on Linux
// (CatalogueCryptoNettle.cpp), which does it all; Windows' CNG (CatalogueCryptoWin32.cpp), which
// makes key pairs and verifies, while EcdsaSign says that signing is done on Linux. Nothing here
// prints or reads a format.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "engine/Sha256.h"

namespace irdload::unit {

/// The private scalar, 32 bytes big-endian.
using EcdsaPrivateKey = std::array<std::uint8_t, 32>;
/// The public point uncompressed: 0x04, then X and Y, 32 bytes each big-endian.
using EcdsaPublicKey = std::array<std::uint8_t, 65>;
/// r then s, 32 bytes each big-endian (the form CNG signs and verifies).
using EcdsaSignature = std::array<std::uint8_t, 64>;

struct EcdsaKeyPair {
  EcdsaPrivateKey privateKey{};
  EcdsaPublicKey publicKey{};
};

/// A new key pair from the system's random numbers; nothing, with the reason, when it cannot.
std::optional<EcdsaKeyPair> MakeEcdsaKeyPair(std::string* why);

/// The signature of `digest` by `key`; nothing, with the reason (a scalar that is no key on the
/// curve, no random numbers, or on Windows always: signing is done on Linux), when it cannot sign.
std::optional<EcdsaSignature> EcdsaSign(const EcdsaPrivateKey& key, const Sha256Digest& digest,
                                        std::string* why);

/// True when `signature` is `key`'s of `digest`. False with the reason: the key is not a point
/// on the curve, or the signature does not match.
bool EcdsaVerify(const EcdsaPublicKey& key, const Sha256Digest& digest,
                 const EcdsaSignature& signature, std::string* why);

/// Makes the file `path` holding `text`, never in place of one that exists; readable by its
/// owner alone when `ownerOnly`. False with the reason (the file exists, or the system's).
bool WriteNewKeyFile(const std::string& path, const std::string& text, bool ownerOnly,
                     std::string* why);

}  // namespace irdload::unit
