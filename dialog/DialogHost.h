// The operator dialog as the engine's host, for either toolkit: what it does with the engine's
// events and questions. The worker's events reach the dialog's thread through DialogCalls, where
// each field takes only a batch's last text and a write the dialog makes itself supersedes the
// queued ones; a question blocks the worker until it has been answered there or the download is
// stopped; a suspect load's warning follows its end message in a box of its own; the port list is
// marked while a port does not open. The file choice, the start and the elapsed clock's count are
// here too. A toolkit gives its widgets: the field writes, the boxes, the file dialog, the port
// list and the virtual IRD behind it.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>

#include "dialog/DialogCalls.h"
#include "dialog/DialogFields.h"
#include "dialog/LineCheck.h"
#include "dialog/PortChoices.h"
#include "engine/DownloadEngine.h"
#include "engine/EngineHost.h"

namespace irdload {

class DialogHost : public EngineHost, public FieldWriter {
 public:
  /// The thread that makes the host is the dialog's; `calls` carry the worker's calls to it.
  explicit DialogHost(std::unique_ptr<DialogCalls> calls);
  /// Ends the engine's worker, if the toolkit has not yet.
  ~DialogHost() override;
  DialogHost(const DialogHost&) = delete;
  DialogHost& operator=(const DialogHost&) = delete;

  // EngineHost: any thread.
  void OnEvent(const EngineEvent& event) override;
  /// The selected entry's name; a classic entry without one (no selection) gives "COM0".
  std::string SelectedPortName() override;
  std::string FirstFileName() override;
  std::string SecondFileName() override;
  bool SelectFiles(std::stop_token stop) override;
  void MessageBox(const std::string& text, const std::string& detail,
                  const std::optional<OpenFailureReason>& openFailure,
                  std::stop_token stop) override;

  // FieldWriter: the dialog's own writes, on its thread. Each supersedes the engine's queued
  // events that would change the same display, so that an older one never overwrites it.
  void SetField(int id, const std::string& text) override;
  void SetProgressRange(int lower, int upper) override;
  void SetProgressPos(int pos) override;
  void StartElapsedClock() override;
  void StopElapsedClock() override;

  // The operator's actions, on the dialog's thread.
  /// Asks for a ".uuc" file or a ".u01"/".u02" pair; answers already given (dropped files) are
  /// not asked for. False only when a file dialog was cancelled.
  bool ChooseFiles(std::optional<std::string> first = std::nullopt,
                   std::optional<std::string> second = std::nullopt);
  /// After files were chosen: a running download stops, as the new choice says.
  void StopAfterNewChoice();
  /// "Открыть": the file choice, then a running download stops.
  void OnOpenClicked();
  /// "Отправить файл в IRD": starts a download. On a port that did not open it tries the port
  /// again, as the operator means by pressing it (the adapter may be in now, or another port
  /// chosen); the virtual IRD is switched off and on for every start, as a real receiver would
  /// be, so that a download stopped half-way leaves nothing behind for the next.
  void OnSendClicked();
  /// One tick of the elapsed clock: a second more. Ticks are counted, not measured.
  void OnElapsedTick();

  /// True while the engine runs a download; false once the dialog has ended.
  bool DownloadRunning() const;
  /// How the last download ended, once one has (dialog's thread).
  std::optional<Outcome> LastOutcome() const { return lastOutcome_; }
  /// Calls from the worker waiting for the dialog's thread to run them.
  std::size_t PendingWorkerCalls() const { return calls_->pending(); }

 protected:
  // What the toolkit gives, on the dialog's thread unless said.
  /// The widgets the field writes go to.
  virtual FieldWriter& Controls() = 0;
  /// A box with an OK button; `openFailure`: the detail's reason, for a port that did not open.
  virtual void ShowBox(const std::string& text, const std::string& detail,
                       const std::optional<OpenFailureReason>& openFailure) = 0;
  /// A file dialog titled `title`, opening at `startAt` when not empty; nothing when cancelled.
  virtual std::optional<std::string> AskForFile(const std::string& title,
                                                const std::string& startAt) = 0;
  /// Any thread, once the dialog is up: the port list.
  virtual PortListView& Ports() = 0;
  /// Any thread: the name a start opens for the "Virtual IRD" entry.
  virtual std::string VirtualIrdPortName() = 0;
  /// The next start meets a virtual IRD just switched on.
  virtual void RestartVirtualIrd() = 0;

  bool OnDialogThread() const { return std::this_thread::get_id() == dialogThread_; }
  DialogCalls& calls() { return *calls_; }
  void SetFileNames(std::string first, std::string second);
  /// Starts the clock's count again from 0 (the toolkit's timer start).
  void ResetElapsed() { elapsedSeconds_ = 0; }

  std::optional<DownloadEngine> engine_;

 private:
  class LastWrites;

  // An engine event, on the dialog's thread. `queued`: from the worker, its field texts written
  // at the end of the batch it came in.
  void ApplyEvent(const EngineEvent& event, bool queued);
  void Supersede(int key);

  const std::thread::id dialogThread_;
  const std::unique_ptr<DialogCalls> calls_;
  std::unique_ptr<LastWrites> lastWrites_;
  LineCheck lineCheck_;  // the engine's thread

  // Copies that the worker reads.
  mutable std::mutex namesMu_;
  std::string firstFileName_;
  std::string secondFileName_;

  std::optional<Outcome> lastOutcome_;  // dialog's thread
  std::uint64_t elapsedSeconds_ = 0;    // dialog's thread
};

}  // namespace irdload
