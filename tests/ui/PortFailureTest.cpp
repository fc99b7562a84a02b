// Why a port did not open, in the operator's language: Russian under a Russian locale in the
// dialog's box, the port list's tooltip and the station window's log; the English text, exactly
// as the command line and the records have it, under any other. The box's own text ("... Open
// Error!") is the dialog's and stays as it is.
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QTest>
#include <filesystem>
#include <fstream>

#include "harness/DialogHarness.h"
#include "ports/SysFiles.h"
#include "support/PtyPair.h"
#include "ui/PortFailureText.h"
#include "ui/StationWindow.h"
#include "ui/Translations.h"

// Registers OpenFailureReason with Qt's meta-type system, so QTest::addColumn and QFETCH can carry
// it as a data column in wordsFollowTheReason.
Q_DECLARE_METATYPE(irdload::OpenFailureReason)

namespace irdload::ui::test {
namespace {

// Another process that has `path` open and locked, as a terminal program holds its port.
class LockingProcess {
 public:
  // The constructor blocks until the child answers over a pipe. When it returns, another process
  // either holds the device open and locked, or locked() reports false. Tests check locked()
  // before relying on the lock.
  explicit LockingProcess(const std::string& path) {
    // ready[0] is the read end that the parent keeps; ready[1] is the write end the child uses for
    // its one-byte answer.
    int ready[2];
    // If pipe fails, pid_ stays -1, so locked() is false and the destructor has nothing to kill.
    if (::pipe(ready) != 0) return;
    // fork gives 0 in the child, the child's pid in the parent and -1 on failure. On failure the
    // parent path runs, and the pid_ > 0 test there keeps it from reading.
    pid_ = ::fork();
    if (pid_ == 0) {
      // Only async-signal-safe calls in the child of a threaded program.
      const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
      // The answer is 'y' only when both the open and a non-blocking exclusive flock succeed. A
      // node that cannot be opened, or one already locked elsewhere, gives 'n'.
      const char answer = fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0 ? 'y' : 'n';
      (void)!::write(ready[1], &answer, 1);
      // The child never returns into the test's code. It sleeps in pause until the destructor's
      // SIGKILL, which keeps its descriptor and lock alive for as long as the object lives.
      for (;;) ::pause();
    }
    ::close(ready[1]);
    // Starts as 'n', so a failed or empty read counts as not locked.
    char answer = 'n';
    // The read waits for the child's byte, so the test goes on only after the lock is taken. If
    // the child dies first, both write ends are closed, read returns 0 and locked_ stays false.
    locked_ = pid_ > 0 && ::read(ready[0], &answer, 1) == 1 && answer == 'y';
    ::close(ready[0]);
  }
  // Kills and then reaps the child, so no zombie outlives the object. The lock goes with the
  // child's descriptor when the process ends.
  ~LockingProcess() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  // Copying is deleted because two copies would kill and reap the same pid twice.
  LockingProcess(const LockingProcess&) = delete;
  LockingProcess& operator=(const LockingProcess&) = delete;

  // Tests stop when this is false, because without the lock the open would not fail as busy.
  bool locked() const { return locked_; }
  // The child's pid as text, spliced into expected messages in place of <pid>.
  QString pid() const { return QString::number(pid_); }
  // Reads the kernel's short command name for the child. The child is a fork without exec, so this
  // is the test binary's own name; that is why the expected busy text uses <comm> for both
  // holders.
  QString command() const {
    return QString::fromStdString(
        sysfiles::ReadSmallFile("/proc/" + std::to_string(pid_) + "/comm"));
  }

 private:
  // Stays -1 until fork succeeds; any value <= 0 means there is no child to kill or reap.
  pid_t pid_ = -1;
  bool locked_ = false;
};

// Every reason built here names port COM3 and device /dev/ttyUSB0, which the expected Russian
// texts quote. All other fields stay default, and each data row sets only what its kind needs.
OpenFailureReason Reason(OpenFailureKind kind) {
  OpenFailureReason r;
  r.kind = kind;
  r.portName = "COM3";
  r.devicePath = "/dev/ttyUSB0";
  return r;
}

}  // namespace

// cleanup restores English after each run, so a Russian locale installed by one row or test
// function does not carry over into the next.
class PortFailureTest : public QObject {
  Q_OBJECT

 private slots:
  // QtTest calls cleanup after every test function and after every data row of a data-driven one.
  void cleanup() { InstallTranslation(*qApp, QLocale(QLocale::English)); }

  // Every kind, worded from its values alone.
  void wordsFollowTheReason_data() {
    // Each row pairs a reason with the exact Russian text PortFailureText must give for it. Under
    // the other locales, the same call must return the English text it was passed, unchanged.
    QTest::addColumn<OpenFailureReason>("reason");
    QTest::addColumn<QString>("russian");
    // r is reused across rows. A row that reassigns it from Reason starts clean, but the second
    // busy row builds on the first by adding holders.
    OpenFailureReason r = Reason(OpenFailureKind::NoSuchDevice);
    QTest::newRow("no such device")
        << r << QStringLiteral("нет такого устройства: /dev/ttyUSB0 (адаптер подключён?)");
    r = Reason(OpenFailureKind::AdapterWithoutTty);
    // The two adapters appear in the Russian text joined by ", ", in the order given here.
    r.adapters = {"1a86:7523 USB Serial", "10c4:ea60 CP2102"};
    QTest::newRow("adapters without a tty")
        << r
        << QStringLiteral(
               "нет такого устройства: /dev/ttyUSB0. USB-адаптер 1a86:7523 USB Serial, "
               "10c4:ea60 CP2102 подключён, но последовательного порта у него нет: "
               "возможно, его захватила другая программа (brltty). Команду, которая "
               "его освободит, покажет «irdload-cli doctor».");
    // With no holders set, the Russian text leaves out the parenthesised holder list.
    r = Reason(OpenFailureKind::Busy);
    QTest::newRow("busy, nobody visible")
        << r
        << QStringLiteral(
               "порт /dev/ttyUSB0 занят другой программой. Закройте её и повторите попытку.");
    // The holder marked true is worded with ", эта программа" after its pid; the one marked false
    // gets only its pid.
    r.holders = {{"minicom", "4100", false}, {"irdload", "77", true}};
    QTest::newRow("busy")
        << r
        << QStringLiteral(
               "порт /dev/ttyUSB0 занят другой программой (minicom (pid 4100), irdload "
               "(pid 77, эта программа)). Закройте её и повторите попытку.");
    r = Reason(OpenFailureKind::PermissionDenied);
    // The group name appears twice in the expected text: once in quotes and once inside the
    // usermod command.
    r.group = "uucp";
    QTest::newRow("permission denied")
        << r
        << QStringLiteral(
               "нет доступа: этому пользователю нельзя открыть /dev/ttyUSB0. Добавьте "
               "пользователя в группу «uucp» (sudo usermod -aG uucp $USER), затем "
               "выйдите из системы и войдите снова.");
    // This kind's text uses portName, COM3, and not devicePath.
    QTest::newRow("not a port name") << Reason(OpenFailureKind::NotAPortName)
                                     << QStringLiteral("нет последовательного порта «COM3»");
    r = Reason(OpenFailureKind::NoSuchPortOnPc);
    // The system's text opens the Russian line word for word, followed by "; " and the Russian
    // hint. The doubled backslashes are only C++ string escapes.
    r.systemText = "\\\\.\\COM9: The system cannot find the file specified.";
    QTest::newRow("Windows, no such port")
        << r
        << QStringLiteral(
               "\\\\.\\COM9: The system cannot find the file specified.; такого порта "
               "на этом ПК нет (список портов: irdload-cli ports)");
    // Same shape as the row before: the system's text, "; ", then a Russian hint, this time
    // without the ports command.
    r = Reason(OpenFailureKind::PortInUse);
    r.systemText = "\\\\.\\COM9: Access is denied.";
    QTest::newRow("Windows, in use")
        << r
        << QStringLiteral(
               "\\\\.\\COM9: Access is denied.; возможно, порт открыт другой программой");
    // Only the system's own text says why: it is shown as the system gave it.
    r = Reason(OpenFailureKind::Unexplained);
    // The expected value equals the english string that wordsFollowTheReason passes, so this kind
    // returns the system's text even under Russian.
    QTest::newRow("unexplained") << r << QStringLiteral("the English text");
  }
  // Russian is checked first, then two other locales on the same reason. A translation left over
  // from the Russian install would make the loop fail.
  void wordsFollowTheReason() {
    QFETCH(OpenFailureReason, reason);
    QFETCH(QString, russian);
    const std::string english = "the English text";
    // Checked here, so a missing Russian translation stops the test at this line instead of
    // showing up as a text mismatch.
    QVERIFY(InstallTranslation(*qApp, QLocale(QStringLiteral("ru_RU"))));
    QCOMPARE(PortFailureText(reason, english), russian);
    // The result of InstallTranslation is not checked for these locales: whether a translation
    // loads for them or not, the English text must come back.
    for (const char* other : {"en_US", "de_DE"}) {
      InstallTranslation(*qApp, QLocale(QString::fromLatin1(other)));
      QCOMPARE(PortFailureText(reason, english), QString::fromStdString(english));
    }
  }

  // The real dialog on a port that does not open, as the operator presses Send.
  void dialogSaysWhyInTheOperatorsLanguage_data() {
    // Rows cross two locales with four ways a port fails to open. detail holds placeholders that
    // are replaced at run time with values known only then.
    QTest::addColumn<QString>("locale");
    QTest::addColumn<QString>("port");  // the tty the list offers
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("detail");  // <dev> for the device, <pid> and <comm> for its holder
    // The en_US rows check the untranslated wording the dialog shows; the ru_RU rows check the
    // translation of the same failure.
    for (const char* locale : {"ru_RU", "en_US"}) {
      const bool ru = QLatin1String(locale) == QLatin1String("ru_RU");
      // newRow takes a C string. The temporary std::string lives until the end of the full
      // expression, which covers the call.
      QTest::newRow((std::string(locale) + ", no such device").c_str())
          << locale << "ttyUSB0"
          << "absent"
          << (ru ? QStringLiteral("нет такого устройства: <dev> (адаптер подключён?)")
                 : QStringLiteral("no such device: <dev> does not exist (is the adapter plugged "
                                  "in?)"));
      // The test's own process holds the pseudo-terminal too (it made it).
      QTest::newRow((std::string(locale) + ", busy").c_str())
          << locale << "ttyUSB1"
          << "locked"
          << (ru ? QStringLiteral("порт <dev> занят другой программой (<comm> (pid <self>, эта "
                                  "программа), <comm> (pid <pid>)). Закройте её и повторите "
                                  "попытку.")
                 : QStringLiteral("the port <dev> is busy: another program holds it (<comm> (pid "
                                  "<self>, this program), <comm> (pid <pid>)). Close that program "
                                  "and try again."));
      // <group> becomes the name of the test's effective group, or its number when it has no name.
      QTest::newRow((std::string(locale) + ", permission denied").c_str())
          << locale << "ttyUSB2"
          << "unreadable"
          << (ru ? QStringLiteral("нет доступа: этому пользователю нельзя открыть <dev>. Добавьте "
                                  "пользователя в группу «<group>» (sudo usermod -aG <group> "
                                  "$USER), затем выйдите из системы и войдите снова.")
                 : QStringLiteral("permission denied: this user may not open <dev>. Add the user "
                                  "to the '<group>' group (sudo usermod -aG <group> $USER), then "
                                  "log out and in again."));
      // The system's own words: the same in every language.
      QTest::newRow((std::string(locale) + ", not a terminal").c_str())
          << locale << "ttyUSB3"
          << "plain file" << QStringLiteral("<dev> is not a serial port (not a terminal device)");
    }
  }
  // Builds a fake device under the harness's folder, shaped by the row's kind, then presses Send.
  // It checks both the message box and the port list's tooltip against the filled-in detail.
  void dialogSaysWhyInTheOperatorsLanguage() {
    QFETCH(QString, locale);
    QFETCH(QString, port);
    QFETCH(QString, kind);
    QFETCH(QString, detail);
    // Root is not held back by the mode bits set below, so its open would succeed and the row
    // could not fail as expected.
    if (kind == QLatin1String("unreadable") && ::geteuid() == 0) {
      QSKIP("root opens any device node: no permission to be denied");
    }
    // The result is not checked: the en_US rows expect the English wording, and the Russian text
    // is compared below in any case.
    InstallTranslation(*qApp, QLocale(locale));

    DialogHarness::Setup setup;
    // The harness's inventory finds only this tty, so the port list offers just the device under
    // test.
    setup.foundTtys = {port.toStdString()};
    DialogHarness harness(setup);
    // The node sits where the harness's fake dev folder puts this tty. For the "absent" kind
    // nothing is created there.
    const std::filesystem::path node = harness.dir() / "dev" / port.toStdString();
    // A pseudo-terminal gives a real terminal device for the busy row. Its slave path is both the
    // symlink's target and the file the holder locks.
    irdload::test::PtyPair pty;
    // Declared at this scope so the holder, and its lock, last until the end of the test, after
    // Send has been checked.
    std::optional<LockingProcess> holder;
    if (kind == QLatin1String("locked")) {
      std::filesystem::create_symlink(pty.slavePath(), node);
      holder.emplace(pty.slavePath());
      QVERIFY(holder->locked());
      // <self> is this test process, which lists as a holder because it made the pty. <comm>
      // serves for both holders because the child is a fork of this process.
      detail.replace(QStringLiteral("<pid>"), holder->pid())
          .replace(QStringLiteral("<self>"), QString::number(::getpid()))
          .replace(QStringLiteral("<comm>"), holder->command());
    } else if (kind != QLatin1String("absent")) {
      // A one-byte regular file exists, so the open gets past "no such device". Left with its
      // default mode, the "plain file" row then fails as not a terminal.
      std::ofstream(node).put('\0');
      if (kind == QLatin1String("unreadable")) {
        // perms::none removes every access bit, so a non-root open is denied.
        std::filesystem::permissions(node, std::filesystem::perms::none);
      }
      // Falls back to the numeric gid when the group database has no name for it.
      QString group = QString::fromStdString(std::to_string(::getegid()));
      if (const auto name = ::getgrgid(::getegid())) group = QString::fromLocal8Bit(name->gr_name);
      detail.replace(QStringLiteral("<group>"), group);
    }
    // The device path as the dialog shows it. It is substituted last, so <dev> is filled in
    // whichever branch ran above.
    const QString device = harness.DevicePath(port.toStdString());
    detail.replace(QStringLiteral("<dev>"), device);

    // Opens a small single-file upgrade first, because Send needs an upgrade to send.
    harness.ClickOpen({harness.WriteImage("image.uuc", kTypeSingle, 100)});
    harness.SelectPort(device);
    // Clears the boxes raised while opening the file and choosing the port, so front() is the box
    // from the failed Send.
    harness.presenter().clear();
    harness.ClickSend();
    // The open fails after ClickSend returns, so the test waits for the box instead of checking at
    // once.
    QTRY_VERIFY_WITH_TIMEOUT(!harness.presenter().shown().empty(), kWaitMs);
    const OperatorMessage& box = harness.presenter().shown().front();
    // The box's main text is English in every locale; only its detail follows the locale.
    QCOMPARE(box.text, device + QStringLiteral(" Open Error!"));
    QCOMPARE(box.detail, detail);
    // Waits for the port list to record the failure before reading its tooltip. The tooltip is the
    // box's text, a newline, then the same detail.
    QTRY_VERIFY_WITH_TIMEOUT(harness.dialog().ports().openFailed(), kWaitMs);
    QCOMPARE(harness.Ports()->toolTip(), device + QStringLiteral(" Open Error!\n") + detail);
    // Closes the dialog so the next row starts without one left open.
    harness.dialog().reject();
  }

  // The box words the reason it came with, never one it only reads like: two open failures in a
  // row with different reasons, each with its own box, and a box with an open failure's very
  // words that the engine did not raise for it.
  void boxWordsOnlyTheReasonItCameWith() {
    // One harness serves all three cases in order, so each box must not borrow the reason from the
    // case before it.
    QVERIFY(InstallTranslation(*qApp, QLocale(QStringLiteral("ru_RU"))));
    DialogHarness harness;
    OpenFailureReason busy = Reason(OpenFailureKind::Busy);
    busy.holders = {{"minicom", "4100", false}};
    const OpenFailureReason absent = Reason(OpenFailureKind::NoSuchDevice);
    // text and detail are the same in every case and only the reason changes. Different boxes
    // therefore show that the reason, not the words, decides the detail.
    const std::string text = "/dev/ttyUSB0 Open Error!";
    const std::string detail = "the port /dev/ttyUSB0 is busy";
    // event is the reason carried by a PortOpenFailed raised first, if any; passed is the reason
    // given to MessageBox; shown is the detail the box must carry.
    const struct {
      const char* label;
      std::optional<OpenFailureReason> event, passed;
      QString shown;
    } cases[] = {
        {"busy", busy, busy,
         QStringLiteral("порт /dev/ttyUSB0 занят другой программой (minicom (pid 4100)). "
                        "Закройте её и повторите попытку.")},
        {"then absent", absent, absent,
         QStringLiteral("нет такого устройства: /dev/ttyUSB0 (адаптер подключён?)")},
        {"the same words, no reason", busy, std::nullopt, QString::fromStdString(detail)},
    };
    // For each case the event, if any, is raised and MessageBox is called; together they must
    // leave exactly one box.
    for (const auto& c : cases) {
      harness.presenter().clear();
      if (c.event) {
        harness.dialog().OnEvent(PortOpenFailed{"/dev/ttyUSB0", text, detail, *c.event});
      }
      // In the last case the dialog has just seen a busy failure with these very words, yet passed
      // is empty, so the detail must stay as the English words given.
      harness.dialog().MessageBox(text, detail, c.passed, {});
      QCOMPARE(harness.presenter().shown().size(), std::size_t{1});
      const OperatorMessage& box = harness.presenter().shown().front();
      QVERIFY2(box.text == QString::fromStdString(text), c.label);
      QVERIFY2(box.detail == c.shown, qPrintable(QString::fromUtf8(c.label) + ": " + box.detail));
    }
    harness.dialog().reject();
  }

  // A station socket whose device another program holds: its log line says so in Russian.
  void stationSaysWhyInRussian() {
    // Installed before the station window opens; the window's log line is checked for the Russian
    // wording.
    QVERIFY(InstallTranslation(*qApp, QLocale(QStringLiteral("ru_RU"))));
    DialogHarness::Setup setup;
    setup.foundTtys = {"ttyUSB1"};
    // Every confirmation is answered yes, so no question the station asks holds up the run.
    setup.confirm = [](QWidget*, const QString&) { return true; };
    DialogHarness harness(setup);
    irdload::test::PtyPair pty;
    // The harness's fake dev entry points at the pty slave, which the holder locks on the next
    // line.
    std::filesystem::create_symlink(pty.slavePath(), harness.dir() / "dev" / "ttyUSB1");
    LockingProcess holder(pty.slavePath());
    QVERIFY(holder.locked());
    const QString device = harness.DevicePath("ttyUSB1");

    StationWindow* station = harness.dialog().OpenStation();
    station->SetFiles({harness.WriteImage("image.uuc", kTypeSingle, 100).toStdString()});
    // The inventory lists the device through the symlink, and the station must accept it as its
    // port.
    QVERIFY(station->ChoosePort(device));
    station->StartAll();
    // Matches only up to the holder list, whose names depend on the test binary; %1 fills both
    // places with the device path.
    const QString busy =
        QStringLiteral("%1 Open Error!: порт %1 занят другой программой (").arg(device);
    QTRY_VERIFY2_WITH_TIMEOUT(station->logText().contains(busy), qPrintable(station->logText()),
                              kWaitMs);
    // The holder's pid must appear in the log among the listed holders.
    QVERIFY(station->logText().contains(QStringLiteral("(pid %1)").arg(holder.pid())));
    // Stops and waits for the station to finish. Only then do holder, pty and harness go out of
    // scope, in that order.
    station->StopAll();
    QTRY_VERIFY_WITH_TIMEOUT(!station->running(), kWaitMs);
  }
};

}  // namespace irdload::ui::test

// QTEST_MAIN gives the program a main that creates the QApplication used through qApp by
// InstallTranslation.
QTEST_MAIN(irdload::ui::test::PortFailureTest)
#include "PortFailureTest.moc"
