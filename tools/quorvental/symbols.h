// Function symbols of a program, for showing trace values (instruction
// addresses) as function+offset. The symbols come from the program's ELF
// symbol table through libelf; a build without libelf has none to offer.
#ifndef QUORVENTAL_TOOLS_QUORVENTAL_SYMBOLS_H_
#define QUORVENTAL_TOOLS_QUORVENTAL_SYMBOLS_H_

#include <cstdint>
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

// The part of a function's range where no other function lies within it.
struct SymbolRange {
  uint64_t start;
  uint64_t end;
  uint32_t function;  // index into SymbolTable::functions()
};

class SymbolTable {
 public:
  // Whether this build can read ELF files.
  static bool Available();

  // Reads the function symbols of the ELF file at `path`; false with `error`
  // set when it cannot. With `load_base` the functions move to where the
  // program was loaded (see ProgramLoadBias).
  bool Load(const std::string& path, std::string* error,
            std::optional<uint64_t> load_base = std::nullopt);
  // Takes these functions as the table (what Load does with the symbols read).
  void Build(std::vector<FunctionSymbol> functions);

  // The function whose range holds `address`; an inner function wins over one
  // that encloses it.
  std::optional<uint32_t> Find(uint64_t address) const;
  const FunctionSymbol& function(uint32_t index) const { return functions_[index]; }
  const std::vector<FunctionSymbol>& functions() const { return functions_; }

  // "name+0xOFFSET", or nullopt when no function holds `address`.
  std::optional<std::string> Describe(uint64_t address) const;

 private:
  std::vector<FunctionSymbol> functions_;
  std::vector<SymbolRange> ranges_;  // sorted, not overlapping
};

}  // namespace qv::cli

#endif  // QUORVENTAL_TOOLS_QUORVENTAL_SYMBOLS_H_
