// What the command knows of a traced program: which function an address
// (a trace value) lies in, and where in it. The functions come from the
// program room (program/), which reads the ELF file, or says why it cannot. With its line table (line_symbolizer.h), a
// symbolizer also says which source line an address's code comes from.
#ifndef QUORVENTAL_TOOLS_QUORVENTAL_SYMBOLS_SYMBOLIZER_H_
#define QUORVENTAL_TOOLS_QUORVENTAL_SYMBOLS_SYMBOLIZER_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "line_table.h"
#include "program/program.h"

namespace qv::cli {

// Where an address lies in the program's functions; its source line is
// Symbolizer::LocateLine's.
struct CodeLocation {
  uint32_t function;  // index into Symbolizer::functions()
  uint64_t offset;    // bytes from the function's start
};

class Symbolizer {
 public:
  Symbolizer() = default;
  Symbolizer(const Symbolizer&) = delete;
  Symbolizer& operator=(const Symbolizer&) = delete;
  virtual ~Symbolizer() = default;

  // The program's functions, in address order.
  virtual const std::vector<FunctionSymbol>& functions() const = 0;
  // The function that holds `address` and the offset in it; nullopt when
  // none does.
  virtual std::optional<CodeLocation> Locate(uint64_t address) const = 0;

  // The program's source lines; null for a symbolizer loaded without them.
  virtual const LineTable* lines() const { return nullptr; }

  const FunctionSymbol& function(uint32_t index) const { return functions()[index]; }
  // "name+0xOFFSET", or nullopt when no function holds `address`.
  std::optional<std::string> Describe(uint64_t address) const;
  // The line (an index into lines()->lines()) whose code lies at `address`,
  // whether a function holds it or not; nullopt where none does or without lines.
  std::optional<uint32_t> LocateLine(uint64_t address) const;
  // "file:line" of the code at `address`, or nullopt as LocateLine.
  std::optional<std::string> DescribeLine(uint64_t address) const;
};

// What a symbolizer reads of the program.
enum class ProgramParts { kFunctions, kFunctionsAndLines };

// Whether this build can read a program's symbols (and lines).
bool ProgramSymbolsAvailable();
// The symbols of the program `program.elf` (which must be given), moved to
// where it was loaded, and with kFunctionsAndLines its line table; null with
// `error` set when they cannot be read.
std::unique_ptr<Symbolizer> LoadProgramSymbols(const ProgramOptions& program, ProgramParts parts,
                                               std::string* error);

// The symbolizer of a program the program room has read: its functions, and
// its lines when it was read with them.
std::unique_ptr<Symbolizer> MakeSymbolizer(ProgramImage& image);

}  // namespace qv::cli

#endif  // QUORVENTAL_TOOLS_QUORVENTAL_SYMBOLS_SYMBOLIZER_H_
