// The program read with elfutils' libelf, which handles both ELF classes and
// both byte orders and checks the tables against the file's size, and its
// lines with libdw over the same open file.
#include <dwarf.h>
#include <elfutils/libdw.h>
#include <gelf.h>

#include <fmt/format.h>

#include <algorithm>

#include "dwarf_sections.h"
#include "program/elf_file.h"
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
// the inlined function's name.
void ReadInlines(Dwarf_Die* die, std::vector<FunctionSymbol>* inlines, int depth) {
  if (depth > 64) return;  // scopes nest no deeper in any real program
  Dwarf_Die child;
  if (dwarf_child(die, &child) != 0) return;
  do {
    if (dwarf_tag(&child) == DW_TAG_inlined_subroutine) {
      const char* name = dwarf_diename(&child);
      Dwarf_Addr base = 0, start = 0, end = 0;
      for (ptrdiff_t at = 0;
           name != nullptr && (at = dwarf_ranges(&child, at, &base, &start, &end)) > 0;) {
        if (end > start) inlines->push_back({name, start, end - start, -1});
      }
    }
    ReadInlines(&child, inlines, depth + 1);
  } while (dwarf_siblingof(&child, &child) == 0);
}

void ReadInlineScopes(ElfFile& file, ProgramImage* image) {
  Dwarf* dwarf = file.dwarf();
  if (dwarf == nullptr) return;
  Dwarf_CU* unit = nullptr;
  Dwarf_Die die;
  while (dwarf_get_units(dwarf, unit, &unit, nullptr, nullptr, &die, nullptr) == 0) {
    ReadInlines(&die, &image->inlines, 0);
  }
}

}  // namespace

bool ProgramSymbolsAvailable() {
  return true;
}

bool ReadProgram(const ProgramOptions& options, const ProgramRequest& request, ProgramImage* image,
                 std::string* error) {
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
    if (!CheckDwarfStrings(file.elf(), path, error)) return false;
    ReadInlineScopes(file, image);
  }
  MoveProgram(bias, image);
  if (request.lines) {
    image->lines.emplace();
    if (!image->lines->Read(file, bias, error)) return false;
  }
  return true;
}

}  // namespace qv::cli
