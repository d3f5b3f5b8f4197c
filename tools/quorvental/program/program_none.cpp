// A build without libelf and libdw (the Windows one): --elf and source lines
// say they cannot be used.
#include "program/program.h"

namespace qv::cli {

bool ProgramSymbolsAvailable() {
  return false;
}

bool ReadProgram(const ProgramOptions&, const ProgramRequest& request, ProgramImage*,
                 std::string* error) {
  *error = !request.lines
               ? "--elf is not available in this build of quorvental (it was built without libelf)"
               : "source lines are not available in this build of quorvental (it was built "
                 "without libelf and libdw)";
  return false;
}

}  // namespace qv::cli
