// Paths between the engine and the station (the system's bytes) and Qt (QString).
#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>
#include <string>

namespace irdload::ui {

inline QString FromPath(const std::string& path) {
  return QFile::decodeName(QByteArray::fromStdString(path));
}

inline std::string ToPath(const QString& path) {
  return QFile::encodeName(path).toStdString();
}

}  // namespace irdload::ui
