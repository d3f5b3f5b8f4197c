// What the call walk needs to know of one instruction of the program: how it
// moves control on, how long it is, and where a direct branch goes.
#ifndef QUORVENTAL_TOOLS_QUORVENTAL_CALLS_INSTRUCTION_H_
#define QUORVENTAL_TOOLS_QUORVENTAL_CALLS_INSTRUCTION_H_

#include <cstdint>
#include <memory>
#include <span>
#include <string>

namespace qv::cli {

enum class Flow : uint8_t {
  kNotDecoded = 0,  // a cache entry not yet filled
  kOther,           // control goes on to the next instruction
  kCall,
  kReturn,
  kJump,          // to a target the instruction names
  kIndirectJump,  // to an address from a register or memory
  kUnknown,       // no code the decoder knows, or no code at all
};

// Which of its instruction sets the code at an address is in: the machine's
// main one, or its alternate (ARM's Thumb), as the program's mode marks say.
enum class IsaMode : uint8_t { kMain, kAlternate };

struct Instruction {
  uint64_t target = 0;  // of a direct call or jump
  Flow flow = Flow::kNotDecoded;
  uint8_t length = 0;
  bool direct = false;       // `target` is the only place it goes when taken
  bool conditional = false;  // it may also go on to the next instruction
  bool repeats = false;      // it may run again at once (x86's rep prefix)
};

// Decodes single instructions of one architecture.
class InstructionDecoder {
 public:
  InstructionDecoder() = default;
  InstructionDecoder(const InstructionDecoder&) = delete;
  InstructionDecoder& operator=(const InstructionDecoder&) = delete;
  virtual ~InstructionDecoder() = default;

  // The instruction at `offset` of `code`, whose first byte lies at `start`,
  // in the instruction set `mode` names. Flow::kUnknown where the bytes
  // decode to no instruction.
  virtual Instruction Decode(uint64_t start, std::span<const uint8_t> code, size_t offset,
                             IsaMode mode) = 0;
  // The same instruction as assembly text ("call 0x401663"); empty where it
  // does not decode.
  virtual std::string Text(uint64_t start, std::span<const uint8_t> code, size_t offset,
                           IsaMode mode) = 0;
};

// Whether this build can decode instructions.
bool InstructionsAvailable();
// A decoder for the code of ELF machine `machine` (in the 64-bit ELF class
// when `elf64`); null with `error` set, naming the machine, where there is none.
std::unique_ptr<InstructionDecoder> MakeInstructionDecoder(uint16_t machine, bool elf64,
                                                           std::string* error);

}  // namespace qv::cli

#endif  // QUORVENTAL_TOOLS_QUORVENTAL_CALLS_INSTRUCTION_H_
