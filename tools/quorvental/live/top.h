// top's counting and showing, whichever way the records come: a profile, the
// calls or the exceptions of each interval and of the run, on a screen or as
// a line per interval.
#ifndef QUORVENTAL_TOOLS_QUORVENTAL_LIVE_TOP_H_
#define QUORVENTAL_TOOLS_QUORVENTAL_LIVE_TOP_H_

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "calls/program_code.h"
#include "capture_file/capture_reader.h"
#include "itm/exception_report.h"
#include "itm/itm_options.h"
#include "itm/itm_pipeline.h"
#include "live/live_profile.h"
#include "live/top_screen.h"
#include "live/top_view.h"
#include "symbols/symbolizer.h"

namespace qv::cli {

// What top counts and how it shows it.
struct TopSettings {
  double interval = 1.0;   // seconds
  double min_share = 0.5;  // percent
  uint64_t range_size = 256;
  bool lines = false;                     // rows by source line
  TraceOptions trace;                     // --trace itm: the capture's bytes are ITM/DWT packets
  bool exceptions = false;                // with --trace itm: a row per exception
  std::shared_ptr<VectorNames> handlers;  // with --exceptions and --elf
  // The output shown when no flag asks for another: the screen, where one
  // can be drawn.
  bool may_draw = true;
  // The line of an interval, when top writes lines.
  std::string (*write_interval)(const IntervalReport& report) = nullptr;
};

class Top {
 public:
  using Clock = std::chrono::steady_clock;

  // `calls`, for --calls: the program's code, whose call stack counts.
  Top(const TopSettings& settings, const Symbolizer* program, ProgramCode* calls,
      std::string source);

  // The screen, when top draws on one; false with `error` set when it cannot.
  bool Open(std::string* error);

  // The records of a file that were there before top started are not counted.
  void Skip(uint64_t records) { seen_ = records; }

  // Counts the reader's records that arrived since the last count; a read
  // that fails is a note in the header.
  // Counts the records past those seen that `reader` (a CaptureReader or a
  // CaptureFollower) holds.
  template <class Reader>
  void Count(Reader& reader) {
    uint64_t available = reader.available();
    if (available <= seen_) return;
    std::string error;
    uint32_t size = reader.record_size();
    if (itm_) {
      bool read = reader.ForEachRecord(seen_, available - seen_, &error,
                                       [this, size](uint64_t, const uint8_t* record) {
                                         bytes_.insert(bytes_.end(), record, record + size);
                                         if (bytes_.size() >= kRecordBlockBytes) CountItm();
                                         return true;
                                       });
      CountItm();
      if (!read) return Note(error);
      seen_ = available;
      return;
    }
    bool read = reader.ForEachRecord(seen_, available - seen_, &error,
                                     [this, size](uint64_t, const uint8_t* record) {
                                       profile_.Add(LeadingValue(record, size));
                                       return true;
                                     });
    if (!read) return Note(error);
    seen_ = available;
  }

  uint64_t seen() const { return seen_; }
  // What the header's second line says until another note replaces it.
  void Note(const std::string& note);

  // Why standard output could not be written; empty while it can.
  const std::string& output_failure() const { return output_failure_; }

  // Reads the keys, and at the end of an interval shows it; true once the
  // user asks to quit, or standard output can take no more.
  bool Tick();

  // The last interval with the final header: on the terminal once the
  // screen is gone, as plain lines that stay there. The terminal's own
  // screen comes back first, since what the count says at its end (its
  // warnings) stays there too. Nothing more is written to an output that
  // failed.
  void Finish(const std::string& state, const std::string& why);

 private:
  // On a terminal that can draw (not TERM=dumb) without --json, the screen;
  // else a stream of the chosen output's lines.
  enum class Output { kScreen, kLines };

  // True when the screen needs drawing again now.
  bool ReadKeys();

  // What was counted before the reset closes an interval of its own, so
  // that none of it reaches the new run.
  void ResetRun();

  // The screen's last table, without the keys, for the terminal's own
  // screen: one line less than the terminal has, for the prompt after it.
  void PrintFinalTable();

  // The ITM packets of the bytes read since the last count: the PC samples
  // (not those of a sleeping core) into the profile, or the exceptions.
  void CountItm(bool last = false);

  // Writes to standard output; a write that fails ends top.
  void Print(const std::string& text);

  void SetNote();

  void CloseInterval(Clock::time_point now);

  // Shows the interval; whether that drew the screen.
  bool Show();

  // A terminal's width (TERM=dumb); off a terminal, lines are not cut.
  static size_t LineColumns();

  void Draw();

  const TopSettings settings_;
  const std::unique_ptr<LiveCounts> counts_;
  LiveCounts& profile_;
  const Output output_;
  const Clock::duration interval_;
  TopView view_;
  TopStatus status_;
  std::unique_ptr<TopScreen> screen_;
  uint64_t seen_ = 0;
  std::optional<ItmPipeline> itm_;  // with --trace itm
  std::vector<uint8_t> bytes_;      // of the records read, for the pipeline
  std::vector<ItmPacket> packets_;
  std::string notice_;
  std::string output_failure_;  // why standard output could not be written
  bool quit_ = false;
  bool paused_ = false;
  Clock::time_point start_{}, run_start_{}, last_close_{}, next_{};
};

}  // namespace qv::cli

#endif  // QUORVENTAL_TOOLS_QUORVENTAL_LIVE_TOP_H_
