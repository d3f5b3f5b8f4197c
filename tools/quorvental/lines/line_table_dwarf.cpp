// The line table read with elfutils' libdw, which decodes every DWARF version
// that compilers write and makes each file name whole with its compilation
// directory.
#include <elfutils/libdw.h>
#include <fcntl.h>
#include <gelf.h>
#include <unistd.h>

#include <fmt/format.h>

#include <filesystem>
#include <unordered_map>

#include "dwarf_sections.h"
#include "line_table.h"

namespace qv::cli {
namespace {

// Closes the file and ends libdw's (or libelf's) work on it, however a load
// returns.
class OpenProgram {
 public:
  explicit OpenProgram(const std::string& path) : fd_(open(path.c_str(), O_RDONLY)) {}
  OpenProgram(const OpenProgram&) = delete;
  OpenProgram& operator=(const OpenProgram&) = delete;
  ~OpenProgram() {
    if (dwarf_ != nullptr) dwarf_end(dwarf_);
    if (elf_ != nullptr) elf_end(elf_);
    if (fd_ >= 0) close(fd_);
  }
  bool opened() const { return fd_ >= 0; }
  Elf* elf() {
    if (elf_ == nullptr && fd_ >= 0 && elf_version(EV_CURRENT) != EV_NONE) {
      elf_ = elf_begin(fd_, ELF_C_READ, nullptr);
    }
    return elf_;
  }
  // Null when the ELF file has no DWARF in it.
  Dwarf* dwarf() {
    if (dwarf_ == nullptr && elf() != nullptr)
      dwarf_ = dwarf_begin_elf(elf_, DWARF_C_READ, nullptr);
    return dwarf_;
  }

 private:
  int fd_;
  Elf* elf_ = nullptr;
  Dwarf* dwarf_ = nullptr;
};

// Opens `path` as an ELF file; false with `error` set when it is not one.
bool OpenElf(OpenProgram& program, const std::string& path, std::string* error) {
  if (!program.opened()) {
    *error = fmt::format("{}: cannot open the program", path);
    return false;
  }
  if (program.elf() == nullptr || elf_kind(program.elf()) != ELF_K_ELF) {
    *error = fmt::format("{}: not an ELF file", path);
    return false;
  }
  return true;
}

// The rows of one compilation unit's line table, each up to the next row of
// its sequence. `file_of` keeps one index per file name across units.
void ReadUnit(Dwarf_Die* unit, uint64_t bias, std::unordered_map<std::string, uint32_t>* file_of,
              std::vector<std::string>* files, std::vector<LineEntry>* entries) {
  Dwarf_Lines* lines = nullptr;
  size_t count = 0;
  if (dwarf_getsrclines(unit, &lines, &count) != 0) return;
  for (size_t i = 0; i + 1 < count; ++i) {
    Dwarf_Line* row = dwarf_onesrcline(lines, i);
    Dwarf_Line* next = dwarf_onesrcline(lines, i + 1);
    bool end_of_sequence = false;
    Dwarf_Addr start = 0, end = 0;
    int number = 0;
    if (row == nullptr || next == nullptr || dwarf_lineendsequence(row, &end_of_sequence) != 0 ||
        end_of_sequence || dwarf_lineaddr(row, &start) != 0 || dwarf_lineaddr(next, &end) != 0 ||
        dwarf_lineno(row, &number) != 0 || number <= 0) {
      continue;
    }
    const char* name = dwarf_linesrc(row, nullptr, nullptr);
    if (name == nullptr) continue;
    auto [it, added] = file_of->try_emplace(name, static_cast<uint32_t>(files->size()));
    // "dir/../a.c" and "./a.c" as "a.c", so that one file has one name.
    if (added) files->push_back(std::filesystem::path(name).lexically_normal().string());
    entries->push_back({it->second, static_cast<uint32_t>(number), start + bias, end + bias});
  }
}

}  // namespace

bool LineTable::Load(const std::string& path, uint64_t bias, std::string* error) {
  OpenProgram program(path);
  if (!OpenElf(program, path, error) || !CheckDwarfStrings(program.elf(), path, error)) {
    return false;
  }
  std::vector<std::string> files;
  std::vector<LineEntry> entries;
  if (Dwarf* dwarf = program.dwarf()) {
    std::unordered_map<std::string, uint32_t> file_of;
    Dwarf_CU* unit = nullptr;
    Dwarf_Die die;
    while (dwarf_get_units(dwarf, unit, &unit, nullptr, nullptr, &die, nullptr) == 0) {
      ReadUnit(&die, bias, &file_of, &files, &entries);
    }
  }
  Build(files, std::move(entries));
  if (ranges().empty()) {
    *error = fmt::format(
        "{}: holds no line information (no DWARF line table; build it with -g, and do not strip "
        "it)",
        path);
    return false;
  }
  return true;
}

bool ProgramLoadBias(const std::string& path, uint64_t load_base, uint64_t* bias,
                     std::string* error) {
  OpenProgram program(path);
  if (!OpenElf(program, path, error)) return false;
  size_t count = 0;
  std::optional<uint64_t> lowest;
  if (elf_getphdrnum(program.elf(), &count) == 0) {
    for (size_t i = 0; i < count; ++i) {
      GElf_Phdr header;
      if (gelf_getphdr(program.elf(), static_cast<int>(i), &header) == nullptr) continue;
      if (header.p_type == PT_LOAD && (!lowest || header.p_vaddr < *lowest)) {
        lowest = header.p_vaddr;
      }
    }
  }
  if (!lowest) {
    *error = fmt::format("{}: has no loadable segment, so --load-base cannot place it", path);
    return false;
  }
  *bias = load_base - *lowest;
  return true;
}

}  // namespace qv::cli
