/*
 * Runs the live display: bytes or records are counted as they come, and Tick reads the keys,
 * closes an interval when it is due and shows the result on a screen or as printed text.
 * CloseInterval turns the counts into the status that the display reads, so it comes before the
 * showing. Open sets the clocks and the screen before the first Tick. Finish gives up the screen,
 * counts what was held back and prints the last state.
 */
#include "live/top.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <system_error>

#include "live/live_calls.h"
#include "live/live_exceptions.h"
#include "platform/system.h"
#include "util/report.h"

namespace qv::cli {
namespace {

// The rows of top: an exception's, the calls', or the profile's.
std::unique_ptr<LiveCounts> MakeCounts(const TopSettings& settings, const Symbolizer* program,
                                       ProgramCode* calls) {
  // Exceptions are tested first, whatever else is set: CountItm and CloseInterval cast the counts
  // to LiveExceptions on this setting alone.
  if (settings.exceptions) {
    // The copy gives the lambda its own share of the names, which then live as long as the counts
    // do.
    std::shared_ptr<VectorNames> handlers = settings.handlers;
    return std::make_unique<LiveExceptions>(
        [handlers](uint32_t n) { return handlers ? handlers->Name(n) : FixedExceptionName(n); });
  }
  if (calls != nullptr) return std::make_unique<LiveCalls>(*calls);
  return std::make_unique<LiveProfile>(program, settings.range_size, settings.lines);
}

// A terminal that can draw: not TERM=dumb.
bool CanDrawScreen() {
  const char* term = std::getenv("TERM");
  return StandardOutputIsTerminal() && !(term != nullptr && std::string(term) == "dumb");
}

// Writes `text` to standard output at once: false with `error` set when it
// cannot be written (a pipe whose reader has gone, a terminal that closed).
bool PrintNow(const std::string& text, std::string* error) {
  // Cleared so that an old error is not reported for this write. The flush brings a failure out
  // here rather than at some later write.
  errno = 0;
  if (std::fwrite(text.data(), 1, text.size(), stdout) == text.size() && std::fflush(stdout) == 0)
    return true;
  *error = errno != 0 ? std::generic_category().message(errno) : "a write failed";
  return false;
}

}  // namespace

// The counts are made once and profile_ refers to them for the life of the object. The choice
// between screen and lines is also made here, but the screen itself is opened only by Open.
Top::Top(const TopSettings& settings, const Symbolizer* program, ProgramCode* calls,
         std::string source)
    : settings_(settings),
      counts_(MakeCounts(settings_, program, calls)),
      profile_(*counts_),
      output_(settings_.may_draw && CanDrawScreen() ? Output::kScreen : Output::kLines),
      interval_(std::chrono::duration_cast<Clock::duration>(
          std::chrono::duration<double>(settings_.interval))) {
  view_.program = program;
  view_.min_share = settings_.min_share;
  view_.inclusive = calls != nullptr;
  view_.keys = output_ == Output::kScreen;
  status_.source = std::move(source);
  status_.state = "running";
  if (settings_.trace.itm()) itm_.emplace(settings_.trace.Source("").tpiu);
}

bool Top::Open(std::string* error) {
  start_ = last_close_ = Clock::now();
  next_ = start_ + interval_;
  if (output_ != Output::kScreen) return true;
  screen_ = OpenTopScreen(error);
  if (screen_) Draw();
  return screen_ != nullptr;
}

void Top::Note(const std::string& note) {
  notice_ = note;
  SetNote();
}

bool Top::Tick() {
  // Keys come before the interval's end, so a pause or a change of order already holds for what is
  // shown below.
  bool redraw = screen_ && ReadKeys();
  Clock::time_point now = Clock::now();
  bool due = now >= next_, drawn = false;
  if (due) {
    CloseInterval(now);
    // With an interval of 1 s due at 5, a Tick at 5.2 sets the next to 6 and keeps the beat. A
    // Tick as late as 9.5 sets it to 9.5, so the missed intervals are not made up one by one.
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

void Top::Finish(const std::string& state, const std::string& why) {
  bool on_screen = screen_ != nullptr;
  // The terminal must be given back before anything is printed, or the table would go to the
  // curses screen and vanish with it.
  screen_.reset();
  // Packets held back for a timestamp, and then records held back by the counts, must be in before
  // the last interval closes.
  if (itm_) CountItm(true);
  std::string error;
  bool counted = profile_.Finish(&error);  // counts what it held back, too
  status_.state = state;
  status_.why = quit_ ? "q" : why;
  CloseInterval(Clock::now());
  paused_ = false;
  SetNote();
  if (on_screen) {
    // A screen that never opened leaves both branches out, and nothing is printed.
    PrintFinalTable();
  } else if (output_ != Output::kScreen && output_failure_.empty()) {
    Show();
  }
  if (!counted) Warn("{}", error);
  if (itm_) {
    ItmSummary summary;
    itm_->Summarise(&summary);
    WarnOfItmSummary(settings_.trace.Source(status_.source), summary);
  }
}

bool Top::ReadKeys() {
  bool redraw = false;
  for (int key; (key = screen_->Key()) != TopScreen::kNoKey;) {
    // Any key counts, a resize too, since the screen must then be drawn at its new size.
    redraw = true;
    if (key == 'q' || key == 'Q') quit_ = true;
    if (key == 'p' || key == 'P') paused_ = !paused_;
    if (key == 's' || key == 'S') view_.by_run = !view_.by_run;
    if (key == 'r' || key == 'R') ResetRun();
  }
  SetNote();
  return redraw;
}

void Top::ResetRun() {
  Clock::time_point now = Clock::now();
  // Closed first, so that records from before the key go to the old run. The next end does not
  // move: a reset 0.3 s into a 1 s interval leaves 0.7 s for the following one.
  CloseInterval(now);
  profile_.ResetRun();
  run_start_ = now;
  // CloseInterval set these from the run that has just been cleared.
  status_.total = 0;
  status_.elapsed = 0;
}

void Top::PrintFinalTable() {
  int rows = 0, columns = 0;
  if (!OutputTerminalSize(&rows, &columns) || rows < 2 || columns < 1) rows = 2, columns = 80;
  view_.keys = false;
  std::string text;
  for (const std::string& line : ScreenLines(
           status_, profile_, view_, static_cast<size_t>(rows - 1), static_cast<size_t>(columns))) {
    text += line + '\n';
  }
  Print(text);
}

void Top::CountItm(bool last) {
  packets_.clear();
  itm_->Feed(bytes_, &packets_);
  if (last) itm_->Finish(&packets_);  // those that wait for a timestamp
  bytes_.clear();
  // The exception counts need the packets themselves; their Add ignores single values.
  if (settings_.exceptions) return static_cast<LiveExceptions&>(profile_).AddPackets(packets_);
  for (const ItmPacket& p : packets_) {
    // Sleep samples are left out, so they are in neither the rows nor the totals.
    if (p.kind == ItmKind::kPcSample && p.flavour != kPcSleep) profile_.Add(p.value);
  }
}

void Top::Print(const std::string& text) {
  // After the first failure nothing more is written and its message is kept; Tick then returns
  // true.
  if (output_failure_.empty()) PrintNow(text, &output_failure_);
}

void Top::SetNote() {
  std::string paused = paused_ ? "display paused (p goes on)" : "";
  // The separator appears only between two texts: a pause with the notice "x" gives "display
  // paused (p goes on); x".
  status_.note = paused.empty() || notice_.empty() ? paused + notice_ : paused + "; " + notice_;
}

void Top::CloseInterval(Clock::time_point now) {
  profile_.CloseInterval();
  if (settings_.exceptions) {
    view_.rows_are = "exception";
    // Asked again at each close, since the unit depends on what the stream has held so far.
    view_.counted = static_cast<LiveExceptions&>(profile_).timed() ? "cycles" : "entries";
  }
  double seconds = std::chrono::duration<double>(now - last_close_).count();
  last_close_ = now;
  // Two closes at the same instant give a rate of 0 instead of a division by zero.
  status_.rate = seconds > 0 ? profile_.interval_records() / seconds : 0;
  status_.total = profile_.run_records();
  status_.elapsed = std::chrono::duration<double>(now - std::max(start_, run_start_)).count();
}

// True only when the screen was drawn, so that Tick does not draw it twice. Printed lines ignore
// the pause.
bool Top::Show() {
  switch (output_) {
    case Output::kScreen:
      if (paused_) return false;
      Draw();
      return true;
    case Output::kLines:
      Print(settings_.write_interval({status_, profile_, view_, settings_.lines, LineColumns()}));
      break;
  }
  return false;
}

size_t Top::LineColumns() {
  // Redirected output has no width to fit, so the limit is the largest possible.
  return StandardOutputIsTerminal() ? static_cast<size_t>(OutputColumns()) : SIZE_MAX;
}

void Top::Draw() {
  // A negative size is taken as 0, as it would otherwise become a huge unsigned one.
  int rows = screen_->rows(), columns = screen_->columns();
  screen_->Draw(
      ScreenLines(status_, profile_, view_, rows > 0 ? rows : 0, columns > 0 ? columns : 0));
}

}  // namespace qv::cli
