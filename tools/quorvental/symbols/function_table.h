// A Symbolizer over a list of functions with sizes, as a symbol table gives
// them: aliases folded, nested functions owning their own part of the range.
#ifndef QUORVENTAL_TOOLS_QUORVENTAL_SYMBOLS_FUNCTION_TABLE_H_
#define QUORVENTAL_TOOLS_QUORVENTAL_SYMBOLS_FUNCTION_TABLE_H_

#include <cstdint>
#include <optional>
#include <vector>

#include "symbols/symbolizer.h"

namespace qv::cli {

class FunctionTable final : public Symbolizer {
 public:
  // Takes these functions as the table: those without a size dropped, C++
  // names demangled, one function per range under its best name.
  explicit FunctionTable(std::vector<FunctionSymbol> functions);

  const std::vector<FunctionSymbol>& functions() const override { return functions_; }
  // An inner function wins over one that encloses it.
  std::optional<CodeLocation> Locate(uint64_t address) const override;

 private:
  // The part of a function's range where no other function lies within it.
  struct Piece {
    uint64_t start;
    uint64_t end;
    uint32_t function;
  };

  std::vector<FunctionSymbol> functions_;
  std::vector<Piece> pieces_;  // sorted, not overlapping
};

}  // namespace qv::cli

#endif  // QUORVENTAL_TOOLS_QUORVENTAL_SYMBOLS_FUNCTION_TABLE_H_
