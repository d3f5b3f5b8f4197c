// The test oracle of the command's program readers: a program read with
// elfutils' libelf and libdw, as the command read it on Linux before its own
// readers served both builds. The readers' tests compare their answers with
// these on programs built by gcc and clang; the command does not link it.
#ifndef QUORVENTAL_TOOLS_QUORVENTAL_TESTS_LIBDW_ORACLE_LIBDW_PROGRAM_H_
#define QUORVENTAL_TOOLS_QUORVENTAL_TESTS_LIBDW_ORACLE_LIBDW_PROGRAM_H_

#include <string>

#include "program/program.h"

typedef struct Elf Elf;  // libelf's handle of an open ELF file

namespace qv::cli {

class ElfFile;

// As ReadProgram, through libelf and libdw: the functions, code, inline
// scopes and line table as libdw gives them.
bool ReadProgramWithLibdw(const ProgramOptions& options, const ProgramRequest& request,
                          ProgramImage* image, std::string* error);

// Checks a program's DWARF sections as DwarfSections::Load does: every
// compressed one inflates (through libelf, which keeps the bytes for libdw),
// and each string section lies within the file and ends in a zero byte, so
// that libdw, which reads a name up to its zero byte, reads no further.
// False with `error` (naming the program and the section) when one is
// malformed.
bool CheckDwarfStrings(Elf* elf, const std::string& path, std::string* error);

// CheckDwarfStrings of an open program, once however many readers ask.
bool CheckDwarfOnce(ElfFile& file, std::string* error);

}  // namespace qv::cli

#endif  // QUORVENTAL_TOOLS_QUORVENTAL_TESTS_LIBDW_ORACLE_LIBDW_PROGRAM_H_
