// A Symbolizer with the program's source lines: its functions from the symbol
// table, and the DWARF line table behind LocateLine and the line analyses.
#ifndef QUORVENTAL_TOOLS_QUORVENTAL_SYMBOLS_LINE_SYMBOLIZER_H_
#define QUORVENTAL_TOOLS_QUORVENTAL_SYMBOLS_LINE_SYMBOLIZER_H_

#include <utility>
#include <vector>

#include "line_table.h"
#include "symbols/function_table.h"

namespace qv::cli {

class LineSymbolizer final : public Symbolizer {
 public:
  // The functions as FunctionTable takes them; `lines` at the same addresses.
  LineSymbolizer(std::vector<FunctionSymbol> functions, LineTable lines)
      : functions_(std::move(functions)), lines_(std::move(lines)) {}

  const std::vector<FunctionSymbol>& functions() const override { return functions_.functions(); }
  std::optional<CodeLocation> Locate(uint64_t address) const override {
    return functions_.Locate(address);
  }
  const LineTable* lines() const override { return &lines_; }

 private:
  FunctionTable functions_;
  LineTable lines_;
};

}  // namespace qv::cli

#endif  // QUORVENTAL_TOOLS_QUORVENTAL_SYMBOLS_LINE_SYMBOLIZER_H_
