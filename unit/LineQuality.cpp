#include "unit/LineQuality.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <vector>

namespace irdload::unit {
namespace {

// A data packet on the line: the type byte (checked on its own), 1021 bytes under the sum, and
// the 16-bit sum itself.
constexpr int kTypeBits = 8;
constexpr int kChunkBytes = 1021;
constexpr int kSumBits = 16;
constexpr int kSummedBits = kChunkBytes * 8 + kSumBits;  // 8184
constexpr int kPacketBits = kTypeBits + kSummedBits;     // 8192
// The header's bits past its magic, the one thing the IRD checks of it.
constexpr int kUncheckedHeaderBits = (64 - 4) * 8;
// Pairs of flips that leave the sum as it was: the same bit of two bytes (or a byte's bit and
// the sum's bit of the same weight), one each way. Eight weights of 1022 bits; half the pairs go
// opposite ways.
constexpr double kCancellingPairs = 0.5 * 8 * (1022.0 * 1021.0 / 2);  // 2,086,924
// The sum goes with bytes' values mod 2^16.
constexpr int kSumModulus = 1 << 16;

// (1-p)^n, exact for the tiny p of good lines.
double Intact(double p, double n) {
  return std::exp(n * std::log1p(-p));
}

const std::vector<double>& Cosines() {
  static const std::vector<double> table = [] {
    std::vector<double> t(kSumModulus);
    for (int i = 0; i < kSumModulus; ++i) {
      t[i] = std::cos(2 * std::numbers::pi * i / kSumModulus);
    }
    return t;
  }();
  return table;
}

// The chance that the summed bits change by a multiple of 2^16, no change included: the mean
// over the group's characters of the product of each bit's (1 - p + p cos(angle of its weight)).
double SumUnchanged(double p) {
  const std::vector<double>& cosine = Cosines();
  double total = 0;
  for (int t = 0; t <= kSumModulus / 2; ++t) {
    double term = 1;
    for (int j = 0; j < 8; ++j) {
      const double bit = 1 - p + p * cosine[(t << j) & (kSumModulus - 1)];
      term *= std::pow(bit, kChunkBytes) * bit;  // the chunk's bits and the sum's bit of weight 2^j
    }
    for (int j = 8; j < 16; ++j) term *= 1 - p + p * cosine[(t << j) & (kSumModulus - 1)];
    // Characters t and 2^16 - t have the same value.
    total += (t == 0 || t == kSumModulus / 2) ? term : 2 * term;
  }
  return total / kSumModulus;
}

}  // namespace

double EstimateBitErrorRate(std::uint32_t rejections, std::uint32_t sent) {
  if (rejections == 0 || sent == 0) return 0;
  // Every packet sent but rejected at most: a packet got through each time.
  const double q = std::min(static_cast<double>(rejections), sent - 0.5) / sent;
  return -std::expm1(std::log1p(-q) / kPacketBits);
}

double UnseenPacketChange(double p) {
  if (p <= 0) return 0;
  p = std::min(p, 0.5);
  double unseen;
  if (p < 1e-6) {
    // Two flips or none: more are a thousandth of these at most.
    unseen = kCancellingPairs * p * p * Intact(p, kPacketBits - 2);
  } else {
    unseen = Intact(p, kTypeBits) * std::max(0.0, SumUnchanged(p) - Intact(p, kSummedBits));
  }
  const double clean = Intact(p, kPacketBits);
  return unseen / (clean + unseen);
}

double UnseenHeaderChange(double p) {
  if (p <= 0) return 0;
  return -std::expm1(kUncheckedHeaderBits * std::log1p(-std::min(p, 0.5)));
}

double WrongImageRisk(double p, std::uint32_t files, std::uint64_t packets,
                      std::uint32_t rejections) {
  if (p <= 0) return 0;
  // A packet stored twice (its acceptance heard as a rejection) and one skipped (a rejection
  // heard as an acceptance) leave the IRD's count right: one bit of one reply each.
  const double twice = std::min(1.0, static_cast<double>(packets) * p);
  const double skipped = std::min(1.0, static_cast<double>(rejections) * p);
  const double right = files * std::log1p(-UnseenHeaderChange(p)) +
                       static_cast<double>(packets) * std::log1p(-UnseenPacketChange(p)) +
                       std::log1p(-std::min(twice * skipped, 1 - 1e-16));
  return -std::expm1(right);
}

LineQuality EstimateLineQuality(const LineEvidence& e) {
  LineQuality q;
  q.bitErrorRate = EstimateBitErrorRate(e.packetRejections, e.packetsSent);
  q.risk = WrongImageRisk(q.bitErrorRate, e.files, e.packets, e.packetRejections);
  return q;
}

std::string Scientific(double value) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.1e", value);
  return buf;
}

std::optional<double> ParseMaxRisk(const std::string& text) {
  // from_chars reads "1.5e-4" alike in every locale; the Qt program runs under the operator's.
  const char* begin = text.c_str();
  const char* end = begin + text.size();
  if (begin != end && *begin == '+') ++begin;
  double value = 0;
  const auto [at, ec] = std::from_chars(begin, end, value);
  // NaN fails both comparisons.
  if (begin == end || ec != std::errc() || at != end || !(value > 0) || value > 1) {
    return std::nullopt;
  }
  return value;
}

std::optional<LineWatch::Change> LineWatch::Add(const LineEvidence& unit) {
  sent_[count_ % kUnits] = unit.packetsSent;
  rejected_[count_ % kUnits] = unit.packetRejections;
  ++count_;
  std::uint32_t sent = 0, rejected = 0;
  for (std::uint32_t i = 0; i < kUnits; ++i) {
    sent += sent_[i];
    rejected += rejected_[i];
  }
  const double ber = EstimateBitErrorRate(rejected, sent);
  // A unit of this socket's image on a line like its last ones; one rejection is a glitch, not
  // a trend.
  const double risk =
      rejected < 2 ? 0
                   : WrongImageRisk(ber, image_.files, image_.packets,
                                    static_cast<std::uint32_t>(rejected * image_.packets /
                                                               std::max<std::uint64_t>(1, sent)));
  const bool bad = bad_ ? risk > maxRisk_ / 20 : risk > maxRisk_ / 10;
  if (bad == bad_) return std::nullopt;
  bad_ = bad;
  return Change{bad, ber, risk, std::min(count_, kUnits)};
}

}  // namespace irdload::unit
