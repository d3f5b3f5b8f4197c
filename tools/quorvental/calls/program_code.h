// The program's code as the call walk reads it: the instruction at each
// address, decoded once and kept, and the node (function, or one of the
// stand-ins below) it belongs to. Memory grows with the code that ran, never
// with the trace.
#ifndef QUORVENTAL_TOOLS_QUORVENTAL_CALLS_PROGRAM_CODE_H_
#define QUORVENTAL_TOOLS_QUORVENTAL_CALLS_PROGRAM_CODE_H_

#include <algorithm>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "calls/instruction.h"
#include "calls/isa.h"
#include "program/program.h"
#include "symbols/symbolizer.h"

namespace qv::cli {

// What the walk finds at an address: the program's functions by index, then
// these stand-ins: code outside the program, and each stretch of its code
// that no function symbol covers (code without a symbol, or with one of no
// size), a node of its own.
struct CodeNodes {
  uint32_t functions;
  uint32_t stretches = 0;
  uint32_t outside() const { return functions; }          // no code of the program
  uint32_t no_function() const { return functions + 1; }  // the first stretch, or all of them
  bool in_no_function(uint32_t node) const { return node > outside(); }
  uint32_t count() const { return functions + 1 + std::max(stretches, 1u); }
};

class ProgramCode {
 public:
  // The code of `image` (read with its code), its functions as `symbols`
  // locates them; both outlive this.
  ProgramCode(const ProgramImage& image, const Symbolizer& symbols,
              std::unique_ptr<InstructionDecoder> decoder);
  ~ProgramCode();
  ProgramCode(const ProgramCode&) = delete;
  ProgramCode& operator=(const ProgramCode&) = delete;

  // A record's value as an address of code: the machine's mode bit (ARM's
  // Thumb bit) dropped.
  uint64_t Address(uint64_t value) const { return value & ~mode_bit_; }
  // How far a listing steps past code that does not decode.
  uint8_t step() const { return step_; }
  // The instruction at `address`; Flow::kUnknown where no code is, or none
  // that decodes.
  const Instruction& At(uint64_t address);
  uint32_t NodeOf(uint64_t address);
  // The instruction at `address` as assembly text; empty where none decodes.
  std::string Text(uint64_t address);
  // Where the program's mapping symbols ($d) mark data in its code: the
  // bytes of it from `address` to the next mark or the section's end;
  // empty where `address` is not data. Data is never decoded.
  std::span<const uint8_t> DataAt(uint64_t address) const;
  // Whether `address` is the first of a function.
  bool IsEntry(uint64_t address);
  const CodeNodes& nodes() const { return nodes_; }
  const Symbolizer& symbols() const { return symbols_; }
  const ProgramImage& image() const { return image_; }
  // The node's name: the function's, "(outside the program)", or for a
  // stretch of code without one "(no function) 0x4015a0-0x4015f0".
  std::string NodeName(uint32_t node) const;
  // Instructions looked up that did not decode.
  uint64_t undecodable() const { return undecodable_; }

 private:
  struct Slot {
    Instruction instruction;
    uint32_t node;  // node + 1; 0 before it is looked up
  };
  struct Section {
    const CodeBytes* code;
    Slot* slots;  // one per possible instruction start, zeroed as allocated
    size_t count;
    uint64_t reach;  // the furthest end of this section and those before it
  };
  Slot* SlotOf(uint64_t address, const Section** section);
  const Section* SectionOf(uint64_t address) const;
  uint32_t StretchOf(uint64_t address) const;
  // The mapping symbol in force at `address`, with the next one's address.
  CodeMode ModeAt(uint64_t address, uint64_t* mode_end = nullptr) const;

  const ProgramImage& image_;
  const Symbolizer& symbols_;
  std::unique_ptr<InstructionDecoder> decoder_;
  CodeNodes nodes_;
  std::vector<Section> sections_;
  struct Stretch {
    uint64_t start, end;
  };
  std::vector<Stretch> stretches_;  // by address, not overlapping
  // The machine's row of kIsas; a machine without one (a test's) is read
  // byte by byte.
  unsigned shift_ = 0;  // log2 of the instructions' alignment
  uint64_t mode_bit_ = 0;
  uint8_t step_ = 1;
  uint64_t undecodable_ = 0;
  Instruction unknown_{0, Flow::kUnknown, 0, false, false};
};

}  // namespace qv::cli

#endif  // QUORVENTAL_TOOLS_QUORVENTAL_CALLS_PROGRAM_CODE_H_
