// The program read with the command's own ELF reader (ElfImage) and DWARF
// readers: what ReadProgram does in every build; its tests check its answers
// against libelf's and libdw's, and fuzz/elf_image_fuzz.cpp fuzzes it.
#ifndef QUORVENTAL_TOOLS_QUORVENTAL_PROGRAM_PROGRAM_IMAGE_H_
#define QUORVENTAL_TOOLS_QUORVENTAL_PROGRAM_PROGRAM_IMAGE_H_

#include <string>

#include "program/program.h"

namespace qv::cli {

class ElfImage;

// As ReadProgram.
bool ReadProgramImage(const ProgramOptions& options, const ProgramRequest& request,
                      ProgramImage* image, std::string* error);

// As ReadProgram, of a program already read into `elf`.
bool ReadElfImage(const ElfImage& elf, const ProgramOptions& options, const ProgramRequest& request,
                  ProgramImage* image, std::string* error);

}  // namespace qv::cli

#endif  // QUORVENTAL_TOOLS_QUORVENTAL_PROGRAM_PROGRAM_IMAGE_H_
