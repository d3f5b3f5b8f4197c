// A build without libelf and libdw (the Windows one): --elf and source lines
// say they cannot be used.
#include "symbols/symbolizer.h"

namespace qv::cli {

bool ProgramSymbolsAvailable() {
  return false;
}

std::unique_ptr<Symbolizer> LoadProgramSymbols(const ProgramOptions&, ProgramParts parts,
                                               std::string* error) {
  *error = parts == ProgramParts::kFunctions
               ? "--elf is not available in this build of quorvental (it was built without libelf)"
               : "source lines are not available in this build of quorvental (it was built "
                 "without libelf and libdw)";
  return nullptr;
}

}  // namespace qv::cli
