// Quality signs the catalogue; a station takes it only when the signature holds. ECDSA over
// P-256 with SHA-256 of the catalogue's bytes, which Windows' own CNG verifies too. Each file is
// one line of text:
//   public key   "irdload-catalogue-public-key-v1 <hex of 04||X||Y>"
//   private key  "irdload-catalogue-private-key-v1 <hex of the scalar>"   (its owner's alone)
//   CATALOGUE.sig "irdload-catalogue-signature-v1 <hex of r||s>"
#pragma once

#include <optional>
#include <string>

#include "unit/Catalogue.h"

namespace irdload::unit {

inline constexpr const char* kCataloguePublicKeyTag = "irdload-catalogue-public-key-v1";
inline constexpr const char* kCataloguePrivateKeyTag = "irdload-catalogue-private-key-v1";
inline constexpr const char* kCatalogueSignatureTag = "irdload-catalogue-signature-v1";

/// Where the signature of the catalogue at `cataloguePath` is kept: beside it, ".sig" added.
std::string CatalogueSignaturePath(const std::string& cataloguePath);

/// Makes a new key pair in two new files; neither may exist already. False with the reason, and
/// neither file left behind.
bool MakeCatalogueKeys(const std::string& privatePath, const std::string& publicPath,
                       std::string* why);

/// Signs the catalogue at `cataloguePath` with the private key in `privateKeyPath`, writing its
/// signature file. A catalogue that does not parse is never signed. The catalogue, or nothing
/// with the reason.
std::optional<Catalogue> SignCatalogue(const std::string& cataloguePath,
                                       const std::string& privateKeyPath, std::string* why);

/// The catalogue at `cataloguePath` when its signature file holds the signature, by the key in
/// `publicKeyPath`, of exactly its bytes, and it parses; nothing with the reason otherwise.
std::optional<Catalogue> LoadSignedCatalogue(const std::string& cataloguePath,
                                             const std::string& publicKeyPath, std::string* why);

/// Nothing while the file at `cataloguePath` still holds the very bytes `catalogue` was verified
/// from; otherwise the sentence for the operator (a new catalogue is only ever taken verified, at
/// a start).
std::optional<std::string> CatalogueChangedOnDisk(const std::string& cataloguePath,
                                                  const Catalogue& catalogue);

}  // namespace irdload::unit
