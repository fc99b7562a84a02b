/*
 * Turns a reason a port would not open into a sentence in the operator's installed language. When
 * no such sentence exists, it keeps the English text the ports layer already wrote. Words picks a
 * template for each OpenFailureKind, looks it up through Qt's translator and fills its
 * placeholders from the reason's fields. Translated returns nothing when a template has no
 * translation, so an untranslated template never replaces the ports layer's English.
 * PortFailureText is the entry point, and PortList's failure mark words its tooltip through it.
 */
#include "ui/PortFailureText.h"

#include <QCoreApplication>
#include <QFile>
#include <QStringList>
#include <optional>

#include "ui/LocalPath.h"

namespace irdload::ui {
namespace {

// The context passed to translate must match the one QT_TRANSLATE_NOOP marks below, or the
// extracted translations are never found at run time.
constexpr const char* kContext = "PortFailure";

// The sentence in the installed language; nothing when that language has none, and the English
// text stays as the ports layer worded it.
std::optional<QString> Translated(const char* source) {
  // translate hands back the source itself when the catalogue has no entry. Comparing against the
  // source is how "no translation" is told apart, so with no catalogue installed every kind ends
  // in the English fallback.
  QString text = QCoreApplication::translate(kContext, source);
  if (text == QString::fromUtf8(source)) return std::nullopt;
  return text;
}

// Each holder becomes "command (pid N)", with a note when the holder is this program, and the
// holders are joined with ", ". For example, two holders read "cat (pid 812), irdload (pid 90,
// this program)".
QString Holders(const std::vector<OpenFailureHolder>& holders) {
  QStringList names;
  for (const OpenFailureHolder& h : holders) {
    names << (h.self ? QCoreApplication::translate("PortFailure", "%1 (pid %2, this program)")
                     : QCoreApplication::translate("PortFailure", "%1 (pid %2)"))
                 .arg(QString::fromStdString(h.command), QString::fromStdString(h.pid));
  }
  return names.join(QStringLiteral(", "));
}

std::optional<QString> Words(const OpenFailureReason& r) {
  // Converted once for the kinds whose sentence names the device file.
  const QString path = FromPath(r.devicePath);
  switch (r.kind) {
    case OpenFailureKind::Unexplained:
      return std::nullopt;
    case OpenFailureKind::NotAPortName:
      // QT_TRANSLATE_NOOP only marks the literal for extraction and yields it unchanged, so
      // Translated still receives the English source.
      if (auto s = Translated(QT_TRANSLATE_NOOP("PortFailure", "\"%1\" names no serial port"))) {
        return s->arg(QString::fromStdString(r.portName));
      }
      return std::nullopt;
    case OpenFailureKind::NoSuchDevice:
      if (auto s = Translated(QT_TRANSLATE_NOOP(
              "PortFailure", "no such device: %1 does not exist (is the adapter plugged in?)"))) {
        return s->arg(path);
      }
      return std::nullopt;
    case OpenFailureKind::AdapterWithoutTty: {
      QStringList adapters;
      for (const std::string& a : r.adapters) adapters << QString::fromStdString(a);
      if (auto s = Translated(QT_TRANSLATE_NOOP(
              "PortFailure",
              "no such device: %1 does not exist. The USB serial adapter %2 is plugged in but has "
              "no serial port: another program (brltty) may have claimed it. Run 'irdload-cli "
              "doctor' for the command that frees it."))) {
        // The adapters are joined with ", ", so several unclaimed adapters fill the single %2.
        return s->arg(path, adapters.join(QStringLiteral(", ")));
      }
      return std::nullopt;
    }
    case OpenFailureKind::Busy:
      // Two templates: one without a holder list when the ports layer found none, one that lists
      // the holders it found.
      if (r.holders.empty()) {
        if (auto s = Translated(QT_TRANSLATE_NOOP(
                "PortFailure",
                "the port %1 is busy: another program holds it. Close that program and try "
                "again."))) {
          return s->arg(path);
        }
      } else if (auto s = Translated(QT_TRANSLATE_NOOP(
                     "PortFailure",
                     "the port %1 is busy: another program holds it (%2). Close that program and "
                     "try again."))) {
        return s->arg(path, Holders(r.holders));
      }
      return std::nullopt;
    case OpenFailureKind::PermissionDenied:
      if (auto s = Translated(QT_TRANSLATE_NOOP(
              "PortFailure",
              "permission denied: this user may not open %1. Add the user to the '%2' group (sudo "
              "usermod -aG %2 $USER), then log out and in again."))) {
        return s->arg(path, QString::fromStdString(r.group));
      }
      return std::nullopt;
    // These two kinds keep the system's own error text first and add a hint after it.
    case OpenFailureKind::NoSuchPortOnPc:
      if (auto s = Translated(QT_TRANSLATE_NOOP(
              "PortFailure", "%1; no such port on this PC (irdload-cli ports lists them)"))) {
        return s->arg(QString::fromStdString(r.systemText));
      }
      return std::nullopt;
    case OpenFailureKind::PortInUse:
      if (auto s = Translated(
              QT_TRANSLATE_NOOP("PortFailure", "%1; another program may have the port open"))) {
        return s->arg(QString::fromStdString(r.systemText));
      }
      return std::nullopt;
  }
  // Reached only for a kind value outside the named cases, which falls back to English like
  // Unexplained.
  return std::nullopt;
}

}  // namespace

QString PortFailureText(const OpenFailureReason& reason, const std::string& english) {
  // An empty optional from Words means the caller's English text is shown as given.
  return Words(reason).value_or(QString::fromStdString(english));
}

}  // namespace irdload::ui
