// top --exceptions: the exceptions of an ITM stream as top's rows, one per
// exception number, counting its own time in timestamp cycles (entries,
// where the stream has no local timestamps) in the last interval and the run.
#ifndef QUORVENTAL_TOOLS_QUORVENTAL_LIVE_LIVE_EXCEPTIONS_H_
#define QUORVENTAL_TOOLS_QUORVENTAL_LIVE_LIVE_EXCEPTIONS_H_

#include <array>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "itm/exception_stats.h"
#include "live/live_profile.h"

namespace qv::cli {

class LiveExceptions final : public LiveCounts {
 public:
  // `name_of` names an exception number (empty: none).
  explicit LiveExceptions(std::function<std::string(uint32_t)> name_of)
      : name_of_(std::move(name_of)) {}

  void AddPackets(std::span<const ItmPacket> packets) { stats_.Add(packets); }
  void Add(uint64_t) override {}  // the records are bytes, read as packets
  void CloseInterval() override;
  void ResetRun() override;
  uint64_t interval_records() const override { return interval_total_; }
  uint64_t run_records() const override { return run_total_; }
  std::vector<LiveRow> Rows(bool by_run) const override;
  // The rows count cycles; without local timestamps, entries.
  bool timed() const { return stats_.timed(); }

 private:
  // What a row counts of the statistics so far: own time, or entries untimed.
  uint64_t Measure(const ExceptionRow& row) const;

  std::function<std::string(uint32_t)> name_of_;
  ExceptionStats stats_;
  std::array<uint64_t, kExceptionNumbers> at_close_{}, at_reset_{}, interval_{};
  uint64_t interval_total_ = 0, run_total_ = 0;
};

}  // namespace qv::cli

#endif  // QUORVENTAL_TOOLS_QUORVENTAL_LIVE_LIVE_EXCEPTIONS_H_
