// The station window as an operator uses it: virtual IRDs loaded at once, one socket stopped and
// started again, unit ids from a scanner, refusals before anything starts, a signed catalogue
// and the highest risk taken, closing while units load, and the way to it from the main dialog's
// menu and from `irdload --station`.
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QTest>
#include <filesystem>
#include <fstream>
#include <set>

#include "engine/Image.h"
#include "engine/ImageWriter.h"
#include "engine/Sha256.h"
#include "harness/DialogHarness.h"
#include "support/Json.h"
#include "support/SignedCatalogue.h"
#include "support/TempDir.h"
#include "ui/StateBadge.h"
#include "ui/StationArguments.h"
#include "ui/StationTile.h"
#include "ui/StationWindow.h"

namespace irdload::ui::test {
namespace {

using namespace std::chrono_literals;
using station::PortPhase;

// Long enough at 115200 baud (about 2 s) that a test sees the unit loading.
constexpr std::size_t kPacedPayload = 20000;

// Parses each .json file directly inside folder and skips any file that does not parse. Because it
// uses the error_code overload, a missing folder gives an empty list instead of throwing.
std::vector<irdload::test::JsonValue> Records(const std::filesystem::path& folder) {
  std::vector<irdload::test::JsonValue> records;
  std::error_code ec;
  // Directory order is unspecified, so callers compare counts and sets, and index a record only
  // when there is exactly one.
  for (const auto& e : std::filesystem::directory_iterator(folder, ec)) {
    if (e.path().extension() != ".json") continue;
    std::ifstream in(e.path());
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (auto v = irdload::test::JsonParser(text).Parse()) records.push_back(std::move(*v));
  }
  return records;
}

// A catalogue naming `sha` (a file's SHA-256) as "DSR-4800 main" 2.14; `units` a JSON list of
// unit id patterns, or empty for any unit.
std::string CatalogueFor(const std::string& sha, const std::string& units = {}) {
  // With units "[\"DSR48-*\"]" this adds , "units": ["DSR48-*"] after the files list. With units
  // empty the key is left out, and the tests then expect any unit to be approved.
  return "{\"catalogue\": \"Line 3\", \"images\": [{\"name\": \"DSR-4800 main\", "
         "\"version\": \"2.14\", \"files\": [\"" +
         sha + "\"]" + (units.empty() ? "" : ", \"units\": " + units) + "}]}";
}

// A station window on a fake port inventory, with recording prompts and its own folder;
// `adjust` changes its options before it is made.
class StationHarness {
 public:
  // Builds fake sys and dev folders and writes a single-file upgrade made from a patterned
  // payload. It records the file's SHA-256, which tests compare with each record's file hash.
  explicit StationHarness(std::uint32_t baud = 0, std::size_t payload = 3000,
                          const std::function<void(StationWindow::Options&)>& adjust = {}) {
    namespace fs = std::filesystem;
    fs::create_directories(temp_.path() / "sys" / "class" / "tty");
    fs::create_directories(temp_.path() / "dev");
    // The payload is kept so that Received can compare what a receiver got byte for byte.
    payload_ = PatternPayload(payload, 7);
    const std::vector<std::uint8_t> image = ComposeImage(kTypeSingle, payload_);
    image_ = temp_.WriteBytes("fw.uuc", image);
    sha_ = ToHex(Sha256Of(image.data(), image.size()));
    StationWindow::Options o;
    o.presenter = presenter_;
    o.chooser = chooser_;
    // Every question the window asks is recorded, and each is answered with answer_, which stays
    // false until AnswerQuestions changes it.
    o.confirm = [this](QWidget*, const QString& question) {
      questions_ << question;
      return answer_;
    };
    // The inventory looks only at the harness's own folders, so only adapters a test creates there
    // appear.
    o.inventory = {temp_.path() / "sys", temp_.path() / "dev"};
    o.virtualIrd.baud = baud;
    // adjust runs after the fields above are set, so a test may override any of them, the virtual
    // IRD's baud included.
    if (adjust) adjust(o);
    window_ = std::make_unique<StationWindow>(std::move(o));
    // Records are written under the temp folder, where Records reads them back.
    window_->SetReportFolder(QString::fromStdString(Reports().string()));
  }

  StationWindow& window() { return *window_; }
  CapturingPresenter& presenter() { return *presenter_; }
  ScriptedChooser& chooser() { return *chooser_; }
  const std::string& image() const { return image_; }
  const std::string& sha() const { return sha_; }
  const std::vector<std::uint8_t>& payload() const { return payload_; }
  std::filesystem::path Reports() const { return temp_.path() / "reports"; }
  const std::filesystem::path& dir() const { return temp_.path(); }
  QStringList& questions() { return questions_; }
  QString Path(const std::string& name) const {
    return QString::fromStdString((temp_.path() / name).string());
  }
  void AnswerQuestions(bool yes) { answer_ = yes; }

  /// True when a receiver that virtual socket `n` had holds the whole image.
  bool Received(int n) const {
    for (int back = 0; back < 3; ++back) {
      const sim::Report r = window_->rack().Report(n, back);
      if (!r.files.empty() && r.files[0].payload == payload_) return true;
    }
    return false;
  }

 private:
  // Declared first, so it is destroyed after every other member, after the window that writes into
  // its folders.
  irdload::test::TempDir temp_;
  std::shared_ptr<CapturingPresenter> presenter_ = std::make_shared<CapturingPresenter>();
  std::shared_ptr<ScriptedChooser> chooser_ = std::make_shared<ScriptedChooser>();
  std::vector<std::uint8_t> payload_;
  std::string image_, sha_;
  QStringList questions_;
  // Questions are refused unless a test calls AnswerQuestions(true).
  bool answer_ = false;
  std::unique_ptr<StationWindow> window_;  // last: goes first
};

// A snapshot with only its phase set and everything else default, for the DescribeRow tests.
station::PortSnapshot Row(PortPhase phase) {
  station::PortSnapshot r;
  r.phase = phase;
  return r;
}

}  // namespace

class StationWindowTest : public QObject {
  Q_OBJECT

 private slots:
  // At 115200 baud the paced payload takes long enough that all four units can be seen loading
  // together.
  void fourVirtualIrdsLoadAtOnce() {
    StationHarness h(115200, kPacedPayload);
    h.window().SetVirtualIrds(4);
    QCOMPARE(h.window().tileCount(), 4);
    h.window().SetFiles({h.image()});
    h.window().StartAll();
    QVERIFY(h.window().running());
    // loading() reaches 4 only while all four sockets load at the same time.
    QTRY_COMPARE_WITH_TIMEOUT(h.window().loading(), 4, kWaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(h.window().loaded(), 4u, kWaitMs);
    QCOMPARE(h.window().failed(), 0u);
    for (int n = 1; n <= 4; ++n) {
      QTRY_VERIFY2_WITH_TIMEOUT(h.Received(n), qPrintable(QStringLiteral("IRD %1").arg(n)),
                                kWaitMs);
      QVERIFY(h.window().tile(n - 1)->lastText().startsWith(QStringLiteral("Last: Loaded")));
    }
    // There is one record per unit. Each must carry the harness's image hash, and the four must
    // name four distinct ports.
    const auto records = Records(h.Reports());
    QCOMPARE(records.size(), std::size_t{4});
    std::set<std::string> ports;
    for (const auto& r : records) {
      QCOMPARE(QString::fromStdString(r["files"].items[0]["sha256"].text),
               QString::fromStdString(h.sha()));
      QVERIFY(r["loaded"].boolean);
      ports.insert(r["port"].text);
    }
    QCOMPARE(ports.size(), std::size_t{4});
    // A clean run raises no message box at all.
    QVERIFY(h.presenter().texts().isEmpty());
  }

  void oneSocketIsStoppedAndStartedAgain() {
    StationHarness h(115200, kPacedPayload);
    h.window().SetVirtualIrds(2);
    h.window().SetFiles({h.image()});
    // StartPort and tile count sockets from 0, the rack from 1, so this is the socket the rack
    // calls 2.
    h.window().StartPort(1);
    StationTile* tile = h.window().tile(1);
    // Waits until the unit is really loading and Stop is enabled, so the click stops a transfer
    // that is under way.
    QTRY_VERIFY_WITH_TIMEOUT(
        tile->stopButton()->isEnabled() && tile->stateText() == QStringLiteral("Loading"), kWaitMs);
    QCOMPARE(h.window().loading(), 1);  // only the socket started
    QTest::mouseClick(tile->stopButton(), Qt::LeftButton);
    // The operator's Stop is its own count, not a failure.
    QTRY_COMPARE_WITH_TIMEOUT(h.window().stopped(), 1u, kWaitMs);
    QCOMPARE(h.window().failed(), 0u);
    QVERIFY2(h.window().summaryText().startsWith(QStringLiteral("Loaded 0 · Failed 0 · Stopped 1")),
             qPrintable(h.window().summaryText()));
    QVERIFY2(tile->lastText().startsWith(QStringLiteral("Last: Stopped")),
             qPrintable(tile->lastText()));
    // Once the stopped unit is settled, Start comes back while the station as a whole keeps
    // running.
    QTRY_VERIFY_WITH_TIMEOUT(tile->startButton()->isEnabled(), kWaitMs);
    QVERIFY(h.window().running());
    // The next receiver goes on the socket before the operator starts it.
    QTRY_COMPARE_WITH_TIMEOUT(h.window().rack().generations(2), 2, kWaitMs);
    QTest::mouseClick(tile->startButton(), Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(h.window().loaded(), 1u, kWaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(h.Received(2), kWaitMs);
    // The rack's socket 1 still has only its first receiver: StartPort started no other socket.
    QCOMPARE(h.window().rack().generations(1), 1);  // the other socket never started
    const auto records = Records(h.Reports());
    QCOMPARE(records.size(), std::size_t{2});
    std::multiset<std::string> outcomes;
    for (const auto& r : records) outcomes.insert(r["outcome"].text);
    // Two records: one for the unit stopped, one for the unit loaded after Start.
    QCOMPARE(outcomes, (std::multiset<std::string>{"stopped", "success"}));
  }

  // With the unit id question on, no socket loads until it gets an id. The two ids may reach
  // either socket, so only the set of ids in the records is compared.
  void scannedIdsNameTheUnits() {
    StationHarness h;
    h.window().SetVirtualIrds(2);
    h.window().SetFiles({h.image()});
    h.window().SetAskUnitId(true);
    h.window().StartAll();
    for (int i = 0; i < 2; ++i) {
      QTRY_COMPARE_WITH_TIMEOUT(h.window().tile(i)->stateText(),
                                QStringLiteral("Scan or type the unit's id"), kWaitMs);
    }
    // Nothing loads while both sockets wait for ids.
    QCOMPARE(h.window().loaded(), 0u);
    // A scanner types the id and Enter into the line.
    auto* line = h.window().findChild<QLineEdit*>(QStringLiteral("unitId"));
    QVERIFY(line->isEnabled());
    QTest::keyClicks(line, QStringLiteral("SN-0001"));
    QTest::keyClick(line, Qt::Key_Return);
    // The line is emptied after Enter, ready for the next scan.
    QVERIFY(line->text().isEmpty());
    // The second id goes in through GiveUnitId instead of the line.
    h.window().GiveUnitId(QStringLiteral("SN-0002"));
    QTRY_COMPARE_WITH_TIMEOUT(h.window().loaded(), 2u, kWaitMs);
    std::set<std::string> ids;
    for (const auto& r : Records(h.Reports())) ids.insert(r["unitId"].text);
    QCOMPARE(ids, (std::set<std::string>{"SN-0001", "SN-0002"}));
  }

  // Each row leaves out one thing the start needs. The station must refuse with exactly one box
  // bearing the row's message, and write that message to its log.
  void startIsRefusedWithAReason_data() {
    QTest::addColumn<bool>("files");
    QTest::addColumn<int>("sockets");
    QTest::addColumn<bool>("reportIsAFile");
    QTest::addColumn<QString>("message");
    QTest::newRow("no upgrade") << false << 1 << false
                                << QStringLiteral("Choose the upgrade first");
    QTest::newRow("no socket") << true << 0 << false
                               << QStringLiteral("Choose at least one socket");
    // A regular file where the report folder should be; the refusal's box must also carry a detail
    // saying why.
    QTest::newRow("report folder is a file")
        << true << 1 << true << QStringLiteral("The station cannot start");
  }
  void startIsRefusedWithAReason() {
    QFETCH(bool, files);
    QFETCH(int, sockets);
    QFETCH(bool, reportIsAFile);
    QFETCH(QString, message);
    StationHarness h;
    // The "no socket" row passes 0 here.
    h.window().SetVirtualIrds(sockets);
    if (files) h.window().SetFiles({h.image()});
    if (reportIsAFile) {
      const std::string file = (h.dir() / "not-a-folder").string();
      // Writes a byte so the path exists but is no folder.
      std::ofstream(file) << "x";
      h.window().SetReportFolder(QString::fromStdString(file));
    }
    h.window().StartAll();
    QVERIFY(!h.window().running());
    QCOMPARE(h.presenter().texts(), QStringList({message}));
    // Only the report-folder row is checked for a non-empty detail.
    if (reportIsAFile) QVERIFY(!h.presenter().shown()[0].detail.isEmpty());
    QVERIFY(h.window().logText().contains(message));
  }

  // ChooseFiles checks what the chooser answers before taking it. A too-short file and a wrong
  // pair are refused with a box; the harness's own image is taken without one.
  void choosingFilesChecksThem() {
    StationHarness h;
    const QString bad = QString::fromStdString((h.dir() / "short.uuc").string());
    std::ofstream(bad.toStdString()) << "too short to be an upgrade";
    h.chooser().Answer(bad);
    QVERIFY(!h.window().ChooseFiles());
    // Exactly one box for the short file.
    QCOMPARE(h.presenter().shown().size(), std::size_t{1});
    h.presenter().clear();
    h.chooser().Answer(QString::fromStdString(h.image()));
    QVERIFY(h.window().ChooseFiles());
    QVERIFY(h.presenter().texts().isEmpty());
    // A pair wants its second file to be a ".u02".
    h.chooser().Answer(QString::fromStdString((h.dir() / "a.u01").string()));
    h.chooser().Answer(QString::fromStdString((h.dir() / "a.uuc").string()));
    QVERIFY(!h.window().ChooseFiles());
    QCOMPARE(h.presenter().texts(), QStringList({QStringLiteral("Invalid Second File")}));
  }

  // A good signed catalogue chosen: the station starts under it, and what it approves for each
  // unit reaches the virtual IRDs; a catalogue for certain units only turns the unit id question
  // on, and a unit it is not for gets nothing. Every record names the catalogue.
  void catalogueLoadsWhatItApproves_data() {
    QTest::addColumn<QString>("units");  // the image's unit patterns, JSON; empty: any unit
    QTest::addColumn<QStringList>("ids");
    QTest::addColumn<int>("loaded");
    QTest::addColumn<bool>("asksForIds");
    // With no unit patterns, no ids are asked and both units load.
    QTest::newRow("for any unit") << QString() << QStringList() << 2 << false;
    // Only DSR48-0001 matches DSR48-*, so one unit loads and DSR49-0002 is refused.
    QTest::newRow("for certain units")
        << QStringLiteral("[\"DSR48-*\"]")
        << QStringList{QStringLiteral("DSR48-0001"), QStringLiteral("DSR49-0002")} << 1 << true;
  }
  void catalogueLoadsWhatItApproves() {
    QFETCH(QString, units);
    QFETCH(QStringList, ids);
    QFETCH(int, loaded);
    QFETCH(bool, asksForIds);
    StationHarness h;
    // Writes a signed catalogue into the harness's folder and gives its path and public key.
    irdload::test::SignedCatalogue catalogue(h.dir());
    const ::testing::AssertionResult written =
        catalogue.Write(CatalogueFor(h.sha(), units.toStdString()));
    QVERIFY2(written, written.message());
    // The test verifies the catalogue itself, so it can compare each record's catalogue hash with
    // verified->sha256().
    std::string why;
    const std::optional<unit::Catalogue> verified =
        unit::LoadSignedCatalogue(catalogue.path(), catalogue.publicKey(), &why);
    QVERIFY2(verified, why.c_str());
    h.window().SetVirtualIrds(2);
    h.window().SetFiles({h.image()});
    h.window().SetCatalogue(QString::fromStdString(catalogue.path()),
                            QString::fromStdString(catalogue.publicKey()));
    // With both the catalogue and its key set, the start must succeed and raise no box.
    h.window().StartAll();
    QVERIFY2(h.window().running(), qPrintable(h.window().logText()));
    QVERIFY(h.presenter().texts().isEmpty());
    QVERIFY2(h.window().logText().contains(QStringLiteral("catalogue \"Line 3\" verified")),
             qPrintable(h.window().logText()));
    // Chosen before the start, kept while the station runs.
    for (const char* name : {"catalogue", "catalogueKey"}) {
      // The catalogue fields and their browse buttons are disabled while the station runs.
      QVERIFY(!h.window().findChild<QLineEdit*>(QString::fromLatin1(name))->isEnabled());
    }
    for (const char* name : {"browseCatalogue", "browseKey"}) {
      QVERIFY(!h.window().findChild<QPushButton*>(QString::fromLatin1(name))->isEnabled());
    }
    // The log announces the id question exactly when the catalogue names certain units.
    QCOMPARE(h.window().logText().contains(QStringLiteral("each unit's id is asked for")),
             asksForIds);
    if (asksForIds) {
      for (int i = 0; i < 2; ++i) {
        QTRY_COMPARE_WITH_TIMEOUT(h.window().tile(i)->stateText(),
                                  QStringLiteral("Scan or type the unit's id"), kWaitMs);
      }
      // Before any id is given, neither receiver holds a file.
      QCOMPARE(h.window().rack().Report(1).files.size() + h.window().rack().Report(2).files.size(),
               std::size_t{0});
      // The ids are given in order. Which socket gets which id is not assumed; only the number of
      // units loaded is checked.
      for (const QString& id : ids) h.window().GiveUnitId(id);
    }
    // A refused unit counts as failed, so waiting for loaded plus failed to reach 2 waits for both
    // units to end.
    QTRY_COMPARE_WITH_TIMEOUT(h.window().loaded() + h.window().failed(), 2u, kWaitMs);
    QCOMPARE(h.window().loaded(), static_cast<std::uint32_t>(loaded));
    int received = 0;
    for (int n = 1; n <= 2; ++n) received += h.Received(n) ? 1 : 0;
    QCOMPARE(received, loaded);
    const auto records = Records(h.Reports());
    QCOMPARE(records.size(), std::size_t{2});
    int refused = 0;
    // Every record names the catalogue and its hash. Loaded records also name the approved image;
    // refused ones carry the rule and zero packets sent.
    for (const auto& r : records) {
      QCOMPARE(QString::fromStdString(r["catalogue"]["name"].text), QStringLiteral("Line 3"));
      QCOMPARE(r["catalogue"]["sha256"].text, verified->sha256());
      if (r["loaded"].boolean) {
        QCOMPARE(QString::fromStdString(r["catalogue"]["image"].text),
                 QStringLiteral("DSR-4800 main"));
        continue;
      }
      ++refused;
      QCOMPARE(QString::fromStdString(r["outcome"].text), QStringLiteral("file-refused"));
      QCOMPARE(QString::fromStdString(r["message"].text),
               QStringLiteral("refused by the catalogue"));
      // The rule quotes the image's name and version, the refused unit id, and the pattern the
      // image is for.
      QCOMPARE(QString::fromStdString(r["catalogue"]["refused"].text),
               QStringLiteral("\"DSR-4800 main\" 2.14 is not for unit id \"DSR49-0002\" (it is "
                              "for DSR48-*)"));
      QCOMPARE(r["packetsSent"].Int(), 0);
    }
    // Every unit that was not loaded must have been refused.
    QCOMPARE(refused, 2 - loaded);
  }

  // A catalogue that cannot be trusted, or half a choice, refuses the start with its reason in
  // the log and in a message; no IRD hears a thing. Cleared, the station starts without one.
  void catalogueRefusedStopsTheStart_data() {
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("reason");  // in the message's detail and the log
    // Four faults share one title and differ in the reason. The last row, a catalogue without its
    // key, has its own title and no reason.
    const QString refused = QStringLiteral("The catalogue is refused");
    QTest::newRow("tampered") << "tampered" << refused
                              << QStringLiteral("the signature does not match");
    QTest::newRow("unsigned") << "unsigned" << refused << QStringLiteral("is not signed");
    QTest::newRow("another key") << "another key" << refused
                                 << QStringLiteral("the signature does not match");
    QTest::newRow("the key is no key") << "the key is no key" << refused
                                       << QStringLiteral("is not an irdload catalogue public key");
    QTest::newRow("no key") << "no key"
                            << QStringLiteral(
                                   "Choose both the catalogue and its public key, or neither")
                            << QString();
  }
  // Writes and signs one catalogue, spoils it or its key according to the fault, and expects the
  // start to be refused. It then clears the choice and expects a normal load with no catalogue.
  void catalogueRefusedStopsTheStart() {
    QFETCH(QString, fault);
    QFETCH(QString, message);
    QFETCH(QString, reason);
    StationHarness h;
    irdload::test::SignedCatalogue catalogue(h.dir());
    const ::testing::AssertionResult written = catalogue.Write(CatalogueFor(h.sha()));
    QVERIFY2(written, written.message());
    QString key = QString::fromStdString(catalogue.publicKey());
    if (fault == QStringLiteral("tampered")) {
      // One byte changed after signing.
      std::string text = CatalogueFor(h.sha());
      // find locates the catalogue's name, and six characters are replaced by six, so the length
      // stays the same and only the signed content differs.
      text.replace(text.find("Line 3"), 6, "Line 4");
      std::ofstream(catalogue.path(), std::ios::binary | std::ios::trunc) << text;
    } else if (fault == QStringLiteral("unsigned")) {
      // Deletes the signature file that belongs to the catalogue and leaves the catalogue itself
      // in place.
      std::filesystem::remove(unit::CatalogueSignaturePath(catalogue.path()));
    } else if (fault == QStringLiteral("another key")) {
      // A second signed catalogue in its own folder gives a real key that did not sign this
      // catalogue.
      std::filesystem::create_directory(h.dir() / "other");
      irdload::test::SignedCatalogue other(h.dir() / "other");
      const ::testing::AssertionResult otherWritten = other.Write(CatalogueFor(h.sha()));
      QVERIFY2(otherWritten, otherWritten.message());
      key = QString::fromStdString(other.publicKey());
    } else if (fault == QStringLiteral("the key is no key")) {
      // The catalogue file is given as its own key: a file that exists but holds no key.
      key = QString::fromStdString(catalogue.path());
    } else {
      // The "no key" row: a catalogue chosen with an empty key, half a choice.
      key.clear();
    }
    h.window().SetVirtualIrds(1);
    h.window().SetFiles({h.image()});
    h.window().SetCatalogue(QString::fromStdString(catalogue.path()), key);
    h.window().StartAll();
    QVERIFY(!h.window().running());
    QCOMPARE(h.presenter().texts(), QStringList({message}));
    const QString detail = h.presenter().shown()[0].detail;
    // An empty reason is contained in any string, so the "no key" row passes this check on the
    // title alone.
    QVERIFY2(detail.contains(reason), qPrintable(detail));
    // With a reason, the log holds "title: reason"; without one, only the title.
    QVERIFY2(h.window().logText().contains(message + (reason.isEmpty() ? QString() : ": ")) &&
                 h.window().logText().contains(reason),
             qPrintable(h.window().logText()));
    // The refused start sends nothing to the IRD and leaves the tile's Start enabled for another
    // try.
    QVERIFY(h.window().rack().Report(1).files.empty());
    QVERIFY(h.window().tile(0)->startButton()->isEnabled());
    // An empty choice is no catalogue: any upgrade is loaded, and its record names none.
    h.window().SetCatalogue({}, {});
    // The same window starts after the refusal, now with no catalogue.
    h.window().StartAll();
    QVERIFY(h.window().running());
    QTRY_COMPARE_WITH_TIMEOUT(h.window().loaded(), 1u, kWaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(h.Received(1), kWaitMs);
    const auto records = Records(h.Reports());
    QCOMPARE(records.size(), std::size_t{1});
    // A load made without a catalogue has no catalogue key in its record.
    QVERIFY(!records[0].Has("catalogue"));
  }

  // The upgrade is in no entry: every unit is refused on its own, with nothing sent; the tiles
  // show the failure, the log the rule, and each record says the catalogue refused it.
  void imageNotInTheCatalogueIsRefusedPerUnit() {
    StationHarness h;
    irdload::test::SignedCatalogue catalogue(h.dir());
    // A hash of 64 'a' characters matches no file, so the upgrade is in no entry.
    const ::testing::AssertionResult written = catalogue.Write(CatalogueFor(std::string(64, 'a')));
    QVERIFY2(written, written.message());
    h.window().SetVirtualIrds(2);
    h.window().SetFiles({h.image()});
    h.window().SetCatalogue(QString::fromStdString(catalogue.path()),
                            QString::fromStdString(catalogue.publicKey()));
    h.window().StartAll();
    // The start itself succeeds: the refusal comes for each unit, not for the station.
    QVERIFY(h.window().running());
    QTRY_COMPARE_WITH_TIMEOUT(h.window().failed(), 2u, kWaitMs);
    QCOMPARE(h.window().loaded(), 0u);
    for (int i = 0; i < 2; ++i) {
      StationTile* tile = h.window().tile(i);
      // Both tiles must turn to the failed look.
      QTRY_COMPARE_WITH_TIMEOUT(static_cast<int>(tile->badge()->look()),
                                static_cast<int>(TileLook::Failed), kWaitMs);
      // Both tiles read "unit 1", each for its own socket's first unit.
      QCOMPARE(tile->lastText(), QStringLiteral("Last: Failed unit 1: refused by the catalogue"));
      QVERIFY(h.window().rack().Report(i + 1).files.empty());
    }
    // The log carries the rule in full, while the tile shows only the short message.
    QVERIFY2(h.window().logText().contains(
                 QStringLiteral("refused by the catalogue: not in the catalogue \"Line 3\"")),
             qPrintable(h.window().logText()));
    const auto records = Records(h.Reports());
    QCOMPARE(records.size(), std::size_t{2});
    for (const auto& r : records) {
      QCOMPARE(QString::fromStdString(r["outcome"].text), QStringLiteral("file-refused"));
      QCOMPARE(QString::fromStdString(r["message"].text),
               QStringLiteral("refused by the catalogue"));
      QCOMPARE(QString::fromStdString(r["catalogue"]["refused"].text),
               QStringLiteral("not in the catalogue \"Line 3\""));
      QVERIFY(!r["loaded"].boolean);
      QCOMPARE(r["packetsSent"].Int(), 0);
    }
  }

  // One packet of four rejected on the way: above the default risk the unit is loaded, suspect;
  // with the risk raised to 1 it is loaded. The record keeps the limit it was judged by.
  void maxRiskDecidesASuspectUnit_data() {
    QTest::addColumn<double>("maxRisk");
    QTest::addColumn<bool>("suspect");
    // The default limit. With the one NackPacket fault set below, the line's risk exceeds it, as
    // the check on the record's risk shows.
    QTest::newRow("default") << unit::kDefaultMaxRisk << true;
    QTest::newRow("any risk taken") << 1.0 << false;
  }
  void maxRiskDecidesASuspectUnit() {
    QFETCH(double, maxRisk);
    QFETCH(bool, suspect);
    // The adjust callback sets the fault and the row's maxRisk before the window is made.
    StationHarness h(0, 3000, [&](StationWindow::Options& o) {
      o.virtualIrd.faults = {{sim::FaultKind::NackPacket, 1}};
      o.maxRisk = maxRisk;
    });
    h.window().SetVirtualIrds(1);
    h.window().SetFiles({h.image()});
    h.window().StartAll();
    // The unit ends either loaded or suspect; it must never count as failed.
    QTRY_COMPARE_WITH_TIMEOUT(h.window().loaded() + h.window().suspect(), 1u, kWaitMs);
    QCOMPARE(h.window().suspect(), suspect ? 1u : 0u);
    QCOMPARE(h.window().failed(), 0u);
    const auto records = Records(h.Reports());
    QCOMPARE(records.size(), std::size_t{1});
    QCOMPARE(QString::fromStdString(records[0]["outcome"].text),
             suspect ? QStringLiteral("suspect") : QStringLiteral("success"));
    // The record keeps the limit the unit was judged by. The risk is above the default in both
    // rows, so only the limit decides between suspect and success.
    QCOMPARE(records[0]["line"]["maxRisk"].number, maxRisk);
    QVERIFY(records[0]["line"]["risk"].number > unit::kDefaultMaxRisk);
    // A limit of the operator's own is said at the start.
    QCOMPARE(h.window().logText().contains(QStringLiteral("a unit is suspect above a")), !suspect);
  }

  // irdload --station's own arguments preset the window; a refused one says why.
  void stationArgumentsPresetTheWindow_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("error");  // empty: taken
    QTest::addColumn<QStringList>("files");
    QTest::addColumn<QString>("catalogue");
    QTest::addColumn<QString>("key");
    QTest::addColumn<double>("maxRisk");
    // The row's expected maxRisk when --max-risk is not given. Error rows carry it only to fill
    // the column, since they return before it is compared.
    const double standard = unit::kDefaultMaxRisk;
    QTest::newRow("the upgrade alone")
        << QStringList{"fw.uuc"} << QString() << QStringList{"fw.uuc"} << QString() << QString()
        << standard;
    // Options given with separate values, then two files taken as a pair.
    QTest::newRow("everything") << QStringList{"--catalogue", "line3.json", "--catalogue-key",
                                               "quality.pub", "--max-risk", "1e-4",
                                               "a.u01",       "a.u02"}
                                << QString() << QStringList{"a.u01", "a.u02"} << "line3.json"
                                << "quality.pub" << 1e-4;
    // The --name=value form works in any order, mixed in with the file.
    QTest::newRow("with equals signs")
        << QStringList{"a.uuc", "--max-risk=0.5", "--catalogue-key=k.pub", "--catalogue=c.json"}
        << QString() << QStringList{"a.uuc"} << "c.json"
        << "k.pub" << 0.5;
    QTest::newRow("catalogue without its key")
        << QStringList{"--catalogue", "line3.json"} << "--catalogue needs --catalogue-key"
        << QStringList() << QString() << QString() << standard;
    QTest::newRow("key without its catalogue")
        << QStringList{"--catalogue-key", "quality.pub"} << "--catalogue-key needs --catalogue"
        << QStringList() << QString() << QString() << standard;
    // An option straight after --catalogue counts as its value missing, not as its value.
    QTest::newRow("no value") << QStringList{"--catalogue", "--catalogue-key", "k.pub"}
                              << "--catalogue needs a value" << QStringList() << QString()
                              << QString() << standard;
    // 2 is above 1, so it is refused as a chance.
    QTest::newRow("no chance") << QStringList{"--max-risk", "2"}
                               << "--max-risk: \"2\" is not a chance above 0 and at most 1 "
                                  "(such as 1e-3)"
                               << QStringList() << QString() << QString() << standard;
    QTest::newRow("unknown option")
        << QStringList{"--port", "A=/dev/ttyUSB0"} << "--station does not take --port"
        << QStringList() << QString() << QString() << standard;
    // A third file is refused and named in the message.
    QTest::newRow("a third file") << QStringList{"a.u01", "a.u02", "b.uuc"}
                                  << "--station takes FILE [SECOND]: \"b.uuc\" is one too many"
                                  << QStringList() << QString() << QString() << standard;
  }
  void stationArgumentsPresetTheWindow() {
    QFETCH(QStringList, arguments);
    QFETCH(QString, error);
    QFETCH(QStringList, files);
    QFETCH(QString, catalogue);
    QFETCH(QString, key);
    QFETCH(double, maxRisk);
    QString why;
    std::optional<StationWindow::Options> o = ParseStationArguments(arguments, &why);
    // why must equal the expected error exactly, and stay empty when the arguments are taken.
    QCOMPARE(why, error);
    QCOMPARE(o.has_value(), error.isEmpty());
    // Refused rows end here, with no options to check.
    if (!o) return;
    QStringList given;
    for (const std::string& f : o->files) given << QString::fromStdString(f);
    QCOMPARE(given, files);
    QCOMPARE(o->maxRisk, maxRisk);
    // The window shows the catalogue and its key as chosen.
    o->presenter = std::make_shared<CapturingPresenter>();
    o->files.clear();  // not there to be checked
    // A window built from the parsed options shows the catalogue and key paths in its text fields.
    StationWindow window(std::move(*o));
    QCOMPARE(window.findChild<QLineEdit*>(QStringLiteral("catalogue"))->text(), catalogue);
    QCOMPARE(window.findChild<QLineEdit*>(QStringLiteral("catalogueKey"))->text(), key);
  }

  void closingWhileAUnitLoadsAsksFirst() {
    // Twice the paced payload, so the unit is still loading when the test tries to close.
    StationHarness h(115200, kPacedPayload * 2);
    h.window().SetVirtualIrds(1);
    h.window().SetFiles({h.image()});
    h.window().show();
    h.window().StartAll();
    // Loading, not only calling: a call that no IRD answered yet would leave no record.
    QTRY_COMPARE_WITH_TIMEOUT(h.window().tile(0)->stateText(), QStringLiteral("Loading"), kWaitMs);
    QCOMPARE(h.window().loading(), 1);
    // Answered no, close is refused: the window stays visible and running, and exactly one
    // question was asked.
    h.AnswerQuestions(false);
    QVERIFY(!h.window().close());
    QCOMPARE(h.questions().size(), 1);
    QVERIFY(h.window().isVisible());
    QVERIFY(h.window().running());
    // Answered yes, close stops the station, and the interrupted unit leaves a "stopped" record.
    h.AnswerQuestions(true);
    QVERIFY(h.window().close());
    QVERIFY(!h.window().running());
    const auto records = Records(h.Reports());
    QCOMPARE(records.size(), std::size_t{1});
    QCOMPARE(QString::fromStdString(records[0]["outcome"].text), QStringLiteral("stopped"));
  }

  // After the unit has loaded and nothing is loading, close asks nothing.
  void closingAnIdleStationAsksNothing() {
    StationHarness h;
    h.window().SetVirtualIrds(1);
    h.window().SetFiles({h.image()});
    h.window().show();
    h.window().StartAll();
    QTRY_COMPARE_WITH_TIMEOUT(h.window().loaded(), 1u, kWaitMs);
    // loaded can reach 1 before loading drops to 0, so the test waits for both.
    QTRY_COMPARE_WITH_TIMEOUT(h.window().loading(), 0, kWaitMs);
    QVERIFY(h.window().close());
    QVERIFY(h.questions().isEmpty());
  }

  // A new entry under sys/class/tty with its node in dev makes the list grow by one within
  // kWaitMs. Choosing the new row makes exactly one tile.
  void portListFollowsTheAdapters() {
    StationHarness h;
    auto* list = h.window().findChild<QListWidget*>(QStringLiteral("ports"));
    const int before = list->count();
    std::filesystem::create_directories(h.dir() / "sys" / "class" / "tty" / "ttyUSB0");
    std::ofstream(h.dir() / "dev" / "ttyUSB0").put('\0');
    QTRY_COMPARE_WITH_TIMEOUT(list->count(), before + 1, kWaitMs);
    QVERIFY(h.window().ChoosePort(list->item(before)->text()));
    QCOMPARE(h.window().tileCount(), 1);
  }

  void tileTexts_data() {
    QTest::addColumn<int>("phase");
    QTest::addColumn<int>("mode");
    QTest::addColumn<int>("files");
    QTest::addColumn<QString>("state");
    QTest::addColumn<bool>("asking");
    QTest::addColumn<bool>("loading");
    // The NextUnit values travel through int columns, as does the phase.
    const int prompt = static_cast<int>(station::NextUnit::Prompt);
    const int replug = static_cast<int>(station::NextUnit::Replug);
    QTest::newRow("first unit") << static_cast<int>(PortPhase::WaitingForNextUnit) << prompt << 1
                                << QStringLiteral("Press Start to load a unit") << true << false;
    QTest::newRow("replug") << static_cast<int>(PortPhase::WaitingForNextUnit) << replug << 1
                            << QStringLiteral(
                                   "Replug the adapter for the next unit, or press Start")
                            << true << false;
    // Transferring the second of two files reads "Loading file 2 of 2".
    QTest::newRow("pair") << static_cast<int>(PortPhase::Transferring) << prompt << 2
                          << QStringLiteral("Loading file 2 of 2") << false << true;
    QTest::newRow("calling") << static_cast<int>(PortPhase::Calling) << prompt << 1
                             << QStringLiteral("Calling the IRD") << false << true;
    // While there is no adapter, the tile is neither asking nor loading.
    QTest::newRow("no adapter") << static_cast<int>(PortPhase::WaitingForAdapter) << prompt << 1
                                << QStringLiteral("Waiting for the adapter") << false << false;
  }
  void tileTexts() {
    QFETCH(int, phase);
    QFETCH(int, mode);
    QFETCH(int, files);
    QFETCH(QString, state);
    QFETCH(bool, asking);
    QFETCH(bool, loading);
    // r.file is set to the file count, so the pair row describes its second file.
    station::PortSnapshot r = Row(static_cast<PortPhase>(phase));
    r.file = files;
    // The time is passed in, so the texts do not depend on when the test runs.
    const TileTexts t = DescribeRow(r, static_cast<station::NextUnit>(mode), files,
                                    std::chrono::steady_clock::now());
    QCOMPARE(t.state, state);
    QCOMPARE(t.asking, asking);
    QCOMPARE(t.loading, loading);
  }

  // Worked numbers: 2048 bytes in 2 s is 1024 B/s, shown as 1.0 KiB/s, and the 2048 bytes left
  // take 2 s at that rate. Of the 3 failed, 2 were stopped, so the counts read Failed 1 and
  // Stopped 2.
  void tileFiguresFromTheRow() {
    station::PortSnapshot r = Row(PortPhase::Transferring);
    const auto now = std::chrono::steady_clock::now();
    r.transferSince = now - 2s;
    r.packetsDone = 2;
    r.packets = 5;
    r.bytesDone = 2048;
    r.bytes = 4096;
    r.ok = 3;
    r.failed = 3;
    r.stopped = 2;  // of the failed
    const TileTexts t = DescribeRow(r, station::NextUnit::Prompt, 1, now);
    QCOMPARE(t.packets, QStringLiteral("Packets 2 of 5"));
    QCOMPARE(t.rate, QStringLiteral("1.0 KiB/s"));
    QCOMPARE(t.left, QStringLiteral("00:02 left"));
    QCOMPARE(t.counts, QStringLiteral("Loaded 3 · Failed 1 · Stopped 2"));
  }

  void unitEndsInAFewWords() {
    // One event is reworded step by step. Success names the unit's number; a set unit id replaces
    // it; final false adds ", trying again"; a refused file shows its message; counted false reads
    // "No IRD answered" whatever the outcome.
    unit::UnitEnded e{};
    e.unit = 4;
    e.counted = true;
    e.final = true;
    e.outcome.kind = OutcomeKind::Success;
    QCOMPARE(DescribeEnd(e), QStringLiteral("Loaded unit 4"));
    e.unitId = "SN-9";
    e.outcome.kind = OutcomeKind::Failed;
    e.outcome.reason = FailureReason::AdapterDisconnected;
    QCOMPARE(DescribeEnd(e), QStringLiteral("Failed SN-9: the adapter was disconnected"));
    e.final = false;
    QCOMPARE(DescribeEnd(e),
             QStringLiteral("Failed SN-9: the adapter was disconnected, trying again"));
    e.final = true;
    // The fourth field, the rule, stays out of the short text; only the message is shown.
    e.outcome = {OutcomeKind::FileRefused, FailureReason::None, "refused by the catalogue",
                 "not in the catalogue \"Line 3\""};
    QCOMPARE(DescribeEnd(e), QStringLiteral("Failed SN-9: refused by the catalogue"));
    e.counted = false;
    QCOMPARE(DescribeEnd(e), QStringLiteral("No IRD answered"));
  }

  // From the main dialog's menu, with the dialog's file choice; ending the dialog while the
  // station loads a unit asks first.
  void mainDialogOpensTheStation() {
    // questions and answer are captured by reference, so the test can change answer between the
    // two rejects.
    QStringList questions;
    bool answer = false;
    DialogHarness::Setup setup;
    setup.confirm = [&](QWidget*, const QString& q) {
      questions << q;
      return answer;
    };
    DialogHarness harness(setup);
    // Twice the paced payload keeps the station loading through both rejects.
    const QString image = harness.WriteImage("image.uuc", kTypeSingle, kPacedPayload * 2);
    harness.ClickOpen({image});
    QAction* item =
        harness.dialog().windowMenu()->findChild<QAction*>(QStringLiteral("stationAction"));
    QVERIFY(item != nullptr);
    harness.dialog().show();
    item->trigger();
    // The station window is found among the dialog's children.
    auto* station = harness.dialog().findChild<StationWindow*>();
    QVERIFY(station != nullptr);
    QVERIFY(station->isVisible());
    station->SetVirtualIrds(1);
    station->StartAll();  // the dialog's file was taken over
    QVERIFY(station->running());
    QTRY_COMPARE_WITH_TIMEOUT(station->loading(), 1, kWaitMs);
    // The first reject asks once, and answered no, it leaves the dialog open.
    harness.dialog().reject();
    QCOMPARE(questions.size(), 1);
    QVERIFY(harness.dialog().isVisible());
    answer = true;
    // Answered yes, the dialog closes.
    harness.dialog().reject();
    QVERIFY(!harness.dialog().isVisible());
  }
};

}  // namespace irdload::ui::test

// QTEST_MAIN gives the program a main that creates the application object the widgets need.
QTEST_MAIN(irdload::ui::test::StationWindowTest)
#include "StationWindowTest.moc"
