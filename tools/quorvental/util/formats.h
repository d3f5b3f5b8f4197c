// The trace formats as the command names them, and what it takes from each:
// the unit its input comes in, the size of its records and whether they are
// decoded ones. All of it comes from the library's table of formats.
#ifndef QUORVENTAL_TOOLS_QUORVENTAL_UTIL_FORMATS_H_
#define QUORVENTAL_TOOLS_QUORVENTAL_UTIL_FORMATS_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qv::cli {

// The names of the library's formats, the decoded ones first, each group in
// the order of its codes: "serial", "packet", "packet-ext", "raw" (without
// the raw format with `decoded_only`).
std::vector<std::string> FormatNames(bool decoded_only);
// "serial", "packet", "packet-ext" or "raw"; nullopt for any other text
// (also "auto", which names no format).
std::optional<int32_t> FormatByName(const std::string& text);
// "serial", "packet", "packet-ext", "raw" or a number; nullopt otherwise.
std::optional<int32_t> ParseFormat(const std::string& text);
// "serial", "packet", "packet-ext", or "raw" for every other code.
std::string FormatName(int32_t format);
// The raw format that `import` marks a capture of 64-bit addresses with:
// 8-byte records, each one little-endian address (LeadingValue reads them).
constexpr int32_t kAddress64Format = 64;
constexpr uint32_t kAddress64RecordSize = 8;
// Formats 1 to 3 are decoded into records of their own size; all others are copied.
bool IsDecodedFormat(int32_t format);
// The bytes of a record of `format` on file; 0 for a copied format, whose
// records are of the size the capture is given.
uint32_t RecordSizeOf(int32_t format);
// The bytes of a decoded record, the same for every decoded format.
uint32_t DecodedRecordSize();
// The bytes of one unit of input: a trace word, a packet, or a byte.
size_t InputUnitOf(int32_t format);
// What one unit of input is called: "trace word", "packet" or "byte".
std::string UnitNameOf(int32_t format);
// The read result that hands over `bytes` of input: units of input or bytes,
// as the format counts them.
int64_t ReadResultOf(int32_t format, int64_t bytes);
// The other formats that read the same input as `format` (packet-ext beside
// packet), in the order of their codes.
std::vector<std::string> SameInputFormats(int32_t format);
// Says on standard error when `format` is a code that no name stands for.
void WarnOfUnnamedFormat(int32_t format);

// --format auto: the format is told from the input's first bytes.
bool IsAutoFormat(const std::string& text);
// How many of an input's first bytes the guess of its format looks at: a
// whole number of every unit.
constexpr size_t kFormatSampleBytes = 16384;
// The library's guess of the format of a trace's first bytes: serial,
// packet (packet-ext sends the same packets), or raw when neither fits.
int32_t GuessFormat(const uint8_t* bytes, size_t count);
// Why the records of a capture do not look like its decoded `format`, and
// the format that its first bytes fit, if one does: one clause, or empty
// when they look right. `bytes` of input made `records` records.
std::string FormatMismatch(int32_t format, const std::vector<uint8_t>& first_bytes, uint64_t bytes,
                           uint64_t records);

}  // namespace qv::cli

#endif  // QUORVENTAL_TOOLS_QUORVENTAL_UTIL_FORMATS_H_
