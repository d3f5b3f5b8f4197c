// What the readers of a program (program_image.cpp over ElfImage, and the
// tests' oracle over libelf) make of what they read, so that both give the
// same answers.
#ifndef QUORVENTAL_TOOLS_QUORVENTAL_PROGRAM_PROGRAM_PARTS_H_
#define QUORVENTAL_TOOLS_QUORVENTAL_PROGRAM_PROGRAM_PARTS_H_

#include <cstdint>
#include <string>
#include <vector>

#include "elf/elf_image.h"
#include "program/program.h"

namespace qv::cli {

constexpr uint16_t kElfTypeRelocatable = 1;
constexpr uint16_t kElfTypeShared = 3;

// The program's functions (sized function symbols) and, for ARM, its code
// modes, from its symbol table's entries in table order.
void TakeSymbols(const std::vector<ElfSymbol>& symbols, bool arm, ProgramImage* image);

// The message of a program whose symbols hold no function.
std::string NoFunctionsMessage(const std::string& path);

// Warns that a position-independent program or an object file is read at its
// link addresses.
void WarnUnmoved(const std::string& path, uint16_t elf_type);

// Moves everything read by `bias`.
void MoveProgram(uint64_t bias, ProgramImage* image);

// Sorts the code sections by address.
void SortCode(ProgramImage* image);

}  // namespace qv::cli

#endif  // QUORVENTAL_TOOLS_QUORVENTAL_PROGRAM_PROGRAM_PARTS_H_
