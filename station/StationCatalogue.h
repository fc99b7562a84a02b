// The signed catalogue a station starts with, as every front end takes it: verified once, before
// any port opens, and kept with its path so that each unit sees whether the file changed since.
#pragma once

#include <string>

#include "station/StationPlan.h"

namespace irdload::station {

/// Verifies the catalogue at `path` by the public key at `keyPath` and gives it to `plan`
/// (catalogue and cataloguePath). False with the reason it is refused (unsigned, changed after
/// signing, another key's, not a catalogue); `plan` is untouched then.
bool TakeSignedCatalogue(const std::string& path, const std::string& keyPath, StationPlan& plan,
                         std::string* why);

}  // namespace irdload::station
