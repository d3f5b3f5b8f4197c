// The logs of the tracers that record every instruction a program runs, read
// as they stream in: valgrind's lackey (--trace-mem=yes) and qemu user mode
// (-d exec,nochain, with -singlestep so that every instruction has a line).
// Each instruction line gives the address of one instruction; the lines
// around them (valgrind's messages, lackey's data accesses) are passed over,
// and any other line means the log is not the named tracer's.
#ifndef QUORVENTAL_TOOLS_QUORVENTAL_IMPORTS_TRACER_LOG_H_
#define QUORVENTAL_TOOLS_QUORVENTAL_IMPORTS_TRACER_LOG_H_

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace qv::cli {

enum class Tracer { kLackey, kQemu };

// "lackey" or "qemu"; nullopt for any other name.
std::optional<Tracer> TracerNamed(std::string_view name);
const char* TracerName(Tracer tracer);

// Splits a log into lines, whatever the pieces it arrives in, and takes the
// address of each instruction line. Memory stays that of one line.
class TracerLogReader {
 public:
  // Called with the address of each instruction, in the log's order; false
  // stops the reading (with the error the callee set).
  using Instruction = std::function<bool(uint64_t address, std::string* error)>;

  TracerLogReader(Tracer tracer, Instruction instruction)
      : tracer_(tracer), instruction_(std::move(instruction)) {}

  // Called with each line of the log that is neither an instruction's nor
  // foreign (valgrind's messages, lackey's data accesses), as it is read.
  void OnOtherLine(std::function<void(std::string_view line)> other_line) {
    other_line_ = std::move(other_line);
  }

  // Takes the next piece of the log; false with `error` set at a line that is
  // not the tracer's, or when the callee refused an instruction.
  bool Feed(std::string_view bytes, std::string* error);
  // At the end of the log: false when its last line was cut off, or when it
  // held no instruction line at all.
  bool Finish(std::string* error);

  uint64_t instructions() const { return instructions_; }
  uint64_t lines() const { return lines_; }

 private:
  bool TakeLine(std::string_view line, std::string* error);
  bool NotOfTracer(std::string_view line, uint64_t number, std::string* error) const;

  Tracer tracer_;
  Instruction instruction_;
  std::function<void(std::string_view line)> other_line_;
  std::string partial_;  // the start of a line that the last piece cut
  uint64_t lines_ = 0;
  uint64_t instructions_ = 0;
};

// The address of an instruction line, nothing for a line that a log of the
// tracer holds besides them; `foreign` set when the line is of no such log.
std::optional<uint64_t> InstructionAddress(Tracer tracer, std::string_view line, bool* foreign);

}  // namespace qv::cli

#endif  // QUORVENTAL_TOOLS_QUORVENTAL_IMPORTS_TRACER_LOG_H_
