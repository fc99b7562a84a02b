/*
 * Gives each outcome, failure reason and phase a short, fixed, lower-case hyphenated name for logs
 * and machine-readable output; each function switches over all the enumerators and falls back to
 * "unknown".
 */
#include "engine/Events.h"

namespace irdload {

// The dashboard puts these names in its unit records, and its page script compares the outcome
// with "suspect" to style a suspect load, so renaming that one changes what the page shows.
std::string_view OutcomeName(OutcomeKind kind) {
  switch (kind) {
    case OutcomeKind::Success:
      return "success";
    case OutcomeKind::Failed:
      return "failed";
    case OutcomeKind::NoResponse:
      return "no-response";
    case OutcomeKind::PortOpenFailed:
      return "port-open-failed";
    case OutcomeKind::FileRefused:
      return "file-refused";
    case OutcomeKind::Stopped:
      return "stopped";
    case OutcomeKind::Suspect:
      return "suspect";
  }
  // Reached only for a value that matches no case, such as an integer cast to the enum; the other
  // two functions fall back the same way.
  return "unknown";
}

std::string_view FailureReasonName(FailureReason reason) {
  switch (reason) {
    case FailureReason::None:
      return "none";
    case FailureReason::IrdReportedFailure:
      return "ird-reported-failure";
    case FailureReason::OutOfStep:
      return "out-of-step";
    case FailureReason::HeaderRejected:
      return "header-rejected";
    case FailureReason::PacketRejected:
      return "packet-rejected";
    case FailureReason::SecondFileNotLoaded:
      return "second-file-not-loaded";
    case FailureReason::AdapterDisconnected:
      return "adapter-disconnected";
    case FailureReason::AnswersNotHeard:
      return "answers-not-heard";
    case FailureReason::LineErrors:
      return "line-errors";
  }
  return "unknown";
}

std::string_view PhaseName(Phase phase) {
  switch (phase) {
    case Phase::Connecting:
      return "connecting";
    case Phase::Header:
      return "header";
    case Phase::Data:
      return "data";
    case Phase::Terminating:
      return "terminating";
    case Phase::Ended:
      return "ended";
    case Phase::Idle:
      return "idle";
  }
  return "unknown";
}

}  // namespace irdload
