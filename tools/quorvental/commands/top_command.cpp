// top: where a running program spends its time, redrawn every interval. A
// live source is captured into a file as capture does it (top's watch looks
// at it between the capture's own looks); a capture file that another
// process writes is followed. Either way the records are counted as they
// reach the file, each once, into a live profile.
#include <fmt/core.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <random>
#include <system_error>

#include "calls/call_trace.h"
#include "capture/capture_run.h"
#include "capture_file/capture_follower.h"
#include "capture_file/capture_reader.h"
#include "commands/command.h"
#include "commands/program_options.h"
#include "hits/hit_counter.h"
#include "itm/exception_report.h"
#include "itm/itm_options.h"
#include "live/live_calls.h"
#include "live/live_exceptions.h"
#include "live/live_profile.h"
#include "live/top_screen.h"
#include "live/top_view.h"
#include "outputs/output_table.h"
#include "platform/file_os.h"
#include "platform/system.h"
#include "util/capture_lock.h"
#include "util/formats.h"
#include "util/option_checks.h"
#include "util/report.h"

namespace qv::cli {
namespace {

using Clock = std::chrono::steady_clock;

// How often keys are read and the file is looked at while no capture of
// top's own sets the pace.
constexpr auto kKeyPoll = std::chrono::milliseconds(10);

struct TopOptions {
  CaptureOptions capture;  // input, output, format, record size, baud
  bool keep = false;
  ProgramOptions program;
  bool lines = false;
  bool calls = false;
  const OutputKind* output = nullptr;  // text or JSON, an interval at a time
  double interval = 1.0;               // seconds
  double min_share = 0.5;              // percent
  uint64_t range_size = 256;
  TraceOptions trace;                     // --trace itm: the capture's bytes are ITM/DWT packets
  bool exceptions = false;                // with --trace itm: a row per exception
  std::shared_ptr<VectorNames> handlers;  // with --exceptions and --elf
};

// The rows of top: an exception's, the calls', or the profile's.
std::unique_ptr<LiveCounts> MakeCounts(const TopOptions& options, const Symbolizer* program,
                                       ProgramCode* calls) {
  if (options.exceptions) {
    std::shared_ptr<VectorNames> handlers = options.handlers;
    return std::make_unique<LiveExceptions>(
        [handlers](uint32_t n) { return handlers ? handlers->Name(n) : FixedExceptionName(n); });
  }
  if (calls != nullptr) return std::make_unique<LiveCalls>(*calls);
  return std::make_unique<LiveProfile>(program, options.range_size, options.lines);
}

// On a terminal that can draw (not TERM=dumb) without --json, the screen;
// else a stream of the chosen output's lines.
enum class Output { kScreen, kLines };

bool CanDrawScreen() {
  const char* term = std::getenv("TERM");
  return StandardOutputIsTerminal() && !(term != nullptr && std::string(term) == "dumb");
}

// Writes `text` to standard output at once: false with `error` set when it
// cannot be written (a pipe whose reader has gone, a terminal that closed).
bool PrintNow(const std::string& text, std::string* error) {
  errno = 0;
  if (std::fwrite(text.data(), 1, text.size(), stdout) == text.size() && std::fflush(stdout) == 0)
    return true;
  *error = errno != 0 ? std::generic_category().message(errno) : "a write failed";
  return false;
}

// The counting and the showing, whichever way the records come.
class Top {
 public:
  // `calls`, for --calls: the program's code, whose call stack counts.
  Top(const TopOptions& options, const Symbolizer* program, ProgramCode* calls, std::string source)
      : options_(options),
        counts_(MakeCounts(options, program, calls)),
        profile_(*counts_),
        output_(options.output->flag == nullptr && CanDrawScreen() ? Output::kScreen
                                                                   : Output::kLines),
        interval_(std::chrono::duration_cast<Clock::duration>(
            std::chrono::duration<double>(options.interval))) {
    view_.program = program;
    view_.min_share = options.min_share;
    view_.inclusive = calls != nullptr;
    view_.keys = output_ == Output::kScreen;
    status_.source = std::move(source);
    status_.state = "running";
    if (options.trace.itm()) itm_.emplace(options.trace.Source("").tpiu);
  }

  // The screen, when top draws on one; false with `error` set when it cannot.
  bool Open(std::string* error) {
    start_ = last_close_ = Clock::now();
    next_ = start_ + interval_;
    if (output_ != Output::kScreen) return true;
    screen_ = OpenTopScreen(error);
    if (screen_) Draw();
    return screen_ != nullptr;
  }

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
  void Note(const std::string& note) {
    notice_ = note;
    SetNote();
  }

  // Why standard output could not be written; empty while it can.
  const std::string& output_failure() const { return output_failure_; }

  // Reads the keys, and at the end of an interval shows it; true once the
  // user asks to quit, or standard output can take no more.
  bool Tick() {
    bool redraw = screen_ && ReadKeys();
    Clock::time_point now = Clock::now();
    bool due = now >= next_, drawn = false;
    if (due) {
      CloseInterval(now);
      next_ = std::max(next_ + interval_, now);
      drawn = Show();
    }
    // A key or a resize redraws a paused screen too, at an interval's end as
    // well; a paused screen is written again, whole, at each interval's end.
    if (redraw && !drawn) {
      Draw();
    } else if (due && !drawn && screen_) {
      screen_->Repaint();
    }
    return quit_ || !output_failure_.empty();
  }

  // The last interval with the final header: on the terminal once the
  // screen is gone, as plain lines that stay there. The terminal's own
  // screen comes back first, since what the count says at its end (its
  // warnings) stays there too. Nothing more is written to an output that
  // failed.
  void Finish(const std::string& state, const std::string& why) {
    bool on_screen = screen_ != nullptr;
    screen_.reset();
    if (itm_) CountItm(true);
    std::string error;
    bool counted = profile_.Finish(&error);  // counts what it held back, too
    status_.state = state;
    status_.why = quit_ ? "q" : why;
    CloseInterval(Clock::now());
    paused_ = false;
    SetNote();
    if (on_screen) {
      PrintFinalTable();
    } else if (output_ != Output::kScreen && output_failure_.empty()) {
      Show();
    }
    if (!counted) Warn("{}", error);
    if (itm_) {
      ItmSummary summary;
      itm_->Summarise(&summary);
      WarnOfItmSummary(options_.trace.Source(status_.source), summary);
    }
  }

 private:
  // True when the screen needs drawing again now.
  bool ReadKeys() {
    bool redraw = false;
    for (int key; (key = screen_->Key()) != TopScreen::kNoKey;) {
      redraw = true;
      if (key == 'q' || key == 'Q') quit_ = true;
      if (key == 'p' || key == 'P') paused_ = !paused_;
      if (key == 's' || key == 'S') view_.by_run = !view_.by_run;
      if (key == 'r' || key == 'R') ResetRun();
    }
    SetNote();
    return redraw;
  }

  // What was counted before the reset closes an interval of its own, so
  // that none of it reaches the new run.
  void ResetRun() {
    Clock::time_point now = Clock::now();
    CloseInterval(now);
    profile_.ResetRun();
    run_start_ = now;
    status_.total = 0;
    status_.elapsed = 0;
  }

  // The screen's last table, without the keys, for the terminal's own
  // screen: one line less than the terminal has, for the prompt after it.
  void PrintFinalTable() {
    int rows = 0, columns = 0;
    if (!OutputTerminalSize(&rows, &columns) || rows < 2 || columns < 1) rows = 2, columns = 80;
    view_.keys = false;
    std::string text;
    for (const std::string& line :
         ScreenLines(status_, profile_, view_, static_cast<size_t>(rows - 1),
                     static_cast<size_t>(columns))) {
      text += line + '\n';
    }
    Print(text);
  }

  // The ITM packets of the bytes read since the last count: the PC samples
  // (not those of a sleeping core) into the profile, or the exceptions.
  void CountItm(bool last = false) {
    packets_.clear();
    itm_->Feed(bytes_, &packets_);
    if (last) itm_->Finish(&packets_);  // those that wait for a timestamp
    bytes_.clear();
    if (options_.exceptions) return static_cast<LiveExceptions&>(profile_).AddPackets(packets_);
    for (const ItmPacket& p : packets_) {
      if (p.kind == ItmKind::kPcSample && p.flavour != kPcSleep) profile_.Add(p.value);
    }
  }

  // Writes to standard output; a write that fails ends top.
  void Print(const std::string& text) {
    if (output_failure_.empty()) PrintNow(text, &output_failure_);
  }

  void SetNote() {
    std::string paused = paused_ ? "display paused (p goes on)" : "";
    status_.note = paused.empty() || notice_.empty() ? paused + notice_ : paused + "; " + notice_;
  }

  void CloseInterval(Clock::time_point now) {
    profile_.CloseInterval();
    if (options_.exceptions) {
      view_.rows_are = "exception";
      view_.counted = static_cast<LiveExceptions&>(profile_).timed() ? "cycles" : "entries";
    }
    double seconds = std::chrono::duration<double>(now - last_close_).count();
    last_close_ = now;
    status_.rate = seconds > 0 ? profile_.interval_records() / seconds : 0;
    status_.total = profile_.run_records();
    status_.elapsed = std::chrono::duration<double>(now - std::max(start_, run_start_)).count();
  }

  // Shows the interval; whether that drew the screen.
  bool Show() {
    switch (output_) {
      case Output::kScreen:
        if (paused_) return false;
        Draw();
        return true;
      case Output::kLines:
        Print(options_.output->interval({status_, profile_, view_, options_.lines, LineColumns()}));
        break;
    }
    return false;
  }

  // A terminal's width (TERM=dumb); off a terminal, lines are not cut.
  static size_t LineColumns() {
    return StandardOutputIsTerminal() ? static_cast<size_t>(OutputColumns()) : SIZE_MAX;
  }

  void Draw() {
    int rows = screen_->rows(), columns = screen_->columns();
    screen_->Draw(
        ScreenLines(status_, profile_, view_, rows > 0 ? rows : 0, columns > 0 ? columns : 0));
  }

  const TopOptions& options_;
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

// Looks at top's own capture between the capture's looks.
class TopWatch final : public CaptureWatch {
 public:
  TopWatch(Top& top, std::string path) : top_(top), path_(std::move(path)) {}

  // The screen is up from the start, so that q ends a source that is silent.
  bool Waiting() override {
    if (!Show()) return true;
    top_.Note("waiting for the source's first bytes");
    return top_.Tick();
  }

  void Started(uint64_t records_before) override {
    if (!Show()) return;
    top_.Note("");
    top_.Skip(records_before);
    std::string error;
    if (!reader_.Open(path_, &error)) failure_ = error;
    reading_ = failure_.empty();
  }

  bool Look() override {
    if (!failure_.empty()) return true;
    Count();
    return top_.Tick();
  }

  void Ended(const CaptureSource& source, bool stopped) override {
    if (!failure_.empty() || !shown_) return;
    if (reading_) Count();
    std::string failure = source.failure();
    if (stopped) return top_.Finish("stopped", "Ctrl-C");
    top_.Finish("ended", failure.empty() ? "the source ended" : failure);
  }

  const std::string& failure() const { return failure_; }

 private:
  // Opens the screen on the first call; false when it cannot be shown.
  bool Show() {
    if (!shown_ && failure_.empty()) {
      std::string error;
      if (top_.Open(&error))
        shown_ = true;
      else
        failure_ = error;
    }
    return failure_.empty();
  }

  void Count() {
    std::string error;
    if (!reader_.Refresh(&error)) return top_.Note(error);
    top_.Count(reader_);
  }

  Top& top_;
  const std::string path_;
  CaptureReader reader_;
  bool shown_ = false;    // top's output is open
  bool reading_ = false;  // the reader is open on the capture's file
  std::string failure_;   // top cannot show the capture
};

// A capture file of top's own in the temporary folder, readable by its
// owner only, removed as this object goes (however top ends) unless kept.
class TemporaryCapture {
 public:
  explicit TemporaryCapture(bool keep) : keep_(keep) {
    std::random_device random;
    std::error_code ec;
    std::filesystem::path folder = std::filesystem::temp_directory_path(ec);
    for (int attempt = 0; attempt < 8 && path_.empty(); ++attempt) {
      std::string path =
          (folder / fmt::format("quorvental-top-{:08x}{:08x}.qvd", random(), random())).string();
      if (os::CreatePrivateFile(path.c_str())) path_ = path;
    }
    if (path_.empty()) {
      error_ = fmt::format("cannot create a temporary capture file in {}: {}", folder.string(),
                           std::generic_category().message(errno));
    }
  }
  TemporaryCapture(const TemporaryCapture&) = delete;
  TemporaryCapture& operator=(const TemporaryCapture&) = delete;
  ~TemporaryCapture() {
    std::error_code ec;
    if (!path_.empty() && !kept()) std::filesystem::remove(path_, ec);
  }

  // Kept as asked, unless no capture came into it.
  bool kept() const {
    std::error_code ec;
    return keep_ && std::filesystem::file_size(path_, ec) > 0 && !ec;
  }

  // Empty when the file could not be made (`error` says why).
  const std::string& path() const { return path_; }
  const std::string& error() const { return error_; }

 private:
  const bool keep_;
  std::string path_;
  std::string error_;
};

// The exit status once top has ended: a standard output that failed is
// said last, after what the capture said of its file, and once (what it
// held is dropped with the error).
int WithOutputFailure(const Top& top, int status) {
  if (top.output_failure().empty()) return status;
  std::clearerr(stdout);
  return Fail("{} ({}); top ended there", kCannotWriteOutput, top.output_failure());
}

int RunLive(TopOptions options, const Symbolizer* program, ProgramCode* calls) {
  std::optional<TemporaryCapture> temporary;
  if (options.capture.output.empty()) {
    temporary.emplace(options.keep);
    if (temporary->path().empty()) return Fail("{}", temporary->error());
    options.capture.output = temporary->path();
    options.capture.new_file = true;
    options.capture.temporary_output = true;
    options.capture.temporary_kept = options.keep;
  }
  CaptureOptions& capture = options.capture;
  IgnoreBrokenPipe();
  Top top(options, program, calls, capture.input == "-" ? "standard input" : capture.input);
  TopWatch watch(top, capture.output);
  int status = RunCapture(capture, &watch);
  if (!watch.failure().empty()) status = Fail("{}", watch.failure());
  if (temporary && temporary->kept()) {
    fmt::print(stderr, "quorvental: the capture is kept in {}\n", capture.output);
  }
  return WithOutputFailure(top, status);
}

// Counts the followed capture's records until it ends, q, Ctrl-C or a
// standard output that fails.
int FollowUntilEnd(Top& top, CaptureFollower& follower) {
  std::string error;
  for (;;) {
    CaptureFollower::Event event = follower.Wait(top.seen(), &error);
    switch (event) {
      case CaptureFollower::Event::kRecords:
      case CaptureFollower::Event::kWaiting:
        top.Count(follower);
        if (top.Tick()) {
          top.Finish("stopped", "q");  // or standard output failed
          return kExitOk;
        }
        break;
      case CaptureFollower::Event::kEnded:
        top.Count(follower);
        top.Finish("ended", "the capture ended");
        return kExitOk;
      case CaptureFollower::Event::kUnfinished:
        top.Count(follower);
        top.Finish("ended", "the capture did not finish");
        Warn("{}", error);
        return kExitOk;
      case CaptureFollower::Event::kInterrupted:
        top.Finish("stopped", "Ctrl-C");
        return kExitOk;
      case CaptureFollower::Event::kFailed:
        top.Finish("failed", error);
        return kExitFailed;
    }
  }
}

// Follows a capture that another process writes, until it ends, q or Ctrl-C.
int RunFollow(const TopOptions& options, const Symbolizer* program, ProgramCode* calls) {
  const std::string& path = options.capture.input;
  CatchInterrupt();
  IgnoreBrokenPipe();
  FollowSettings settings;
  settings.poll = kKeyPoll;
  settings.at_most = kKeyPoll;
  CaptureFollower follower(path, settings);
  Top top(options, program, calls, path);
  std::string error;
  if (!top.Open(&error)) return Fail("{}", error);
  return WithOutputFailure(top, FollowUntilEnd(top, follower));
}

// A regular file is a capture to follow; anything else is a live source.
bool IsCaptureToFollow(const std::string& input) {
  std::error_code ec;
  return input != "-" && std::filesystem::is_regular_file(input, ec);
}

int RunTop(TopOptions options) {
  std::string error;
  if (options.trace.itm()) {
    // A probe's bytes, each a record, so that none waits for a record to fill.
    if (options.capture.format == "auto") options.capture.format = "raw";
    if (!options.capture.record_size_given) options.capture.record_size = 1;
  }
  CallProgram calls;
  std::unique_ptr<Symbolizer> loaded;
  const Symbolizer* program = nullptr;
  if (options.calls) {
    if (!LoadCallProgram(options.program, false, &calls, &error)) return Fail("{}", error);
    if (!calls.code) return Fail("{}", calls.no_code);
    program = calls.symbols.get();
  } else if (options.program.elf) {
    ProgramParts parts =
        options.lines ? ProgramParts::kFunctionsAndLines : ProgramParts::kFunctions;
    if (!(loaded = LoadProgramSymbols(options.program, parts, &error))) return Fail("{}", error);
    program = loaded.get();
    if (options.exceptions) {
      options.handlers = std::make_shared<VectorNames>();
      if (!options.handlers->Load(*options.program.elf, *program, &error)) {
        return Fail("{}", error);
      }
    }
  }
  if (IsCaptureToFollow(options.capture.input)) {
    if (!options.capture.output.empty()) {
      fmt::print(stderr, "quorvental: -o is for a live source; {} is a capture file, followed\n",
                 options.capture.input);
      return kExitUsage;
    }
    return RunFollow(options, program, calls.code.get());
  }
  return RunLive(options, program, calls.code.get());
}

}  // namespace

CommandRun SetUpTop(CLI::App& c) {
  auto o = std::make_shared<TopOptions>();
  CaptureOptions& capture = o->capture;
  c.description(
      "Show where a running program spends its time: the functions of the last interval and of "
      "the whole run, redrawn every interval, from a live source or a capture that grows.");
  CLI::Option* input = c.add_option(
      "SOURCE", capture.input,
      "tcp://HOST:PORT, a serial port, a named pipe or - (standard input), captured into a file "
      "as top shows it; or a capture file that another process writes, followed");
  c.add_option("-o,--output", capture.output,
               "capture file for a live source (default: a temporary file, removed at the end)");
  c.add_flag("--keep", o->keep, "keep the temporary capture file, and say where it is");
  capture.format = "auto";
  c.add_option("--format", capture.format,
               "format of a live source; auto (the default) tells serial or packet from its "
               "first bytes, as capture does")
      ->check(FormatValidator(false, true));
  c.add_option("--record-size", capture.record_size,
               "bytes per record of a raw live source (default 13)")
      ->transform(WholeNumber("a record size", 1, QV_LIMIT_RECORD_SIZE))
      ->each([o](const std::string&) { o->capture.record_size_given = true; });
  c.add_option("--baud", capture.baud,
               "speed of a serial port SOURCE (default: as the port is set)")
      ->transform(WholeNumber("a baud rate", 1, 0xFFFFFFFF));
  CLI::Option* elf = AddElfOption(c, o->program, "name the functions");
  AddLinesOption(c, o->lines, elf, "show source lines, each with its function");
  c.add_flag("--calls", o->calls,
             "show inclusive shares (a record counts for every function on the call stack, "
             "rebuilt from the program's code)")
      ->needs(elf)
      ->excludes("--lines");
  c.add_option("--interval", o->interval, "seconds between redraws (default 1)")
      ->transform(FiniteNumber("a time in seconds", 0.01, 3600))
      ->type_name("SECONDS");
  c.add_option("--min-share", o->min_share,
               "percent of the interval or of the run below which a row is left out (default 0.5)")
      ->transform(FiniteNumber("a share in percent", 0, 100))
      ->type_name("PERCENT");
  c.add_option("--range", o->range_size,
               "bytes of address per row for values no function holds (default 256)")
      ->transform(WholeNumber("a number of bytes", 1, uint64_t{1} << 32));
  AddTraceOptions(c, &o->trace);
  c.add_flag("--exceptions", o->exceptions,
             "with --trace itm: a row per exception, its own time (timestamp cycles; entries "
             "without timestamps)")
      ->needs("--trace")
      ->excludes("--calls")
      ->excludes("--lines");
  AddOutputFlags(c, Shown::kInterval, &o->output);
  c.get_option("--json")->description("one JSON object per interval, one per line");
  c.footer(
      "Keys: q quits, p pauses the display (the capture goes on), s sorts by the last interval "
      "or by the run, r starts the run's totals afresh. With standard output not a terminal, "
      "or TERM=dumb, each interval is plain text. Ctrl-C or the end of the source ends top with "
      "the final "
      "header of the capture file written, as capture does.");
  return [o, input] {
    o->capture.input_named = input->count() > 0;
    return RunTop(*o);
  };
}

}  // namespace qv::cli
