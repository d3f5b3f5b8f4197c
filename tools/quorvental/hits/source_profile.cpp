/*
 * Joins per-address counts with a line table and a function lookup. Rows are keyed by line and
 * function, so a line with code in two functions gets two rows. RangesOf goes the other way, from
 * a row back to its code, and needs the same table and lookup.
 */
#include "hits/source_profile.h"

#include <limits>
#include <map>
#include <utility>

namespace qv::cli {
namespace {

// The largest value stands for no function, which makes such keys sort last within their line.
constexpr uint32_t kNoFunction = std::numeric_limits<uint32_t>::max();

// Sorted by line, then function, with no function last.
using LineKey = std::pair<uint32_t, uint32_t>;

LineKey KeyAt(uint32_t line, const FunctionOf& function_of, uint64_t address) {
  return {line, function_of(address).value_or(kNoFunction)};
}

}  // namespace

SourceProfile BuildSourceProfile(const LineTable& table, size_t functions,
                                 const FunctionOf& function_of,
                                 const std::vector<AddressCount>& counts) {
  SourceProfile profile;
  profile.function_records.assign(functions, 0);
  std::map<LineKey, uint64_t> per_line;
  for (const LineRange& range : table.ranges()) {
    // Seeding with 0 keeps lines that never ran in the profile; try_emplace leaves one row when
    // several ranges share a key.
    per_line.try_emplace(KeyAt(range.line, function_of, range.start), 0);
  }
  for (const AddressCount& count : counts) {
    profile.total += count.records;
    std::optional<uint32_t> function = function_of(count.address);
    if (function) {
      profile.function_records[*function] += count.records;
    } else {
      profile.without_function += count.records;
    }
    std::optional<uint32_t> line = table.Find(count.address);
    if (line) {
      // Uses the function at the address itself, so a range that runs on into another function can
      // add a row not seeded above.
      per_line[{*line, function.value_or(kNoFunction)}] += count.records;
    } else {
      profile.without_line += count.records;
    }
  }
  profile.lines.reserve(per_line.size());
  for (const auto& [key, records] : per_line) {
    std::optional<uint32_t> function;
    if (key.second != kNoFunction) function = key.second;
    profile.lines.push_back({key.first, function, records});
  }
  return profile;
}

std::vector<LineRange> RangesOf(const LineTable& table, const LineCount& count,
                                const FunctionOf& function_of) {
  std::vector<LineRange> ranges;
  for (const LineRange& range : table.ranges()) {
    // Two empty optionals compare equal, so a row without a function matches ranges outside all
    // functions.
    if (range.line == count.line && function_of(range.start) == count.function) {
      ranges.push_back(range);
    }
  }
  return ranges;
}

}  // namespace qv::cli
