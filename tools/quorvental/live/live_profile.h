// A profile of a capture as it grows: the records of the last interval and
// of the whole run, per function of a program (or address range where no
// function lies, as profile counts them), or per source line. Each record is
// counted once, as it arrives, per distinct address; an interval's end
// resolves each of its addresses once, so the work of an interval follows
// its records, never the size of the run.
#ifndef QUORVENTAL_TOOLS_QUORVENTAL_LIVE_LIVE_PROFILE_H_
#define QUORVENTAL_TOOLS_QUORVENTAL_LIVE_LIVE_PROFILE_H_

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "hits/address_tally.h"
#include "hits/hit_counter.h"
#include "symbols/symbolizer.h"

namespace qv::cli {

struct LiveRow {
  std::optional<uint32_t> function;  // none for an address range, or code at no function
  std::optional<uint32_t> line;      // with lines: the source line; none for records at no line
  uint64_t start = 0;                // the addresses of a function or range row
  uint64_t end = 0;                  // one past the last
  uint64_t interval = 0;             // records in the last interval
  uint64_t run = 0;                  // records since the start or the last reset
  std::string label;                 // the row's name, where the row gives it
};

// What top counts, record by record, and shows per interval and run.
class LiveCounts {
 public:
  virtual ~LiveCounts() = default;
  virtual void Add(uint64_t value) = 0;
  // Ends the interval: what was added since the last end becomes the last
  // interval, and is added to the run.
  virtual void CloseInterval() = 0;
  // Starts the run's counts afresh (the last interval stays as it was).
  virtual void ResetRun() = 0;
  virtual uint64_t interval_records() const = 0;
  virtual uint64_t run_records() const = 0;
  // Every row with records in the run or the last interval; most records of
  // the last interval first, or of the run with `by_run`.
  virtual std::vector<LiveRow> Rows(bool by_run) const = 0;
  // After the last record: false with `error` set when the records could not
  // be counted as asked.
  virtual bool Finish(std::string* /*error*/) { return true; }
};

// Sorts rows most records of the interval first, or of the run.
void SortRows(std::vector<LiveRow>& rows, bool by_run);

class LiveProfile final : public LiveCounts {
 public:
  // `program` may be null (ranges only); with `lines` it must have lines().
  LiveProfile(const Symbolizer* program, uint64_t range_size, bool lines);

  void Add(uint64_t address) override {
    pending_.Add(address);
    ++pending_records_;
  }
  void CloseInterval() override;
  void ResetRun() override;
  uint64_t interval_records() const override { return interval_records_; }
  uint64_t run_records() const override { return run_records_; }
  std::vector<LiveRow> Rows(bool by_run) const override;

 private:
  struct LineCounts {
    uint64_t interval = 0;
    uint64_t run = 0;
    uint64_t address = 0;  // the first address seen at the line, for its function
  };
  void CloseLines(const std::vector<AddressCount>& counts);

  const Symbolizer* program_;
  uint64_t range_size_;
  bool lines_;
  AddressTally pending_;
  uint64_t pending_records_ = 0;
  uint64_t interval_records_ = 0;
  uint64_t run_records_ = 0;
  HitCounter interval_;  // per function or range
  HitCounter run_;
  std::map<uint32_t, LineCounts> per_line_;  // with lines; UINT32_MAX: at no line
};

}  // namespace qv::cli

#endif  // QUORVENTAL_TOOLS_QUORVENTAL_LIVE_LIVE_PROFILE_H_
