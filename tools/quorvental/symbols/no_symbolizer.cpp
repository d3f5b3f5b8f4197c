// A build without libelf (the Windows one): --elf says it cannot be used.
#include "symbols/symbolizer.h"

namespace qv::cli {

bool ProgramSymbolsAvailable() {
  return false;
}

std::unique_ptr<Symbolizer> LoadProgramSymbols(const std::string&, std::string* error) {
  *error = "--elf is not available in this build of quorvental (it was built without libelf)";
  return nullptr;
}

}  // namespace qv::cli
