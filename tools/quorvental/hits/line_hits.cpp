/*
 * Ties a program's symbols and line table to the profile builder. CountLineHits loads the program,
 * tallies the records of the files by address, and resolves the tally in one pass at the end.
 * CountLines does that last step for callers with a tally of their own.
 */
#include "hits/line_hits.h"

#include "capture_file/capture_reader.h"
#include "hits/hit_counter.h"

namespace qv::cli {

FunctionOf FunctionsOf(const Symbolizer& program) {
  // The lambda holds a reference, so the program must outlive the returned function.
  return [&program](uint64_t address) -> std::optional<uint32_t> {
    std::optional<CodeLocation> at = program.Locate(address);
    if (!at) return std::nullopt;
    return at->function;
  };
}

std::vector<ProgramFunction> ProgramFunctions(const Symbolizer& program) {
  std::vector<ProgramFunction> functions;
  for (const FunctionSymbol& f : program.functions()) functions.push_back({f.name, f.start});
  return functions;
}

SourceProfile CountLines(const Symbolizer& program, const AddressTally& tally) {
  return BuildSourceProfile(*program.lines(), program.functions().size(), FunctionsOf(program),
                            tally.Counts());
}

bool CountLineHits(const ProgramOptions& program, const std::vector<std::string>& files,
                   const RecordWindow& window, LineHits* hits, std::string* error) {
  hits->program = LoadProgramSymbols(program, ProgramParts::kFunctionsAndLines, error);
  if (!hits->program) return false;
  // One tally serves all files: an address with 3 records in one and 2 in another counts 5. The
  // window applies to each file separately.
  AddressTally tally;
  for (const std::string& file : files) {
    CaptureReader reader;
    RecordRange range;
    if (!OpenCountedCapture(reader, file, window, &range, error) ||
        !CountHits(reader, range, tally, error)) {
      return false;
    }
  }
  hits->profile = CountLines(*hits->program, tally);
  return true;
}

}  // namespace qv::cli
