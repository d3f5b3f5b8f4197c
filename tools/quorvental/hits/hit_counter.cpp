/*
 * Each record counts once, in the function that holds its address or else in a fixed-size address
 * range, so the rows' hits add up to the total. Rows merges both kinds into one ranking. The free
 * functions open a capture for counting and turn counts into fractions.
 */
#include "hits/hit_counter.h"

#include <algorithm>

#include "util/formats.h"
#include "util/report.h"

namespace qv::cli {

HitCounter::HitCounter(const Symbolizer* symbols, uint64_t range_size)
    : symbols_(symbols), range_size_(range_size) {
  if (symbols_ != nullptr) per_function_.assign(symbols_->functions().size(), 0);
}

void HitCounter::Add(uint64_t address, uint64_t records) {
  total_ += records;
  if (symbols_ != nullptr) {
    if (std::optional<CodeLocation> at = symbols_->Locate(address)) {
      per_function_[at->function] += records;
      return;
    }
  }
  // Needs a range size above zero. With 0x1000, address 0x1234 counts under key 1, which Rows
  // turns back into start 0x1000.
  per_range_[address / range_size_] += records;
}

size_t HitCounter::functions() const {
  return std::count_if(per_function_.begin(), per_function_.end(), [](uint64_t n) { return n; });
}

// One past a range's last address: a 32-bit value's range stops at 4 GiB, and
// the top range of the 64-bit space at its last address.
uint64_t HitCounter::RangeEnd(uint64_t start) const {
  constexpr uint64_t k4G = uint64_t{1} << 32;
  // Tested first because the sums below would wrap past zero for the top range.
  if (start > UINT64_MAX - range_size_) return UINT64_MAX;
  // The cap matters when the size does not divide 4 GiB: with 3000, the range at 4294965000 ends
  // at 4294967296, not 4294968000.
  return start < k4G ? std::min(start + range_size_, k4G) : start + range_size_;
}

std::vector<HitRow> HitCounter::Rows() const {
  std::vector<HitRow> rows;
  for (uint32_t f = 0; f < per_function_.size(); ++f) {
    if (per_function_[f] == 0) continue;
    const FunctionSymbol& symbol = symbols_->function(f);
    rows.push_back({f, symbol.start, symbol.end(), per_function_[f]});
  }
  for (const auto& [range, hits] : per_range_) {
    uint64_t start = range * range_size_;
    rows.push_back({std::nullopt, start, RangeEnd(start), hits});
  }
  // The map yields ranges in no set order, so sorting by hits and then start is what ranks them.
  std::sort(rows.begin(), rows.end(), [](const HitRow& a, const HitRow& b) {
    return a.hits != b.hits ? a.hits > b.hits : a.start < b.start;
  });
  return rows;
}

void WarnOfLeadingBytes(const std::string& path, int32_t format, uint32_t record_size) {
  if (IsDecodedFormat(format)) return;
  if (format == kAddress64Format && record_size == kAddress64RecordSize) return;
  Warn("{}: records of format {} carry no value field; counting their first {} bytes as one", path,
       FormatName(format), LeadingBytes(record_size));
}

bool OpenCountedCapture(CaptureReader& reader, const std::string& path, const RecordWindow& window,
                        RecordRange* range, std::string* error) {
  if (!reader.OpenRecords(path, error) ||
      !reader.SelectRange(window.first, window.count, range, error)) {
    return false;
  }
  // The format and record size are asked for only once the capture is open.
  WarnOfLeadingBytes(path, reader.format(), reader.record_size());
  return true;
}

double Share(uint64_t part, uint64_t total) {
  return total == 0 ? 0.0 : static_cast<double>(part) / static_cast<double>(total);
}

}  // namespace qv::cli
