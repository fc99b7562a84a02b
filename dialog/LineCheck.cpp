/*
 * Folds one download's engine events into line evidence under a mutex, so the counts can be added
 * to and the warning taken from different threads. A successful DownloadEnded turns the evidence
 * into a line-quality estimate and, when its risk is above maxRisk_, keeps a warning that
 * TakeWarning hands out once.
 */
#include "dialog/LineCheck.h"

#include <algorithm>
#include <utility>

namespace irdload {

void LineCheck::Take(const EngineEvent& event) {
  std::lock_guard lk(mu_);
  if (const auto* accepted = std::get_if<ImageAccepted>(&event)) {
    ++evidence_.files;
    evidence_.packets += accepted->packets;
  } else if (std::holds_alternative<ProgressMade>(event)) {
    ++evidence_.packetsSent;
  } else if (const auto* ended = std::get_if<DownloadEnded>(&event)) {
    // The next download's counts start afresh.
    unit::LineEvidence e = std::exchange(evidence_, {});
    // Any end, successful or not, drops a warning not yet taken.
    warning_.reset();
    if (ended->outcome.kind != OutcomeKind::Success) return;
    const LinkCounts& c = ended->counts;
    // The engine's rejections include header rejections; taking those away leaves packet
    // rejections, e.g. 5 and 2 give 3. The min keeps the result from going below zero.
    e.packetRejections = c.rejections - std::min(c.rejections, c.headerRejections);
    const unit::LineQuality q = unit::EstimateLineQuality(e);
    // A risk equal to the limit still passes; only a risk above it warns.
    if (q.risk <= maxRisk_) return;
    warning_ = LineWarning{
        "Loaded, suspect: the line's errors may have reached the receiver.",
        "The receiver said the upgrade is stored, but the line rejected " +
            std::to_string(e.packetRejections) + " of " + std::to_string(e.packetsSent) +
            " packets sent: a bit-error rate of about " + unit::Scientific(q.bitErrorRate) +
            ", and a chance of about " + unit::Scientific(q.risk) +
            " that an error passed the checks (limit " + unit::Scientific(maxRisk_) +
            "). Check this receiver or load it again, and replace the cable or adapter."};
  }
}

std::optional<LineWarning> LineCheck::TakeWarning() {
  std::lock_guard lk(mu_);
  return std::exchange(warning_, std::nullopt);
}

}  // namespace irdload
