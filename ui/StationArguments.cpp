/*
 * Reads the arguments after --station into StationWindowOptions. Bare arguments become up to two
 * files, and the options are --catalogue, --catalogue-key and --max-risk, each as "--name VALUE"
 * or "--name=VALUE". The first refused argument writes its sentence to *error and ends the parse
 * with nothing. After the loop, a catalogue and its key must both be present or both be absent.
 */
#include "ui/StationArguments.h"

#include "ui/LocalPath.h"
#include "unit/LineQuality.h"

namespace irdload::ui {

std::optional<StationWindowOptions> ParseStationArguments(const QStringList& arguments,
                                                          QString* error) {
  StationWindowOptions options;
  bool catalogue = false, key = false;
  // Writes through error, so the caller must pass a non-null pointer whenever arguments can be
  // refused.
  const auto refuse = [&](const QString& why) {
    *error = why;
    return std::nullopt;
  };
  for (qsizetype i = 0; i < arguments.size(); ++i) {
    const QString& argument = arguments[i];
    if (!argument.startsWith(QStringLiteral("--"))) {
      // Two files are already kept, so a third bare argument is refused rather than dropped.
      if (options.files.size() == 2) {
        return refuse(
            QStringLiteral("--station takes FILE [SECOND]: \"%1\" is one too many").arg(argument));
      }
      options.files.push_back(ToPath(argument));
      continue;
    }
    // "--name VALUE" or "--name=VALUE", as the command line takes them.
    const qsizetype equals = argument.indexOf(u'=');
    // A following argument is taken as the value only when it does not itself start with "--".
    // "--max-risk --catalogue x" therefore leaves --max-risk empty, and it is refused below. "-1"
    // would still be taken as a value.
    const QString name = equals < 0 ? argument : argument.left(equals);
    QString value;
    if (equals >= 0) {
      value = argument.mid(equals + 1);
    } else if (i + 1 < arguments.size() && !arguments[i + 1].startsWith(QStringLiteral("--"))) {
      value = arguments[++i];
    }
    // The name is checked before the value, so an unknown option is refused even when a value was
    // consumed for it.
    if (name != QStringLiteral("--catalogue") && name != QStringLiteral("--catalogue-key") &&
        name != QStringLiteral("--max-risk")) {
      return refuse(QStringLiteral("--station does not take %1").arg(name));
    }
    if (value.isEmpty()) return refuse(QStringLiteral("%1 needs a value").arg(name));
    if (name == QStringLiteral("--catalogue")) {
      options.catalogue = ToPath(value);
      catalogue = true;
    } else if (name == QStringLiteral("--catalogue-key")) {
      options.catalogueKey = ToPath(value);
      key = true;
    } else {
      const std::optional<double> risk = unit::ParseMaxRisk(value.toStdString());
      if (!risk) {
        return refuse(
            QStringLiteral("--max-risk: \"%1\" is not a chance above 0 and at most 1 (such as "
                           "1e-3)")
                .arg(value));
      }
      options.maxRisk = *risk;
    }
  }
  // Both flags record presence. Exactly one of them set names the missing partner in the refusal.
  if (catalogue != key) {
    return refuse(catalogue ? QStringLiteral("--catalogue needs --catalogue-key")
                            : QStringLiteral("--catalogue-key needs --catalogue"));
  }
  return options;
}

}  // namespace irdload::ui
