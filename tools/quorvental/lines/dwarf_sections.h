// A program's DWARF sections as the readers take them: by libdw's names,
// compressed ones inflated (zlib, in ELF's form or GNU's ".zdebug_" one, by
// ElfImage), and the string sections that a line table's file and directory
// names point into checked to end in a zero byte, so that a reader of a name
// up to its zero byte stops in its section. A program whose DWARF sections
// are malformed so is refused, with a message that names the section.
#ifndef QUORVENTAL_TOOLS_QUORVENTAL_LINES_DWARF_SECTIONS_H_
#define QUORVENTAL_TOOLS_QUORVENTAL_LINES_DWARF_SECTIONS_H_

#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "elf/elf_image.h"

namespace qv::cli {

/// @return libdw's name of a DWARF section: ".debug_info" for ".zdebug_info"
/// too (GNU's compressed form); empty for a section that is not DWARF's
std::string DwarfName(std::string_view section_name);

/// @return whether it is a string section a line table reads (.debug_str and
/// .debug_line_str, also compressed or of a split unit)
bool IsDwarfStringSection(std::string_view section_name);

/// The DWARF sections of a program read with ElfImage.
class DwarfSections {
 public:
  /// Takes every DWARF section of `elf`, inflating the compressed ones.
  /// @param error set to a message that names the program and the section
  /// @return false when a compressed section cannot be inflated or a string
  /// section is malformed
  bool Load(const ElfImage& elf, std::string* error);
  /// @param name libdw's name of the section (".debug_line")
  /// @return its bytes; none when the program has no such section
  ByteReader Get(std::string_view name) const;

 private:
  std::map<std::string, SectionContents, std::less<>> sections_;
  bool big_endian_ = false;
};

}  // namespace qv::cli

#endif  // QUORVENTAL_TOOLS_QUORVENTAL_LINES_DWARF_SECTIONS_H_
