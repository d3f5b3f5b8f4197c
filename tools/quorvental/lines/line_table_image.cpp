// The line table read with the command's own DWARF reader, from a program
// ElfImage read.
#include "dwarf_line_reader.h"
#include "line_table.h"
#include "elf/elf_image.h"

namespace qv::cli {

bool LineTable::ReadImage(const ElfImage& elf, uint64_t bias, const FunctionSpans& functions,
                          std::string* error) {
  LineRows rows;
  if (!ReadDwarfLines(elf, bias, functions, &rows, error)) return false;
  Build(rows.files, std::move(rows.entries));
  if (ranges().empty()) {
    *error = NoLinesMessage(elf.path());
    return false;
  }
  return true;
}

}  // namespace qv::cli
