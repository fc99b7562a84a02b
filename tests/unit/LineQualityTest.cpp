#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>

#include "engine/Link.h"
#include "unit/LineQuality.h"

namespace irdload::unit {
namespace {

// Rates from rejections: (1 - q)^(1/8192) inverted by hand, q the share of packets rejected.
TEST(LineQualityTest, TheBitErrorRateComesFromThePacketsRejected) {
  struct Case {
    std::uint32_t rejections, sent;
    double ber;  // -ln(1 - q) / 8192
  };
  const Case cases[] = {
      {0, 17, 0},
      {0, 0, 0},
      {1, 18, 6.9774e-6},   // q = 1/18
      {17, 34, 8.4612e-5},  // q = 1/2: ln 2 / 8192
      {9, 1036, 1.06509e-6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.rejections) + " of " + std::to_string(c.sent));
    EXPECT_NEAR(EstimateBitErrorRate(c.rejections, c.sent), c.ber, c.ber * 1e-3 + 1e-12);
  }
  // Every packet rejected but the ones that got through: a rate, never infinity.
  EXPECT_GT(EstimateBitErrorRate(1000, 1000), 1e-4);
  EXPECT_LT(EstimateBitErrorRate(1000, 1000), 1e-2);
}

// Two flips leave the sum as it was when they hit the same bit of two bytes (or a byte's bit and
// the sum's bit of that weight) one each way: 8 weights x C(1022, 2) pairs / 2 = 2,086,924 of
// the C(8184, 2) pairs. The header has 480 bits past its magic.
TEST(LineQualityTest, UnseenChangesAtRatesComputedByHand) {
  struct Case {
    double ber, packet, header;
  };
  const Case cases[] = {
      {0, 0, 0},
      // 2,086,924 p^2 (1-p)^8190 / (1-p)^8192
      {1e-7, 2.0869e-8, 4.79989e-5},
      {1e-6, 2.0869e-6, 4.79885e-4},
      // Three and more flips add under half a per cent here.
      {1e-5, 2.0961e-4, 4.78852e-3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ber);
    EXPECT_NEAR(UnseenPacketChange(c.ber), c.packet, c.packet * 6e-3);
    EXPECT_NEAR(UnseenHeaderChange(c.ber), c.header, c.header * 1e-4);
  }
  // The pair count and the full sum over the checksum's characters meet where one hands over to
  // the other.
  EXPECT_NEAR(UnseenPacketChange(0.99999e-6), UnseenPacketChange(1.00001e-6), 2.1e-6 * 2e-3);
}

// The formula against the real checksum: random chunks, every bit of the packet flipped with
// chance p, and the share of packets the IRD would accept that differ from what was sent.
TEST(LineQualityTest, UnseenPacketChangeMatchesTheChecksumItself) {
  const double p = 3e-4;  // about 2.5 flips a packet: pairs and triples both count
  std::mt19937_64 rng(20261213);
  std::geometric_distribution<std::uint64_t> gap(p);
  std::vector<std::uint8_t> payload(kChunkSize);
  DataPacket sent{}, heard{};
  std::uint64_t accepted = 0, changed = 0;
  std::uint64_t nextFlip = gap(rng);  // in bits from this packet's first
  for (int n = 0; n < 200000; ++n) {
    for (std::size_t i = 0; i < payload.size(); i += 8) {
      const std::uint64_t r = rng();
      std::memcpy(payload.data() + i, &r, std::min<std::size_t>(8, payload.size() - i));
    }
    BuildDataPacket(sent, payload.data(), kChunkSize, 0, 0);
    heard = sent;
    for (; nextFlip < kPacketSize * 8; nextFlip += gap(rng) + 1) {
      heard[nextFlip / 8] ^= static_cast<std::uint8_t>(1u << (nextFlip % 8));
    }
    nextFlip -= kPacketSize * 8;
    const std::uint16_t carried =
        static_cast<std::uint16_t>(heard[kPacketSize - 2] << 8 | heard[kPacketSize - 1]);
    if (heard[0] != kPacketType || carried != PacketChecksum(heard)) continue;
    ++accepted;
    if (heard != sent) ++changed;
  }
  const double measured = static_cast<double>(changed) / static_cast<double>(accepted);
  // About 1,300 changed packets among 30,000 accepted: 3% from chance alone.
  EXPECT_NEAR(UnseenPacketChange(p), measured, measured * 0.12)
      << changed << " changed of " << accepted << " accepted";
}

// A 16 KiB image (17 packets, one header), by hand from the figures above.
TEST(LineQualityTest, RiskOfAWrongImageAddsTheHeaderThePacketsAndAMisplacedPacket) {
  struct Case {
    double ber;
    std::uint32_t files;
    std::uint64_t packets;
    std::uint32_t rejections;
    double risk;
  };
  const Case cases[] = {
      {0, 1, 17, 0, 0},
      // 1 - (1 - 4.79885e-4)(1 - 2.0869e-6)^17
      {1e-6, 1, 17, 0, 5.15361e-4},
      // 1 - (1 - 4.78852e-3)(1 - 2.0961e-4)^17
      {1e-5, 1, 17, 0, 8.32890e-3},
      // A pair: two headers.
      {1e-6, 2, 34, 0, 1.030456e-3},
      // 1 - (1 - 4.68685e-2)(1 - 2.15964e-2)^17, and a packet stored twice (1e-4 x 17) with one
      // skipped (1e-4 x 1000): 1.7e-4 of what is left.
      {1e-4, 1, 17, 1000, 0.342515},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ber);
    EXPECT_NEAR(WrongImageRisk(c.ber, c.files, c.packets, c.rejections), c.risk,
                c.risk * 5e-5 + 1e-12);
  }
  // A line bad enough harms any large image.
  EXPECT_GT(WrongImageRisk(1e-4, 1, 1027, 1300), 0.999);
}

TEST(LineQualityTest, TheEstimateReadsTheRecordsOwnCounts) {
  LineEvidence clean{17, 0, 1, 17};
  EXPECT_EQ(EstimateLineQuality(clean).bitErrorRate, 0);
  EXPECT_EQ(EstimateLineQuality(clean).risk, 0);
  // One rejection in 18 sends: 6.9774e-6, and from it the risk.
  const LineQuality one = EstimateLineQuality({18, 1, 1, 17});
  EXPECT_NEAR(one.bitErrorRate, 6.9774e-6, 1e-9);
  EXPECT_NEAR(one.risk, WrongImageRisk(one.bitErrorRate, 1, 17, 1), 1e-15);
  EXPECT_GT(one.risk, kDefaultMaxRisk);
}

TEST(LineQualityTest, ASocketsLineIsSaidBadOnceAndGoodOnceAgain) {
  // 64 KiB units at a limit of 1e-3: the watch speaks at a tenth of it.
  LineWatch watch({0, 0, 1, 65}, 1e-3);
  const LineEvidence clean{65, 0, 1, 65}, glitch{66, 1, 1, 65}, bad{70, 5, 1, 65};
  EXPECT_FALSE(watch.Add(clean));
  EXPECT_FALSE(watch.Add(glitch)) << "one rejection is a glitch, not a trend";
  EXPECT_FALSE(watch.Add(clean));
  const auto worse = watch.Add(bad);
  ASSERT_TRUE(worse);
  EXPECT_TRUE(worse->bad);
  EXPECT_EQ(worse->units, 4u);
  EXPECT_GT(worse->risk, 1e-4);
  EXPECT_FALSE(watch.Add(bad)) << "said once";
  std::optional<LineWatch::Change> better;
  for (int i = 0; i < 8 && !better; ++i) better = watch.Add(clean);
  ASSERT_TRUE(better);
  EXPECT_FALSE(better->bad);
  EXPECT_EQ(better->units, LineWatch::kUnits);
}

TEST(LineQualityTest, ScientificHasTwoFigures) {
  EXPECT_EQ(Scientific(2.04e-5), "2.0e-05");
  EXPECT_EQ(Scientific(0.0123), "1.2e-02");
  EXPECT_EQ(Scientific(0), "0.0e+00");
}

// --max-risk as typed, on the command line and after irdload --station: a chance above 0 and
// at most 1, the whole text a number.
TEST(LineQualityTest, MaxRiskIsAChanceAboveZeroAndAtMostOne) {
  const struct {
    const char* text;
    std::optional<double> risk;
  } cases[] = {
      {"1e-3", 1e-3},          {"0.0005", 5e-4},        {"1", 1.0},
      {"+2.5e-4", 2.5e-4},     {"1E-6", 1e-6},          {"", std::nullopt},
      {"0", std::nullopt},     {"-1e-3", std::nullopt}, {"1.5", std::nullopt},
      {"1e-3x", std::nullopt}, {" 1e-3", std::nullopt}, {"nan", std::nullopt},
      {"inf", std::nullopt},   {"0,001", std::nullopt}, {"+", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ParseMaxRisk(c.text), c.risk);
  }
}

}  // namespace
}  // namespace irdload::unit
