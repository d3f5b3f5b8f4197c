// The checks of a program's DWARF sections before libdw is given it.
#include <gelf.h>
#include <libelf.h>

#include <string_view>

#include "dwarf_sections.h"
#include "libdw_oracle/elf_file.h"
#include "libdw_oracle/libdw_program.h"
#include "line_table.h"

namespace qv::cli {
namespace {

// A compressed section's header checked as ElfImage checks it, then its bytes
// inflated by libelf in place, as libdw would; empty when sound.
std::string InflateProblem(Elf* elf, Elf_Scn* scn, bool gnu) {
  Elf_Data* raw = elf_rawdata(scn, nullptr);
  if (raw == nullptr || (raw->d_size > 0 && raw->d_buf == nullptr)) return kSectionPastEnd;
  const char* ident = elf_getident(elf, nullptr);
  ByteReader bytes(static_cast<const uint8_t*>(raw->d_buf), raw->d_size,
                   ident != nullptr && ident[EI_DATA] == ELFDATA2MSB);
  CompressionHeader compression;
  std::string problem;
  if (!ReadCompressionHeader(bytes, gnu, gelf_getclass(elf) == ELFCLASS64, &compression,
                             &problem)) {
    return problem;
  }
  bool inflated = gnu ? elf_compress_gnu(scn, 0, 0) >= 0 : elf_compress(scn, 0, 0) >= 0;
  return inflated ? std::string() : kCorruptCompressedData;
}

// What is wrong with a string section's bytes as libdw will see them; empty
// when sound.
std::string StringsProblem(Elf_Scn* scn) {
  Elf_Data* data = elf_getdata(scn, nullptr);
  if (data == nullptr || (data->d_size > 0 && data->d_buf == nullptr)) return kSectionPastEnd;
  return std::string(UnendedStringsProblem(static_cast<const uint8_t*>(data->d_buf), data->d_size));
}

}  // namespace

bool CheckDwarfStrings(Elf* elf, const std::string& path, std::string* error) {
  size_t names = 0;
  if (elf_getshdrstrndx(elf, &names) != 0) return true;  // no section names: no DWARF for libdw
  for (Elf_Scn* scn = elf_nextscn(elf, nullptr); scn != nullptr; scn = elf_nextscn(elf, scn)) {
    GElf_Shdr header;
    if (gelf_getshdr(scn, &header) == nullptr || header.sh_type == SHT_NOBITS) continue;
    const char* name = elf_strptr(elf, names, header.sh_name);
    if (name == nullptr || DwarfName(name).empty()) continue;
    Compression compression = CompressionOf(header.sh_flags, name);
    std::string problem;
    if (compression != Compression::kNone) {
      problem = InflateProblem(elf, scn, compression == Compression::kGnu);
    }
    if (problem.empty() && IsDwarfStringSection(name)) problem = StringsProblem(scn);
    if (!problem.empty()) {
      *error = MalformedStringsMessage(path, name, problem.c_str());
      return false;
    }
  }
  return true;
}

bool CheckDwarfOnce(ElfFile& file, std::string* error) {
  if (file.dwarf_checked()) return true;
  if (!CheckDwarfStrings(file.elf(), file.path(), error)) return false;
  file.MarkDwarfChecked();
  return true;
}

}  // namespace qv::cli
