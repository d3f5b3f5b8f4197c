// What libdw takes on trust in a program: the string sections that a line
// table's file and directory names point into. libdw reads a name up to its
// zero byte, so a section whose last string has none makes it read past the
// section's end; the sections are checked before libdw is given the program.
#ifndef QUORVENTAL_TOOLS_QUORVENTAL_LINES_DWARF_SECTIONS_H_
#define QUORVENTAL_TOOLS_QUORVENTAL_LINES_DWARF_SECTIONS_H_

#include <string>

typedef struct Elf Elf;  // libelf's handle of an open ELF file

namespace qv::cli {

/// Checks the string sections a line table reads (.debug_str and
/// .debug_line_str, also compressed or of a split unit): each lies within the
/// file and ends in a zero byte. Compressed ones are decompressed in place,
/// as libdw would.
/// @param elf the program, before dwarf_begin_elf is called on it
/// @param path the program's name, for the message
/// @param error set to a message that names the program and the section
/// @return false when a section is malformed
bool CheckDwarfStrings(Elf* elf, const std::string& path, std::string* error);

}  // namespace qv::cli

#endif  // QUORVENTAL_TOOLS_QUORVENTAL_LINES_DWARF_SECTIONS_H_
