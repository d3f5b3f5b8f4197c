// What the command knows of a traced program: which function an address
// (a trace value) lies in, and where in it. The build picks how a program's
// symbols are read: from its ELF symbol table (elf_symbolizer.cpp), or not at
// all in a build without libelf (no_symbolizer.cpp).
#ifndef QUORVENTAL_TOOLS_QUORVENTAL_SYMBOLS_SYMBOLIZER_H_
#define QUORVENTAL_TOOLS_QUORVENTAL_SYMBOLS_SYMBOLIZER_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace qv::cli {

// A function as its symbol describes it: [start, start + size).
struct FunctionSymbol {
  std::string name;
  uint64_t start = 0;
  uint64_t size = 0;
  int rank = 0;  // which of two symbols at one address names it: the higher
  uint64_t end() const { return start + size; }
};

// Where an address lies in the program. Line tables will add the source
// file and line here.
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

  const FunctionSymbol& function(uint32_t index) const { return functions()[index]; }
  // "name+0xOFFSET", or nullopt when no function holds `address`.
  std::optional<std::string> Describe(uint64_t address) const;
};

// Whether this build can read a program's symbols.
bool ProgramSymbolsAvailable();
// The symbols of the program at `path`; null with `error` set when they
// cannot be read.
std::unique_ptr<Symbolizer> LoadProgramSymbols(const std::string& path, std::string* error);

}  // namespace qv::cli

#endif  // QUORVENTAL_TOOLS_QUORVENTAL_SYMBOLS_SYMBOLIZER_H_
