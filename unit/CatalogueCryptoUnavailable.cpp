// Catalogue signatures on a system that has no side for them yet (Windows, until CNG's is
// written): every call says so, and nothing is ever taken as signed.
#include "unit/CatalogueCrypto.h"

namespace irdload::unit {
namespace {

bool NotAvailable(std::string* why) {
  if (why) *why = "catalogue signatures are not available on this system yet";
  return false;
}

}  // namespace

std::optional<EcdsaKeyPair> MakeEcdsaKeyPair(std::string* why) {
  NotAvailable(why);
  return std::nullopt;
}

std::optional<EcdsaSignature> EcdsaSign(const EcdsaPrivateKey&, const Sha256Digest&,
                                        std::string* why) {
  NotAvailable(why);
  return std::nullopt;
}

bool EcdsaVerify(const EcdsaPublicKey&, const Sha256Digest&, const EcdsaSignature&,
                 std::string* why) {
  return NotAvailable(why);
}

bool WriteNewKeyFile(const std::string&, const std::string&, bool, std::string* why) {
  return NotAvailable(why);
}

}  // namespace irdload::unit
