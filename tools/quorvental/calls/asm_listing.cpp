#include "calls/asm_listing.h"

#include <fmt/format.h>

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
                                if (value >= start && value < end) {
                                  ++(*counts)[value];
                                  ++*total;
                                }
                                return true;
                              });
}

}  // namespace

int PrintAsmListing(const std::string& file, const RecordWindow& window,
                    const ProgramOptions& options, const std::string& name) {
  CallProgram program;
  std::string error;
  if (!LoadCallProgram(options, true, &program, &error)) return Fail("{}", error);
  if (!program.code) return Fail("{}", program.no_code);
  const Symbolizer& symbols = *program.symbols;
  std::optional<uint32_t> found;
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
  uint64_t step = program.image.machine == kMachineAarch64 ? 4
                  : program.image.machine == kMachineArm   ? 2
                                                           : 1;
  for (uint64_t at = function.start; at < function.end();) {
    const Instruction& insn = code.At(at);
    std::string assembly = insn.flow == Flow::kUnknown ? "(does not decode)" : code.Text(at);
    std::optional<std::string> line = symbols.DescribeLine(at);
    uint64_t n = counts.count(at) ? counts[at] : 0;
    fmt::format_to(out, "{:>10}  {:>6.2f}%  0x{:<10X}  {:<36}  {}\n", n, 100 * Share(n, total), at,
                   assembly, line && line != last_line ? *line : "");
    last_line = line;
    at += insn.length > 0 ? insn.length : step;
  }
  fmt::print("{}", text);
  return kExitOk;
}

}  // namespace qv::cli
