// The Windows build, without libelf and libdw: the program is read with the
// command's own readers.
#include "program/program.h"
#include "program/program_image.h"

namespace qv::cli {

bool ProgramSymbolsAvailable() {
  return true;
}

bool ReadProgram(const ProgramOptions& options, const ProgramRequest& request, ProgramImage* image,
                 std::string* error) {
  return ReadProgramImage(options, request, image, error);
}

}  // namespace qv::cli
