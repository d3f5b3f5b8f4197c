// The symbolizer of --elf: the program room's functions, and its line table
// when that is asked for.
#include "program/program.h"
#include "symbols/function_table.h"
#include "symbols/line_symbolizer.h"

namespace qv::cli {

std::unique_ptr<Symbolizer> MakeSymbolizer(ProgramImage& image) {
  if (!image.lines) return std::make_unique<FunctionTable>(image.functions);
  return std::make_unique<LineSymbolizer>(image.functions, *image.lines);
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
