#include "dialog/DialogHost.h"

#include <map>
#include <utility>

#include "engine/FileChoice.h"
#include "engine/Image.h"
#include "serial/PortName.h"

namespace irdload {

// The worker's text writes of one batch: each field takes only its last text, so that a status
// that went round the data loop and back within the batch is not painted at all. The progress
// bar and the clock take every write, in order.
class DialogHost::LastWrites final : public FieldWriter {
 public:
  explicit LastWrites(DialogHost& host) : host_(host) {}

  void SetField(int id, const std::string& text) override { fields_[id] = text; }
  void SetProgressRange(int lower, int upper) override {
    host_.Controls().SetProgressRange(lower, upper);
  }
  void SetProgressPos(int pos) override { host_.Controls().SetProgressPos(pos); }
  void StartElapsedClock() override { host_.Controls().StartElapsedClock(); }
  void StopElapsedClock() override { host_.Controls().StopElapsedClock(); }

  void Flush() {
    for (const auto& [id, text] : fields_) host_.Controls().SetField(id, text);
    fields_.clear();
  }

 private:
  DialogHost& host_;
  std::map<int, std::string> fields_;
};

DialogHost::DialogHost(std::unique_ptr<DialogCalls> calls)
    : dialogThread_(std::this_thread::get_id()),
      calls_(std::move(calls)),
      lastWrites_(std::make_unique<LastWrites>(*this)) {
  calls_->SetAfterBatch([this] { lastWrites_->Flush(); });
}

DialogHost::~DialogHost() {
  // Destroying the engine stops its worker, which releases a question it is waiting on, and
  // joins it: nothing of the worker outlives what it calls into.
  engine_.reset();
}

void DialogHost::OnEvent(const EngineEvent& event) {
  lineCheck_.Take(event);
  if (OnDialogThread()) {
    Supersede(DisplayKey(event));
    ApplyEvent(event, false);
    return;
  }
  calls_->Post(DisplayKey(event), [this, event] { ApplyEvent(event, true); });
}

void DialogHost::ApplyEvent(const EngineEvent& event, bool queued) {
  if (queued) {
    WriteFields(event, *lastWrites_);
  } else {
    WriteFields(event, Controls());
  }
  if (const auto* ended = std::get_if<DownloadEnded>(&event)) lastOutcome_ = ended->outcome;
  // The engine keeps calling on a port that did not open: the list shows why nothing answers.
  if (const auto* failed = std::get_if<PortOpenFailed>(&event)) Ports().MarkOpenFailure(*failed);
  if (std::holds_alternative<PortOpened>(event)) Ports().ClearOpenFailure();
}

void DialogHost::Supersede(int key) {
  if (key != kNoDisplayKey) calls_->DropPending(key);
}

void DialogHost::SetField(int id, const std::string& text) {
  Supersede(id);
  Controls().SetField(id, text);
}

void DialogHost::SetProgressRange(int lower, int upper) {
  Supersede(FIELD_PROGRESS);
  Controls().SetProgressRange(lower, upper);
}

void DialogHost::SetProgressPos(int pos) {
  Supersede(FIELD_PROGRESS);
  Controls().SetProgressPos(pos);
}

void DialogHost::StartElapsedClock() {
  Supersede(kElapsedClockKey);
  Controls().StartElapsedClock();
}

void DialogHost::StopElapsedClock() {
  Supersede(kElapsedClockKey);
  Controls().StopElapsedClock();
}

std::string DialogHost::SelectedPortName() {
  const PortChoice port = Ports().Selected();
  if (port.kind == PortChoice::Kind::kVirtualIrd) return VirtualIrdPortName();
  if (port.kind == PortChoice::Kind::kClassicCom && port.label.empty()) {
    return ClassicPortName(-1);
  }
  return port.label;
}

std::string DialogHost::FirstFileName() {
  std::lock_guard lk(namesMu_);
  return firstFileName_;
}

std::string DialogHost::SecondFileName() {
  std::lock_guard lk(namesMu_);
  return secondFileName_;
}

void DialogHost::SetFileNames(std::string first, std::string second) {
  std::lock_guard lk(namesMu_);
  firstFileName_ = std::move(first);
  secondFileName_ = std::move(second);
}

bool DialogHost::SelectFiles(std::stop_token stop) {
  if (OnDialogThread()) return ChooseFiles();
  return calls_->CallAndWait<bool>(stop, [this] { return ChooseFiles(); }).value_or(false);
}

void DialogHost::MessageBox(const std::string& text, const std::string& detail,
                            const std::optional<OpenFailureReason>& openFailure,
                            std::stop_token stop) {
  // The end message stands exactly as it is; a suspect load's warning follows in its own box.
  const std::optional<LineWarning> warning = lineCheck_.TakeWarning();
  const auto show = [this, text, detail, openFailure, warning] {
    ShowBox(text, detail, openFailure);
    if (warning) ShowBox(warning->text, warning->detail, std::nullopt);
    return true;
  };
  if (OnDialogThread()) {
    show();
    return;
  }
  calls_->CallAndWait<bool>(stop, show);
}

bool DialogHost::ChooseFiles(std::optional<std::string> first, std::optional<std::string> second) {
  SetFileNames({}, {});
  if (!first) first = AskForFile("Select File", {});
  if (!first) return false;
  std::string firstPath = WithDefaultExtension(*first);
  std::string secondPath;
  SetFileNames(firstPath, {});

  // Extensions compare byte for byte: "MAIN.UUC" is not an upgrade file.
  const std::string extension = FileExtension(firstPath);
  if (extension == "u01") {
    if (!second) second = AskForFile("Select Second File", firstPath);
    if (!second) return false;
    secondPath = WithDefaultExtension(*second);
    if (FileExtension(secondPath) == "u02") {
      SetFileNames(firstPath, secondPath);
    } else {
      ShowBox("Invalid Second File", {}, std::nullopt);
      firstPath.clear();
      secondPath.clear();
      SetFileNames({}, {});
    }
  } else if (extension != "uuc") {
    ShowBox("Invalid File", {}, std::nullopt);
    firstPath.clear();
    SetFileNames({}, {});
  }
  SetField(FIELD_FILE_NAMES, ChosenFilesText(firstPath, secondPath));
  return true;
}

void DialogHost::StopAfterNewChoice() {
  if (engine_ && !engine_->IsIdle()) {
    engine_->Finish();
    SetField(FIELD_STATUS, "");
  }
}

void DialogHost::OnOpenClicked() {
  if (!ChooseFiles()) return;
  StopAfterNewChoice();
}

void DialogHost::OnSendClicked() {
  if (!engine_) return;
  if (!engine_->IsIdle() && Ports().openFailed()) {
    engine_->Finish();
    SetField(FIELD_STATUS, "");
  }
  if (engine_->IsIdle() && Ports().Selected().kind == PortChoice::Kind::kVirtualIrd) {
    RestartVirtualIrd();
  }
  engine_->StartDownload();
}

void DialogHost::OnElapsedTick() {
  ++elapsedSeconds_;
  // The one minutes:seconds form every surface shows.
  SetField(FIELD_ELAPSED, FormatMinutesSeconds(elapsedSeconds_));
}

bool DialogHost::DownloadRunning() const {
  return engine_.has_value() && !engine_->IsIdle();
}

}  // namespace irdload
