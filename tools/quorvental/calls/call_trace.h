// A capture's records walked through a program's calls: the program read
// with its code (the program room) and a decoder for its machine; the first
// records judged (trace_kind.h), then every record walked as it comes, and
// each later window of as many records checked against the kind judged.
#ifndef QUORVENTAL_TOOLS_QUORVENTAL_CALLS_CALL_TRACE_H_
#define QUORVENTAL_TOOLS_QUORVENTAL_CALLS_CALL_TRACE_H_

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "calls/call_walk.h"
#include "calls/program_code.h"
#include "calls/trace_words.h"
#include "hits/hit_counter.h"
#include "program/program.h"

namespace qv::cli {

struct CallProgram {
  ProgramImage image;
  std::unique_ptr<Symbolizer> symbols;
  std::unique_ptr<ProgramCode> code;  // null where its code cannot be decoded
  std::string no_code;                // why, then
};

// Reads the program with its code (and with `lines`, its line table); false
// with `error` set when it cannot be read. A program whose instructions
// cannot be decoded is read without code, and `no_code` says why.
bool LoadCallProgram(const ProgramOptions& options, bool lines, CallProgram* program,
                     std::string* error);

class CallTrace {
 public:
  CallTrace(ProgramCode& code, CallListener& listener, WalkLimits limits = {});

  // The walk starts at record `first` of the capture: past its start, the
  // first frame's caller is unknown. Before the first Add.
  void StartAt(uint64_t first) { limits_.from_capture_start = first == 0; }
  // The next record's value.
  void Add(uint64_t value);
  // Ends the walk, closing the frames still open, and warns of what it could
  // not follow; false with `error` set when the records are not a trace
  // calls can be rebuilt from.
  bool Finish(std::string* error);

  // Once judged: what kind of trace it is; none when it was refused.
  std::optional<TraceKind> kind() const { return kind_; }
  // Once judged, what the reports say of its kind; null when it was refused.
  const TraceWords* words() const;
  bool judged() const { return judged_; }
  const CallWalk* walk() const { return walk_.get(); }

 private:
  void Judge();
  // At the end of each window past the first, of `size` records: whether
  // the code explained it.
  void CheckWindow(uint64_t size);

  ProgramCode& code_;
  CallListener& listener_;
  WalkLimits limits_;
  std::vector<uint64_t> first_;  // until judged
  bool judged_ = false;
  std::optional<TraceKind> kind_;
  std::string refusal_;
  std::unique_ptr<CallWalk> walk_;
  uint64_t records_ = 0;
  uint64_t window_unexplained_ = 0;  // the walk's count as the window began
  uint64_t strange_windows_ = 0;     // of them, those the code did not explain
  uint64_t first_strange_ = 0;       // the first record of the first of them
};

class CallProfile;

// Warns, where the profile's stacks were cut at kDeepestStack, that they
// were; and, where they are deep and `collapsed` is false, that
// --collapse-recursion draws a recursion as one frame.
void WarnOfDeepStacks(const CallProfile& profile, bool collapsed);

// A whole capture walked through a program's calls into a profile.
struct WalkedCapture {
  CallProgram program;
  std::unique_ptr<CallProfile> profile;
  TraceKind kind = TraceKind::kInstructions;
  Cost total;
};

// Reads the program and walks the records of `window` of the capture `file`;
// false with `error` set when either cannot be read or the records give no
// calls.
bool WalkCapture(const ProgramOptions& options, const std::string& file, const RecordWindow& window,
                 WalkedCapture* walked, std::string* error);

}  // namespace qv::cli

#endif  // QUORVENTAL_TOOLS_QUORVENTAL_CALLS_CALL_TRACE_H_
