// The DWARF sections of a program read with the command's own ELF reader.
#include "dwarf_sections.h"

#include "line_table.h"

namespace qv::cli {

std::string DwarfName(std::string_view section_name) {
  if (section_name.starts_with(".debug_")) return std::string(section_name);
  // Dropping the first two characters of ".zdebug_line" leaves "debug_line", and the dot put back
  // gives ".debug_line", so both spellings share one key in the map.
  if (section_name.starts_with(".zdebug_")) return "." + std::string(section_name.substr(2));
  return {};
}

bool IsDwarfStringSection(std::string_view section_name) {
  std::string name = DwarfName(section_name);
  std::string_view base = name;
  // Only this comparison ignores the suffix: DwarfName keeps it, so ".debug_str.dwo" is checked as
  // a string section yet stored apart from ".debug_str".
  if (base.ends_with(".dwo")) base.remove_suffix(4);
  return base == ".debug_str" || base == ".debug_line_str";
}

bool DwarfSections::Load(const ElfImage& elf, std::string* error) {
  big_endian_ = elf.big_endian();
  for (const ElfSection& section : elf.sections()) {
    std::string name = DwarfName(section.name);
    if (name.empty() || section.type == kSectionNobits) continue;
    bool strings = IsDwarfStringSection(section.name);
    SectionContents contents;
    std::string problem;
    // Tested before the contents are asked for, so a string section cut off by the file's end is
    // reported with this problem.
    if (strings && !section.in_file) {
      problem = kSectionPastEnd;
    } else if (elf.Contents(section, &contents, &problem) && strings) {
      ByteReader bytes = contents.reader();
      problem = UnendedStringsProblem(bytes.here(), bytes.size());
    }
    if (!problem.empty()) {
      *error = MalformedStringsMessage(elf.path(), section.name, problem.c_str());
      return false;
    }
    // A ".zdebug_str" after a ".debug_str" changes nothing here, though its strings were still
    // checked above.
    sections_.try_emplace(std::move(name), std::move(contents));  // the first of a name, as libdw
  }
  return true;
}

ByteReader DwarfSections::Get(std::string_view name) const {
  auto at = sections_.find(name);
  // The empty reader still carries the program's byte order.
  if (at == sections_.end()) return ByteReader(nullptr, 0, big_endian_);
  return at->second.reader();
}

}  // namespace qv::cli
