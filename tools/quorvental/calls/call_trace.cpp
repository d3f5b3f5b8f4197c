/*
 * Feeds a capture's records one by one into a call walk and warns of what the walk could not
 * follow. WalkCapture loads the program, opens the capture and hands each record's leading value
 * to CallTrace::Add, which holds back the first values until their kind is judged and then passes
 * values straight on. The walk reports to a listener, here the profile, which fills while the
 * records are read. Finish must follow the last Add: it judges a capture too short to have been
 * judged yet and closes the open frames.
 */
#include "calls/call_trace.h"

#include "calls/call_profile.h"
#include "calls/trace_kind.h"
#include "capture_file/capture_reader.h"
#include "hits/hit_counter.h"
#include "util/report.h"

namespace qv::cli {

bool LoadCallProgram(const ProgramOptions& options, bool lines, CallProgram* program,
                     std::string* error) {
  if (!ReadProgram(options, {.lines = lines, .code = true}, &program->image, error)) return false;
  program->symbols = MakeSymbolizer(program->image);
  std::string why;
  std::unique_ptr<InstructionDecoder> decoder =
      MakeInstructionDecoder(program->image.machine, program->image.elf64, &why);
  // Having no decoder still counts as success, so a caller that needs the code must test `code`
  // for null, as WalkCapture does.
  if (!decoder) {
    program->no_code = *options.elf + ": " + why;
    return true;
  }
  program->code =
      std::make_unique<ProgramCode>(program->image, *program->symbols, std::move(decoder));
  return true;
}

CallTrace::CallTrace(ProgramCode& code, CallListener& listener, WalkLimits limits)
    : code_(code), listener_(listener), limits_(limits) {}

const TraceWords* CallTrace::words() const {
  return kind_ ? &WordsOf(*kind_) : nullptr;
}

// Runs once. After a refusal judged_ is set but walk_ stays null, so Add only counts further
// records and Finish returns the refusal.
void CallTrace::Judge() {
  judged_ = true;
  TraceJudgement judgement = JudgeTrace(code_, first_);
  kind_ = judgement.kind;
  refusal_ = judgement.refusal;
  if (kind_) {
    walk_ = std::make_unique<CallWalk>(code_, *kind_, listener_, limits_);
    for (uint64_t value : first_) walk_->Add(value);
    // The judged window's own unexplained steps become the baseline, so the first CheckWindow
    // counts only those of the window after it.
    window_unexplained_ = walk_->unexplained();
  }
  first_.clear();
  first_.shrink_to_fit();
}

// A window where more records than the judgement allows (a tenth) did not
// follow through the code is no longer a trace of the kind judged (sampled
// from there on, or another program's): its calls are guesses, and the
// warning at the end says where.
void CallTrace::CheckWindow(uint64_t size) {
  uint64_t unexplained = walk_->unexplained() - window_unexplained_;
  window_unexplained_ = walk_->unexplained();
  // Multiplying avoids the rounding of a division: in a window of 1000 records, 100 unexplained
  // steps pass and 101 make it strange.
  if (unexplained * 10 <= size) return;
  // Only the first strange window sets the start. It is counted from zero and relies on records_
  // already including the window's last record: 3000 records less a window of 1000 gives 2000.
  if (strange_windows_++ == 0) first_strange_ = records_ - size;
}

void CallTrace::Add(uint64_t value) {
  ++records_;
  if (walk_) {
    walk_->Add(value);
    // Judging happens at exactly kJudgedRecords records, so multiples of it end the later windows;
    // the first check comes at twice that count.
    if (records_ % kJudgedRecords == 0) CheckWindow(kJudgedRecords);
  } else if (!judged_) {
    first_.push_back(value);
    if (first_.size() == kJudgedRecords) Judge();
  }
}

bool CallTrace::Finish(std::string* error) {
  if (!judged_) Judge();
  if (!walk_) {
    *error = refusal_;
    return false;
  }
  walk_->Finish();
  // The last window, where it is long enough to tell.
  uint64_t last = records_ % kJudgedRecords;
  // A capture no longer than the judged window was judged whole and has no later window to check.
  // If kJudgedRecords were 1600, a tail of 99 records would be passed over and one of 100 checked.
  if (records_ > kJudgedRecords && last >= kJudgedRecords / 16) CheckWindow(last);
  if (walk_->folded_calls() > 0) {
    Warn(
        "recursion deeper than {} frames: {} folded into the frame below them, whose cost "
        "holds theirs",
        limits_.max_depth, Counted(walk_->folded_calls(), "call"));
  }
  if (walk_->dropped_calls() > 0) {
    Warn(
        "the stack grew past {} frames: {} past it were not followed, their costs counted in "
        "the frame at the top",
        limits_.most_frames, Counted(walk_->dropped_calls(), "call"));
  }
  if (strange_windows_ > 0) {
    Warn(
        "from record {} on, {} of up to {} records are not a trace of {} as the first were "
        "(more than a tenth of their steps do not follow through the code): the calls rebuilt "
        "there are guesses",
        first_strange_, Counted(strange_windows_, "window"), kJudgedRecords, WordsOf(*kind_).of);
  }
  if (walk_->undecodable_steps() > 0) {
    Warn("{} from code that does not decode: where they went is a guess",
         Counted(walk_->undecodable_steps(), "step"));
  }
  return true;
}

void WarnOfDeepStacks(const CallProfile& profile, bool collapsed) {
  // Deeper stacks than this make a flame graph taller than a screen, and a
  // folded file of their depth squared.
  constexpr size_t kDeepForAView = 1000;
  if (collapsed) return;
  if (profile.cut_frames() > 0) {
    Warn("stacks deeper than {} frames are cut there: {} past it count in the frame at that depth",
         kDeepestStack, Counted(profile.cut_frames(), "frame"));
  }
  if (profile.deepest_stack() > kDeepForAView) {
    Warn(
        "stacks up to {} frames deep: --collapse-recursion makes a run of one function's frames "
        "one frame",
        profile.deepest_stack());
  }
}

bool WalkCapture(const ProgramOptions& options, const std::string& file, const RecordWindow& window,
                 WalkedCapture* walked, std::string* error) {
  if (!LoadCallProgram(options, false, &walked->program, error)) return false;
  if (!walked->program.code) {
    *error = walked->program.no_code;
    return false;
  }
  CaptureReader reader;
  RecordRange range;
  if (!OpenCountedCapture(reader, file, window, &range, error)) return false;
  // The trace keeps references to the code and the profile, both owned by `walked`, so they
  // outlive it.
  walked->profile = std::make_unique<CallProfile>(walked->program.code->nodes());
  CallTrace trace(*walked->program.code, *walked->profile);
  uint32_t size = reader.record_size();
  if (!reader.ForEachRecord(range.first, range.count, error, [&](uint64_t, const uint8_t* record) {
        trace.Add(LeadingValue(record, size));
        return true;
      })) {
    return false;
  }
  if (!trace.Finish(error)) {
    *error = file + ": " + *error;
    return false;
  }
  // Finish returns true only with a walk, and Judge makes a walk only together with a kind, so the
  // optional holds a value here.
  walked->kind = *trace.kind();
  walked->total = trace.walk()->cost();
  return true;
}

}  // namespace qv::cli
