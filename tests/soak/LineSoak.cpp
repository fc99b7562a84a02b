/*
 * Runs seeded downloads of random images over the in-process model line, tallies how each one
 * ended, and prints the tallies as a Markdown table. RunLineSoak draws every run's line seed from
 * one generator seeded by the options, so the seed it logs for a run is enough to replay that run.
 * Each run is sorted as a hang, a give-up, a loaded image (exact or wrong, suspect or plain by the
 * line-quality estimate) or a failure. PrintLineTable reads only the options and the totals.
 * forbidden() adds up the counts that must stay zero.
 */
#include "soak/LineSoak.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>

#include "engine/ImageWriter.h"
#include "unit/LineQuality.h"

namespace irdload::soak {

int LineSoakTotals::forbidden() const {
  // A wrong image is allowed only where the line's errors explain it (a pattern the protocol
  // cannot see); hangs and ends without a verdict are bugs.
  return hangs + leaks + unexplained + wrongForbidden;
}

LineSoakTotals RunLineSoak(const LineSoakOptions& options, std::ostream& log) {
  LineSoakTotals totals;
  std::mt19937_64 plans(options.seed);
  for (int run = 0; run < options.runs; ++run) {
    const std::size_t size = options.size;
    // Logged with failing runs: the payload and the line's errors both follow from this value
    // alone.
    const std::uint64_t lineSeed = plans();
    std::vector<std::uint8_t> payload(size);
    // Mixing in a constant gives the payload a different random stream from the line's errors,
    // though both come from lineSeed.
    std::mt19937_64 bytes(lineSeed ^ 0x9e3779b97f4a7c15ULL);
    // Takes the top byte of each 64-bit draw.
    for (std::uint8_t& b : payload) b = static_cast<std::uint8_t>(bytes() >> 56);
    const auto file = ComposeImage(kTypeSingle, payload);
    test::ModelLineOptions line;
    line.bitErrorRate = options.bitErrorRate;
    line.seed = lineSeed;
    line.timing.repeatAfter = options.repeatAfter;
    line.timing.holdTick = options.holdTick;
    test::ModelLine model(line);
    const test::ModelRun result = model.Run(file);
    ++totals.runs;
    totals.bitsFlipped += result.bitsFlipped;
    // Integer division plus one, so a payload that is an exact multiple of kChunkSize still counts
    // one more packet than its whole chunks.
    totals.packets += size / kChunkSize + 1;
    totals.packetsSent += result.packetsSent;
    totals.packetRejections += result.packetRejections;
    // Hangs are counted after the packet sums, so their traffic still enters the pooled rate.
    if (result.hung) {
      ++totals.hangs;
      log << "run " << run << ": HANG\n";
      continue;
    }
    // Give-ups are counted apart from failures and are neither loaded nor forbidden.
    if (result.gaveUpCalling) {
      ++totals.gaveUpCalling;
      continue;
    }
    switch (result.outcome.kind) {
      case OutcomeKind::Success: {
        const test::WrongImage wrong = test::Compare(result.ird, file);
        // What a unit's record would say of this download.
        const unit::LineQuality q = unit::EstimateLineQuality(
            {result.packetsSent, result.packetRejections, 1, size / kChunkSize + 1});
        // Strictly above: a risk equal to maxRisk still counts as plainly loaded.
        const bool suspect = q.risk > options.maxRisk;
        ++totals.loaded;
        totals.suspect += suspect ? 1 : 0;
        // The sum of risks divided by loaded is the predicted wrong-image share printed in the
        // table.
        totals.predictedWrong += q.risk;
        // A wrong image the estimate flagged as suspect skips this block but is still tallied by
        // pattern below.
        if (wrong != test::WrongImage::None && !suspect) {
          ++totals.wrongPlain;
          // On a line this bad every wrong image must be caught by the estimate.
          if (options.bitErrorRate >= 1e-4) ++totals.wrongForbidden;
          log << "run " << run << " (seed " << lineSeed << "): wrong image reported plainly loaded"
              << " (estimated risk " << q.risk << " from " << result.packetRejections << " of "
              << result.packetsSent << " packets rejected)\n";
        }
        if (wrong == test::WrongImage::None) {
          ++totals.exactSuccesses;
          if (result.bitsFlipped > 0 || result.ird.repeatsSent > 0) ++totals.recovered;
        } else {
          ++totals.wrongImages[wrong];
          // Only wrong images that the line's errors do not explain reach forbidden().
          const bool explained = test::Explained(wrong, result);
          if (!explained) ++totals.unexplained;
          log << "run " << run << " (seed " << lineSeed << ", " << size
              << " bytes): wrong image reported as loaded: " << test::WrongImageName(wrong)
              << (explained ? "" : ", NOT EXPLAINED by the line's errors") << '\n';
        }
        break;
      }
      case OutcomeKind::Failed:
      case OutcomeKind::NoResponse:
        // A failure with no message counts as a leak, not a clean failure.
        if (result.outcome.message.empty()) {
          ++totals.leaks;
          log << "run " << run << ": ended without a message\n";
        } else {
          ++totals.cleanFailures;
        }
        break;
      // Any other outcome kind is an end without a verdict, so it is a leak.
      default:
        ++totals.leaks;
        log << "run " << run << ": ended as " << OutcomeName(result.outcome.kind) << '\n';
        break;
    }
  }
  return totals;
}

void PrintLineTable(const LineSoakOptions& options, const LineSoakTotals& t, std::ostream& out) {
  const auto g = [](double v, const char* format = "%.2g") {
    char buf[32];
    std::snprintf(buf, sizeof buf, format, v);
    return std::string(buf);
  };
  const std::string repeats = options.repeatAfter.count() > 0
                                  ? std::to_string(options.repeatAfter.count()) + " ms"
                                  : std::string("never");
  // The estimator's rate from every download's rejections pooled, against the line's own.
  const double q = t.packetsSent ? static_cast<double>(t.packetRejections) / t.packetsSent : 0;
  // Inverts q = 1 − (1 − p)^8192 for a 1024-byte packet: p = 1e-6 gives q ≈ 0.008159, and
  // −log1p(−0.008159)/8192 ≈ 1e-6. Clamping q below 1 keeps the log finite.
  const double pooled = q > 0 ? -std::log1p(-std::min(q, 1 - 1e-12)) / (1024 * 8) : 0;
  // Prints "-" instead of dividing when nothing was loaded.
  const auto share = [&](double n, int of) {
    return of > 0 ? g(n / of, "%.2e") : std::string("-");
  };
  out << "| bit-error rate | IRD repeats after | image | runs | seed | bits flipped | estimated "
         "rate | loaded | exact | wrong image, measured | wrong image, predicted | suspect | "
         "wrong and plainly loaded | clean failure | hang, silent end or unexplained |\n"
      << "|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|\n"
      << "| " << g(options.bitErrorRate) << " | " << repeats << " | " << options.size / 1024
      << " KiB | " << t.runs << " | " << options.seed << " | " << t.bitsFlipped << " | "
      << g(pooled) << " | " << t.loaded << " | " << t.exactSuccesses << " | "
      << share(t.wrong(), t.loaded) << " | " << share(t.predictedWrong, t.loaded) << " | "
      << share(t.suspect, t.loaded) << " | " << t.wrongPlain << " | " << t.cleanFailures << " | "
      << t.hangs + t.leaks + t.unexplained << " |\n";
  // The pattern table appears only when at least one wrong image was loaded.
  if (t.wrong() == 0) return;
  out << "\n| pattern the protocol cannot see | runs | per download |\n|---|---:|---:|\n";
  for (const auto& [pattern, count] : t.wrongImages) {
    out << "| " << test::WrongImageName(pattern) << " | " << count << " | "
        << g(static_cast<double>(count) / t.runs, "%.2e") << " |\n";
  }
}

}  // namespace irdload::soak
