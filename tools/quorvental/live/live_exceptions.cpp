/*
 * Derives interval and run figures from running statistics, by subtracting the values remembered
 * at the last close and at the last reset. Rows reads the remembered values, so it shows nothing
 * newer than the last close.
 */
#include "live/live_exceptions.h"

#include <fmt/format.h>

namespace qv::cli {

uint64_t LiveExceptions::Measure(const ExceptionRow& row) const {
  return stats_.timed() ? row.total : row.entries;
}

void LiveExceptions::CloseInterval() {
  interval_.fill(0);
  interval_total_ = run_total_ = 0;
  for (const ExceptionRow& row : stats_.Rows()) {
    uint64_t now = Measure(row);
    // With 500 at the last close and 620 now, the interval gets 120; against 400 at the last
    // reset, the run gets 220.
    interval_[row.number] = now - at_close_[row.number];
    at_close_[row.number] = now;
    interval_total_ += interval_[row.number];
    run_total_ += now - at_reset_[row.number];
  }
}

void LiveExceptions::ResetRun() {
  // The new run begins at the last close, so packets added since then still count in it.
  at_reset_ = at_close_;
  run_total_ = 0;
}

std::vector<LiveRow> LiveExceptions::Rows(bool by_run) const {
  std::vector<LiveRow> rows;
  for (const ExceptionRow& r : stats_.Rows()) {
    LiveRow row;
    row.interval = interval_[r.number];
    row.run = at_close_[r.number] - at_reset_[r.number];
    if (row.interval == 0 && row.run == 0) continue;
    std::string name = name_of_(r.number);
    std::string irq = r.number >= kFirstExternalInterrupt
                          ? fmt::format(", IRQ {}", r.number - kFirstExternalInterrupt)
                          : "";
    row.label = fmt::format("{}{}(exception {}{})", name, name.empty() ? "" : " ", r.number, irq);
    rows.push_back(std::move(row));
  }
  SortRows(rows, by_run);
  return rows;
}

}  // namespace qv::cli
