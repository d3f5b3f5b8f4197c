/*
 * Turns the walk of the call stack into inclusive counts: a running total of records is compared
 * with its value at a function's first entry, and the difference is what the function gained.
 * Closing an interval settles the functions still on the stack before the pending counts go to the
 * interval and the run.
 */
#include "live/live_calls.h"

namespace qv::cli {

LiveCalls::LiveCalls(ProgramCode& code)
    : code_(code),
      trace_(code, *this),
      pending_(code.nodes().count(), 0),
      interval_(code.nodes().count(), 0),
      run_(code.nodes().count(), 0),
      frames_(code.nodes().count(), 0),
      taken_at_(code.nodes().count(), 0) {}

// A function that recursed is on the stack more than once, and counted once:
// from its first frame's entry to its last frame's exit.
void LiveCalls::Entered(const std::vector<Frame>& stack) {
  uint32_t node = stack.back().node;
  // A function entered at 10 records, again at 12, left at 15 and finally at 20 keeps the mark 10
  // and gains 10 records, once.
  if (frames_[node]++ == 0) taken_at_[node] = records_;
}

void LiveCalls::Leaving(const std::vector<Frame>& stack, const Cost&) {
  uint32_t node = stack.back().node;
  if (--frames_[node] == 0) TakeRecords(node);
}

void LiveCalls::TakeRecords(uint32_t node) {
  pending_[node] += records_ - taken_at_[node];
  // Moving the mark keeps a later take from counting these records twice.
  taken_at_[node] = records_;
}

void LiveCalls::Ran(const std::vector<Frame>&, uint64_t, bool record) {
  if (!record) return;
  ++records_;
  ++pending_records_;
}

void LiveCalls::CloseInterval() {
  for (uint32_t n = 0; n < pending_.size(); ++n) {
    // Functions that have not returned, such as a main loop, would show nothing without this.
    if (frames_[n] > 0) TakeRecords(n);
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
    // Other nodes keep no function or addresses, only a label.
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
