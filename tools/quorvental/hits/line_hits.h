// A trace's records counted per source line and function of a program with
// its line table: what profile --lines, coverage, annotate and the callgrind
// export show. The records are counted per distinct address first, so each
// address is looked up once, however many records it has.
#ifndef QUORVENTAL_TOOLS_QUORVENTAL_HITS_LINE_HITS_H_
#define QUORVENTAL_TOOLS_QUORVENTAL_HITS_LINE_HITS_H_

#include <memory>
#include <string>
#include <vector>

#include "hits/address_tally.h"
#include "hits/hit_counter.h"
#include "hits/source_profile.h"
#include "symbols/symbolizer.h"

namespace qv::cli {

// The function index of the code at an address, as `program` locates it.
FunctionOf FunctionsOf(const Symbolizer& program);
// The program's functions by index, named as its symbolizer names them.
std::vector<ProgramFunction> ProgramFunctions(const Symbolizer& program);
// The records of `tally` per line and function; `program` has lines().
SourceProfile CountLines(const Symbolizer& program, const AddressTally& tally);

// A program with its lines and the records of some captures counted by them.
struct LineHits {
  std::unique_ptr<Symbolizer> program;
  SourceProfile profile;
};

// Reads the program with its lines and counts the records of every file;
// false with `error` set when the program or a file cannot be read.
bool CountLineHits(const ProgramOptions& program, const std::vector<std::string>& files,
                   const RecordWindow& window, LineHits* hits, std::string* error);

}  // namespace qv::cli

#endif  // QUORVENTAL_TOOLS_QUORVENTAL_HITS_LINE_HITS_H_
