// The line table read with elfutils' libdw, which decodes every DWARF version
// that compilers write and makes each file name whole with its compilation
// directory, from the program room's open file.
#include <elfutils/libdw.h>

#include <fmt/format.h>

#include "dwarf_sections.h"
#include "line_table.h"
#include "program/elf_file.h"

namespace qv::cli {
namespace {

// The rows of one compilation unit's line table.
void ReadUnit(Dwarf_Die* unit, uint64_t bias, LineRows* rows) {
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

}  // namespace

bool LineTable::Load(const std::string& path, uint64_t bias, std::string* error) {
  ElfFile file;
  return file.Open(path, error) && Read(file, bias, error);
}

bool LineTable::Read(ElfFile& file, uint64_t bias, std::string* error) {
  if (!CheckDwarfOnce(file, error)) return false;
  LineRows rows;
  if (Dwarf* dwarf = file.dwarf()) {
    Dwarf_CU* unit = nullptr;
    Dwarf_Die die;
    while (dwarf_get_units(dwarf, unit, &unit, nullptr, nullptr, &die, nullptr) == 0) {
      ReadUnit(&die, bias, &rows);
    }
  }
  Build(rows.files, std::move(rows.entries));
  if (ranges().empty()) {
    *error = NoLinesMessage(file.path());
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
