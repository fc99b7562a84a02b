// The main dialog on Qt: port list, file choice, start and stop, and the status fields, progress
// bar and elapsed clock that the download engine writes. What it does as the engine's host is
// dialog/DialogHost's, for this dialog and the Win32 one alike; here are its widgets, its boxes and
// questions, the station window and the virtual IRD on a pseudo-terminal.
#pragma once

#include <QDialog>
#include <QPointer>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "dialog/DialogHost.h"
#include "ports/PortInventory.h"
#include "sim/VirtualIrd.h"
#include "ui/DialogThreadCalls.h"
#include "ui/OperatorPrompts.h"
#include "ui/PortList.h"

class QLabel;
class QMenu;

namespace Ui {
class MainDialog;
}

namespace irdload::ui {

class StationWindow;

/// What a MainDialog is built with; the defaults are the real program's.
struct MainDialogOptions {
  /// Null: real message boxes.
  std::shared_ptr<MessagePresenter> presenter;
  /// Null: a real file dialog.
  std::shared_ptr<FileChooser> chooser;
  /// The virtual IRD behind the "Virtual IRD" entry; paced like a real line so that the operator
  /// sees the download run. Tests leave it unpaced.
  sim::VirtualIrd::Options virtualIrd{.baud = DownloadEngine::kBaud};
  /// Where the port list looks for serial ports.
  InventoryRoots inventory;
  /// Device paths listed after the ports found (the benchmark's line, for one).
  std::vector<std::string> extraPorts;
  /// The yes-or-no questions (ending mid-download, closing the station window while units
  /// load); null: real question boxes.
  std::function<bool(QWidget*, const QString&)> confirm;
};

class MainDialog final : public QDialog, public DialogHost {
  Q_OBJECT

 public:
  /// The elapsed clock's timer.
  static constexpr int kElapsedTimerId = 2313;
  static constexpr std::chrono::milliseconds kElapsedTickPeriod{1000};
  /// The window-menu command that opens the About box.
  static constexpr int kAboutCommandId = 16;

  using Options = MainDialogOptions;

  /// Builds the dialog and initialises it: port list, window menu, icon, and the engine, which
  /// opens "COM1".
  explicit MainDialog(Options options = {}, QWidget* parent = nullptr);
  /// Ends the engine's worker before anything it calls into goes away.
  ~MainDialog() override;

  // Operator actions, on the dialog's thread (opening and sending are DialogHost's).
  /// Asks for a ".uuc" file or a ".u01"/".u02" pair. False only when a file dialog was cancelled.
  bool SelectFiles() { return ChooseFiles(); }
  using DialogHost::SelectFiles;
  void OnCancelClicked();
  /// Window-menu commands: kAboutCommandId opens the About box.
  void OnSysCommand(int commandId);
  /// A timer tick; kElapsedTimerId advances the elapsed clock by one second.
  void OnTimer(int timerId);

  /// The menu the right mouse button opens: the window-menu items, ending with the About item.
  QMenu* windowMenu() const { return windowMenu_; }
  /// Opens the station window (or raises it when open); it lives as long as this dialog.
  StationWindow* OpenStation();
  bool ElapsedClockRunning() const { return elapsedTimer_.isActive(); }

  /// Selects the port list entry that reads `label`; false when there is none.
  bool SelectPort(const QString& label);
  /// The port list's selected index, -1 when none.
  int SelectedPortIndex() const;
  /// The port list, kept up to date with the adapters plugged in and out.
  PortList& ports() { return *portList_; }
  /// Takes dropped files as the file dialog's answers: a ".uuc", or a ".u01" and its ".u02".
  void ChooseDroppedFiles(const QStringList& paths);

  /// Any thread: keeps what the worker tells of the file on the wire, for the question on
  /// ending, then hands the event on.
  void OnEvent(const EngineEvent& event) override;

  /// Every way the dialog ends (OK, "Отмена", Enter, Escape, closing the window) comes here.
  /// While an IRD takes an image it asks first ("No" keeps the download going); otherwise, or
  /// on "Yes", the download is abandoned and the worker ended first.
  void done(int result) override;
  /// The question ending the dialog asks now: the file on the wire and how far it is; nothing
  /// when no IRD is taking an image.
  std::optional<QString> EndQuestion() const;

 protected:
  // DialogHost's widgets and boxes.
  FieldWriter& Controls() override;
  /// Through options_.presenter; a port's open failure is worded in the operator's language.
  void ShowBox(const std::string& text, const std::string& detail,
               const std::optional<OpenFailureReason>& openFailure) override;
  /// Through options_.chooser.
  std::optional<std::string> AskForFile(const std::string& title,
                                        const std::string& startAt) override;
  PortListView& Ports() override { return *portList_; }
  /// The virtual IRD's pseudo-terminal, started on first use.
  std::string VirtualIrdPortName() override;
  void RestartVirtualIrd() override;

  void contextMenuEvent(QContextMenuEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dropEvent(QDropEvent* event) override;

 private:
  class Widgets;

  void OnInitDialog();
  void EndEngine();

  Options options_;
  std::unique_ptr<Ui::MainDialog> ui_;
  std::map<int, QLabel*> fields_;
  std::unique_ptr<Widgets> widgets_;
  QMenu* windowMenu_ = nullptr;

  // The elapsed clock lives on the dialog's thread only; the worker's start and stop are queued.
  QTimer elapsedTimer_;

  std::unique_ptr<PortList> portList_;
  std::string portName_;

  // What the engine's worker last told of the file on the wire, kept as it tells it (not as the
  // queued fields show it), so that the question on ending never lags the download.
  struct Transfer {
    Phase phase = Phase::Idle;
    std::string path;
    std::uint32_t packetsDone = 0, packets = 0;
  };
  mutable std::mutex transferMu_;
  Transfer transfer_;
  bool askingToEnd_ = false;  // dialog's thread: the question is open

  QPointer<StationWindow> station_;

  std::mutex virtualIrdMu_;
  std::unique_ptr<sim::VirtualIrd> virtualIrd_;
};

}  // namespace irdload::ui
