// The oracle's program: read with elfutils' libelf, which handles both ELF
// classes and both byte orders and checks the tables against the file's size,
// and its lines and inline scopes with libdw over the same open file.
#include "libdw_oracle/libdw_program.h"

#include <dwarf.h>
#include <elfutils/libdw.h>
#include <gelf.h>

#include <fmt/format.h>

#include <algorithm>
#include <string_view>

#include "dwarf_sections.h"
#include "libdw_oracle/elf_file.h"
#include "line_table.h"
#include "program/program.h"
#include "program/program_parts.h"

namespace qv::cli {
namespace {

// The full symbol table, or the dynamic one of a stripped program.
Elf_Scn* FindSymbolSection(Elf* elf, GElf_Shdr* header) {
  for (Elf64_Word wanted : {SHT_SYMTAB, SHT_DYNSYM}) {
    for (Elf_Scn* scn = elf_nextscn(elf, nullptr); scn != nullptr; scn = elf_nextscn(elf, scn)) {
      if (gelf_getshdr(scn, header) != nullptr && header->sh_type == wanted) return scn;
    }
  }
  return nullptr;
}

void ReadSymbols(Elf* elf, Elf_Scn* scn, const GElf_Shdr& header, bool arm, ProgramImage* image) {
  Elf_Data* data = elf_getdata(scn, nullptr);
  if (data == nullptr || header.sh_entsize == 0) return;
  size_t count = header.sh_size / header.sh_entsize;
  std::vector<ElfSymbol> symbols;
  for (size_t i = 0; i < count; ++i) {
    GElf_Sym sym;
    if (gelf_getsym(data, static_cast<int>(i), &sym) == nullptr) break;
    const char* name = elf_strptr(elf, header.sh_link, sym.st_name);
    symbols.push_back(
        {name != nullptr ? name : "", sym.st_value, sym.st_size, sym.st_info, sym.st_shndx});
  }
  TakeSymbols(symbols, arm, image);
}

// The bytes of every executable section that the file holds.
void ReadCode(Elf* elf, ProgramImage* image) {
  for (Elf_Scn* scn = elf_nextscn(elf, nullptr); scn != nullptr; scn = elf_nextscn(elf, scn)) {
    GElf_Shdr header;
    if (gelf_getshdr(scn, &header) == nullptr || header.sh_type != SHT_PROGBITS ||
        (header.sh_flags & SHF_EXECINSTR) == 0 || (header.sh_flags & SHF_ALLOC) == 0) {
      continue;
    }
    Elf_Data* data = elf_getdata(scn, nullptr);
    if (data == nullptr || data->d_buf == nullptr || data->d_size == 0) continue;
    const auto* bytes = static_cast<const uint8_t*>(data->d_buf);
    image->code.push_back({header.sh_addr, std::vector<uint8_t>(bytes, bytes + data->d_size)});
  }
  SortCode(image);
}

// The inlined subroutines in `die` and below it, each range a function of
// the inlined function's name; false with `section` set when libdw finds an
// entry or a range list malformed.
bool ReadInlines(Dwarf_Die* die, Dwarf_Half version, std::vector<FunctionSymbol>* inlines,
                 int depth, const char** section) {
  if (depth > 64) return true;  // scopes nest no deeper in any real program
  Dwarf_Die child;
  int status = dwarf_child(die, &child);
  if (status != 0) return status > 0;
  do {
    if (dwarf_tag(&child) == DW_TAG_inlined_subroutine) {
      const char* name = dwarf_diename(&child);
      Dwarf_Addr base = 0, start = 0, end = 0;
      ptrdiff_t at = 0;
      while (name != nullptr && (at = dwarf_ranges(&child, at, &base, &start, &end)) > 0) {
        if (end > start) inlines->push_back({name, start, end - start, -1});
      }
      if (at < 0) {
        *section = version >= 5 ? ".debug_rnglists" : ".debug_ranges";
        return false;
      }
    }
    if (!ReadInlines(&child, version, inlines, depth + 1, section)) return false;
  } while ((status = dwarf_siblingof(&child, &child)) == 0);
  return status > 0;
}

// Whether the program has a section of libdw's name `wanted` (".zdebug_info"
// is ".debug_info").
bool HasDwarfSection(Elf* elf, std::string_view wanted) {
  size_t names = 0;
  if (elf_getshdrstrndx(elf, &names) != 0) return false;
  for (Elf_Scn* scn = elf_nextscn(elf, nullptr); scn != nullptr; scn = elf_nextscn(elf, scn)) {
    GElf_Shdr header;
    const char* name =
        gelf_getshdr(scn, &header) != nullptr ? elf_strptr(elf, names, header.sh_name) : nullptr;
    if (name != nullptr && DwarfName(name) == wanted) return true;
  }
  return false;
}

bool ReadInlineScopes(ElfFile& file, ProgramImage* image, std::string* error) {
  Dwarf* dwarf = file.dwarf();
  // Without .debug_info (a program with only a line table, say) libdw finds
  // no unit, which is no fault.
  if (dwarf == nullptr || !HasDwarfSection(file.elf(), ".debug_info")) return true;
  Dwarf_CU* unit = nullptr;
  Dwarf_Half version = 0;
  Dwarf_Die die;
  const char* section = ".debug_info";
  int status = 0;
  while ((status = dwarf_get_units(dwarf, unit, &unit, &version, nullptr, &die, nullptr)) == 0) {
    if (!ReadInlines(&die, version, &image->inlines, 0, &section)) {
      status = -1;
      break;
    }
  }
  if (status > 0) return true;
  *error = MalformedScopesMessage(file.path(), section);
  return false;
}

}  // namespace

// The rows of one compilation unit's line table.
void ReadUnitLines(Dwarf_Die* unit, uint64_t bias, LineRows* rows) {
  Dwarf_Lines* lines = nullptr;
  size_t count = 0;
  if (dwarf_getsrclines(unit, &lines, &count) != 0) return;
  std::vector<LineRow> unit_rows;
  for (size_t i = 0; i < count; ++i) {
    Dwarf_Line* line = dwarf_onesrcline(lines, i);
    LineRow row;
    if (line == nullptr || dwarf_lineaddr(line, &row.address) != 0) return;
    if (dwarf_lineendsequence(line, &row.end_sequence) != 0 ||
        dwarf_lineno(line, &row.number) != 0) {
      row.number = 0;
    }
    row.file = dwarf_linesrc(line, nullptr, nullptr);
    unit_rows.push_back(row);
  }
  rows->AddUnit(unit_rows, bias);
}

// The line table as libdw gives it: every row kept, those of discarded code
// too.
bool ReadLines(ElfFile& file, uint64_t bias, LineTable* table, std::string* error) {
  if (!CheckDwarfOnce(file, error)) return false;
  LineRows rows;
  if (Dwarf* dwarf = file.dwarf()) {
    Dwarf_CU* unit = nullptr;
    Dwarf_Die die;
    while (dwarf_get_units(dwarf, unit, &unit, nullptr, nullptr, &die, nullptr) == 0) {
      ReadUnitLines(&die, bias, &rows);
    }
  }
  table->Build(rows.files, std::move(rows.entries));
  if (table->ranges().empty()) {
    *error = NoLinesMessage(file.path());
    return false;
  }
  return true;
}

bool ReadProgramWithLibdw(const ProgramOptions& options, const ProgramRequest& request,
                          ProgramImage* image, std::string* error) {
  const std::string& path = *options.elf;
  ElfFile file;
  if (!file.Open(path, error)) return false;
  GElf_Ehdr ehdr;
  gelf_getehdr(file.elf(), &ehdr);  // Open made sure that there is one
  image->path = path;
  image->machine = ehdr.e_machine;
  image->elf64 = gelf_getclass(file.elf()) == ELFCLASS64;
  GElf_Shdr header;
  if (Elf_Scn* scn = FindSymbolSection(file.elf(), &header)) {
    ReadSymbols(file.elf(), scn, header, ehdr.e_machine == EM_ARM, image);
  }
  if (image->functions.empty()) {
    *error = NoFunctionsMessage(path);
    return false;
  }
  if (request.code) ReadCode(file.elf(), image);
  uint64_t bias = 0;
  if (options.load_base) {
    if (!ElfLoadBias(file, *options.load_base, &bias, error)) return false;
  } else {
    WarnUnmoved(path, ehdr.e_type);
  }
  if (options.inlines) {
    if (!CheckDwarfOnce(file, error) || !ReadInlineScopes(file, image, error)) {
      return false;
    }
  }
  MoveProgram(bias, image);
  if (request.lines) {
    image->lines.emplace();
    if (!ReadLines(file, bias, &*image->lines, error)) return false;
  }
  return true;
}

}  // namespace qv::cli
