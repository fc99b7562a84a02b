// irdload: loads a firmware upgrade into a satellite receiver over a serial line.
#include <QStringList>
#include <QTextStream>
#include <optional>

#include "ui/DownloaderApp.h"
#include "ui/HeadlessSend.h"
#include "ui/Screenshots.h"
#include "ui/StationArguments.h"
#include "ui/StationWindow.h"

int main(int argc, char** argv) {
  irdload::ui::DownloaderApp app(argc, argv);
  // Two options for running without a desktop (pictures, the benchmark), and the station window
  // on its own.
  const QStringList arguments = app.arguments();
  if (const qsizetype at = arguments.indexOf(QStringLiteral("--station")); at > 0) {
    // irdload --station [--catalogue FILE --catalogue-key KEY] [--max-risk P] [FILE [SECOND]]:
    // preset as a launcher would.
    QString error;
    std::optional<irdload::ui::StationWindow::Options> options =
        irdload::ui::ParseStationArguments(arguments.mid(at + 1), &error);
    if (!options) {
      QTextStream(stderr) << "irdload: " << error << Qt::endl;
      return 2;  // refused, as irdload-cli refuses an option
    }
    irdload::ui::StationWindow station(std::move(*options));
    station.show();
    return app.exec();
  }
  const qsizetype at = arguments.indexOf(QStringLiteral("--screenshots"));
  if (at > 0 && at + 1 < arguments.size()) return irdload::ui::WriteScreenshots(arguments[at + 1]);
  const qsizetype send = arguments.indexOf(QStringLiteral("--headless-send"));
  const qsizetype port = arguments.indexOf(QStringLiteral("--port"));
  if (send > 0 && send + 1 < arguments.size() && port > 0 && port + 1 < arguments.size()) {
    return irdload::ui::RunHeadlessSend(arguments[send + 1], arguments[port + 1]);
  }
  app.InitInstance();
  return 0;
}
