// The command's own DWARF readers on crafted sections: lengths that would
// wrap an offset round, line numbers that would overflow, and many units
// whose abbreviation tables overlap. Each is read to an end, refused where
// it is malformed, and costs work in proportion to its bytes.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "dwarf_abbreviations.h"
#include "dwarf_info_reader.h"
#include "dwarf_line_reader.h"
#include "line_table.h"
#include "elf/elf_image.h"

namespace qv::cli {
namespace {

using Bytes = std::string;

Bytes Uleb(uint64_t value) {
  Bytes out;
  do {
    uint8_t byte = value & 0x7f;
    value >>= 7;
    out += static_cast<char>(byte | (value != 0 ? 0x80 : 0));
  } while (value != 0);
  return out;
}

Bytes Sleb(int64_t value) {
  Bytes out;
  for (bool more = true; more;) {
    uint8_t byte = value & 0x7f;
    value >>= 7;  // arithmetic: the sign stays
    more = !((value == 0 && (byte & 0x40) == 0) || (value == -1 && (byte & 0x40) != 0));
    out += static_cast<char>(byte | (more ? 0x80 : 0));
  }
  return out;
}

Bytes Le(uint64_t value, int width) {
  Bytes out;
  for (int i = 0; i < width; ++i) out += static_cast<char>(value >> (8 * i));
  return out;
}

// A 64-bit little-endian ELF file that holds just the sections given.
ElfImage ElfWith(const std::vector<std::pair<std::string, Bytes>>& sections) {
  Bytes names(1, '\0'), body;
  std::vector<std::pair<uint32_t, uint64_t>> placed;  // name offset, file offset
  for (const auto& [name, bytes] : sections) {
    placed.push_back({static_cast<uint32_t>(names.size()), 64 + body.size()});
    names += name + '\0';
    body += bytes;
  }
  placed.push_back({static_cast<uint32_t>(names.size()), 64 + body.size()});
  names += std::string(".shstrtab") + '\0';
  body += names;
  uint64_t table = 64 + body.size();
  uint16_t count = static_cast<uint16_t>(sections.size() + 2);
  Bytes file = Bytes(
                   "\x7f"
                   "ELF\x02\x01\x01",
                   7) +
               Bytes(9, '\0');
  file += Le(2, 2) + Le(62, 2) + Le(1, 4) + Le(0, 8) + Le(0, 8) + Le(table, 8) + Le(0, 4);
  file += Le(64, 2) + Le(56, 2) + Le(0, 2) + Le(64, 2) + Le(count, 2) + Le(count - 1, 2);
  file += body + Bytes(64, '\0');
  for (size_t i = 0; i < placed.size(); ++i) {
    uint64_t size = i < sections.size() ? sections[i].second.size() : names.size();
    uint32_t type = i < sections.size() ? 1 : 3;  // SHT_PROGBITS, SHT_STRTAB
    file += Le(placed[i].first, 4) + Le(type, 4) + Le(0, 8) + Le(0, 8) + Le(placed[i].second, 8) +
            Le(size, 8) + Le(0, 8) + Le(1, 8) + Le(0, 8);
  }
  ElfImage elf;
  std::string error;
  EXPECT_TRUE(elf.Parse({file.begin(), file.end()}, "crafted.elf", &error)) << error;
  return elf;
}

// DWARF 4 unit of 32-bit DWARF with 8-byte addresses, its abbreviations at
// `abbrev_offset`, holding `entries`.
Bytes Unit(const Bytes& entries, uint64_t abbrev_offset = 0) {
  Bytes rest = Le(4, 2) + Le(abbrev_offset, 4) + Le(8, 1) + entries;
  return Le(rest.size(), 4) + rest;
}

constexpr uint64_t kTagCompileUnit = 0x11;
constexpr uint64_t kTagInlinedSubroutine = 0x1d;
constexpr uint64_t kAttrLocation = 0x02;
constexpr uint64_t kAttrStmtList = 0x10;

// An abbreviation: code, tag, children, then its (attribute, form) pairs.
Bytes Abbreviation(uint64_t code, uint64_t tag, bool children,
                   const std::vector<std::pair<uint64_t, uint64_t>>& forms) {
  Bytes out = Uleb(code) + Uleb(tag) + static_cast<char>(children ? 1 : 0);
  for (auto [name, form] : forms) out += Uleb(name) + Uleb(form);
  return out + Bytes(2, '\0');
}

// A unit entry with children, then one inlined subroutine whose attribute
// of `form` takes `value`: a block's length and what follows it.
std::vector<std::pair<std::string, Bytes>> ScopeWithBlock(uint64_t form, const Bytes& value) {
  Bytes abbrev = Abbreviation(1, kTagCompileUnit, true, {}) +
                 Abbreviation(2, kTagInlinedSubroutine, false, {{kAttrLocation, form}}) +
                 Bytes(1, '\0');
  Bytes entries = Uleb(1) + Uleb(2) + value + Bytes(8, '\0');
  return {{".debug_abbrev", abbrev}, {".debug_info", Unit(entries)}};
}

// A block's length near 2^64 once wrapped the reader's offset round to the
// entry's start, and the walk of the unit's entries never ended.
TEST(DwarfReaderTest, BlockLengthsPastTheSectionAreRefused) {
  const uint64_t back_to_the_entry = ~uint64_t{0} - 10;  // 2^64 - 11
  struct {
    const char* name;
    uint64_t form;
    Bytes value;
  } cases[] = {
      {"block", kFormBlock, Uleb(back_to_the_entry)},
      {"exprloc", kFormExprloc, Uleb(back_to_the_entry)},
      {"block1", kFormBlock1, Le(0xff, 1)},
      {"block2", kFormBlock2, Le(0xffff, 2)},
      {"block4", kFormBlock4, Le(0xfffffff5, 4)},
  };
  for (const auto& c : cases) {
    ElfImage elf = ElfWith(ScopeWithBlock(c.form, c.value));
    std::vector<InlineScope> scopes;
    std::string error;
    EXPECT_FALSE(ReadInlineScopes(elf, &scopes, &error)) << c.name;
    EXPECT_EQ(error, MalformedScopesMessage("crafted.elf", ".debug_info")) << c.name;
  }
}

TEST(DwarfReaderTest, ByteReaderNeverMovesPastItsEnd) {
  const uint8_t data[16] = {};
  ByteReader in(data, sizeof data, false);
  EXPECT_TRUE(in.Skip(4));
  EXPECT_FALSE(in.Skip(~uint64_t{0} - 3));  // would wrap to offset 0
  EXPECT_FALSE(in.ok());
  ByteReader exact(data, sizeof data, false);
  EXPECT_TRUE(exact.Skip(16));
  EXPECT_EQ(exact.left(), 0u);
  EXPECT_FALSE(exact.Skip(1));
  // LEB128 numbers of more than 10 bytes are no 64-bit number.
  const uint8_t long_leb[12] = {0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x00};
  ByteReader leb(long_leb, sizeof long_leb, false);
  leb.Uleb();
  EXPECT_FALSE(leb.ok());
  const uint8_t ten[10] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x01};
  ByteReader longest(ten, sizeof ten, false);
  EXPECT_EQ(longest.Uleb(), ~uint64_t{0});
  EXPECT_TRUE(longest.ok());
}

// A DWARF 4 line program of one file, "a.c", with these opcodes.
Bytes LineProgram(const Bytes& opcodes) {
  const uint8_t lengths[12] = {0, 1, 1, 1, 1, 0, 0, 0, 1, 0, 0, 1};
  Bytes header = Le(1, 1) + Le(1, 1) + Le(1, 1) + Le(static_cast<uint8_t>(-5), 1) + Le(14, 1) +
                 Le(13, 1) + Bytes(reinterpret_cast<const char*>(lengths), 12) + Bytes(1, '\0') +
                 Bytes("a.c\0\0\0\0", 7) + Bytes(1, '\0');
  Bytes rest = Le(4, 2) + Le(header.size(), 4) + header + opcodes;
  return Le(rest.size(), 4) + rest;
}

Bytes SetAddress(uint64_t address) {
  return Bytes(1, '\0') + Uleb(9) + Bytes(1, '\x02') + Le(address, 8);
}
Bytes AdvanceLine(int64_t delta) {
  return Bytes(1, '\x03') + Sleb(delta);
}
const Bytes kCopy(1, '\x01');
const Bytes kEndSequence = Bytes(1, '\0') + Uleb(1) + Bytes(1, '\x01');
const Bytes kAdvancePc4 = Bytes(1, '\x02') + Uleb(4);

ElfImage ElfWithLines(const Bytes& line_section) {
  Bytes abbrev =
      Abbreviation(1, kTagCompileUnit, false, {{kAttrStmtList, kFormSecOffset}}) + Bytes(1, '\0');
  return ElfWith({{".debug_abbrev", abbrev},
                  {".debug_info", Unit(Uleb(1) + Le(0, 4))},
                  {".debug_line", line_section}});
}

// The line register once overflowed (undefined behaviour in the sum); a
// program whose lines leave the range a row can show is refused.
TEST(DwarfReaderTest, LineNumbersOutOfRangeRefuseTheProgram) {
  const int64_t last = INT32_MAX;
  struct {
    const char* name;
    Bytes opcodes;
    bool refused;
  } cases[] = {
      {"advance_line_past_int64", AdvanceLine(INT64_MAX) + AdvanceLine(2), true},
      {"advance_line_past_the_last_line", AdvanceLine(last), true},
      {"advance_line_below_zero", AdvanceLine(-2), true},
      {"special_opcode_past_the_last_line", AdvanceLine(last - 1) + Bytes(1, '\x1a'), true},
      {"special_opcode_below_zero", AdvanceLine(-1) + Bytes(1, '\x0d'), true},
      {"the_last_line", AdvanceLine(last - 1) + kCopy, false},
      {"line_zero", AdvanceLine(-1) + kCopy, false},
  };
  for (const auto& c : cases) {
    ElfImage elf =
        ElfWithLines(LineProgram(SetAddress(0x1000) + c.opcodes + kAdvancePc4 + kEndSequence));
    LineRows rows;
    std::string error;
    EXPECT_EQ(ReadDwarfLines(elf, 0, {}, &rows, &error), !c.refused) << c.name;
    if (c.refused) {
      EXPECT_NE(error.find("crafted.elf: its section .debug_line holds a line number out of range"),
                std::string::npos)
          << c.name << ": " << error;
    }
  }
  ElfImage last_line = ElfWithLines(
      LineProgram(SetAddress(0x1000) + AdvanceLine(last - 1) + kCopy + kAdvancePc4 + kEndSequence));
  LineRows rows;
  std::string error;
  ASSERT_TRUE(ReadDwarfLines(last_line, 0, {}, &rows, &error)) << error;
  ASSERT_EQ(rows.entries.size(), 1u);
  EXPECT_EQ(rows.entries[0].number, static_cast<uint32_t>(last));
}

// An extended opcode's length is bounded by its own line program: one that
// ran past it (into the next program's bytes) once wrapped round to before
// the opcode, and the program never ended.
TEST(DwarfReaderTest, ExtendedOpcodesStayInTheirProgram) {
  Bytes program = LineProgram(SetAddress(0x1000) + kCopy + kAdvancePc4 + Bytes(1, '\0'));
  Bytes section = program + Uleb(~uint64_t{0} - 10) + LineProgram(kEndSequence);
  LineRows rows;
  std::string error;
  EXPECT_TRUE(ReadDwarfLines(ElfWithLines(section), 0, {}, &rows, &error)) << error;
  EXPECT_TRUE(rows.entries.empty());
}

// N units at N offsets of one .debug_abbrev that has no end: each table was
// read from its offset to the section's end and kept, N^2/2 abbreviations
// in all. Each abbreviation is now decoded once, whatever the units' order.
TEST(DwarfReaderTest, AbbreviationsAreDecodedOncePerOffset) {
  constexpr uint64_t kUnits = 5000;
  Bytes abbrev;
  std::vector<uint64_t> offsets;
  for (uint64_t code = 1; code <= kUnits; ++code) {
    offsets.push_back(abbrev.size());
    abbrev += Abbreviation(code, kTagCompileUnit, false, {});
  }
  for (bool backwards : {false, true}) {
    SCOPED_TRACE(backwards ? "units from the section's end" : "units from its start");
    ByteReader section(reinterpret_cast<const uint8_t*>(abbrev.data()), abbrev.size(), false);
    AbbreviationTables tables(section);
    Bytes info;
    size_t readable = 0;
    for (uint64_t i = 0; i < kUnits; ++i) {
      uint64_t code = backwards ? kUnits - i : i + 1;
      std::optional<AbbreviationTable> table = tables.At(offsets[code - 1]);
      DwarfEntry entry;
      Bytes bytes = Uleb(code);
      ByteReader in(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), false);
      if (table && table->ReadEntry(in, {4, 8, 4}, &entry)) {
        EXPECT_EQ(entry.tag, kTagCompileUnit);
        ++readable;
      }
      info += Unit(Uleb(code), offsets[code - 1]);
    }
    EXPECT_LE(tables.decoded(), kUnits);
    // From the start, one table holds all and each unit begins in it; from
    // the end, each table runs on into the last, and a run of more than a
    // few tables is no real program's.
    if (backwards) {
      EXPECT_LT(readable, 20u);
    } else {
      EXPECT_EQ(readable, kUnits);
    }
    // Both readers, over the whole program, read or refuse it to its end.
    ElfImage elf = ElfWith({{".debug_abbrev", abbrev}, {".debug_info", info}});
    std::vector<InlineScope> scopes;
    std::string error;
    EXPECT_EQ(ReadInlineScopes(elf, &scopes, &error), !backwards) << error;
    LineRows rows;
    EXPECT_TRUE(ReadDwarfLines(elf, 0, {}, &rows, &error)) << error;
  }
}

// Tables that start or end inside another's abbreviation are malformed; one
// that starts at another's abbreviation is that table from there on.
TEST(DwarfReaderTest, OverlappingTablesShareOrAreRefused) {
  Bytes abbrev = Abbreviation(1, kTagCompileUnit, false, {{kAttrStmtList, kFormSecOffset}}) +
                 Abbreviation(2, kTagInlinedSubroutine, false, {}) +
                 Abbreviation(1, 0x2e, false, {}) + Bytes(1, '\0');
  ByteReader section(reinterpret_cast<const uint8_t*>(abbrev.data()), abbrev.size(), false);
  AbbreviationTables tables(section);
  auto tag_of = [&](uint64_t offset, uint64_t code) -> std::optional<uint64_t> {
    std::optional<AbbreviationTable> table = tables.At(offset);
    if (!table) return std::nullopt;
    Bytes bytes = Uleb(code) + Le(0, 4);
    ByteReader in(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), false);
    DwarfEntry entry;
    if (!table->ReadEntry(in, {4, 8, 4}, &entry)) return std::nullopt;
    return entry.tag;
  };
  EXPECT_EQ(tag_of(0, 1), kTagCompileUnit);  // the first of a code
  EXPECT_EQ(tag_of(7, 2), kTagInlinedSubroutine);
  EXPECT_EQ(tag_of(7, 1), 0x2eu);         // from the second abbreviation on
  EXPECT_EQ(tag_of(2, 1), std::nullopt);  // inside the first abbreviation
  EXPECT_EQ(tag_of(abbrev.size(), 1), std::nullopt);
  EXPECT_EQ(tables.decoded(), 3u);
}

}  // namespace
}  // namespace qv::cli

namespace qv::cli {
namespace {

// Two sequences of one line program: one at `first`, one at `second`, each
// of one row of line 7 and 4 bytes, in a unit of 4- or 8-byte addresses.
ElfImage TwoSequences(uint64_t first, uint64_t second) {
  Bytes opcodes;
  for (uint64_t start : {first, second}) {
    opcodes += SetAddress(start) + AdvanceLine(6) + kCopy + kAdvancePc4 + kEndSequence;
  }
  return ElfWithLines(LineProgram(opcodes));
}

// GNU ld leaves the line rows of a function that --gc-sections discarded at
// 0, lld at all ones: such a sequence is no code of the program unless one
// of its functions lies there (a program linked at 0).
TEST(DwarfReaderTest, SequencesOfDiscardedCodeAreDropped) {
  const uint64_t kept = 0x1000;
  struct {
    const char* name;
    uint64_t start;
    FunctionSpans functions;
    bool dropped;
  } cases[] = {
      {"at_0", 0, FunctionSpans({{kept, kept + 4}}), true},
      {"at_all_ones", ~uint64_t{0}, FunctionSpans({{kept, kept + 4}}), true},
      {"at_all_ones_less_one", ~uint64_t{0} - 1, FunctionSpans(), true},
      {"at_0_in_a_function", 0, FunctionSpans({{0, 0x40}, {kept, kept + 4}}), false},
      {"at_0_in_a_function_that_overlaps", 0, FunctionSpans({{0, 0x40}, {0, 2}}), false},
      {"elsewhere", 0x2000, FunctionSpans(), false},
  };
  for (const auto& c : cases) {
    LineRows rows;
    std::string error;
    ASSERT_TRUE(ReadDwarfLines(TwoSequences(c.start, kept), 0, c.functions, &rows, &error))
        << error;
    std::vector<uint64_t> starts;
    for (const LineEntry& entry : rows.entries) starts.push_back(entry.start);
    std::vector<uint64_t> expected{kept};
    if (!c.dropped) expected.insert(c.start < kept ? expected.begin() : expected.end(), c.start);
    EXPECT_EQ(starts, expected) << c.name;
  }
}

// Ranges alike of different lines: the one read first keeps the addresses,
// whatever the number of them (std::sort reorders ties among many).
TEST(DwarfReaderTest, TiesGoToTheRangeReadFirst) {
  std::vector<LineEntry> entries;
  for (uint32_t line = 1; line <= 200; ++line) entries.push_back({0, line, 0, 4});
  for (uint32_t line = 1; line <= 200; ++line) entries.push_back({0, line + 1000, 2, 4});
  LineTable table;
  table.Build({"a.c"}, entries);
  ASSERT_EQ(table.ranges().size(), 1u);
  EXPECT_EQ(table.Describe(table.ranges()[0].line), "a.c:1");
}

}  // namespace
}  // namespace qv::cli
