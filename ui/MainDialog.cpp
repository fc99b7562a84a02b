#include "ui/MainDialog.h"

#include <QComboBox>
#include <QContextMenuEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileInfo>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QShortcut>
#include <QUrl>
#include <algorithm>
#include <cstdio>
#include <memory>
#include <utility>

#include "engine/FileChoice.h"
#include "engine/PortLink.h"
#include "serial/PortName.h"
#include "ui/AboutDialog.h"
#include "ui/ApplicationTitle.h"
#include "ui/AskQuestion.h"
#include "ui/DialogUnits.h"
#include "ui/LocalPath.h"
#include "ui/PortFailureText.h"
#include "ui/ProgramIcon.h"
#include "ui/QtFileChooser.h"
#include "ui/QtMessagePresenter.h"
#include "ui/SegmentedBar.h"
#include "ui/StationWindow.h"
#include "ui_MainDialog.h"

namespace irdload::ui {
namespace {}  // namespace

static_assert(MainDialog::kElapsedTimerId == kElapsedClockKey);

// The writes themselves, onto the widgets, on the dialog's thread.
class MainDialog::Widgets final : public FieldWriter {
 public:
  explicit Widgets(MainDialog& dialog) : d_(dialog) {}

  void SetField(int id, const std::string& text) override {
    const auto field = d_.fields_.find(id);
    if (field != d_.fields_.end()) field->second->setText(QString::fromStdString(text));
  }
  void SetProgressRange(int lower, int upper) override {
    d_.ui_->progress_1005->setRange(lower, upper);
  }
  void SetProgressPos(int pos) override { d_.ui_->progress_1005->setValue(pos); }
  void StartElapsedClock() override {
    d_.ResetElapsed();
    d_.elapsedTimer_.start();  // restarts a running clock: the next tick is one period away
  }
  void StopElapsedClock() override { d_.elapsedTimer_.stop(); }

 private:
  MainDialog& d_;
};

MainDialog::MainDialog(Options options, QWidget* parent)
    : QDialog(parent),
      DialogHost(std::make_unique<DialogThreadCalls>()),
      options_(std::move(options)),
      ui_(std::make_unique<Ui::MainDialog>()) {
  if (!options_.presenter) options_.presenter = std::make_shared<QtMessagePresenter>();
  if (!options_.chooser) options_.chooser = std::make_shared<QtFileChooser>();
  if (!options_.confirm) options_.confirm = AskQuestion;

  ui_->setupUi(this);
  // A fixed frame with a window menu and a close button; no minimise or maximise box.
  setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                 Qt::WindowCloseButtonHint);
  FitFormToFont(*this);
  // The number fields hold up to ten digits, the times up to four-digit minutes: wide enough
  // for that in the font in use, their unit labels moved along.
  FitFieldToText(*ui_->field_1007, QStringLiteral("4294967295"), ui_->label_bytes_sent_unit, {});
  FitFieldToText(*ui_->field_1014, QStringLiteral("4294967295"), ui_->label_total_unit, {});
  FitFieldToText(*ui_->field_1011, QStringLiteral("4294967295"), {}, ui_->label_packets);
  FitFieldToText(*ui_->field_1008, QStringLiteral("9999:59"), {}, {});
  FitFieldToText(*ui_->field_1016, QStringLiteral("9999:59"), {}, {});
  SegmentedBar::Apply(*ui_->progress_1005);
  setAcceptDrops(true);
  fields_ = {
      {FIELD_FILE_NAMES, ui_->field_1006},    {FIELD_BYTES_SENT, ui_->field_1007},
      {FIELD_ELAPSED, ui_->field_1008},       {FIELD_STATUS, ui_->field_1010},
      {FIELD_PACKET_NUMBER, ui_->field_1011}, {FIELD_RETRY_COUNT, ui_->field_1012},
      {FIELD_LAST_REPLY, ui_->field_1013},    {FIELD_TOTAL_SIZE, ui_->field_1014},
      {FIELD_ESTIMATE, ui_->field_1016},
  };
  widgets_ = std::make_unique<Widgets>(*this);

  elapsedTimer_.setInterval(kElapsedTickPeriod);
  connect(&elapsedTimer_, &QTimer::timeout, this, [this] { OnTimer(kElapsedTimerId); });
  connect(ui_->button_1, &QPushButton::clicked, this, &QDialog::accept);
  connect(ui_->button_1009, &QPushButton::clicked, this, &MainDialog::OnCancelClicked);
  connect(ui_->button_1002, &QPushButton::clicked, this, [this] { OnSendClicked(); });
  connect(ui_->button_1003, &QPushButton::clicked, this, [this] { OnOpenClicked(); });

  // "COM1" and the other classic names are looked for where the port list looks for ports.
  auto link = std::make_unique<SerialPortLink>();
  link->port().SetDeviceRoot(options_.inventory.dev);
  EngineOptions engineOptions;
  engineOptions.port = std::move(link);
  engine_.emplace(std::move(engineOptions));
  OnInitDialog();
}

MainDialog::~MainDialog() {
  EndEngine();
  std::lock_guard lk(virtualIrdMu_);
  virtualIrd_.reset();
}

void MainDialog::OnInitDialog() {
  // X11 window managers own the window menu, so its items live in the context menu.
  windowMenu_ = new QMenu(this);
  windowMenu_->setObjectName(QStringLiteral("windowMenu"));
  connect(windowMenu_->addAction(tr("&Close")), &QAction::triggered, this, &QWidget::close);
  QAction* station = windowMenu_->addAction(tr("&Station..."));
  station->setObjectName(QStringLiteral("stationAction"));
  connect(station, &QAction::triggered, this, [this] { OpenStation(); });
  windowMenu_->addSeparator();
  QAction* about = windowMenu_->addAction(QStringLiteral("&About Zembrin..."));
  about->setData(kAboutCommandId);
  connect(about, &QAction::triggered, this, [this] { OnSysCommand(kAboutCommandId); });
  // The keyboard's way to the menu: the Menu key arrives as a context-menu event; Shift+F10 as
  // a shortcut.
  auto* menuKey = new QShortcut(QKeySequence(Qt::SHIFT | Qt::Key_F10), this);
  connect(menuKey, &QShortcut::activated, this,
          [this] { windowMenu_->exec(mapToGlobal(rect().center())); });

  setWindowIcon(ProgramIcon());

  portList_ = std::make_unique<PortList>(*ui_->combo_1000, options_.inventory, options_.extraPorts);
  portName_ = ClassicPortName(ui_->combo_1000->currentIndex());

  // A failure has been shown by the engine; the dialog runs on either way.
  engine_->Init(*this, portName_);
}

void MainDialog::ChooseDroppedFiles(const QStringList& paths) {
  if (paths.isEmpty() || paths.size() > 2) return;
  std::optional<std::string> first = ToPath(paths[0]);
  std::optional<std::string> second;
  if (paths.size() == 2) {
    // A pair may be dropped in either order: the ".u01" goes first.
    const bool swapped = FileExtension(ToPath(paths[1])) == "u01";
    first = ToPath(paths[swapped ? 1 : 0]);
    second = ToPath(paths[swapped ? 0 : 1]);
  }
  if (!ChooseFiles(first, second)) return;
  StopAfterNewChoice();
}

void MainDialog::OnCancelClicked() {
  reject();
}

void MainDialog::OnSysCommand(int commandId) {
  if ((commandId & 0xFFF0) != kAboutCommandId) return;
  AboutDialog about(this);
  about.exec();
}

void MainDialog::OnTimer(int timerId) {
  if (timerId == kElapsedTimerId) OnElapsedTick();
}

bool MainDialog::SelectPort(const QString& label) {
  const int index = ui_->combo_1000->findText(label);
  if (index < 0) return false;
  ui_->combo_1000->setCurrentIndex(index);
  return true;
}

void MainDialog::OnEvent(const EngineEvent& event) {
  {
    std::lock_guard lk(transferMu_);
    if (const auto* state = std::get_if<StateEntered>(&event)) {
      transfer_.phase = state->phase;
    } else if (const auto* accepted = std::get_if<ImageAccepted>(&event)) {
      transfer_ = {transfer_.phase, accepted->path, 0, accepted->packets};
    } else if (const auto* progress = std::get_if<ProgressMade>(&event)) {
      transfer_.packetsDone = progress->packetsDone;
      transfer_.packets = progress->packets;
    } else if (std::holds_alternative<DownloadEnded>(event)) {
      transfer_.phase = Phase::Ended;
    }
  }
  DialogHost::OnEvent(event);
}

FieldWriter& MainDialog::Controls() {
  return *widgets_;
}

int MainDialog::SelectedPortIndex() const {
  return ui_->combo_1000->currentIndex();
}

std::optional<QString> MainDialog::EndQuestion() const {
  if (!DownloadRunning()) return std::nullopt;
  Transfer t;
  {
    std::lock_guard lk(transferMu_);
    t = transfer_;
  }
  // Before an IRD answers nothing has been written to it: ending then costs nothing.
  if (t.phase != Phase::Header && t.phase != Phase::Data && t.phase != Phase::Terminating) {
    return std::nullopt;
  }
  const QString file = QFileInfo(FromPath(t.path)).fileName();
  QString where;
  if (t.packets > 0) {
    where = tr("%1 is being sent to the IRD: packet %2 of %3 (%4%).")
                .arg(file)
                .arg(t.packetsDone)
                .arg(t.packets)
                .arg(static_cast<std::uint64_t>(t.packetsDone) * 100 / t.packets);
  } else {
    where = tr("%1 is being sent to the IRD.").arg(file);
  }
  return where + QStringLiteral("\n\n") +
         tr("Ending now leaves the receiver with an incomplete image. Stop the download and "
            "close?");
}

void MainDialog::done(int result) {
  // A nested end (the question's own event loop) waits for the question's answer.
  if (askingToEnd_) return;
  if (const std::optional<QString> question = EndQuestion()) {
    askingToEnd_ = true;
    const bool end = options_.confirm(this, *question);
    askingToEnd_ = false;
    if (!end) return;
  }
  // The station window is a child: it goes with the dialog, but units loading on it are the
  // operator's to give up, so it asks first.
  if (station_ && !station_->close()) return;
  EndEngine();
  QDialog::done(result);
}

StationWindow* MainDialog::OpenStation() {
  if (!station_) {
    StationWindow::Options o;
    o.presenter = options_.presenter;
    o.chooser = options_.chooser;
    o.confirm = options_.confirm;
    o.inventory = options_.inventory;
    o.extraPorts = options_.extraPorts;
    for (std::string file : {FirstFileName(), SecondFileName()}) {
      if (!file.empty()) o.files.push_back(std::move(file));
    }
    // A child window, so that the dialog's modality leaves it usable.
    station_ = new StationWindow(std::move(o), this);
    station_->setAttribute(Qt::WA_DeleteOnClose);
    // Over the dialog it was opened from, within the screen.
    QRect place(QPoint(), station_->size());
    place.moveCenter(frameGeometry().center());
    if (const QScreen* screen = this->screen()) {
      const QRect room = screen->availableGeometry();
      place.moveLeft(std::clamp(place.left(), room.left(),
                                std::max(room.left(), room.right() - place.width())));
      place.moveTop(std::clamp(place.top(), room.top(),
                               std::max(room.top(), room.bottom() - place.height())));
    }
    station_->move(place.topLeft());
  }
  station_->show();
  station_->raise();
  station_->activateWindow();
  return station_;
}

void MainDialog::contextMenuEvent(QContextMenuEvent* event) {
  windowMenu_->exec(event->globalPos());
}

void MainDialog::keyPressEvent(QKeyEvent* event) {
  // The Menu key reaches the menu whichever control has the focus (none of them has a menu).
  if (event->key() == Qt::Key_Menu) {
    QWidget* at = focusWidget() != nullptr ? focusWidget() : this;
    windowMenu_->exec(at->mapToGlobal(at->rect().center()));
    return;
  }
  QDialog::keyPressEvent(event);
}

namespace {

// The local files a drop carries, when it carries one or two and nothing else.
QStringList DroppedFiles(const QMimeData* mime) {
  QStringList paths;
  if (mime == nullptr || !mime->hasUrls()) return paths;
  for (const QUrl& url : mime->urls()) {
    if (!url.isLocalFile()) return {};
    paths << url.toLocalFile();
  }
  return paths.size() <= 2 ? paths : QStringList();
}

}  // namespace

void MainDialog::dragEnterEvent(QDragEnterEvent* event) {
  if (!DroppedFiles(event->mimeData()).isEmpty()) event->acceptProposedAction();
}

void MainDialog::dropEvent(QDropEvent* event) {
  const QStringList paths = DroppedFiles(event->mimeData());
  if (paths.isEmpty()) return;
  event->acceptProposedAction();
  ChooseDroppedFiles(paths);
}

void MainDialog::ShowBox(const std::string& text, const std::string& detail,
                         const std::optional<OpenFailureReason>& openFailure) {
  // The box's text is the dialog's own ("COM1 Open Error!"); only the reason is translated.
  const QString why =
      openFailure ? PortFailureText(*openFailure, detail) : QString::fromStdString(detail);
  options_.presenter->Show(
      this, {ApplicationTitle(), QString::fromStdString(text), why, QMessageBox::Warning});
}

std::optional<std::string> MainDialog::AskForFile(const std::string& title,
                                                  const std::string& startAt) {
  const std::optional<QString> chosen = options_.chooser->Choose(
      this, {QString::fromStdString(title), startAt.empty() ? QString() : FromPath(startAt)});
  if (!chosen) return std::nullopt;
  return ToPath(*chosen);
}

std::string MainDialog::VirtualIrdPortName() {
  std::lock_guard lk(virtualIrdMu_);
  if (!virtualIrd_) {
    auto ird = std::make_unique<sim::VirtualIrd>(options_.virtualIrd);
    std::string error;
    // Without a line the entry's own name goes to the port, whose open then fails and says so.
    if (!ird->Start(&error)) return kVirtualIrdLabel;
    virtualIrd_ = std::move(ird);
  }
  return virtualIrd_->SlavePath();
}

void MainDialog::RestartVirtualIrd() {
  std::lock_guard lk(virtualIrdMu_);
  virtualIrd_.reset();  // the next start makes a new one on a new line
}

void MainDialog::EndEngine() {
  // Destroying the engine stops its worker, which releases a question it is waiting on, and
  // joins it: nothing of the worker outlives this.
  engine_.reset();
  elapsedTimer_.stop();
}

}  // namespace irdload::ui
