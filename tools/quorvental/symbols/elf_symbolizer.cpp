// The program's symbols from its ELF symbol table, read with elfutils' libelf,
// which handles both ELF classes and both byte orders and checks the tables
// against the file's size; moved to where --load-base says the program was
// loaded, and with its DWARF line table (lines/) when that is asked for.
#include <fcntl.h>
#include <gelf.h>
#include <libelf.h>
#include <unistd.h>

#include <fmt/format.h>

#include "symbols/function_table.h"
#include "symbols/line_symbolizer.h"
#include "util/report.h"

namespace qv::cli {
namespace {

// Closes the file and ends libelf's work on it, however the load returns.
class ElfFile {
 public:
  explicit ElfFile(const std::string& path) : fd_(open(path.c_str(), O_RDONLY)) {
    if (fd_ >= 0 && elf_version(EV_CURRENT) != EV_NONE) elf_ = elf_begin(fd_, ELF_C_READ, nullptr);
  }
  ElfFile(const ElfFile&) = delete;
  ElfFile& operator=(const ElfFile&) = delete;
  ~ElfFile() {
    if (elf_ != nullptr) elf_end(elf_);
    if (fd_ >= 0) close(fd_);
  }
  bool opened() const { return fd_ >= 0; }
  Elf* elf() const { return elf_; }

 private:
  int fd_;
  Elf* elf_ = nullptr;
};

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

std::vector<FunctionSymbol> ReadFunctions(Elf* elf, Elf_Scn* scn, const GElf_Shdr& header,
                                          bool thumb_bit) {
  std::vector<FunctionSymbol> functions;
  Elf_Data* data = elf_getdata(scn, nullptr);
  if (data == nullptr || header.sh_entsize == 0) return functions;
  size_t count = header.sh_size / header.sh_entsize;
  for (size_t i = 0; i < count; ++i) {
    GElf_Sym sym;
    if (gelf_getsym(data, static_cast<int>(i), &sym) == nullptr) break;
    unsigned char type = GELF_ST_TYPE(sym.st_info);
    if ((type != STT_FUNC && type != STT_GNU_IFUNC) || sym.st_size == 0 ||
        sym.st_shndx == SHN_UNDEF) {
      continue;
    }
    const char* name = elf_strptr(elf, header.sh_link, sym.st_name);
    if (name == nullptr || *name == '\0') continue;
    // Bit 0 of an ARM function's address marks Thumb code; the code itself
    // starts at the even address, which is what a trace shows.
    uint64_t start = thumb_bit ? sym.st_value & ~uint64_t{1} : sym.st_value;
    functions.push_back({name, start, sym.st_size, Rank(GELF_ST_BIND(sym.st_info))});
  }
  return functions;
}

}  // namespace

bool ProgramSymbolsAvailable() {
  return true;
}

std::unique_ptr<Symbolizer> LoadProgramSymbols(const ProgramOptions& program, ProgramParts parts,
                                               std::string* error) {
  const std::string& path = *program.elf;
  ElfFile file(path);
  if (!file.opened()) {
    *error = fmt::format("{}: cannot open the program", path);
    return nullptr;
  }
  GElf_Ehdr ehdr;
  if (file.elf() == nullptr) {
    *error = fmt::format("{}: cannot read the program: {}", path, elf_errmsg(-1));
    return nullptr;
  }
  if (elf_kind(file.elf()) != ELF_K_ELF || gelf_getehdr(file.elf(), &ehdr) == nullptr) {
    *error = fmt::format("{}: not an ELF file", path);
    return nullptr;
  }
  GElf_Shdr header;
  Elf_Scn* scn = FindSymbolSection(file.elf(), &header);
  std::vector<FunctionSymbol> functions;
  if (scn != nullptr) functions = ReadFunctions(file.elf(), scn, header, ehdr.e_machine == EM_ARM);
  if (functions.empty()) {
    *error = fmt::format("{}: holds no function symbols with sizes (is it stripped?)", path);
    return nullptr;
  }
  uint64_t bias = 0;
  if (program.load_base) {
    if (!ProgramLoadBias(path, *program.load_base, &bias, error)) return nullptr;
    for (FunctionSymbol& f : functions) f.start += bias;
  } else if (ehdr.e_type == ET_DYN || ehdr.e_type == ET_REL) {
    Warn(
        "{}: is {}; its symbols are at the addresses before loading, which a trace may not show "
        "(--load-base says where it was loaded)",
        path, ehdr.e_type == ET_DYN ? "position-independent" : "an object file");
  }
  if (parts == ProgramParts::kFunctions) {
    return std::make_unique<FunctionTable>(std::move(functions));
  }
  LineTable lines;
  if (!lines.Load(path, bias, error)) return nullptr;
  return std::make_unique<LineSymbolizer>(std::move(functions), std::move(lines));
}

}  // namespace qv::cli
