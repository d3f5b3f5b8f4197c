// Checks of option values that CLI11 does not make as the command wants them:
// each names the value, what it should be and what is accepted, in one line.
#ifndef QUORVENTAL_TOOLS_QUORVENTAL_UTIL_OPTION_CHECKS_H_
#define QUORVENTAL_TOOLS_QUORVENTAL_UTIL_OPTION_CHECKS_H_

#include <CLI/CLI.hpp>

#include <cstdint>
#include <optional>
#include <string>

namespace qv::cli {

// A format name or code (or, with `or_auto`, auto); with `decoded_only`, one
// of the three decoded formats.
CLI::Validator FormatValidator(bool decoded_only, bool or_auto = false);

// A whole number in decimal, or in hexadecimal after 0x; nothing else, not
// even a sign, and nothing past 64 bits.
std::optional<uint64_t> ParseWhole(const std::string& text);

// Checks a number against [min, max] and hands it on as plain decimal: CLI11
// itself would read a leading 0 as octal (010 as 8) and put the largest value
// in place of one too large.
CLI::Validator WholeNumber(std::string what, uint64_t min, uint64_t max);

// Every option of a floating type: a finite number from `min` (or above it,
// with `min_excluded`) to `max`, handed on as plain decimal. NaN, infinities
// and numbers past `max` are refused, since what a run makes of them (a time
// point, a count of ticks) would be undefined.
CLI::Validator FiniteNumber(std::string what, double min, double max, bool min_excluded = false);

// A record index or count ("index", "count"): digits only, at most INT64_MAX.
CLI::Validator RecordNumber(const char* what);

// --first and --count of a range of records.
void AddRangeOptions(CLI::App& command, int64_t& first, std::optional<int64_t>& count);

}  // namespace qv::cli

#endif  // QUORVENTAL_TOOLS_QUORVENTAL_UTIL_OPTION_CHECKS_H_
