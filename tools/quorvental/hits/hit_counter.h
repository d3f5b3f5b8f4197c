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

  // Counts `records` records at `address`.
  void Add(uint64_t address, uint64_t records = 1);

  uint64_t total() const { return total_; }
  // Ranges and functions with at least one hit.
  size_t ranges() const { return per_range_.size(); }
  size_t functions() const;

  // Most hits first; of equal counts, the lower address first. A range ends
  // at the 32-bit address space's end.
  std::vector<HitRow> Rows() const;

 private:
  uint64_t RangeEnd(uint64_t start) const;
  const Symbolizer* symbols_;
  uint64_t range_size_;
  uint64_t total_ = 0;
  std::vector<uint64_t> per_function_;
  std::unordered_map<uint64_t, uint64_t> per_range_;
};

// Warns, for records of a format without a value field, that their leading
// bytes count as their value.
void WarnOfLeadingBytes(const std::string& path, int32_t format, uint32_t record_size);
// The records that --first and --count choose of a capture: all by default.
struct RecordWindow {
  int64_t first = 0;
  std::optional<int64_t> count;
};

// Opens a capture whose values are to be counted (OpenRecords), with that
// warning, and gives the records of `window` in `range` (SelectRange: cut
// at the end with a warning, refused when it starts past it).
bool OpenCountedCapture(CaptureReader& reader, const std::string& path, const RecordWindow& window,
                        RecordRange* range, std::string* error);

// Adds the leading value of each record of `range` to a
// counter (a HitCounter, an AddressTally).
template <class Counter>
bool CountHits(CaptureReader& reader, const RecordRange& range, Counter& counter,
               std::string* error) {
  uint32_t size = reader.record_size();
  return reader.ForEachRecord(range.first, range.count, error,
                              [&](uint64_t, const uint8_t* record) {
                                counter.Add(LeadingValue(record, size));
                                return true;
                              });
}

// `part` of `total` as a fraction; 0 of nothing.
double Share(uint64_t part, uint64_t total);

}  // namespace qv::cli

#endif  // QUORVENTAL_TOOLS_QUORVENTAL_HITS_HIT_COUNTER_H_
