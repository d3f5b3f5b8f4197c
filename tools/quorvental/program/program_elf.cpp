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
#include "util/report.h"

namespace qv::cli {
namespace {

int Rank(unsigned char binding) {
  return binding == STB_GLOBAL ? 2 : binding == STB_WEAK ? 1 : 0;
}

// The full symbol table, or the dynamic one of a stripped program.
Elf_Scn* FindSymbolSection(Elf* elf, GElf_Shdr* header) {
  for (Elf64_Word wanted : {SHT_SYMTAB, SHT_DYNSYM}) {
    for (Elf_Scn* scn = elf_nextscn(elf, nullptr); scn != nullptr; scn = elf_nextscn(elf, scn)) {
      if (gelf_getshdr(scn, header) != nullptr && header->sh_type == wanted) return scn;
    }
  }
  return nullptr;
}

// "$t", "$t.1": the mode an ARM mapping symbol names, if it is one.
std::optional<CodeMode> MappingMode(const char* name) {
  if (name[0] != '$' || (name[2] != '\0' && name[2] != '.')) return std::nullopt;
  switch (name[1]) {
    case 'a':
      return CodeMode::kArm;
    case 't':
      return CodeMode::kThumb;
    case 'd':
      return CodeMode::kData;
    default:
      return std::nullopt;
  }
}

void ReadSymbols(Elf* elf, Elf_Scn* scn, const GElf_Shdr& header, bool arm, ProgramImage* image) {
  Elf_Data* data = elf_getdata(scn, nullptr);
  if (data == nullptr || header.sh_entsize == 0) return;
  size_t count = header.sh_size / header.sh_entsize;
  std::vector<ModeMark> mapping, function_modes;
  for (size_t i = 0; i < count; ++i) {
    GElf_Sym sym;
    if (gelf_getsym(data, static_cast<int>(i), &sym) == nullptr) break;
    const char* name = elf_strptr(elf, header.sh_link, sym.st_name);
    if (name == nullptr || *name == '\0' || sym.st_shndx == SHN_UNDEF) continue;
    unsigned char type = GELF_ST_TYPE(sym.st_info);
    if (arm && type == STT_NOTYPE) {
      if (std::optional<CodeMode> mode = MappingMode(name))
        mapping.push_back({sym.st_value, *mode});
      continue;
    }
    if ((type != STT_FUNC && type != STT_GNU_IFUNC) || sym.st_size == 0) continue;
    // Bit 0 of an ARM function's address marks Thumb code; the code itself
    // starts at the even address, which is what a trace shows.
    uint64_t start = arm ? sym.st_value & ~uint64_t{1} : sym.st_value;
    if (arm) {
      function_modes.push_back({start, sym.st_value & 1 ? CodeMode::kThumb : CodeMode::kArm});
    }
    image->functions.push_back({name, start, sym.st_size, Rank(GELF_ST_BIND(sym.st_info))});
  }
  image->modes = mapping.empty() ? std::move(function_modes) : std::move(mapping);
  std::sort(image->modes.begin(), image->modes.end(),
            [](const ModeMark& a, const ModeMark& b) { return a.address < b.address; });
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
  std::sort(image->code.begin(), image->code.end(),
            [](const CodeBytes& a, const CodeBytes& b) { return a.start < b.start; });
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

void Move(uint64_t bias, ProgramImage* image) {
  image->bias = bias;
  for (FunctionSymbol& f : image->functions) f.start += bias;
  for (CodeBytes& c : image->code) c.start += bias;
  for (ModeMark& m : image->modes) m.address += bias;
  for (FunctionSymbol& f : image->inlines) f.start += bias;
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
    *error = fmt::format("{}: holds no function symbols with sizes (is it stripped?)", path);
    return false;
  }
  if (request.code) ReadCode(file.elf(), image);
  uint64_t bias = 0;
  if (options.load_base) {
    if (!ElfLoadBias(file, *options.load_base, &bias, error)) return false;
  } else if (ehdr.e_type == ET_DYN || ehdr.e_type == ET_REL) {
    Warn(
        "{}: is {}; its symbols are at the addresses before loading, which a trace may not show "
        "(--load-base says where it was loaded)",
        path, ehdr.e_type == ET_DYN ? "position-independent" : "an object file");
  }
  if (options.inlines) {
    if (!CheckDwarfStrings(file.elf(), path, error)) return false;
    ReadInlineScopes(file, image);
  }
  Move(bias, image);
  if (request.lines) {
    image->lines.emplace();
    if (!image->lines->Read(file, bias, error)) return false;
  }
  return true;
}

}  // namespace qv::cli
