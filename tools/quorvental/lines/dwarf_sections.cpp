#include "dwarf_sections.h"

#include "line_table.h"

#include <gelf.h>
#include <libelf.h>

#include <fmt/format.h>

#include <cstring>
#include <string_view>

namespace qv::cli {
namespace {

// The section's name as libdw matches it: ".zdebug_str" (compressed the GNU
// way) and ".debug_str.dwo" (a split unit's) both as ".debug_str".
bool IsStringSection(std::string_view name, bool* gnu_compressed) {
  *gnu_compressed = name.starts_with(".zdebug_");
  if (!*gnu_compressed && !name.starts_with(".debug_")) return false;
  std::string_view base = name.substr(*gnu_compressed ? 2 : 1);
  if (base.ends_with(".dwo")) base.remove_suffix(4);
  return base == "debug_str" || base == "debug_line_str";
}

// The section's bytes as libdw will see them; null when they cannot be read
// (they lie past the end of the file) or not be decompressed.
Elf_Data* SectionBytes(Elf_Scn* scn, const GElf_Shdr& header, bool gnu_compressed) {
  if (header.sh_flags & SHF_COMPRESSED) {
    if (elf_compress(scn, 0, 0) < 0) return nullptr;
  } else if (gnu_compressed && elf_compress_gnu(scn, 0, 0) < 0) {
    return nullptr;
  }
  return elf_getdata(scn, nullptr);
}

}  // namespace

bool CheckDwarfStrings(Elf* elf, const std::string& path, std::string* error) {
  size_t names = 0;
  if (elf_getshdrstrndx(elf, &names) != 0) return true;  // no section names: no DWARF for libdw
  for (Elf_Scn* scn = elf_nextscn(elf, nullptr); scn != nullptr; scn = elf_nextscn(elf, scn)) {
    GElf_Shdr header;
    if (gelf_getshdr(scn, &header) == nullptr || header.sh_type == SHT_NOBITS) continue;
    const char* name = elf_strptr(elf, names, header.sh_name);
    bool gnu_compressed = false;
    if (name == nullptr || !IsStringSection(name, &gnu_compressed)) continue;
    Elf_Data* data = SectionBytes(scn, header, gnu_compressed);
    const char* problem = nullptr;
    if (data == nullptr || (data->d_size > 0 && data->d_buf == nullptr)) {
      problem = "cannot be read (does it lie past the end of the file?)";
    } else if (data->d_size > 0 && static_cast<const char*>(data->d_buf)[data->d_size - 1] != 0) {
      problem = "does not end its last string";
    }
    if (problem != nullptr) {
      *error = MalformedStringsMessage(path, name, problem);
      return false;
    }
  }
  return true;
}

}  // namespace qv::cli
