/*
 * Runs one unit on one port, from its record's start to its committed record. Run fills the record
 * and, with a catalogue, reads each file whole and pins its bytes, so the engine sends exactly
 * what was hashed. It then reserves the record's room before anything is sent, calls Attempt for
 * each try, and ends with Finish, which classifies, writes and announces the result. Attempt
 * drives the engine and sleeps on a condition variable that the observer's end callback wakes. It
 * leaves a settle gap after each end before the next start.
 */
#include "unit/UnitRun.h"

#include <algorithm>
#include <filesystem>
#include <limits>
#include <new>

#include "engine/ImageFile.h"
#include "unit/AdapterInfo.h"
#include "unit/CatalogueSignature.h"
#include "unit/Json.h"
#include "unit/UnitCsv.h"

namespace irdload::unit {
namespace {

// A failure worth another attempt on the same IRD. A vanished adapter is not: whatever comes
// back may be another receiver.
bool Retryable(const Outcome& outcome) {
  // Failed counts unless the adapter vanished, and NoResponse counts whatever its reason. Any
  // other kind ends the unit.
  return (outcome.kind == OutcomeKind::Failed &&
          outcome.reason != FailureReason::AdapterDisconnected) ||
         outcome.kind == OutcomeKind::NoResponse;
}

std::string AttemptSummary(const Outcome& outcome) {
  // The outcome's name, then its reason in parentheses when it has one, then ": " and the detail
  // when there is one. This is what earlierAttempts holds for each retried attempt.
  std::string text(OutcomeName(outcome.kind));
  if (outcome.reason != FailureReason::None)
    text += " (" + std::string(FailureReasonName(outcome.reason)) + ")";
  if (!outcome.detail.empty()) text += ": " + outcome.detail;
  return text;
}

std::vector<std::string> Paths(const std::vector<CheckedFile>& files) {
  std::vector<std::string> paths;
  for (const CheckedFile& f : files) paths.push_back(f.path);
  return paths;
}

std::string AbsolutePath(const std::string& path) {
  std::error_code ec;
  const std::filesystem::path absolute = std::filesystem::absolute(path, ec);
  return ec ? path : absolute.lexically_normal().string();
}

// A file's bytes held in memory, shared with the unit run that checked them.
class HeldFile final : public UpgradeFile {
 public:
  explicit HeldFile(std::shared_ptr<const std::vector<std::uint8_t>> bytes)
      : bytes_(std::move(bytes)) {}
  std::size_t ReadAt(std::uint64_t offset, std::uint8_t* buffer, std::size_t length) override {
    // An offset at or past the end reads nothing; a read that runs past the end is cut to the
    // bytes left.
    if (offset >= bytes_->size()) return 0;
    const std::size_t n = std::min<std::uint64_t>(length, bytes_->size() - offset);
    std::copy_n(bytes_->begin() + static_cast<std::ptrdiff_t>(offset), n, buffer);
    return n;
  }
  std::uint64_t Length() override { return bytes_->size(); }

 private:
  // The shared pointer keeps the bytes while this file lives, even after Run clears pinned_.
  const std::shared_ptr<const std::vector<std::uint8_t>> bytes_;
};

}  // namespace

// The engine's host: the observer, and the front end beside it when there is one.
class UnitRun::Host final : public EngineHost {
 public:
  Host(UnitObserver& observer, EngineHost* front) : observer_(observer), front_(front) {}

  // The front end sees each fact before the observer, so by the time the observer's end callback
  // wakes Attempt, the front end has had the end too.
  void OnEvent(const EngineEvent& event) override {
    if (front_) front_->OnEvent(event);
    observer_.OnEvent(event);
  }
  std::string SelectedPortName() override { return observer_.SelectedPortName(); }
  std::string FirstFileName() override { return observer_.FirstFileName(); }
  std::string SecondFileName() override { return observer_.SecondFileName(); }
  bool SelectFiles(std::stop_token stop) override {
    return front_ ? front_->SelectFiles(stop) : observer_.SelectFiles(stop);
  }
  void MessageBox(const std::string& text, const std::string& detail,
                  const std::optional<OpenFailureReason>& openFailure,
                  std::stop_token stop) override {
    observer_.MessageBox(text, detail, openFailure, stop);
    if (front_) front_->MessageBox(text, detail, openFailure, stop);
  }

 private:
  UnitObserver& observer_;
  EngineHost* const front_;
};

UnitRun::UnitRun(UnitRunSetup setup, EventSink& sink)
    : setup_(std::move(setup)),
      sink_(sink),
      observer_(setup_.path, Paths(setup_.files), sink, [this] { Wake(); }),
      host_(std::make_unique<Host>(observer_, setup_.front)) {
  auto link = std::make_unique<SerialPortLink>(setup_.replyWait);
  // Kept as a raw pointer because the engine owns the link once it moves into the options; Run
  // uses it to set and clear the trace tap for each attempt.
  link_ = link.get();
  if (setup_.devices) link_->port().SetDeviceSource(setup_.devices);
  if (setup_.trace) {
    link_->port().SetTap([trace = setup_.trace](WireDirection d, const std::uint8_t* bytes,
                                                std::size_t n) { trace->Record(d, bytes, n); });
  }
  EngineOptions options;
  options.port = std::move(link);
  options.replyWait = setup_.replyWait;
  options.limits = setup_.limits;
  options.connectTimeout = setup_.connectTimeout;
  if (setup_.catalogue) {
    // What was checked is what is sent: the files are never read again behind the check.
    options.openFile = [this](const std::string& path, std::string* error) {
      const auto held = pinned_.find(path);
      return held != pinned_.end() ? std::make_unique<HeldFile>(held->second)
                                   : OpenUpgradeFile(path, error);
    };
  }
  engine_ = std::make_unique<DownloadEngine>(std::move(options));
}

UnitRun::~UnitRun() {
  // The engine is destroyed in the destructor's body, before any other member goes.
  engine_.reset();
}

void UnitRun::Wake() {
  { std::lock_guard lk(mu_); }
  cv_.notify_all();
}

void UnitRun::Settle(const std::function<bool()>& cut) {
  std::unique_lock lk(mu_);
  // Waits until kLineSettle after the last attempt ended, or less when cut turns true; it returns
  // at once when that moment has already passed.
  cv_.wait_until(lk, lastEnd_ + kLineSettle, cut);
}

std::string UnitRun::TracePath(std::uint32_t unit, int attempt) const {
  if (setup_.trace) return setup_.trace->path();
  if (setup_.traceDir.empty()) return {};
  // Example: label "A 1", unit 3, attempt 2 gives "<dir>/A_1-unit3-attempt2.trace"; a first
  // attempt has no attempt part.
  return setup_.traceDir + "/" + FileSafe(setup_.label) + "-unit" + std::to_string(unit) +
         (attempt > 1 ? "-attempt" + std::to_string(attempt) : "") + ".trace";
}

std::unique_ptr<WireTrace> UnitRun::OpenTrace(std::string* path) {
  if (setup_.traceDir.empty()) return nullptr;
  auto trace = std::make_unique<WireTrace>();
  std::string why;
  if (!trace->Open(*path, &why)) {
    sink_.Post(MessageShown{"cannot write the trace", why});
    // The cleared path keeps a trace that could not be opened out of the record.
    path->clear();
    return nullptr;
  }
  return trace;
}

void UnitRun::InitEngine() {
  if (engineInited_) return;
  engine_->Init(*host_, setup_.path);
  engineInited_ = true;
}

DownloadEngine::Probe UnitRun::Probe() {
  InitEngine();
  return engine_->ProbeConnect();
}

bool UnitRun::Attempt(UnitControl& control) {
  if (!engineInited_) {
    InitEngine();
    // A port that failed to open during init counts as a run attempt, and Run reads the open
    // failure from the observer.
    if (observer_.openFailed()) return true;
  }
  // Holds the next start back until the line has settled after the previous attempt, unless the
  // operator stops now.
  Settle([&] { return control.stop() == UnitControl::Stop::Now; });
  control.Starting();
  if (engine_->StartDownload() != 1) return false;
  if (!observer_.openFailed()) {
    const auto done = [&] {
      const UnitControl::Stop stop = control.stop();
      // Done when the attempt ended, on an immediate stop, or on a stop-before-answer while no IRD
      // has answered yet. Once an IRD has answered, that stop waits for the end.
      return observer_.ended() || stop == UnitControl::Stop::Now ||
             (stop == UnitControl::Stop::BeforeAnswer && !observer_.begun());
    };
    const std::optional<std::chrono::milliseconds> tick = control.tick();
    std::unique_lock lk(mu_);
    while (!done()) {
      if (!tick) {
        cv_.wait(lk, done);
      } else if (!cv_.wait_for(lk, *tick, done)) {
        lk.unlock();
        control.Tick();
        lk.lock();
      }
    }
  }
  // An attempt left before its end is finished here, then waited on until the engine is idle, as
  // the next BeginAttempt requires.
  if (!observer_.ended()) engine_->Finish();
  while (!engine_->WaitIdle(std::chrono::seconds(1))) {
  }
  std::lock_guard lk(mu_);
  lastEnd_ = std::chrono::steady_clock::now();
  return true;
}

UnitResult UnitRun::Run(std::uint32_t unit, const std::string& unitId, UnitControl& control) {
  UnitResult result;
  UnitRecord record;
  record.toolVersion = setup_.toolVersion;
  record.host = setup_.host;
  record.portLabel = setup_.label;
  record.portPath = setup_.path;
  record.unitId = unitId;
  record.unit = unit;
  record.started = std::chrono::system_clock::now();
  // The start time is taken before the catalogue check and the reservation, so the record's file
  // name sorts by when the unit began.
  record.adapter = DescribeAdapter(setup_.path, setup_.roots);

  // The files' bytes are held for this unit only.
  struct Unpin {
    std::map<std::string, std::shared_ptr<const std::vector<std::uint8_t>>>& pinned;
    // Clears pinned_ on every return from Run, so no held bytes carry into the next unit.
    ~Unpin() { pinned.clear(); }
  } unpin{pinned_};
  std::optional<AttemptStats> refused;  // by the catalogue: nothing is sent
  if (setup_.catalogue) {
    std::vector<FileRecord> checked;
    Refusal failure;
    if (!CheckCatalogue(record, checked, &failure)) {
      // As the engine's load says it: nothing was sent.
      host_->MessageBox(failure.message, failure.detail, std::nullopt, {});
      result.kind = UnitResult::Kind::FilesFailed;
      result.why = failure.message + (failure.detail.empty() ? "" : ": " + failure.detail);
      return result;
    }
    if (!record.catalogue->refused.empty()) {
      refused.emplace();
      refused->files = std::move(checked);
      refused->outcome = Outcome{OutcomeKind::FileRefused, FailureReason::None,
                                 "refused by the catalogue", record.catalogue->refused};
      record.outcome = *refused->outcome;  // its room is set aside with the rest
    }
  }

  // Room for the record before anything is sent, for what this record will hold.
  std::unique_ptr<TempRecordFile> slot;
  if (setup_.report) {
    UnitRecord draft = record;
    for (const CheckedFile& f : setup_.files) {
      std::error_code ec;
      const std::filesystem::path absolute = std::filesystem::absolute(f.path, ec);
      // A 64-character hash field gives the draft the length a real SHA-256 in hex takes.
      draft.files.push_back({ec ? f.path : absolute.lexically_normal().string(),
                             kHeaderSize + std::uint64_t{f.seen.payloadSize}, std::string(64, '0'),
                             f.seen.typeCode, f.seen.payloadSize, f.seen.packets()});
    }
    // The last possible attempt's trace path has the longest attempt part, so the room covers any
    // attempt's path.
    draft.trace = TracePath(unit, setup_.retries + 1);
    slot = setup_.report->Reserve(RecordRoom(draft, setup_.retries + 1), &result.why);
    // Without room the unit does not start: nothing is sent to a unit whose record could not be
    // kept.
    if (!slot) {
      result.kind = UnitResult::Kind::NoRoom;
      return result;
    }
  }
  // A refused unit is recorded with attempt 0 and the checked files, without the engine running.
  if (refused) return Finish(record, std::move(slot), 0, *refused, control);

  std::optional<AttemptStats> previous;  // the last attempt an IRD took part in
  for (int attempt = 1;; ++attempt) {
    observer_.BeginAttempt(unit, attempt, unitId, record.adapter.device);
    std::string tracePath = TracePath(unit, attempt);
    const std::unique_ptr<WireTrace> trace = OpenTrace(&tracePath);
    if (trace) {
      link_->port().SetTap([t = trace.get()](WireDirection d, const std::uint8_t* b,
                                             std::size_t n) { t->Record(d, b, n); });
    }
    const bool started = Attempt(control);
    if (trace) link_->port().SetTap({});
    if (trace && !trace->failure().empty()) {
      sink_.Post(MessageShown{"the trace is incomplete", trace->failure()});
    }
    const AttemptStats stats = observer_.stats();
    result.outcome = stats.outcome.value_or(Outcome{});
    result.exitCode = UnitExitCode(result.outcome.kind);
    if (!started) {
      // A file that loaded at the start no longer does: nothing was sent.
      result.kind = UnitResult::Kind::FilesFailed;
      result.why = result.outcome.message +
                   (result.outcome.detail.empty() ? "" : ": " + result.outcome.detail);
      return result;
    }
    if (observer_.openFailed()) {
      if (!previous) {
        result.kind = UnitResult::Kind::NoUnit;
        result.openFailure = stats.openFailure;
        return result;
      }
      // The IRD answered an earlier attempt: the unit ends as that attempt did.
      record.earlierAttempts.pop_back();
      return Finish(record, std::move(slot), attempt - 1, *previous, control);
    }
    // A unit is a receiver that answered (in this attempt or an earlier one); a connect timeout
    // the operator asked for counts too.
    const bool counted =
        previous || observer_.begun() || result.outcome.kind == OutcomeKind::NoResponse;
    if (!counted) {
      // Announced as not counted and final; no record is committed for it.
      sink_.Post(UnitEnded{unit,
                           attempt,
                           false,
                           true,
                           result.outcome,
                           result.exitCode,
                           unitId,
                           {},
                           {},
                           stats.counts});
      result.kind = UnitResult::Kind::NoUnit;
      return result;
    }
    // Set only for a counted attempt; a retried attempt's path is overwritten by the next counted
    // one.
    record.trace = tracePath;
    if (result.outcome.kind != OutcomeKind::Success && attempt <= setup_.retries &&
        control.stop() == UnitControl::Stop::None && Retryable(result.outcome)) {
      record.earlierAttempts.push_back(AttemptSummary(result.outcome));
      sink_.Post(UnitEnded{unit,
                           attempt,
                           true,
                           false,
                           result.outcome,
                           result.exitCode,
                           unitId,
                           {},
                           {},
                           stats.counts});
      // Kept so that a later attempt whose port does not open can end the unit as this one did.
      previous = stats;
      continue;
    }
    return Finish(record, std::move(slot), attempt, stats, control);
  }
}

bool UnitRun::CheckCatalogue(UnitRecord& record, std::vector<FileRecord>& files, Refusal* failure) {
  const Catalogue& catalogue = *setup_.catalogue;
  std::vector<std::string> shas;
  std::vector<std::uint32_t> types;
  ImageKind kind = IMAGE_NONE;
  for (const CheckedFile& f : setup_.files) {
    ImageFile file;
    std::string why;
    // Any failure here returns false, which Run reports as files that failed: nothing is sent and
    // no room is reserved.
    if (!file.Open(f.path, &why)) {
      *failure = {"Open Error!", why};
      return false;
    }
    // Read whole, then inspected from memory: the header checked is the one hashed and sent.
    const std::uint64_t length = file.Length();
    // The payload must fit a 32-bit size, so a file longer than the header plus 2^32 − 1 bytes is
    // refused before it is read.
    if (length > kHeaderSize + std::uint64_t{std::numeric_limits<std::uint32_t>::max()}) {
      *failure = {"Invalid file size: check main.auc", f.path};
      return false;
    }
    std::shared_ptr<std::vector<std::uint8_t>> bytes;
    try {
      bytes = std::make_shared<std::vector<std::uint8_t>>(length);
    } catch (const std::bad_alloc&) {
      *failure = {"Malloc Error!", f.path};
      return false;
    }
    if (file.ReadAt(0, bytes->data(), bytes->size()) < bytes->size()) {
      *failure = {"_lread Error!", f.path};
      return false;
    }
    HeldFile held(bytes);
    // kind carries what the previous file leaves loaded, so the second file is judged after the
    // first.
    const ImageCheck seen = InspectImage(held, kind);
    if (!seen.loads()) {
      *failure = {seen.refusal, f.path};
      return false;
    }
    kind = seen.kindAfterLoad;
    shas.push_back(ToHex(Sha256Of(bytes->data(), bytes->size())));
    types.push_back(seen.typeCode);
    files.push_back({AbsolutePath(f.path), length, shas.back(), seen.typeCode, seen.payloadSize,
                     seen.packets()});
    pinned_[f.path] = std::move(bytes);
  }
  CatalogueRecord c{catalogue.sha256(), catalogue.name(), std::nullopt, {}, {}, {}};
  // A catalogue file that changed since it was read refuses the unit without asking the catalogue.
  if (const std::optional<std::string> changed =
          CatalogueChangedOnDisk(setup_.cataloguePath, catalogue)) {
    c.refused = *changed;
  } else {
    const CatalogueVerdict verdict = catalogue.Check(shas, types, record.unitId);
    c.entry = verdict.entry;
    c.image = verdict.name;
    c.version = verdict.version;
    c.refused = verdict.refusal;
  }
  record.catalogue = std::move(c);
  // Returns true even when refused: the refusal sits in record.catalogue->refused, which Run turns
  // into a FileRefused record.
  return true;
}

UnitResult UnitRun::Finish(UnitRecord& record, std::unique_ptr<TempRecordFile> slot, int attempt,
                           const AttemptStats& stats, UnitControl& control) {
  UnitResult result;
  FillFromAttempt(record, stats);
  record.maxRisk = setup_.maxRisk;
  // The IRD says it stored the image; the line's own errors may say it is too likely wrong.
  if (record.outcome.kind == OutcomeKind::Success && record.line &&
      record.line->risk > setup_.maxRisk) {
    record.outcome.kind = OutcomeKind::Suspect;
    record.outcome.reason = FailureReason::LineErrors;
    record.outcome.detail = SuspectWarning(setup_.label, record);
    sink_.Post(MessageShown{"loaded, suspect: the line's errors may have reached the receiver",
                            record.outcome.detail});
  }
  record.attempts = attempt;
  record.exitCode = control.Verdict(record.outcome);
  record.ended = std::chrono::system_clock::now();
  result.kind = UnitResult::Kind::Recorded;
  result.outcome = record.outcome;
  result.exitCode = record.exitCode;
  result.line = record.line;
  result.evidence.packetsSent = record.packetsSent;
  result.evidence.packetRejections =
      record.counts.rejections - std::min(record.counts.rejections, record.counts.headerRejections);
  result.evidence.files = static_cast<std::uint32_t>(record.files.size());
  for (const FileRecord& f : record.files) result.evidence.packets += f.packets;
  // Without a report folder there is no slot and nothing is committed, so result.record stays
  // empty.
  if (slot && !setup_.report->Commit(std::move(slot), RecordFileName(record), RecordJson(record),
                                     CsvLine(record), &result.record, &result.why)) {
    result.kind = UnitResult::Kind::RecordFailed;
    // A success whose record failed exits 1, so no script takes it for success; a nonzero code
    // stays as it was.
    if (result.exitCode == 0) result.exitCode = kExitRecordFailed;
    sink_.Post(MessageShown{"the unit's record could not be written", result.why});
  }
  sink_.Post(UnitEnded{record.unit, attempt, true, true, record.outcome, result.exitCode,
                       record.unitId, result.record, result.why, stats.counts, record.line});
  return result;
}

}  // namespace irdload::unit
