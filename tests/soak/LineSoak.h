// The bit-error soak: seeded downloads of random images on the in-process line, each bit flipped
// on its own at a given rate, the IRD storing packets by its own count. Counts exact images,
// clean failures and wrong images reported as loaded (by the pattern the protocol cannot see),
// and sets the line-quality estimate of each loaded image against what the IRD really holds.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <ostream>

#include "support/ModelLine.h"

namespace irdload::soak {

struct LineSoakOptions {
  double bitErrorRate = 1e-4;
  int runs = 100000;
  std::uint64_t seed = 1;
  std::chrono::milliseconds repeatAfter{0};  ///< an IRD that repeats unanswered replies
  std::chrono::milliseconds holdTick{0};     ///< replies held like a USB adapter's
  std::size_t size = 16384;                  ///< payload bytes, random
  double maxRisk = 1e-3;                     ///< above it a loaded image is suspect
};

struct LineSoakTotals {
  int runs = 0;
  int exactSuccesses = 0;
  int recovered = 0;  // exact images although the line flipped bits or the IRD repeated
  int cleanFailures = 0;
  int gaveUpCalling = 0;
  std::map<test::WrongImage, int> wrongImages;  // reported as loaded, but not the file
  int hangs = 0;
  int leaks = 0;        // an outcome without its message, or none at all
  int unexplained = 0;  // a wrong image the line's errors do not account for: the PC's fault
  std::uint64_t bitsFlipped = 0;
  std::uint64_t packets = 0;
  // The estimate against the truth.
  int loaded = 0;                 // the IRD's success terminate: exact or not
  int suspect = 0;                // of those, estimated above the limit
  int wrongPlain = 0;             // wrong images reported plainly loaded: under the limit
  double predictedWrong = 0;      // the estimates' sum over the loaded
  std::uint64_t packetsSent = 0;  // every download's, for the pooled estimate
  std::uint64_t packetRejections = 0;
  // Wrong images reported plainly loaded on a line of 1e-4 or worse, where the estimate must
  // catch every one.
  int wrongForbidden = 0;

  int wrong() const {
    int n = 0;
    for (const auto& [pattern, count] : wrongImages) n += count;
    return n;
  }
  /// Wrong images the protocol could have caught, hangs and silent ends: never allowed.
  int forbidden() const;
};

LineSoakTotals RunLineSoak(const LineSoakOptions& options, std::ostream& log);
void PrintLineTable(const LineSoakOptions& options, const LineSoakTotals& totals,
                    std::ostream& out);

}  // namespace irdload::soak
