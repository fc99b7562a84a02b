/*
 * Runs a multi-socket loading station in a Qt window. The operator picks the upgrade files, an
 * optional report folder, an optional signed catalogue and key, what starts the next unit, and the
 * sockets; sockets are serial ports found on disk plus virtual IRDs from rack_. FillPorts builds
 * sockets_, and ticking sockets makes RebuildTiles create tiles_ and tileSockets_. StartStation
 * hands the station its ports in tile order, so station port k is always tile k. StationFeed then
 * calls OnEvent and OnSnapshot at most once per kTick, and EndIfFinished tears the station down
 * once its snapshot reports finished. While it runs, the setup controls are disabled and
 * FillPorts, RebuildTiles and SetVirtualIrds return early, which keeps that index mapping fixed.
 */
#include "ui/StationWindow.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QFile>
#include <QFileDialog>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QSpinBox>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>

#include "dialog/PortChoices.h"
#include "engine/FileChoice.h"
#include "irdload/BuildInfo.h"
#include "station/PortSpec.h"
#include "station/StationCatalogue.h"
#include "ui/ApplicationTitle.h"
#include "ui/AskQuestion.h"
#include "ui/LocalPath.h"
#include "ui/PortFailureText.h"
#include "ui/ProgramIcon.h"
#include "ui/QtFileChooser.h"
#include "ui/QtMessagePresenter.h"
#include "ui/StationFeed.h"
#include "ui/StationTile.h"
#include "ui/TileGrid.h"
#include "unit/UnitFiles.h"
#include "unit/UnitRun.h"

namespace irdload::ui {
namespace {

using namespace std::chrono_literals;
using station::PortPhase;

// Tiles and figures are redrawn this often at most; events other than progress wake the window
// at once.
constexpr auto kTick = 100ms;
// How long closing waits for the ports to end their units before it gives up waiting.
constexpr auto kCloseBound = 10s;

// True only for the four phases in which a unit is being loaded; any other phase counts as idle
// for loading() and the close prompt.
bool Loading(PortPhase phase) {
  return phase == PortPhase::Calling || phase == PortPhase::SendingHeader ||
         phase == PortPhase::Transferring || phase == PortPhase::Terminating;
}

}  // namespace

// rack_ is built from the options_ that was just moved in, so options_ must stay declared ahead of
// rack_. The body builds the widgets and connections first, then applies the options: files,
// report folder, catalogue, ports, then virtual IRDs.
StationWindow::StationWindow(Options options, QWidget* parent)
    : QWidget(parent, Qt::Window), options_(std::move(options)), rack_(options_.virtualIrd) {
  // The defaults are filled in here so that Message, ChooseFiles and closeEvent can call
  // presenter, chooser and confirm without checking for null.
  if (!options_.presenter) options_.presenter = std::make_shared<QtMessagePresenter>();
  if (!options_.chooser) options_.chooser = std::make_shared<QtFileChooser>();
  if (!options_.confirm) options_.confirm = AskQuestion;
  setWindowTitle(tr("irdload station"));
  setWindowIcon(ProgramIcon());
  setObjectName(QStringLiteral("stationWindow"));

  // What every unit gets, and where its record goes.
  files_ = new QLabel(this);
  files_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  choose_ = new QPushButton(tr("Choose..."), this);
  report_ = new QLineEdit(this);
  report_->setPlaceholderText(tr("no records"));
  browse_ = new QPushButton(tr("Browse..."), this);
  // Quality's signed list of approved images: no catalogue, any upgrade is loaded.
  catalogue_ = new QLineEdit(this);
  catalogue_->setObjectName(QStringLiteral("catalogue"));
  catalogue_->setPlaceholderText(tr("none: any upgrade is loaded"));
  catalogue_->setClearButtonEnabled(true);
  browseCatalogue_ = new QPushButton(tr("Browse..."), this);
  browseCatalogue_->setObjectName(QStringLiteral("browseCatalogue"));
  catalogueKey_ = new QLineEdit(this);
  catalogueKey_->setObjectName(QStringLiteral("catalogueKey"));
  catalogueKey_->setPlaceholderText(tr("the public key it is signed with"));
  catalogueKey_->setClearButtonEnabled(true);
  browseKey_ = new QPushButton(tr("Browse..."), this);
  browseKey_->setObjectName(QStringLiteral("browseKey"));
  nextUnit_ = new QComboBox(this);
  nextUnit_->addItem(tr("Start button"), static_cast<int>(station::NextUnit::Prompt));
  nextUnit_->addItem(tr("Adapter replugged"), static_cast<int>(station::NextUnit::Replug));
  nextUnit_->addItem(tr("IRD quiet for 5 s"), static_cast<int>(station::NextUnit::Quiet));
  askId_ = new QCheckBox(tr("Ask for each unit's id"), this);
  unitId_ = new QLineEdit(this);
  unitId_->setObjectName(QStringLiteral("unitId"));
  unitId_->setPlaceholderText(tr("scan or type, then Enter"));

  auto* fileRow = new QHBoxLayout;
  fileRow->addWidget(files_, 1);
  fileRow->addWidget(choose_);
  auto* reportRow = new QHBoxLayout;
  reportRow->addWidget(report_, 1);
  reportRow->addWidget(browse_);
  auto* catalogueRow = new QHBoxLayout;
  catalogueRow->addWidget(catalogue_, 1);
  catalogueRow->addWidget(browseCatalogue_);
  auto* keyRow = new QHBoxLayout;
  keyRow->addWidget(catalogueKey_, 1);
  keyRow->addWidget(browseKey_);
  auto* nextRow = new QHBoxLayout;
  nextRow->addWidget(nextUnit_);
  nextRow->addWidget(askId_);
  nextRow->addStretch();
  auto* form = new QFormLayout;
  form->addRow(tr("Upgrade:"), fileRow);
  form->addRow(tr("Report folder:"), reportRow);
  form->addRow(tr("Catalogue:"), catalogueRow);
  form->addRow(tr("Catalogue key:"), keyRow);
  form->addRow(tr("Next unit:"), nextRow);
  form->addRow(tr("Unit id:"), unitId_);

  // The sockets.
  ports_ = new QListWidget(this);
  ports_->setObjectName(QStringLiteral("ports"));
  // The socket list is capped at eight text lines tall, so the tile area below it gets the rest of
  // the height.
  ports_->setMaximumHeight(ports_->fontMetrics().lineSpacing() * 8);
  virtualCount_ = new QSpinBox(this);
  // The spin box cannot go past kMaxVirtualIrds, and SetVirtualIrds clamps to the same range for
  // calls that do not come from the spin box.
  virtualCount_->setRange(0, kMaxVirtualIrds);
  auto* portBox = new QGroupBox(tr("Sockets"), this);
  auto* portLayout = new QVBoxLayout(portBox);
  portLayout->addWidget(ports_);
  auto* virtualRow = new QHBoxLayout;
  virtualRow->addWidget(new QLabel(tr("Virtual IRDs:"), portBox));
  virtualRow->addWidget(virtualCount_);
  virtualRow->addStretch();
  portLayout->addLayout(virtualRow);

  startAll_ = new QPushButton(tr("Start all"), this);
  stopAll_ = new QPushButton(tr("Stop all"), this);
  startAll_->setObjectName(QStringLiteral("startAll"));
  startAll_->setToolTip(tr("Start the station and give every waiting socket its go"));
  stopAll_->setToolTip(tr("End every running unit now; they are counted as stopped"));
  choose_->setToolTip(tr("Choose the upgrade: a .uuc file, or a .u01 file and its .u02"));
  report_->setToolTip(tr("The folder that gets a record of every unit; empty: no records"));
  catalogue_->setToolTip(
      tr("A signed catalogue: each unit gets only an upgrade it approves for that unit; "
         "empty: any upgrade is loaded"));
  catalogueKey_->setToolTip(tr("The public key (.pub) that checks the catalogue's signature"));
  nextUnit_->setToolTip(tr("What starts a socket's next unit once one has ended"));
  unitId_->setToolTip(
      tr("A scanned or typed unit id goes to the socket that has waited longest for one"));
  virtualCount_->setToolTip(
      tr("Virtual IRDs on pseudo-terminals, to try the station without "
         "receivers"));
  stopAll_->setObjectName(QStringLiteral("stopAll"));
  auto* buttons = new QHBoxLayout;
  summary_ = new QLabel(this);
  buttons->addWidget(summary_, 1);
  buttons->addWidget(startAll_);
  buttons->addWidget(stopAll_);

  // The minimum tile width follows the font, so the number of columns follows the window width.
  grid_ = new TileGrid(StationTile::MinimumWidth(fontMetrics()));
  grid_->setObjectName(QStringLiteral("tiles"));
  hint_ = new QLabel(tr("Choose the sockets to load on: each gets a tile here."));
  hint_->setAlignment(Qt::AlignCenter);
  hint_->setEnabled(false);
  // The grid shows this hint while it has no tiles.
  grid_->SetPlaceholder(hint_);
  // Columns follow the width; only the rows scroll.
  scroll_ = new QScrollArea(this);
  scroll_->setObjectName(QStringLiteral("tileScroll"));
  scroll_->setWidget(grid_);
  scroll_->setWidgetResizable(true);
  scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll_->setMinimumHeight(200);

  log_ = new QPlainTextEdit(this);
  log_->setObjectName(QStringLiteral("log"));
  log_->setReadOnly(true);
  // Only the newest 2000 lines are kept; older ones are dropped, so a long shift cannot grow the
  // log without limit.
  log_->setMaximumBlockCount(2000);
  // Four text lines tall, plus a few pixels for the frame.
  log_->setFixedHeight(fontMetrics().lineSpacing() * 4 + 8);

  auto* top = new QHBoxLayout;
  top->addLayout(form, 3);
  top->addWidget(portBox, 2);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(top);
  layout->addLayout(buttons);
  layout->addWidget(scroll_, 1);
  layout->addWidget(log_);

  connect(choose_, &QPushButton::clicked, this, [this] { ChooseFiles(); });
  connect(browse_, &QPushButton::clicked, this, [this] {
    const QString folder =
        QFileDialog::getExistingDirectory(this, tr("Report folder"), report_->text());
    // A cancelled dialog returns an empty string and leaves the folder as it was.
    if (!folder.isEmpty()) SetReportFolder(folder);
  });
  connect(browseCatalogue_, &QPushButton::clicked, this, [this] {
    const QString file = QFileDialog::getOpenFileName(this, tr("Catalogue"), catalogue_->text(),
                                                      tr("Catalogues (*.json);;All files (*)"));
    // The key already entered is kept; only the catalogue path changes.
    if (!file.isEmpty()) SetCatalogue(file, catalogueKey_->text());
  });
  connect(browseKey_, &QPushButton::clicked, this, [this] {
    // The key is most often kept beside the catalogue.
    const QString start =
        catalogueKey_->text().isEmpty() ? catalogue_->text() : catalogueKey_->text();
    const QString file = QFileDialog::getOpenFileName(this, tr("Catalogue key"), start,
                                                      tr("Public keys (*.pub);;All files (*)"));
    // The catalogue already entered is kept; only the key changes.
    if (!file.isEmpty()) SetCatalogue(catalogue_->text(), file);
  });
  // This also fires on the setValue in the constructor, which is how options_.virtualIrds reaches
  // the rack. SetVirtualIrds blocks the signal when it resets the box, so it does not run twice.
  connect(virtualCount_, &QSpinBox::valueChanged, this, [this](int n) { SetVirtualIrds(n); });
  // This fires on each check change. FillPorts blocks it while refilling and then calls
  // RebuildTiles once itself.
  connect(ports_, &QListWidget::itemChanged, this, [this] { RebuildTiles(); });
  // The field is cleared after Enter, so the next scan starts on an empty line.
  connect(unitId_, &QLineEdit::returnPressed, this, [this] {
    GiveUnitId(unitId_->text());
    unitId_->clear();
  });
  connect(startAll_, &QPushButton::clicked, this, &StationWindow::StartAll);
  connect(stopAll_, &QPushButton::clicked, this, &StationWindow::StopAll);
  // Adapters plugged in or pulled out while the window is open: the list follows.
  connect(&watcher_, &QFileSystemWatcher::directoryChanged, this, [this] { FillPorts(); });

  // A refused command-line upgrade is only logged, and the window opens with no upgrade, so Start
  // all stays disabled until the operator chooses one.
  std::vector<unit::CheckedFile> checked;
  if (options_.files.empty()) {
    SetFiles({});
  } else if (const std::optional<Refusal> refusal = unit::CheckUnitFiles(options_.files, checked)) {
    Log(QString::fromStdString(refusal->message) +
        (refusal->detail.empty() ? QString() : QStringLiteral(": ") + FromPath(refusal->detail)));
    SetFiles({});
  } else {
    SetFiles(options_.files);
  }
  report_->setText(FromPath(options_.reportDir));
  SetCatalogue(FromPath(options_.catalogue), FromPath(options_.catalogueKey));
  FillPorts();
  // setValue fires valueChanged, which runs SetVirtualIrds; a count of zero leaves the rack as it
  // was built.
  if (options_.virtualIrds > 0) virtualCount_->setValue(options_.virtualIrds);
  UpdateControls();
  resize(900, 640);
}

// Ending the station here joins every port before the widgets go.
StationWindow::~StationWindow() {
  EndStation();
}

// Returns true only when the upgrade was replaced. A .uuc stands alone; a .u01 needs a second file
// that must be a .u02; any other extension, a cancel or a refusal from CheckUnitFiles leaves
// options_.files unchanged.
bool StationWindow::ChooseFiles() {
  const QString start = options_.files.empty() ? QString() : FromPath(options_.files.front());
  const std::optional<QString> first =
      options_.chooser->Choose(this, {QStringLiteral("Select File"), start});
  if (!first) return false;
  // A cancelled chooser gives nullopt, which has already returned false.
  std::vector<std::string> files{WithDefaultExtension(ToPath(*first))};
  const std::string extension = FileExtension(files[0]);
  if (extension == "u01") {
    const std::optional<QString> second =
        options_.chooser->Choose(this, {QStringLiteral("Select Second File"), FromPath(files[0])});
    if (!second) return false;
    files.push_back(WithDefaultExtension(ToPath(*second)));
    if (FileExtension(files[1]) != "u02") {
      Message(QStringLiteral("Invalid Second File"), {});
      return false;
    }
  } else if (extension != "uuc") {
    Message(QStringLiteral("Invalid File"), {});
    return false;
  }
  // Checked now, so that a file that cannot be sent is known before the units are on the bench.
  std::vector<unit::CheckedFile> checked;
  if (const std::optional<Refusal> refusal = unit::CheckUnitFiles(files, checked)) {
    Message(QString::fromStdString(refusal->message), QString::fromStdString(refusal->detail));
    return false;
  }
  SetFiles(std::move(files));
  return true;
}

// The label shows "(none)" or the chosen file names. An empty second name is passed when there is
// only one file. UpdateControls follows because Start all and the tile buttons need files.
void StationWindow::SetFiles(std::vector<std::string> files) {
  options_.files = std::move(files);
  files_->setText(
      options_.files.empty()
          ? tr("(none)")
          : FromPath(ChosenFilesText(options_.files[0],
                                     options_.files.size() > 1 ? options_.files[1] : "")));
  UpdateControls();
}

void StationWindow::SetReportFolder(const QString& folder) {
  report_->setText(folder);
}

void StationWindow::SetCatalogue(const QString& catalogue, const QString& key) {
  catalogue_->setText(catalogue);
  catalogueKey_->setText(key);
}

void StationWindow::SetNextUnit(station::NextUnit mode) {
  nextUnit_->setCurrentIndex(nextUnit_->findData(static_cast<int>(mode)));
}

void StationWindow::SetAskUnitId(bool ask) {
  askId_->setChecked(ask);
}

// Ignored while running, since the tiles must match the station's ports. If Resize fails part way,
// the spin box is set back to the count the rack actually reached. Only IRDs numbered above the
// old count are ticked. For example, going from 2 to 4 ticks Virtual IRDs 3 and 4, and 1 and 2
// keep their state. Each tick fires itemChanged and rebuilds the tiles.
void StationWindow::SetVirtualIrds(int count) {
  if (running()) return;
  count = std::clamp(count, 0, kMaxVirtualIrds);
  const int before = rack_.count();
  std::string error;
  // Even on failure, the code below still syncs the spin box and the list to rack_.count().
  if (!rack_.Resize(count, &error)) {
    Message(tr("Cannot start a virtual IRD"), QString::fromStdString(error));
  }
  if (virtualCount_->value() != rack_.count()) {
    const QSignalBlocker quiet(virtualCount_);
    virtualCount_->setValue(rack_.count());
  }
  FillPorts();
  // New virtual IRDs are meant to be used: they come chosen.
  for (Socket& s : sockets_) {
    if (s.virtualIrd > before) s.item->setCheckState(Qt::Checked);
  }
}

// Matches on the shown label and ticks or unticks only the first socket with it. Returns false
// when no socket has that label. The check change runs RebuildTiles through itemChanged.
bool StationWindow::ChoosePort(const QString& label, bool chosen) {
  for (Socket& s : sockets_) {
    if (s.label == label) {
      s.item->setCheckState(chosen ? Qt::Checked : Qt::Unchecked);
      return true;
    }
  }
  return false;
}

void StationWindow::FillPorts() {
  // udev makes the device node first and its stable links after it.
  const std::filesystem::path serial = options_.inventory.dev / "serial";
  for (const auto& folder :
       {options_.inventory.dev, serial, serial / "by-id", serial / "by-path"}) {
    std::error_code ec;
    const QString path = FromPath(folder.string());
    // Folders that do not exist are not watched. The contains check stops a folder being added
    // twice across repeated calls.
    if (std::filesystem::is_directory(folder, ec) && !watcher_.directories().contains(path)) {
      watcher_.addPath(path);
    }
  }
  // Watchers are still added while running, but the list is not refilled, because sockets_ indexes
  // are what tileSockets_ and the station rely on.
  if (running()) return;  // the tiles stand for the sockets the station serves
  std::vector<QString> chosen;
  for (const Socket& s : sockets_) {
    if (s.item->checkState() == Qt::Checked) chosen.push_back(s.label);
  }
  std::vector<Socket> sockets;
  for (const PortChoice& choice : ListPortChoices(options_.inventory, options_.extraPorts)) {
    // Virtual IRDs from the inventory are skipped because rack_ adds its own below. Labels that
    // ParsePortSpec refuses are also left out.
    if (choice.kind == PortChoice::Kind::kVirtualIrd) continue;
    std::string error;
    const std::optional<station::PortSpec> spec = station::ParsePortSpec(choice.label, &error);
    if (!spec) continue;
    // A virtualIrd of 0 marks a real port. The item is created when the list is refilled.
    sockets.push_back({FromPath(choice.label), spec->path, FromPath(choice.details), 0, nullptr});
  }
  for (int n = 1; n <= rack_.count(); ++n) {
    sockets.push_back({QStringLiteral("Virtual IRD %1").arg(n), rack_.Link(n),
                       tr("A virtual IRD on a pseudo-terminal"), n, nullptr});
  }
  // Blocked so that clearing and refilling does not run RebuildTiles for each item; it runs once
  // at the end instead.
  const QSignalBlocker quiet(ports_);
  ports_->clear();
  for (Socket& s : sockets) {
    s.item = new QListWidgetItem(s.label, ports_);
    s.item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable);
    s.item->setToolTip(s.details);
    // Checks carry over by label. A port that disappears loses its check, and if it comes back
    // later it comes back unchecked.
    const bool wasChosen = std::find(chosen.begin(), chosen.end(), s.label) != chosen.end();
    s.item->setCheckState(wasChosen ? Qt::Checked : Qt::Unchecked);
  }
  sockets_ = std::move(sockets);
  RebuildTiles();
}

// Indexes into sockets_, in list order; this order becomes the tile order.
std::vector<std::size_t> StationWindow::ChosenSockets() const {
  std::vector<std::size_t> chosen;
  for (std::size_t i = 0; i < sockets_.size(); ++i) {
    if (sockets_[i].item->checkState() == Qt::Checked) chosen.push_back(i);
  }
  return chosen;
}

// Keeps the existing tiles when the chosen labels are the same and in the same order. For example,
// an adapter plugged in above a chosen one shifts its index from 0 to 1, but only tileSockets_ is
// updated. Any other change deletes every tile and builds new ones.
void StationWindow::RebuildTiles() {
  if (running()) return;
  const std::vector<std::size_t> chosen = ChosenSockets();
  std::vector<QString> labels;
  for (std::size_t i : chosen) labels.push_back(sockets_[i].label);
  std::vector<QString> shown;
  for (std::size_t i : tileSockets_)
    shown.push_back(i < sockets_.size() ? sockets_[i].label : QString());
  if (labels == shown && tiles_.size() == chosen.size()) {
    tileSockets_ = chosen;
    return;
  }
  // The grid lets go of the tiles before they are deleted.
  grid_->SetTiles({});
  for (StationTile* t : tiles_) delete t;
  tiles_.clear();
  tileSockets_ = chosen;
  for (std::size_t k = 0; k < chosen.size(); ++k) {
    const Socket& s = sockets_[chosen[k]];
    auto* t = new StationTile(s.label, s.virtualIrd > 0 ? tr("pseudo-terminal") : FromPath(s.path));
    t->setObjectName(QStringLiteral("tile%1").arg(k));
    const int index = static_cast<int>(k);
    // The tile index is captured by value, and every rebuild makes new tiles with new connections,
    // so each index stays right for its tile.
    connect(t, &StationTile::startClicked, this, [this, index] { StartPort(index); });
    connect(t, &StationTile::stopClicked, this, [this, index] { StopPort(index); });
    tiles_.push_back(t);
  }
  grid_->SetTiles({tiles_.begin(), tiles_.end()});
  UpdateControls();
}

// No bounds check; callers pass only indexes below tileCount().
QString StationWindow::tileLabel(int i) const {
  const std::size_t s = tileSockets_[static_cast<std::size_t>(i)];
  return sockets_[s].label;
}

// Does nothing when a station is already running. It needs tiles and files, and it fails with a
// message, starting nothing, when the catalogue or Station::Start refuses. runMode_ is kept so
// that OnSnapshot describes rows in the mode the station was started with.
bool StationWindow::StartStation() {
  if (running()) return true;
  if (tiles_.empty()) {
    Message(tr("Choose at least one socket"), {});
    return false;
  }
  if (options_.files.empty()) {
    Message(tr("Choose the upgrade first"), {});
    return false;
  }
  station::StationOptions o;
  for (std::size_t i : tileSockets_)
    o.ports.push_back({ToPath(sockets_[i].label), sockets_[i].path});
  o.files = options_.files;
  o.reportDir = ToPath(report_->text().trimmed());
  runMode_ = static_cast<station::NextUnit>(nextUnit_->currentData().toInt());
  o.nextUnit = runMode_;
  o.quiet = 5s;
  o.askUnitId = askId_->isChecked();
  o.armFirst = false;  // every unit waits for its go: a start button, a scan
  o.maxRisk = options_.maxRisk;
  o.roots = options_.inventory;
  o.toolVersion = std::string("irdload ") + build::kVersion;
  if (!TakeCatalogue(o)) return false;
  auto st = std::make_unique<station::Station>(std::move(o));
  std::string error;
  if (!st->Start(&error)) {
    Message(tr("The station cannot start"), QString::fromStdString(error));
    return false;
  }
  station_ = std::move(st);
  // Taken before the feed exists, so that loading() and EndIfFinished have a state to read
  // straight away.
  snapshot_ = station_->Snapshot();
  feed_ = std::make_unique<StationFeed>(
      *station_, kTick, [this](const unit::PortEvent& e) { OnEvent(e); },
      [this](const station::StationSnapshot& s) { OnSnapshot(s); });
  // Queued, so that EndIfFinished, which destroys the feed, runs only after the feed's own call
  // has returned.
  connect(feed_.get(), &StationFeed::refreshed, this, &StationWindow::EndIfFinished,
          Qt::QueuedConnection);
  Log(tr("station started on %1 sockets").arg(tiles_.size()));
  if (options_.maxRisk != unit::kDefaultMaxRisk) {
    Log(tr("a unit is suspect above a %1 chance of a wrong image")
            .arg(QString::fromStdString(unit::Scientific(options_.maxRisk))));
  }
  UpdateControls();
  return true;
}

// Both fields empty means no catalogue and success. If exactly one is filled, or verification
// fails, it returns false and the station is not started. A catalogue that needs unit ids switches
// asking on in both the plan and the checkbox.
bool StationWindow::TakeCatalogue(station::StationPlan& plan) {
  const QString path = catalogue_->text().trimmed();
  const QString key = catalogueKey_->text().trimmed();
  if (path.isEmpty() && key.isEmpty()) return true;
  // One without the other is a choice half made, as the command line refuses it.
  if (path.isEmpty() || key.isEmpty()) {
    Message(tr("Choose both the catalogue and its public key, or neither"), {});
    return false;
  }
  std::string why;
  if (!station::TakeSignedCatalogue(ToPath(path), ToPath(key), plan, &why)) {
    Message(tr("The catalogue is refused"), FromPath(why));
    return false;
  }
  const QString name = QString::fromStdString(plan.catalogue->name());
  Log(tr("catalogue \"%1\" verified: only the upgrades it approves are loaded").arg(name));
  if (plan.catalogue->asksForUnitIds() && !plan.askUnitId) {
    // Its images are for certain units only: a unit is checked against the catalogue by its id.
    SetAskUnitId(true);
    plan.askUnitId = true;
    Log(tr("catalogue \"%1\" has upgrades for certain units only: each unit's id is asked for")
            .arg(name));
  }
  return true;
}

// The feed goes first, so no callback can reach the window about a station being destroyed.
void StationWindow::EndStation() {
  if (!station_) return;
  feed_.reset();
  station_.reset();  // stops what still runs and joins every port
}

// Starts the station if needed, then gives every port its go.
void StationWindow::StartAll() {
  if (!StartStation()) return;
  station_->GoAll();
  Refresh();
}

void StationWindow::StopAll() {
  if (!running()) return;
  Log(tr("stopping every socket"));
  station_->StopNow();
  Refresh();
}

// A tile's start button can start the whole station, but only this tile's port gets its go.
void StationWindow::StartPort(int tile) {
  if (tile < 0 || tile >= tileCount()) return;
  if (!StartStation()) return;
  station_->Go(static_cast<std::size_t>(tile));
  Refresh();
}

// No Refresh here; the feed reports the stop on its next tick.
void StationWindow::StopPort(int tile) {
  if (!running() || tile < 0 || tile >= tileCount()) return;
  station_->StopUnit(static_cast<std::size_t>(tile));
}

// The id is trimmed. When no station runs it is only logged and dropped.
void StationWindow::GiveUnitId(const QString& id) {
  if (!running()) {
    Log(tr("unit id %1 ignored: the station is not running").arg(id));
    return;
  }
  station_->Give(ToPath(id.trimmed()));
  Refresh();
}

// Pulls the station's state now rather than waiting for the next tick, then checks whether the
// station has ended.
void StationWindow::Refresh() {
  if (!feed_) return;
  feed_->Refresh();
  EndIfFinished();
}

// Row i belongs to tile i. The bound on both sizes keeps a size mismatch from overrunning tiles_.
void StationWindow::OnSnapshot(const station::StationSnapshot& snapshot) {
  snapshot_ = snapshot;
  const auto now = std::chrono::steady_clock::now();
  const int files = static_cast<int>(options_.files.size());
  for (std::size_t i = 0; i < snapshot.ports.size() && i < tiles_.size(); ++i) {
    tiles_[i]->Show(DescribeRow(snapshot.ports[i], runMode_, files, now), snapshot.ports[i], true);
  }
  UpdateControls();
}

// The log gives stopped units their own number, apart from failures. For example, 5 failed with 2
// stopped shows 3 failed and 2 stopped; min keeps the figure from going below zero. The counts
// come from snapshot_, which is still held after EndStation.
void StationWindow::EndIfFinished() {
  if (!station_ || !snapshot_.finished) return;
  // Every port has ended (Stop all, or a port that had to halt): the station is over.
  EndStation();
  Log(tr("station stopped: %1 loaded, %2 failed, %3 stopped")
          .arg(snapshot_.ok)
          .arg(snapshot_.failed - std::min(snapshot_.stopped, snapshot_.failed))
          .arg(snapshot_.stopped));
  UpdateControls();
}

// Station-wide messages have no port and are only logged. Events for an index past the tiles are
// dropped.
void StationWindow::OnEvent(const unit::PortEvent& e) {
  if (const auto* m = std::get_if<unit::MessageShown>(&e.body); m && e.port == unit::kNoPort) {
    Log(QString::fromStdString(m->text) + QStringLiteral(": ") + FromPath(m->detail));
    return;
  }
  if (e.port >= tiles_.size()) return;
  const QString label = tileLabel(static_cast<int>(e.port));
  if (const auto* p = std::get_if<unit::PhaseChanged>(&e.body)) {
    if (p->phase == PortPhase::Halted) Log(tr("%1: halted").arg(label));
  } else if (const auto* u = std::get_if<unit::UnitStarted>(&e.body)) {
    Log(u->unitId.empty()
            ? tr("%1: unit %2 started").arg(label).arg(u->unit)
            : tr("%1: unit %2 (%3) started").arg(label).arg(u->unit).arg(FromPath(u->unitId)));
  } else if (const auto* m = std::get_if<unit::MessageShown>(&e.body)) {
    const QString detail = m->openFailure ? PortFailureText(*m->openFailure, m->detail)
                                          : QString::fromStdString(m->detail);
    Log(label + QStringLiteral(": ") + QString::fromStdString(m->text) +
        (detail.isEmpty() ? QString() : QStringLiteral(": ") + detail));
  } else if (const auto* end = std::get_if<unit::UnitEnded>(&e.body)) {
    tiles_[e.port]->ShowEnd(*end);
    // A refusal's rule (not in the catalogue, withdrawn, another unit's) is the operator's to see.
    const bool refused = end->outcome.kind == OutcomeKind::FileRefused;
    Log(label + QStringLiteral(": ") + DescribeEnd(*end) +
        (refused && !end->outcome.detail.empty()
             ? QStringLiteral(": ") + QString::fromStdString(end->outcome.detail)
             : QString()));
    // Only final, counted ends are tallied. An exit code of 0 counts as loaded whatever the
    // outcome says; otherwise the outcome picks stopped, suspect or failed.
    if (end->counted && end->final) {
      // An operator's Stop is no fault of the unit: it has its own count.
      (end->exitCode == 0                          ? loaded_
       : end->outcome.kind == OutcomeKind::Stopped ? stopped_
       : end->outcome.kind == OutcomeKind::Suspect ? suspect_
                                                   : failed_) += 1;
    }
    // A virtual socket swaps in its next receiver kLineSettle after the final end. The timer is
    // bound to this window, so it is dropped if the window is gone.
    const int virtualIrd = sockets_[tileSockets_[e.port]].virtualIrd;
    if (virtualIrd > 0 && end->final) {
      // The next receiver goes on the virtual socket once the last answer has reached this one.
      QTimer::singleShot(unit::kLineSettle, this, [this, virtualIrd] {
        std::string error;
        if (!rack_.Swap(virtualIrd, &error)) Log(QString::fromStdString(error));
      });
    }
  }
}

// Read from the last snapshot, so it may lag by up to a tick; Refresh first when an exact count is
// needed. Returns 0 when nothing runs.
int StationWindow::loading() const {
  if (!running()) return 0;
  return static_cast<int>(std::count_if(snapshot_.ports.begin(), snapshot_.ports.end(),
                                        [](const auto& row) { return Loading(row.phase); }));
}

// The setup controls are locked while running, and the unit id field works only then. Start all
// needs both tiles and files. Tile buttons are set here only while idle.
void StationWindow::UpdateControls() {
  const bool run = running();
  choose_->setEnabled(!run);
  report_->setEnabled(!run);
  browse_->setEnabled(!run);
  catalogue_->setEnabled(!run);
  browseCatalogue_->setEnabled(!run);
  catalogueKey_->setEnabled(!run);
  browseKey_->setEnabled(!run);
  nextUnit_->setEnabled(!run);
  askId_->setEnabled(!run);
  ports_->setEnabled(!run);
  virtualCount_->setEnabled(!run);
  unitId_->setEnabled(run);
  startAll_->setEnabled(!tiles_.empty() && !options_.files.empty());
  stopAll_->setEnabled(run);
  if (!run) {
    for (StationTile* t : tiles_) t->SetButtons(!options_.files.empty(), false);
  }
  summary_->setText(summaryText());
}

// For example, with 3 loaded, 1 suspect and nothing else, a running station with 2 loading shows
// "Loaded 3 · Suspect 1 · Failed 0 · Stopped 0 · 2 loading".
QString StationWindow::summaryText() const {
  // Suspect units are neither loaded nor failed: counted apart once there is one.
  const QString counts =
      suspect_ > 0
          ? tr("Loaded %1 · Suspect %2 · Failed %3 · Stopped %4")
                .arg(loaded_)
                .arg(suspect_)
                .arg(failed_)
                .arg(stopped_)
          : tr("Loaded %1 · Failed %2 · Stopped %3").arg(loaded_).arg(failed_).arg(stopped_);
  return running() ? tr("%1 · %2 loading").arg(counts).arg(loading()) : counts;
}

void StationWindow::Log(const QString& line) {
  // Each line is stamped with the local time of day, to the second.
  log_->appendPlainText(QDateTime::currentDateTime().toString(QStringLiteral("HH:mm:ss ")) + line);
}

QString StationWindow::logText() const {
  return log_->toPlainText();
}

// The warning is logged as well as shown, so it stays in the log after the box is closed.
void StationWindow::Message(const QString& text, const QString& detail) {
  Log(detail.isEmpty() ? text : text + QStringLiteral(": ") + detail);
  options_.presenter->Show(this, {ApplicationTitle(), text, detail, QMessageBox::Warning});
}

// With units loading, closing asks first; declining keeps the window open. Otherwise it stops
// every unit and lets events run for up to kCloseBound, so the ports can record their stopped
// units and EndIfFinished can end the station. EndStation then ends whatever is left.
void StationWindow::closeEvent(QCloseEvent* event) {
  if (running()) {
    Refresh();
    const int n = loading();
    if (n > 0 &&
        !options_.confirm(this, n == 1 ? QStringLiteral("A unit is loading. Stop it and close the "
                                                        "station?")
                                       : QStringLiteral("%1 units are loading. Stop them and close "
                                                        "the station?")
                                             .arg(n))) {
      event->ignore();
      return;
    }
    station_->StopNow();
    // Let the ports record their stopped units before the window goes.
    const QDeadlineTimer deadline{std::chrono::milliseconds(kCloseBound)};
    while (running() && !deadline.hasExpired()) {
      // Each round handles events for at most 50 ms, so the deadline is checked often.
      QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
      Refresh();
    }
    EndStation();
  }
  event->accept();
}

}  // namespace irdload::ui
