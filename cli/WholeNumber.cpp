/*
 * Builds CLI11 validators that check an option's text and, when it is refused, return a message
 * quoting it; an empty returned string means the text is accepted. WholeNumber checks a whole
 * number against an inclusive range, and AddMaxRiskOption binds --max-risk to a double and checks
 * it through unit::ParseMaxRisk. Both quote at most 24 characters of the input, passed through
 * Printable.
 */
#include "cli/WholeNumber.h"

#include <charconv>
#include <string>

#include "cli/Console.h"
#include "unit/LineQuality.h"

namespace irdload::cli {

CLI::Validator WholeNumber(long long min, long long max) {
  // The range text is built once and captured by copy, so each check and the help text reuse it.
  const std::string range = "from " + std::to_string(min) + " to " + std::to_string(max);
  return CLI::Validator(
      [min, max, range](std::string& input) -> std::string {
        long long value = 0;
        const char* end = input.data() + input.size();
        // from_chars takes no leading space or plus sign and stops at the first non-digit, so
        // requiring at == end refuses trailing text: "12x" parses 12, stops at 'x' and fails. Too
        // large a number gives result_out_of_range.
        const auto [at, ec] = std::from_chars(input.data(), end, value);
        if (input.empty() || ec != std::errc() || at != end || value < min || value > max) {
          // A long input is cut: the message names the range, not the typing.
          const std::string shown = input.size() > 24 ? input.substr(0, 24) + "..." : input;
          return "\"" + Printable(shown) + "\" is not a whole number " + range;
        }
        return {};
      },
      "a whole number " + range);
}

void AddMaxRiskOption(CLI::App& command, double& maxRisk) {
  command
      .add_option("--max-risk", maxRisk,
                  "The highest estimated chance that a receiver holds a wrong image although "
                  "every check passed (from the packets the line made the IRD reject) for a "
                  "unit to count as loaded; above it the unit ends loaded, suspect (exit 7) and "
                  "its port waits for the operator. Default 1e-3: one receiver in a thousand")
      ->default_str("1e-3")
      ->check(CLI::Validator(
          [](std::string& input) -> std::string {
            if (!unit::ParseMaxRisk(input)) {
              const std::string shown = input.size() > 24 ? input.substr(0, 24) + "..." : input;
              return "\"" + Printable(shown) +
                     "\" is not a chance above 0 and at most 1 (such "
                     "as 1e-3)";
            }
            return {};
          },
          "a chance above 0, at most 1"));
}

}  // namespace irdload::cli
