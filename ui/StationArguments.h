// `irdload --station`'s own arguments, as a launcher or an operator's shortcut gives them:
//   irdload --station [--catalogue FILE --catalogue-key KEY] [--max-risk P] [FILE [SECOND]]
// They preset the window; the upgrade and the catalogue are checked when the station starts.
#pragma once

#include <QString>
#include <QStringList>
#include <optional>

#include "ui/StationWindow.h"

namespace irdload::ui {

/// The window's options from the arguments after --station; nothing, with the sentence for the
/// operator, when one is refused (an unknown option, one without its value, a catalogue without
/// its key or a key without its catalogue, a max risk that is no chance, a third file).
std::optional<StationWindowOptions> ParseStationArguments(const QStringList& arguments,
                                                          QString* error);

}  // namespace irdload::ui
