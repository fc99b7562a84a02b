/*
 * Verifies the catalogue through unit::LoadSignedCatalogue and, only when it is accepted, moves it
 * into the plan as a shared read-only value along with its path.
 */
#include "station/StationCatalogue.h"

#include <memory>
#include <optional>
#include <utility>

#include "unit/CatalogueSignature.h"

namespace irdload::station {

bool TakeSignedCatalogue(const std::string& path, const std::string& keyPath, StationPlan& plan,
                         std::string* why) {
  std::optional<unit::Catalogue> catalogue = unit::LoadSignedCatalogue(path, keyPath, why);
  if (!catalogue) return false;
  plan.catalogue = std::make_shared<const unit::Catalogue>(std::move(*catalogue));
  plan.cataloguePath = path;
  return true;
}

}  // namespace irdload::station
