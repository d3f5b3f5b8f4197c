/*
 * Builds the CLI11 validators that command options are checked with. Each returns an empty string
 * to accept a value and a one-line refusal otherwise. The numeric ones also rewrite the accepted
 * text in plain form, so that CLI11's own conversion afterwards reads the very value that was
 * checked.
 */
#include "util/option_checks.h"

#include <fmt/format.h>

#include <charconv>
#include <cmath>

#include "util/formats.h"
#include "util/report.h"

namespace qv::cli {

CLI::Validator FormatValidator(bool decoded_only, bool or_auto) {
  std::vector<std::string> names = FormatNames(decoded_only);
  if (or_auto) names.insert(names.begin(), "auto");
  // From here the lists differ: choices words the refusal ("a number"), while names becomes the
  // help text ("CODE").
  std::vector<std::string> choices = names;
  if (!decoded_only) {
    choices.emplace_back("a number");
    names.emplace_back("CODE");
  }
  std::string refusal = fmt::format(
      "is not {}; give {}", decoded_only ? "a trace synth writes" : "a format", Listed(choices));
  return CLI::Validator(
      [decoded_only, or_auto, refusal](std::string& text) -> std::string {
        if (or_auto && IsAutoFormat(text)) return {};
        std::optional<int32_t> code = decoded_only ? FormatByName(text) : ParseFormat(text);
        if (code && (!decoded_only || IsDecodedFormat(*code))) return {};
        return fmt::format("{} {}", text, refusal);
      },
      fmt::format("{}", fmt::join(names, "|")));
}

std::optional<uint64_t> ParseWhole(const std::string& text) {
  // A bare 0x is not taken as hexadecimal; it is read as decimal, stops at the x and is refused.
  // 0x1F gives 31, and 010 gives 10.
  bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
  const char* begin = text.data() + (hex ? 2 : 0);
  const char* end = text.data() + text.size();
  uint64_t value = 0;
  auto [stop, error] = std::from_chars(begin, end, value, hex ? 16 : 10);
  // The three tests refuse empty text, trailing characters as in 12k, and a value past 64 bits. A
  // sign fails as well, since from_chars reads none for an unsigned type.
  if (begin == end || stop != end || error != std::errc()) return std::nullopt;
  return value;
}

CLI::Validator WholeNumber(std::string what, uint64_t min, uint64_t max) {
  return CLI::Validator(
      [=](std::string& text) -> std::string {
        std::optional<uint64_t> value = ParseWhole(text);
        if (!value || *value < min || *value > max) {
          return fmt::format("{} is not {}; give a whole number from {} to {}", text, what, min,
                             max);
        }
        // Rewritten only once accepted, so a refusal quotes what the user typed.
        text = std::to_string(*value);
        return {};
      },
      fmt::format("{} to {}", min, max));
}

CLI::Validator FiniteNumber(std::string what, double min, double max, bool min_excluded) {
  return CLI::Validator(
      [=](std::string& text) -> std::string {
        double value = 0;
        const char* end = text.data() + text.size();
        auto [stop, error] = std::from_chars(text.data(), end, value);
        // from_chars reads "inf" and "nan" as numbers, hence the isfinite test.
        bool in_range = error == std::errc() && stop == end && std::isfinite(value) &&
                        (min_excluded ? value > min : value >= min) && value <= max;
        if (!in_range) {
          return fmt::format("{} is not {}; give a number {} {}{} {}", text, what,
                             min_excluded ? "above" : "from", min,
                             min_excluded ? ", at most" : " to", max);
        }
        text = fmt::format("{}", value);  // what CLI11 reads back is the value checked
        return {};
      },
      min_excluded ? fmt::format("above {}, at most {}", min, max)
                   : fmt::format("{} to {}", min, max));
}

// Digits only, so that -1 or a typo is named as such, and no more than the
// option holds, so that a number too large is not taken as another.
CLI::Validator RecordNumber(const char* what) {
  // The lambda keeps the pointer, not a copy, so what must outlive the validator, as a string
  // literal does.
  return CLI::Validator(
      [what](std::string& text) -> std::string {
        bool digits = !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
        std::optional<uint64_t> value = digits ? ParseWhole(text) : std::nullopt;
        if (value && *value <= uint64_t{INT64_MAX}) {
          text = std::to_string(*value);
          return {};
        }
        // With digits alone, the value can only have failed for its size, as 9223372036854775808
        // does. 0x10 and -1 get the message below.
        if (digits) {
          return fmt::format("{} is too large for a record {}; give at most {}", text, what,
                             INT64_MAX);
        }
        return fmt::format("{} is not a record {}; give a whole number, 0 or more", text, what);
      },
      "NUMBER");
}

void AddRangeOptions(CLI::App& command, int64_t& first, std::optional<int64_t>& count) {
  // CLI11 keeps references to first and count, so both must live until parsing is over. Without
  // --count, count is left as the caller set it. The validator is attached with transform because
  // it changes the text.
  command.add_option("--first", first, "index of the first record (default 0)")
      ->transform(RecordNumber("index"));
  command.add_option("--count", count, "number of records (default all)")
      ->transform(RecordNumber("count"));
}

}  // namespace qv::cli
