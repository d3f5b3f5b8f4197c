// The instruction sets the call walk reads, one row per ELF machine: how
// Capstone opens for its code, how its instructions lie in memory, and the
// classifier that tells a call, a return or a jump from the rest. A new
// instruction set is a row of kIsas (isa.cpp) and its classifier.
#ifndef QUORVENTAL_TOOLS_QUORVENTAL_CALLS_ISA_H_
#define QUORVENTAL_TOOLS_QUORVENTAL_CALLS_ISA_H_

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "calls/instruction.h"

struct cs_insn;  // Capstone's decoded instruction

namespace qv::cli {

// Where a decoded instruction lies: the code around it, for a classifier
// that must look back (ARM's IT blocks).
struct InstructionPlace {
  std::span<const uint8_t> code;
  size_t offset;
  IsaMode mode;
};

using Classifier = Instruction (*)(const cs_insn& insn, const InstructionPlace& place);

// Which ELF class a row serves.
enum class ElfClass : uint8_t { kAny, k32, k64 };

struct Isa {
  uint16_t machine;  // kMachine*
  ElfClass elf_class;
  int capstone_arch;  // cs_arch
  int capstone_mode;  // cs_mode of the main instruction set
  // cs_mode of the alternate instruction set (IsaMode::kAlternate, ARM's
  // Thumb), or kNoAlternate.
  int capstone_alternate_mode;
  uint8_t alignment;  // bytes; every instruction starts at a multiple of it
  uint64_t mode_bit;  // the bit of a code address that names the mode, dropped
  uint8_t step;       // bytes a listing steps past code that does not decode
  Classifier classify;
};

constexpr int kNoAlternate = -1;

// The row for the code of ELF machine `machine` in the 64-bit ELF class when
// `elf64`; null where the call walk knows none.
const Isa* FindIsa(uint16_t machine, bool elf64);
// The machines that have a row, for messages ("x86, x86-64, ARM and AArch64").
std::string KnownIsas();

}  // namespace qv::cli

#endif  // QUORVENTAL_TOOLS_QUORVENTAL_CALLS_ISA_H_
