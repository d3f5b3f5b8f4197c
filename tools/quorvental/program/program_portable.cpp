// The program read with the command's own readers (ElfImage and the DWARF
// readers of lines/), in every build.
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
