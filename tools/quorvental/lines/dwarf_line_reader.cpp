#include "dwarf_line_reader.h"

#include <algorithm>
#include <deque>
#include <optional>
#include <string_view>
#include <vector>

#include "dwarf_sections.h"
#include "program/elf_image.h"

namespace qv::cli {
namespace {

// DWARF's numbers that this reader acts on.
enum Form : uint64_t {
  kFormAddr = 0x01,
  kFormBlock2 = 0x03,
  kFormBlock4 = 0x04,
  kFormData2 = 0x05,
  kFormData4 = 0x06,
  kFormData8 = 0x07,
  kFormString = 0x08,
  kFormBlock = 0x09,
  kFormBlock1 = 0x0a,
  kFormData1 = 0x0b,
  kFormFlag = 0x0c,
  kFormSdata = 0x0d,
  kFormStrp = 0x0e,
  kFormUdata = 0x0f,
  kFormRefAddr = 0x10,
  kFormRef1 = 0x11,
  kFormRef2 = 0x12,
  kFormRef4 = 0x13,
  kFormRef8 = 0x14,
  kFormRefUdata = 0x15,
  kFormIndirect = 0x16,
  kFormSecOffset = 0x17,
  kFormExprloc = 0x18,
  kFormFlagPresent = 0x19,
  kFormStrx = 0x1a,
  kFormAddrx = 0x1b,
  kFormRefSup4 = 0x1c,
  kFormStrpSup = 0x1d,
  kFormData16 = 0x1e,
  kFormLineStrp = 0x1f,
  kFormRefSig8 = 0x20,
  kFormImplicitConst = 0x21,
  kFormLoclistx = 0x22,
  kFormRnglistx = 0x23,
  kFormRefSup8 = 0x24,
  kFormStrx1 = 0x25,
  kFormStrx4 = 0x28,
  kFormAddrx1 = 0x29,
  kFormAddrx4 = 0x2c,
  kFormGnuAddrIndex = 0x1f01,
  kFormGnuStrIndex = 0x1f02,
  kFormGnuRefAlt = 0x1f20,
  kFormGnuStrpAlt = 0x1f21,
};
constexpr uint64_t kAttrStmtList = 0x10;
constexpr uint64_t kAttrCompDir = 0x1b;
constexpr uint8_t kUnitCompile = 1;
constexpr uint8_t kUnitPartial = 3;
constexpr uint64_t kContentPath = 1;
constexpr uint64_t kContentDirectoryIndex = 2;

// The string sections names point into, and how wide offsets and addresses are.
struct Context {
  ByteReader strings;       // .debug_str
  ByteReader line_strings;  // .debug_line_str
  size_t offset_size = 4;
  size_t address_size = 4;
  int version = 0;
};

// An attribute's value: a number, or a string where the form is one.
struct Value {
  uint64_t number = 0;
  std::optional<std::string_view> text;
};

std::optional<std::string_view> StringAt(ByteReader section, uint64_t offset) {
  if (!section.Seek(offset)) return std::nullopt;
  std::string_view text = section.CString();
  if (!section.ok()) return std::nullopt;
  return text;
}

// Reads one value of `form`; false when it cannot (an unknown form, or the
// bytes end).
bool ReadForm(ByteReader& in, uint64_t form, const Context& context, Value* value, int depth = 0) {
  auto skip = [&](uint64_t count) { return in.Skip(count); };
  switch (form) {
    case kFormAddr:
      value->number = in.Unsigned(context.address_size);
      break;
    case kFormData1:
    case kFormRef1:
    case kFormFlag:
    case kFormStrx1:
    case kFormAddrx1:
      value->number = in.U8();
      break;
    case kFormData2:
    case kFormRef2:
    case kFormStrx1 + 1:
    case kFormAddrx1 + 1:
      value->number = in.U16();
      break;
    case kFormStrx1 + 2:
    case kFormAddrx1 + 2:
      value->number = in.Unsigned(3);
      break;
    case kFormData4:
    case kFormRef4:
    case kFormRefSup4:
    case kFormStrx4:
    case kFormAddrx4:
      value->number = in.U32();
      break;
    case kFormData8:
    case kFormRef8:
    case kFormRefSig8:
    case kFormRefSup8:
      value->number = in.U64();
      break;
    case kFormData16:
      skip(16);
      break;
    case kFormSdata:
      value->number = static_cast<uint64_t>(in.Sleb());
      break;
    case kFormUdata:
    case kFormRefUdata:
    case kFormStrx:
    case kFormAddrx:
    case kFormLoclistx:
    case kFormRnglistx:
    case kFormGnuAddrIndex:
    case kFormGnuStrIndex:
      value->number = in.Uleb();
      break;
    case kFormString:
      value->text = in.CString();
      break;
    case kFormStrp:
    case kFormLineStrp:
      value->number = in.Unsigned(context.offset_size);
      if (in.ok()) {
        value->text =
            StringAt(form == kFormStrp ? context.strings : context.line_strings, value->number);
        if (!value->text) return false;
      }
      break;
    case kFormRefAddr:
      value->number =
          in.Unsigned(context.version == 2 ? context.address_size : context.offset_size);
      break;
    case kFormSecOffset:
    case kFormStrpSup:
    case kFormGnuRefAlt:
    case kFormGnuStrpAlt:
      value->number = in.Unsigned(context.offset_size);
      break;
    case kFormBlock1:
      skip(in.U8());
      break;
    case kFormBlock2:
      skip(in.U16());
      break;
    case kFormBlock4:
      skip(in.U32());
      break;
    case kFormBlock:
    case kFormExprloc:
      skip(in.Uleb());
      break;
    case kFormFlagPresent:
    case kFormImplicitConst:
      break;
    case kFormIndirect:
      if (depth > 0) return false;
      return ReadForm(in, in.Uleb(), context, value, depth + 1);
    default:
      return false;
  }
  return in.ok();
}

// What a compilation unit says of its lines.
struct UnitLines {
  uint64_t offset = 0;  // of its line program in .debug_line
  std::optional<std::string_view> comp_dir;
};

// The first DIE of the unit in `unit` (its header read), through its
// abbreviation in .debug_abbrev: DW_AT_stmt_list and DW_AT_comp_dir.
std::optional<UnitLines> ReadUnitDie(ByteReader& unit, ByteReader abbrevs, uint64_t abbrev_offset,
                                     const Context& context) {
  uint64_t code = unit.Uleb();
  if (!unit.ok() || code == 0 || !abbrevs.Seek(abbrev_offset)) return std::nullopt;
  // The abbreviations up to the unit's, each skipped.
  for (;;) {
    uint64_t entry = abbrevs.Uleb();
    if (!abbrevs.ok() || entry == 0) return std::nullopt;
    abbrevs.Uleb();  // tag
    abbrevs.U8();    // children
    if (entry == code) break;
    for (uint64_t attr = 1, form = 1; abbrevs.ok() && (attr != 0 || form != 0);) {
      attr = abbrevs.Uleb();
      form = abbrevs.Uleb();
      if (form == kFormImplicitConst) abbrevs.Sleb();
    }
  }
  UnitLines lines;
  bool has_lines = false;
  for (;;) {
    uint64_t attr = abbrevs.Uleb();
    uint64_t form = abbrevs.Uleb();
    if (form == kFormImplicitConst) abbrevs.Sleb();
    if (!abbrevs.ok()) return std::nullopt;
    if (attr == 0 && form == 0) break;
    Value value;
    if (!ReadForm(unit, form, context, &value)) return std::nullopt;
    if (attr == kAttrStmtList) {
      lines.offset = value.number;
      has_lines = form == kFormSecOffset || form == kFormData4 || form == kFormData8;
    } else if (attr == kAttrCompDir) {
      lines.comp_dir = value.text;
    }
  }
  if (!has_lines) return std::nullopt;
  return lines;
}

// A unit's length (32- or 64-bit DWARF); sets the offset size.
uint64_t UnitLength(ByteReader& in, size_t* offset_size) {
  uint64_t length = in.U32();
  *offset_size = 4;
  if (length == 0xffffffff) {
    length = in.U64();
    *offset_size = 8;
  }
  return length;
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
    for (const auto& [content, form] : format) {
      Value value;
      if (!ReadForm(in, form, context, &value)) return false;
      if (content == kContentPath) {
        if (!value.text) return false;
        entry.first = *value.text;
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
  uint64_t length = UnitLength(in, &context.offset_size);
  if (!in.ok() || length > in.left()) return false;
  *end = in.offset() + static_cast<size_t>(length);
  header->version = in.U16();
  context.version = header->version;
  if (header->version < 2 || header->version > 5) return false;
  if (header->version >= 5) {
    context.address_size = in.U8();
    in.U8();  // segment selector size
  }
  uint64_t header_length = in.Unsigned(context.offset_size);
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

// The rows of a line program (its state machine), in the order it gives them.
bool RunLineProgram(ByteReader& in, size_t end, const LineHeader& header, size_t address_size,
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
  while (in.ok() && in.offset() < end) {
    uint8_t opcode = in.U8();
    if (opcode >= header.opcode_base) {
      uint8_t adjusted = opcode - header.opcode_base;
      advance(adjusted / header.line_range);
      state.line += header.line_base + adjusted % header.line_range;
      emit(false);
      continue;
    }
    switch (opcode) {
      case 0: {  // extended
        uint64_t length = in.Uleb();
        if (!in.ok() || length == 0 || length > end - in.offset()) return false;
        size_t next = in.offset() + static_cast<size_t>(length);
        uint8_t sub = in.U8();
        if (sub == 1) {  // DW_LNE_end_sequence
          emit(true);
          state = State();
        } else if (sub == 2) {  // DW_LNE_set_address
          size_t width = static_cast<size_t>(length - 1);
          if (width != 4 && width != 8 && width != address_size) return false;
          state.address = in.Unsigned(width);
          state.op_index = 0;
        }
        in.Seek(next);
        break;
      }
      case 1:  // DW_LNS_copy
        emit(false);
        break;
      case 2:  // DW_LNS_advance_pc
        advance(in.Uleb());
        break;
      case 3:  // DW_LNS_advance_line
        state.line += in.Sleb();
        break;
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
  return in.ok();
}

// The rows of the line program of `unit`, sorted as libdw sorts them.
bool ReadUnitLines(const ByteReader& line_section, const UnitLines& unit, const Context& context,
                   std::deque<std::string>* names, std::vector<LineRow>* rows) {
  ByteReader in = line_section;
  LineHeader header;
  size_t end = 0;
  if (!in.Seek(unit.offset) || !ReadLineHeader(in, unit, context, &header, &end, names) ||
      !RunLineProgram(in, end, header, context.address_size, rows)) {
    return false;
  }
  std::stable_sort(rows->begin(), rows->end(), [](const LineRow& a, const LineRow& b) {
    if (a.address != b.address) return a.address < b.address;
    return a.end_sequence && !b.end_sequence;
  });
  return true;
}

}  // namespace

bool ReadDwarfLines(const ElfImage& elf, uint64_t bias, LineRows* rows, std::string* error) {
  DwarfSections sections;
  if (!sections.Load(elf, error)) return false;
  ByteReader info = sections.Get(".debug_info");
  ByteReader abbrevs = sections.Get(".debug_abbrev");
  ByteReader lines = sections.Get(".debug_line");
  Context context{sections.Get(".debug_str"), sections.Get(".debug_line_str")};
  while (info.ok() && info.left() > 0) {
    Context unit_context = context;
    uint64_t length = UnitLength(info, &unit_context.offset_size);
    if (!info.ok() || length > info.left() || length < 2) break;
    size_t next = info.offset() + static_cast<size_t>(length);
    ByteReader unit = info;
    unit_context.version = unit.U16();
    uint8_t unit_type = kUnitCompile;
    uint64_t abbrev_offset = 0;
    if (unit_context.version >= 5) {
      unit_type = unit.U8();
      unit_context.address_size = unit.U8();
      abbrev_offset = unit.Unsigned(unit_context.offset_size);
    } else {
      abbrev_offset = unit.Unsigned(unit_context.offset_size);
      unit_context.address_size = unit.U8();
    }
    info.Seek(next);
    if (!unit.ok() || unit_context.version < 2 || unit_context.version > 5 ||
        (unit_type != kUnitCompile && unit_type != kUnitPartial)) {
      continue;
    }
    ByteReader die(unit.here(), next - unit.offset(), elf.big_endian());
    std::optional<UnitLines> unit_lines = ReadUnitDie(die, abbrevs, abbrev_offset, unit_context);
    if (!unit_lines) continue;
    // The names the rows point to live as long as the unit's rows are added.
    std::deque<std::string> names;
    std::vector<LineRow> unit_rows;
    if (ReadUnitLines(lines, *unit_lines, unit_context, &names, &unit_rows)) {
      rows->AddUnit(unit_rows, bias);
    }
  }
  return true;
}

}  // namespace qv::cli
