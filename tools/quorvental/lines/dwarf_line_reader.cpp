#include "dwarf_line_reader.h"

#include <algorithm>
#include <deque>
#include <optional>
#include <string_view>
#include <vector>

#include "dwarf_info_reader.h"
#include "dwarf_sections.h"
#include "elf/elf_image.h"

namespace qv::cli {
namespace {

constexpr uint64_t kAttrStmtList = 0x10;
constexpr uint64_t kAttrCompDir = 0x1b;
constexpr uint64_t kContentPath = 1;
constexpr uint64_t kContentDirectoryIndex = 2;
constexpr char kLineOutOfRangeProblem[] =
    "holds a line number out of range (below 0 or past 2^31 - 1)";

// The units whose entry names a line program: compile and partial units,
// and the skeleton units that -gsplit-dwarf leaves in the program (their
// split units, in .dwo files, hold the rest).
bool HasLines(uint8_t unit_type) {
  return unit_type == kUnitCompile || unit_type == kUnitPartial || unit_type == kUnitSkeleton;
}

// What forms are read with: their sizes, and the sections names point into.
struct Context {
  const InfoSections* sections = nullptr;
  FormSizes sizes;
};

// What a compilation unit says of its lines.
struct UnitLines {
  uint64_t offset = 0;  // of its line program in .debug_line
  std::optional<std::string_view> comp_dir;
};

// The unit entry of `unit`: DW_AT_stmt_list and DW_AT_comp_dir.
std::optional<UnitLines> ReadUnitDie(const DwarfUnit& unit, const InfoSections& sections,
                                     AbbreviationTables& tables) {
  std::optional<AbbreviationTable> abbrevs = tables.At(unit.abbrev_offset);
  if (!abbrevs) return std::nullopt;
  ByteReader bytes = UnitBytes(sections.info, unit, unit.first_die);
  DwarfEntry entry;
  if (!abbrevs->ReadEntry(bytes, unit.sizes, &entry) || entry.code == 0) return std::nullopt;
  const DwarfAttribute* stmt_list = entry.Find(kAttrStmtList);
  if (stmt_list == nullptr || (stmt_list->form != kFormSecOffset && stmt_list->form != kFormData4 &&
                               stmt_list->form != kFormData8)) {
    return std::nullopt;
  }
  UnitLines lines{stmt_list->value.number, std::nullopt};
  if (const DwarfAttribute* comp_dir = entry.Find(kAttrCompDir)) {
    lines.comp_dir = sections.Text(comp_dir->form, comp_dir->value);
    bool is_text = comp_dir->form == kFormString || comp_dir->form == kFormStrp ||
                   comp_dir->form == kFormLineStrp;
    if (is_text && !lines.comp_dir) return std::nullopt;  // past its section
  }
  return lines;
}

// The directory or file entries of a DWARF 5 line program header: the path
// and directory index of each.
bool ReadEntries(ByteReader& in, const Context& context,
                 std::vector<std::pair<std::string_view, uint64_t>>* entries) {
  uint8_t format_count = in.U8();
  std::vector<std::pair<uint64_t, uint64_t>> format;
  for (uint8_t i = 0; i < format_count && in.ok(); ++i) {
    uint64_t content = in.Uleb();
    format.push_back({content, in.Uleb()});
  }
  uint64_t count = in.Uleb();
  if (!in.ok() || count > in.left()) return false;
  for (uint64_t i = 0; i < count; ++i) {
    std::pair<std::string_view, uint64_t> entry;
    bool named = false;
    for (auto [content, form] : format) {
      FormValue value;
      if (!ReadForm(in, &form, context.sizes, &value)) return false;
      if (content == kContentPath) {
        std::optional<std::string_view> text = context.sections->Text(form, value);
        if (!text) return false;
        entry.first = *text;
        named = true;
      } else if (content == kContentDirectoryIndex) {
        entry.second = value.number;
      }
    }
    if (!named) return false;
    entries->push_back(entry);
  }
  return in.ok();
}

// A line program's header: what the rows are decoded with.
struct LineHeader {
  int version = 0;
  uint8_t min_length = 1;
  uint8_t max_ops = 1;
  bool default_is_stmt = true;
  int8_t line_base = 0;
  uint8_t line_range = 1;
  uint8_t opcode_base = 1;
  std::vector<uint8_t> opcode_lengths;
  std::vector<const std::string*> files;  // null: a name that cannot be made
};

// The whole name of a file, as libdw makes it: the name when absolute, else
// its directory's name, '/', the name.
std::string WholeName(std::string_view dir, bool has_dir, std::string_view name) {
  if (!name.empty() && name[0] == '/') return std::string(name);
  if (!has_dir) return std::string(name);
  std::string whole(dir);
  whole += '/';
  whole += name;
  return whole;
}

// Reads the header of the line program at `in`'s offset; its rows begin at
// `in`'s offset after, and end at `end`. `names` keeps the files' names.
bool ReadLineHeader(ByteReader& in, const UnitLines& unit, Context context, LineHeader* header,
                    size_t* end, std::deque<std::string>* names) {
  uint64_t length = ReadInitialLength(in, &context.sizes.offset_size);
  if (!in.ok() || length > in.left()) return false;
  *end = in.offset() + static_cast<size_t>(length);
  header->version = in.U16();
  context.sizes.version = header->version;
  if (header->version < 2 || header->version > 5) return false;
  if (header->version >= 5) {
    context.sizes.address_size = in.U8();
    in.U8();  // segment selector size
  }
  uint64_t header_length = in.Unsigned(context.sizes.offset_size);
  if (!in.ok() || header_length > *end - in.offset()) return false;
  size_t program = in.offset() + static_cast<size_t>(header_length);
  header->min_length = in.U8();
  if (header->version >= 4) header->max_ops = in.U8();
  header->default_is_stmt = in.U8() != 0;
  header->line_base = static_cast<int8_t>(in.U8());
  header->line_range = in.U8();
  header->opcode_base = in.U8();
  if (!in.ok() || header->line_range == 0 || header->max_ops == 0 || header->opcode_base == 0) {
    return false;
  }
  for (int i = 1; i < header->opcode_base; ++i) header->opcode_lengths.push_back(in.U8());
  std::vector<std::pair<std::string_view, uint64_t>> dirs, files;
  std::vector<bool> dir_known;
  if (header->version >= 5) {
    if (!ReadEntries(in, context, &dirs) || !ReadEntries(in, context, &files)) return false;
    dir_known.assign(dirs.size(), true);
  } else {
    // Directory 0 is the unit's own; file 0 is none (DWARF before 5 counts
    // files from 1).
    dirs.push_back({unit.comp_dir.value_or(""), 0});
    dir_known.push_back(unit.comp_dir.has_value());
    for (std::string_view dir = in.CString(); in.ok() && !dir.empty(); dir = in.CString()) {
      dirs.push_back({dir, 0});
      dir_known.push_back(true);
    }
    files.push_back({"???", 0});
    for (std::string_view name = in.CString(); in.ok() && !name.empty(); name = in.CString()) {
      uint64_t dir = in.Uleb();
      in.Uleb();  // modification time
      in.Uleb();  // length
      files.push_back({name, dir});
    }
    if (!in.ok()) return false;
  }
  for (size_t i = 0; i < files.size(); ++i) {
    const auto& [name, dir] = files[i];
    if (header->version < 5 && i == 0) {
      names->emplace_back(name);
    } else {
      if (dir >= dirs.size()) return false;
      names->push_back(WholeName(dirs[dir].first, dir_known[dir], name));
    }
    header->files.push_back(&names->back());
  }
  return in.Seek(program) && program <= *end;
}

// How a line program ended: its rows read, malformed (no rows, as libdw
// gives none), or with a line number out of range, which no compiler writes
// and which makes the whole program's lines refused.
enum class LineProgram { kRead, kMalformed, kLineOutOfRange };

// The largest line number a row can show.
constexpr int64_t kLastLine = INT32_MAX;

// The rows of a line program (its state machine), in the order it gives
// them; `in` holds the program's opcodes and nothing after them.
LineProgram RunLineProgram(ByteReader in, const LineHeader& header, size_t address_size,
                           std::vector<LineRow>* rows) {
  struct State {
    uint64_t address = 0;
    uint64_t op_index = 0;
    uint64_t file = 1;
    int64_t line = 1;
  };
  State state;
  auto emit = [&](bool end_sequence) {
    const std::string* name = state.file < header.files.size() ? header.files[state.file] : nullptr;
    rows->push_back({state.address, name != nullptr ? name->c_str() : nullptr,
                     static_cast<int>(state.line), end_sequence});
  };
  auto advance = [&](uint64_t operation_advance) {
    uint64_t ops = state.op_index + operation_advance;
    state.address += header.min_length * (ops / header.max_ops);
    state.op_index = ops % header.max_ops;
  };
  // The line register stays from 0 to kLastLine, so that no sum overflows.
  auto add_line = [&](int64_t delta) {
    if (delta > kLastLine - state.line || delta < -state.line) return false;
    state.line += delta;
    return true;
  };
  while (in.ok() && in.left() > 0) {
    uint8_t opcode = in.U8();
    if (opcode >= header.opcode_base) {
      uint8_t adjusted = opcode - header.opcode_base;
      advance(adjusted / header.line_range);
      if (!add_line(header.line_base + adjusted % header.line_range)) {
        return LineProgram::kLineOutOfRange;
      }
      emit(false);
      continue;
    }
    switch (opcode) {
      case 0: {  // extended
        uint64_t length = in.Uleb();
        if (!in.ok() || length == 0 || length > in.left()) return LineProgram::kMalformed;
        ByteReader operation(in.here(), static_cast<size_t>(length), in.big_endian());
        in.Skip(length);
        uint8_t sub = operation.U8();
        if (sub == 1) {  // DW_LNE_end_sequence
          emit(true);
          state = State();
        } else if (sub == 2) {  // DW_LNE_set_address
          size_t width = operation.left();
          if (width != 4 && width != 8 && width != address_size) return LineProgram::kMalformed;
          state.address = operation.Unsigned(width);
          state.op_index = 0;
        }
        break;
      }
      case 1:  // DW_LNS_copy
        emit(false);
        break;
      case 2:  // DW_LNS_advance_pc
        advance(in.Uleb());
        break;
      case 3: {  // DW_LNS_advance_line
        int64_t delta = in.Sleb();
        if (in.ok() && !add_line(delta)) return LineProgram::kLineOutOfRange;
        break;
      }
      case 4:  // DW_LNS_set_file
        state.file = in.Uleb();
        break;
      case 8:  // DW_LNS_const_add_pc
        advance((255 - header.opcode_base) / header.line_range);
        break;
      case 9:  // DW_LNS_fixed_advance_pc
        state.address += in.U16();
        state.op_index = 0;
        break;
      default:  // the rest change nothing a row shows: skip their operands
        for (uint8_t i = 0; i < header.opcode_lengths[opcode - 1]; ++i) in.Uleb();
    }
  }
  return in.ok() ? LineProgram::kRead : LineProgram::kMalformed;
}

// Whether a sequence that starts at `address` holds code a linker discarded:
// GNU ld leaves it at 0, lld at all ones (-1, or -2 where -1 means more).
bool AtTombstone(uint64_t address, size_t address_size) {
  uint64_t ones = address_size >= 8 ? ~uint64_t{0} : (uint64_t{1} << (8 * address_size)) - 1;
  return address == 0 || address == ones || address == ones - 1;
}

// Drops each sequence of `rows` (in the line program's order) that starts at
// a tombstone, unless a function holds its start: a program linked at 0 has
// its code there.
void DropDiscarded(const FunctionSpans& functions, size_t address_size,
                   std::vector<LineRow>* rows) {
  std::vector<LineRow> kept;
  for (size_t first = 0; first < rows->size();) {
    size_t end = first;
    while (end < rows->size() && !(*rows)[end].end_sequence) ++end;
    end = std::min(end + 1, rows->size());
    uint64_t start = (*rows)[first].address;
    if (!AtTombstone(start, address_size) || functions.Covers(start)) {
      kept.insert(kept.end(), rows->begin() + first, rows->begin() + end);
    }
    first = end;
  }
  rows->swap(kept);
}

// The rows of the line program of `unit`, sorted as libdw sorts them.
LineProgram ReadUnitLines(const ByteReader& line_section, const UnitLines& unit,
                          const Context& context, const FunctionSpans& functions,
                          std::deque<std::string>* names, std::vector<LineRow>* rows) {
  ByteReader in = line_section;
  LineHeader header;
  size_t end = 0;
  if (!in.Seek(unit.offset) || !ReadLineHeader(in, unit, context, &header, &end, names)) {
    return LineProgram::kMalformed;
  }
  ByteReader program(in.here(), end - in.offset(), in.big_endian());
  LineProgram read = RunLineProgram(program, header, context.sizes.address_size, rows);
  if (read != LineProgram::kRead) return read;
  DropDiscarded(functions, context.sizes.address_size, rows);
  std::stable_sort(rows->begin(), rows->end(), [](const LineRow& a, const LineRow& b) {
    if (a.address != b.address) return a.address < b.address;
    return a.end_sequence && !b.end_sequence;
  });
  return read;
}

}  // namespace

bool ReadDwarfLines(const ElfImage& elf, uint64_t bias, const FunctionSpans& functions,
                    LineRows* rows, std::string* error) {
  DwarfSections dwarf;
  if (!dwarf.Load(elf, error)) return false;
  InfoSections sections(dwarf);
  AbbreviationTables abbrevs(sections.abbrev);
  DwarfUnit unit;
  for (size_t offset = 0;
       offset < sections.info.size() && ReadUnitHeader(sections.info, offset, &unit);
       offset = unit.end) {
    if (!unit.readable || !HasLines(unit.type)) continue;
    std::optional<UnitLines> unit_lines = ReadUnitDie(unit, sections, abbrevs);
    if (!unit_lines) continue;
    // The names the rows point to live as long as the unit's rows are added.
    std::deque<std::string> names;
    std::vector<LineRow> unit_rows;
    LineProgram read = ReadUnitLines(sections.line, *unit_lines, {&sections, unit.sizes}, functions,
                                     &names, &unit_rows);
    if (read == LineProgram::kLineOutOfRange) {
      *error = MalformedStringsMessage(elf.path(), ".debug_line", kLineOutOfRangeProblem);
      return false;
    }
    if (read == LineProgram::kRead) rows->AddUnit(unit_rows, bias);
  }
  return true;
}

}  // namespace qv::cli
