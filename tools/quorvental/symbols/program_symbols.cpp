// The symbolizer of --elf: the program room's functions, and its line table
// when that is asked for.
#include "program/program.h"
#include "symbols/function_table.h"
#include "symbols/line_symbolizer.h"

namespace qv::cli {

std::unique_ptr<Symbolizer> MakeSymbolizer(ProgramImage& image) {
  // Inline scopes lie within their callers, and an inner function wins.
  std::vector<FunctionSymbol> functions = image.functions;
  functions.insert(functions.end(), image.inlines.begin(), image.inlines.end());
  if (!image.lines) return std::make_unique<FunctionTable>(std::move(functions));
  return std::make_unique<LineSymbolizer>(std::move(functions), *image.lines);
}

std::unique_ptr<Symbolizer> LoadProgramSymbols(const ProgramOptions& program, ProgramParts parts,
                                               std::string* error) {
  ProgramImage image;
  if (!ReadProgram(program, {.lines = parts == ProgramParts::kFunctionsAndLines}, &image, error)) {
    return nullptr;
  }
  return MakeSymbolizer(image);
}

}  // namespace qv::cli
