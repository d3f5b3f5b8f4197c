// top --calls: the inclusive records of each function, the last interval's
// and the run's, from the call stack that the program's code rebuilds as the
// records come: a record counts once for every function on the stack. Each
// function's frames on the stack are counted as they are entered and left,
// and its records are the records walked while it was on the stack, taken
// when it leaves (or the interval ends): a record costs the same at any
// depth of the stack.
#ifndef QUORVENTAL_TOOLS_QUORVENTAL_LIVE_LIVE_CALLS_H_
#define QUORVENTAL_TOOLS_QUORVENTAL_LIVE_LIVE_CALLS_H_

#include <cstdint>
#include <string>
#include <vector>

#include "calls/call_trace.h"
#include "calls/call_walk.h"
#include "calls/program_code.h"
#include "live/live_profile.h"

namespace qv::cli {

class LiveCalls final : public LiveCounts, private CallListener {
 public:
  explicit LiveCalls(ProgramCode& code);

  void Add(uint64_t value) override { trace_.Add(value); }
  void CloseInterval() override;
  void ResetRun() override;
  uint64_t interval_records() const override { return interval_records_; }
  uint64_t run_records() const override { return run_records_; }
  std::vector<LiveRow> Rows(bool by_run) const override;
  bool Finish(std::string* error) override { return trace_.Finish(error); }

 private:
  void Entered(const std::vector<Frame>& stack) override;
  void Leaving(const std::vector<Frame>& stack, const Cost& now) override;
  void Ran(const std::vector<Frame>& stack, uint64_t address, bool record) override;
  // Adds to the node's pending records those walked since they were last taken.
  void TakeRecords(uint32_t node);

  ProgramCode& code_;
  CallTrace trace_;
  std::vector<uint64_t> pending_;  // per node, since the interval began
  std::vector<uint64_t> interval_;
  std::vector<uint64_t> run_;
  std::vector<uint32_t> frames_;    // per node, its frames on the stack
  std::vector<uint64_t> taken_at_;  // per node on the stack, records_ when last taken
  uint64_t records_ = 0;            // records walked, ever
  uint64_t pending_records_ = 0;
  uint64_t interval_records_ = 0;
  uint64_t run_records_ = 0;
};

}  // namespace qv::cli

#endif  // QUORVENTAL_TOOLS_QUORVENTAL_LIVE_LIVE_CALLS_H_
