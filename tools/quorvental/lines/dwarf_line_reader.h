// The command's own reader of DWARF line programs (versions 2 to 5), in every
// build: each compilation unit (or skeleton unit) of .debug_info
// names its line program (DW_AT_stmt_list) and its directory (DW_AT_comp_dir);
// the program's rows come out as libdw gives them, sorted by address. Every
// read is bounds-checked against its section; a unit whose line program is
// malformed gives no rows, as with libdw.
#ifndef QUORVENTAL_TOOLS_QUORVENTAL_LINES_DWARF_LINE_READER_H_
#define QUORVENTAL_TOOLS_QUORVENTAL_LINES_DWARF_LINE_READER_H_

#include <cstdint>
#include <string>

#include "line_table.h"

namespace qv::cli {

// Adds every unit's rows to `rows`, each address moved by `bias`, but for the
// sequences of discarded code outside `functions`; false with `error` set
// when a DWARF section is malformed (DwarfSections::Load) or a line number
// is out of range.
bool ReadDwarfLines(const ElfImage& elf, uint64_t bias, const FunctionSpans& functions,
                    LineRows* rows, std::string* error);

}  // namespace qv::cli

#endif  // QUORVENTAL_TOOLS_QUORVENTAL_LINES_DWARF_LINE_READER_H_
