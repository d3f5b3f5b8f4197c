/*
 * Gathers records per address while an interval is open and resolves them only when it closes,
 * into counters per function or range or, in line mode, into a map per source line. The interval's
 * counts start afresh at each close, while the run's go on until a reset. Rows brings the two
 * together and sorts them.
 */
#include "live/live_profile.h"

#include <algorithm>
#include <tuple>

namespace qv::cli {
namespace {

constexpr uint32_t kNoLine = UINT32_MAX;

// Rows keyed by what they count: a function, or a range by its start.
using RowKey = std::tuple<bool, uint64_t>;

RowKey KeyOf(const HitRow& row) {
  // The flag keeps function 16 apart from a range that starts at address 16.
  return row.function ? RowKey{true, *row.function} : RowKey{false, row.start};
}

}  // namespace

LiveProfile::LiveProfile(const Symbolizer* program, uint64_t range_size, bool lines)
    : program_(program),
      range_size_(range_size),
      lines_(lines),
      interval_(program, range_size),
      run_(program, range_size) {}

void LiveProfile::CloseInterval() {
  std::vector<AddressCount> counts = pending_.Counts();
  interval_records_ = pending_records_;
  run_records_ += pending_records_;
  pending_.Clear();
  pending_records_ = 0;
  if (lines_) return CloseLines(counts);
  interval_ = HitCounter(program_, range_size_);
  for (const AddressCount& c : counts) {
    interval_.Add(c.address, c.records);
    run_.Add(c.address, c.records);
  }
}

void LiveProfile::CloseLines(const std::vector<AddressCount>& counts) {
  // Lines not hit this time must fall to zero, but keep their entries for the run's counts.
  for (auto& [line, n] : per_line_) n.interval = 0;
  for (const AddressCount& c : counts) {
    // Records at no line share one entry under kNoLine.
    auto [at, added] = per_line_.try_emplace(program_->LocateLine(c.address).value_or(kNoLine));
    LineCounts& n = at->second;
    if (added) n.address = c.address;
    n.interval += c.records;
    n.run += c.records;
  }
}

void LiveProfile::ResetRun() {
  run_records_ = 0;
  run_ = HitCounter(program_, range_size_);
  // The entries themselves stay, since the last interval's counts are still shown from them.
  for (auto& [line, n] : per_line_) n.run = 0;
}

std::vector<LiveRow> LiveProfile::Rows(bool by_run) const {
  std::vector<LiveRow> rows;
  if (lines_) {
    for (const auto& [line, n] : per_line_) {
      if (n.interval == 0 && n.run == 0) continue;
      LiveRow row;
      if (line != kNoLine) {
        row.line = line;
        row.start = n.address;
        if (std::optional<CodeLocation> at = program_->Locate(n.address))
          row.function = at->function;
      }
      row.interval = n.interval;
      row.run = n.run;
      rows.push_back(row);
    }
  } else {
    std::map<RowKey, LiveRow> joined;
    for (const HitRow& r : run_.Rows()) {
      joined[KeyOf(r)] = LiveRow{r.function, std::nullopt, r.start, r.end, 0, r.hits, {}};
    }
    for (const HitRow& r : interval_.Rows()) {
      LiveRow& row = joined[KeyOf(r)];
      // The right side is built before the assignment, so the run's count from the first pass
      // survives; a row new here, as after a reset, has a run of 0.
      row = LiveRow{r.function, std::nullopt, r.start, r.end, r.hits, row.run, {}};
    }
    for (auto& [key, row] : joined) rows.push_back(row);
  }
  SortRows(rows, by_run);
  return rows;
}

void SortRows(std::vector<LiveRow>& rows, bool by_run) {
  std::sort(rows.begin(), rows.end(), [by_run](const LiveRow& a, const LiveRow& b) {
    uint64_t x = by_run ? a.run : a.interval, y = by_run ? b.run : b.interval;
    if (x != y) return x > y;
    // Ties fall to the other count, then to the lower address: of two rows with interval 5, the
    // one with run 90 comes before the one with run 40.
    uint64_t u = by_run ? a.interval : a.run, v = by_run ? b.interval : b.run;
    if (u != v) return u > v;
    return a.start < b.start;
  });
}

}  // namespace qv::cli
