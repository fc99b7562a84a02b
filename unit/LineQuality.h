// What a download's own line says about the image it left. The header travels without a
// checksum and each packet with a 16-bit sum of its bytes, which two opposite flips of the same
// bit in two bytes leave unchanged. The IRD's rejections of packets, against the packets sent,
// measure how often the line changes a packet; from that, the line's bit-error rate, and from the
// rate the chance that a change passed every check and the IRD stored a wrong image.
//
// The model: each bit on the line flips on its own with the same chance, either way; the payload
// behaves as random bytes (real images, with runs of 0x00 and 0xFF, hide fewer pairs, so this
// errs on the side of caution). Header rejections are not read as line errors: an IRD also
// rejects a header that is not for it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace irdload::unit {

/// Above this estimated chance of a wrong image a unit ends "loaded, suspect": one receiver in a
/// thousand.
inline constexpr double kDefaultMaxRisk = 1e-3;

/// What one download showed of its line.
struct LineEvidence {
  std::uint32_t packetsSent = 0;       ///< data packets sent, resends included
  std::uint32_t packetRejections = 0;  ///< of those, packets the IRD rejected
  std::uint32_t files = 0;             ///< headers the IRD accepted: one a file
  std::uint64_t packets = 0;           ///< the files' data packets: each accepted once
};

struct LineQuality {
  double bitErrorRate = 0;  ///< estimated from the rejections
  /// The estimated chance that the IRD holds something other than the files although every
  /// check passed.
  double risk = 0;
};

/// The bit-error rate at which a packet is rejected `rejections` times in `sent`: 0 without a
/// rejection.
double EstimateBitErrorRate(std::uint32_t rejections, std::uint32_t sent);
/// At bit-error rate `ber`, the chance that a packet the IRD accepted was changed on the way.
double UnseenPacketChange(double ber);
/// At bit-error rate `ber`, the chance that a header the IRD accepted was changed on the way:
/// only its magic is checked.
double UnseenHeaderChange(double ber);
/// The chance of a wrong image at `ber` for downloads of `files` headers and `packets` packets,
/// with `rejections` packet rejections (each may be an acceptance heard as a rejection's
/// partner: a packet stored twice and one skipped).
double WrongImageRisk(double ber, std::uint32_t files, std::uint64_t packets,
                      std::uint32_t rejections);
LineQuality EstimateLineQuality(const LineEvidence& evidence);

/// "2.0e-05": rates and chances as records and messages show them.
std::string Scientific(double value);

/// A highest chance of a wrong image as an operator types it ("1e-3", "0.0005"): above 0 and at
/// most 1, the whole text a number; nothing otherwise.
std::optional<double> ParseMaxRisk(const std::string& text);

/// A socket's line over its recent units: tells once when it has gone bad enough that a unit of
/// its image would be at risk, before a unit is harmed, and once when it is good again.
class LineWatch {
 public:
  /// `image` is what a unit of this socket loads (files and packets); the warning comes at a
  /// tenth of `maxRisk`.
  LineWatch(LineEvidence image, double maxRisk) : image_(image), maxRisk_(maxRisk) {}

  struct Change {
    bool bad = false;  ///< the line went bad (true) or is good again (false)
    double bitErrorRate = 0, risk = 0;
    std::uint32_t units = 0;  ///< the units the estimate reads
  };
  /// Adds a unit's line; a change of the verdict when there is one.
  std::optional<Change> Add(const LineEvidence& unit);

  static constexpr std::uint32_t kUnits = 8;  ///< the units the estimate reads at most

 private:
  LineEvidence image_;
  double maxRisk_;
  std::uint32_t sent_[kUnits] = {}, rejected_[kUnits] = {};
  std::uint32_t count_ = 0;
  bool bad_ = false;
};

}  // namespace irdload::unit
