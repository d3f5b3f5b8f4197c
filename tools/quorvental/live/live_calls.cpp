#include "live/live_calls.h"

namespace qv::cli {

LiveCalls::LiveCalls(ProgramCode& code)
    : code_(code),
      trace_(code, *this),
      pending_(code.nodes().count(), 0),
      interval_(code.nodes().count(), 0),
      run_(code.nodes().count(), 0),
      seen_in_(code.nodes().count(), 0) {}

// A function that recursed is on the stack more than once, and counted once.
void LiveCalls::Ran(const std::vector<Frame>& stack, uint64_t, bool record) {
  if (!record) return;
  ++records_;
  ++pending_records_;
  for (const Frame& frame : stack) {
    if (seen_in_[frame.node] == records_) continue;
    seen_in_[frame.node] = records_;
    ++pending_[frame.node];
  }
}

void LiveCalls::CloseInterval() {
  for (size_t n = 0; n < pending_.size(); ++n) {
    interval_[n] = pending_[n];
    run_[n] += pending_[n];
    pending_[n] = 0;
  }
  interval_records_ = pending_records_;
  run_records_ += pending_records_;
  pending_records_ = 0;
}

void LiveCalls::ResetRun() {
  run_.assign(run_.size(), 0);
  run_records_ = 0;
}

std::vector<LiveRow> LiveCalls::Rows(bool by_run) const {
  std::vector<LiveRow> rows;
  uint32_t functions = code_.nodes().functions;
  for (uint32_t n = 0; n < run_.size(); ++n) {
    if (interval_[n] == 0 && run_[n] == 0) continue;
    LiveRow row;
    if (n < functions) {
      const FunctionSymbol& symbol = code_.symbols().function(n);
      row.function = n;
      row.start = symbol.start;
      row.end = symbol.end();
    }
    row.interval = interval_[n];
    row.run = run_[n];
    row.label = code_.NodeName(n);
    rows.push_back(row);
  }
  SortRows(rows, by_run);
  return rows;
}

}  // namespace qv::cli
