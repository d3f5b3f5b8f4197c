/*
 * Prints one function's code, a row per instruction or data item, with the capture's records at
 * each address. PrintAsmListing loads the program, finds the function by name and counts its
 * records in one pass over the window. It then walks the function's addresses, asking the
 * program's code first for data and then for an instruction. The text is gathered in one string
 * and printed last, so a failure shows no partial listing.
 */
#include "calls/asm_listing.h"

#include <fmt/format.h>

#include <algorithm>
#include <span>
#include <unordered_map>

#include "calls/call_trace.h"
#include "capture_file/capture_reader.h"
#include "hits/hit_counter.h"
#include "util/report.h"

namespace qv::cli {
namespace {

// Records per address of the capture, for the addresses in [start, end).
bool CountIn(const std::string& file, const RecordWindow& window, uint64_t start, uint64_t end,
             std::unordered_map<uint64_t, uint64_t>* counts, uint64_t* total, std::string* error) {
  CaptureReader reader;
  RecordRange range;
  if (!OpenCountedCapture(reader, file, window, &range, error)) return false;
  uint32_t size = reader.record_size();
  return reader.ForEachRecord(range.first, range.count, error,
                              [&](uint64_t, const uint8_t* record) {
                                uint64_t value = LeadingValue(record, size);
                                // The end is exclusive, so a record at the first address after the
                                // function is not counted. The total takes the same records only,
                                // which makes the shares relative to the function and not to the
                                // capture.
                                if (value >= start && value < end) {
                                  ++(*counts)[value];
                                  ++*total;
                                }
                                return true;
                              });
}

// Data in the code (a literal pool, a jump table) as the assembler's
// directive for its next 4, 2 or 1 bytes, little-endian; the bytes shown.
size_t DataText(std::span<const uint8_t> data, std::string* text) {
  // `data` must not be empty. Seven bytes come out over three calls as 4, 2 and 1.
  size_t size = data.size() >= 4 ? 4 : data.size() >= 2 ? 2 : 1;
  uint32_t value = 0;
  // Goes from the last byte to the first, so 34 12 becomes 0x1234. The text pads to two digits per
  // byte, so a .short of 0x12 reads 0x0012.
  for (size_t i = size; i-- > 0;) value = value << 8 | data[i];
  const char* directive = size == 4 ? ".word" : size == 2 ? ".short" : ".byte";
  *text = fmt::format("{} 0x{:0{}x}  (data)", directive, value, 2 * size);
  return size;
}

}  // namespace

int PrintAsmListing(const std::string& file, const RecordWindow& window,
                    const ProgramOptions& options, const std::string& name) {
  CallProgram program;
  std::string error;
  if (!LoadCallProgram(options, true, &program, &error)) return Fail("{}", error);
  // Must come before program.code is dereferenced below; the program carries its own message for
  // why it has no code.
  if (!program.code) return Fail("{}", program.no_code);
  const Symbolizer& symbols = *program.symbols;
  std::optional<uint32_t> found;
  // Stops at the first match, so of several functions with one name the lowest index is listed.
  for (uint32_t f = 0; f < symbols.functions().size() && !found; ++f) {
    if (symbols.function(f).name == name) found = f;
  }
  if (!found) {
    return Fail("{}: no function of that name in {} (profile --elf lists them)", name,
                *options.elf);
  }
  const FunctionSymbol& function = symbols.function(*found);
  std::unordered_map<uint64_t, uint64_t> counts;
  uint64_t total = 0;
  if (!CountIn(file, window, function.start, function.end(), &counts, &total, &error)) {
    return Fail("{}", error);
  }
  ProgramCode& code = *program.code;
  std::string text =
      fmt::format("{}: {} in {} (0x{:X}-0x{:X}), {}\n", file, function.name, *options.elf,
                  function.start, function.end() - 1, Counted(total, "record"));
  auto out = std::back_inserter(text);
  fmt::format_to(out, "{:>10}  {:>7}  {:<12}  {:<36}  {}\n", "records", "share", "address",
                 "instruction", "line");
  std::optional<std::string> last_line;
  for (uint64_t at = function.start; at < function.end();) {
    std::string assembly;
    // The length used when the bytes don't decode, so the walk moves on past them.
    uint64_t length = code.step();
    // Data is asked for first, so that bytes marked as data never reach the decoder.
    if (std::span<const uint8_t> data = code.DataAt(at); !data.empty()) {
      // Cut at the function's end: with 2 bytes left, a longer data run gives a .short and not a
      // .word.
      length = DataText(data.first(std::min<size_t>(data.size(), function.end() - at)), &assembly);
    } else if (const Instruction& insn = code.At(at); insn.flow == Flow::kUnknown) {
      assembly = "(does not decode)";
    } else {
      assembly = code.Text(at);
      length = insn.length;
    }
    std::optional<std::string> line = symbols.DescribeLine(at);
    // The test before the lookup keeps operator[] from adding an entry for each address without
    // records. Records at an address inside a row count in the total but in no row, so shares may
    // add up to less than 100.
    uint64_t n = counts.count(at) ? counts[at] : 0;
    fmt::format_to(out, "{:>10}  {:>6.2f}%  0x{:<10X}  {:<36}  {}\n", n, 100 * Share(n, total), at,
                   assembly, line && line != last_line ? *line : "");
    // A source line is printed only where it differs from the row above. A row without one clears
    // this, so the same line is named again after it.
    last_line = line;
    at += length;
  }
  fmt::print("{}", text);
  return kExitOk;
}

}  // namespace qv::cli
