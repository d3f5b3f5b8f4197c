// How often a trace's values (addresses) fall in each function of a program,
// or, where no function holds them, in each address range of a fixed size.
// profile reads its rows; the counts grow with the functions and ranges the
// values fall in, not with the number of records.
#ifndef QUORVENTAL_TOOLS_QUORVENTAL_HITS_HIT_COUNTER_H_
#define QUORVENTAL_TOOLS_QUORVENTAL_HITS_HIT_COUNTER_H_

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "capture_file/capture_reader.h"
#include "symbols/symbolizer.h"

namespace qv::cli {

struct HitRow {
  std::optional<uint32_t> function;  // none for an address range
  uint64_t start;
  uint64_t end;  // one past the last address
  uint64_t hits;
};

class HitCounter {
 public:
  // `symbols` may be null: then every value counts in its range.
  HitCounter(const Symbolizer* symbols, uint64_t range_size);

  void Add(uint64_t address);

  uint64_t total() const { return total_; }
  // Ranges and functions with at least one hit.
  size_t ranges() const { return per_range_.size(); }
  size_t functions() const;

  // Most hits first; of equal counts, the lower address first. A range ends
  // at the 32-bit address space's end.
  std::vector<HitRow> Rows() const;

 private:
  const Symbolizer* symbols_;
  uint64_t range_size_;
  uint64_t total_ = 0;
  std::vector<uint64_t> per_function_;
  std::unordered_map<uint64_t, uint64_t> per_range_;
};

// Adds the leading value of each of the reader's available records.
bool CountHits(CaptureReader& reader, HitCounter& counter, std::string* error);

}  // namespace qv::cli

#endif  // QUORVENTAL_TOOLS_QUORVENTAL_HITS_HIT_COUNTER_H_
