// The program room: what the command reads of a traced program, from one
// open of its ELF file. Its functions (the symbol table), its source lines
// (the DWARF line table), the bytes of its code and, for ARM, which of its
// code is Thumb, all moved to where --load-base says it was loaded.
// The command's own readers read them in every build (program_image.cpp over
// ElfImage, the DWARF readers of lines/); libelf and libdw serve only as the
// tests' oracle (tests/libdw_oracle/).
#ifndef QUORVENTAL_TOOLS_QUORVENTAL_PROGRAM_PROGRAM_H_
#define QUORVENTAL_TOOLS_QUORVENTAL_PROGRAM_PROGRAM_H_

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "elf/machine_name.h"
#include "line_table.h"

namespace qv::cli {

// The traced program, as --elf and --load-base give it.
struct ProgramOptions {
  std::optional<std::string> elf;
  // Where its lowest loadable segment lies in the trace, for a
  // position-independent program or a shared object.
  std::optional<uint64_t> load_base;
  // --inline: code inlined into a function counts as the inlined function's
  // (its DWARF inline scopes become functions within their callers).
  bool inlines = false;
};

// A function as its symbol describes it: [start, start + size).
struct FunctionSymbol {
  std::string name;
  uint64_t start = 0;
  uint64_t size = 0;
  int rank = 0;  // which of two symbols at one address names it: the higher
  uint64_t end() const { return start + size; }
};

// Bytes of one executable section, at their (moved) addresses.
struct CodeBytes {
  uint64_t start = 0;
  std::vector<uint8_t> bytes;
  uint64_t end() const { return start + bytes.size(); }
};

// What an ARM mapping symbol ($a, $t, $d) says of the code from its address on.
enum class CodeMode : uint8_t { kArm, kThumb, kData };

struct ModeMark {
  uint64_t address = 0;
  CodeMode mode = CodeMode::kArm;
};

struct ProgramImage {
  std::string path;
  uint16_t machine = 0;  // the ELF header's e_machine
  bool elf64 = false;
  uint64_t bias = 0;  // added to every link address
  std::vector<FunctionSymbol> functions;
  std::optional<LineTable> lines;
  std::vector<CodeBytes> code;  // by address
  // ARM: the mapping symbols by address, or, without them, where each
  // function's symbol says its code is Thumb (bit 0 of its address).
  std::vector<ModeMark> modes;
  // With ProgramOptions::inlines, each range of code inlined from a function
  // (DWARF's inlined subroutines), under the inlined function's name.
  std::vector<FunctionSymbol> inlines;
};

// What a reader wants beyond the functions, which every reader gets.
struct ProgramRequest {
  bool lines = false;
  bool code = false;
};

// Reads the program `options.elf` (which must be given) once; false with
// `error` set when it cannot be read, holds no sized functions, or lacks the
// lines asked for.
bool ReadProgram(const ProgramOptions& options, const ProgramRequest& request, ProgramImage* image,
                 std::string* error);

}  // namespace qv::cli

#endif  // QUORVENTAL_TOOLS_QUORVENTAL_PROGRAM_PROGRAM_H_
