// The trace formats as the command names them, and what it takes from each:
// the unit its input comes in and whether its records are decoded ones.
#ifndef QUORVENTAL_TOOLS_QUORVENTAL_UTIL_FORMATS_H_
#define QUORVENTAL_TOOLS_QUORVENTAL_UTIL_FORMATS_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace qv::cli {

// The bytes of a decoded record: value (4), kind (1), extra (4), and 4 more.
constexpr uint32_t kTraceRecordBytes = 13;

// "serial", "packet", "packet-ext" or "raw"; nullopt for any other text.
std::optional<int32_t> FormatByName(const std::string& text);
// "serial", "packet", "packet-ext", "raw" or a number; nullopt otherwise.
std::optional<int32_t> ParseFormat(const std::string& text);
// "serial", "packet", "packet-ext", or "raw" for every other code.
std::string FormatName(int32_t format);
// Formats 1 to 3 are decoded into 13-byte records; all others are copied.
bool IsDecodedFormat(int32_t format);
// The bytes of one unit of input: a trace word, a packet, or a byte.
size_t InputUnitOf(int32_t format);
// Says on standard error when `format` is a code that no name stands for.
void WarnOfUnnamedFormat(int32_t format);

}  // namespace qv::cli

#endif  // QUORVENTAL_TOOLS_QUORVENTAL_UTIL_FORMATS_H_
