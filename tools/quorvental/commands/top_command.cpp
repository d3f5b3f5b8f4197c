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
#include "capture/capture_options.h"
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
#include "live/top.h"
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
  bool calls = false;
  const OutputKind* output = nullptr;  // text or JSON, an interval at a time
  TopSettings live;                    // what is counted and how it is shown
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
  Top top(options.live, program, calls, capture.input == "-" ? "standard input" : capture.input);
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
  Top top(options.live, program, calls, path);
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
  options.live.may_draw = options.output->flag == nullptr;
  options.live.write_interval = options.output->interval;
  std::string error;
  if (options.live.trace.itm()) {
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
        options.live.lines ? ProgramParts::kFunctionsAndLines : ProgramParts::kFunctions;
    if (!(loaded = LoadProgramSymbols(options.program, parts, &error))) return Fail("{}", error);
    program = loaded.get();
    if (options.live.exceptions) {
      options.live.handlers = std::make_shared<VectorNames>();
      if (!options.live.handlers->Load(*options.program.elf, *program, &error)) {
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
  AddCaptureOptions(c, capture, "a live source");
  CLI::Option* elf = AddElfOption(c, o->program, "name the functions");
  AddLinesOption(c, o->live.lines, elf, "show source lines, each with its function");
  c.add_flag("--calls", o->calls,
             "show inclusive shares (a record counts for every function on the call stack, "
             "rebuilt from the program's code)")
      ->needs(elf)
      ->excludes("--lines");
  c.add_option("--interval", o->live.interval, "seconds between redraws (default 1)")
      ->transform(FiniteNumber("a time in seconds", 0.01, 3600))
      ->type_name("SECONDS");
  c.add_option("--min-share", o->live.min_share,
               "percent of the interval or of the run below which a row is left out (default 0.5)")
      ->transform(FiniteNumber("a share in percent", 0, 100))
      ->type_name("PERCENT");
  c.add_option("--range", o->live.range_size,
               "bytes of address per row for values no function holds (default 256)")
      ->transform(WholeNumber("a number of bytes", 1, uint64_t{1} << 32));
  AddTraceOptions(c, &o->live.trace);
  c.add_flag("--exceptions", o->live.exceptions,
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
