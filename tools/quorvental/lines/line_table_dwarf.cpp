// The line table read with elfutils' libdw, which decodes every DWARF version
// that compilers write and makes each file name whole with its compilation
// directory, from the program room's open file.
#include <elfutils/libdw.h>

#include <fmt/format.h>

#include <filesystem>
#include <unordered_map>

#include "dwarf_sections.h"
#include "line_table.h"
#include "program/elf_file.h"

namespace qv::cli {
namespace {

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
  ElfFile file;
  return file.Open(path, error) && Read(file, bias, error);
}

bool LineTable::Read(ElfFile& file, uint64_t bias, std::string* error) {
  if (!CheckDwarfStrings(file.elf(), file.path(), error)) return false;
  std::vector<std::string> files;
  std::vector<LineEntry> entries;
  if (Dwarf* dwarf = file.dwarf()) {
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
        file.path());
    return false;
  }
  return true;
}

bool ProgramLoadBias(const std::string& path, uint64_t load_base, uint64_t* bias,
                     std::string* error) {
  ElfFile file;
  return file.Open(path, error) && ElfLoadBias(file, load_base, bias, error);
}

}  // namespace qv::cli
