// The command's own ELF and DWARF readers (both builds') against libelf's and
// libdw's answers (the oracle), on programs gcc, g++, clang and clang++ build
// here (-O0 to -O2, DWARF 4 and 5 and 64-bit DWARF, compressed DWARF, split
// DWARF, C++ inlined) and on the samples and seeds (arm-none-eabi-gcc's
// DWARF 3 to 5): the same functions, code modes, code bytes, source lines and
// inline scopes, and the same refusals of files that are no program, of
// malformed compressed sections and of damaged DWARF.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <tuple>

#include "libdw_oracle/libdw_program.h"
#include "line_table.h"
#include "elf/elf_image.h"
#include "program/program.h"
#include "program/program_image.h"

namespace qv::cli {

// The vector comparisons in the tests below go through these operators. They stand in the types'
// own namespace and not in the anonymous one, because argument-dependent lookup from inside
// std::vector would not find them there. A field left out here is a field the tests do not
// compare.
bool operator==(const FunctionSymbol& a, const FunctionSymbol& b) {
  return a.name == b.name && a.start == b.start && a.size == b.size && a.rank == b.rank;
}
bool operator==(const ModeMark& a, const ModeMark& b) {
  return a.address == b.address && a.mode == b.mode;
}
// The same code cut into blocks at other addresses counts as a difference, since start and bytes
// must both match.
bool operator==(const CodeBytes& a, const CodeBytes& b) {
  return a.start == b.start && a.bytes == b.bytes;
}

namespace {

// What one reader made of a program. The image is compared only after a successful read; the error
// is the refusal to compare otherwise.
struct Read {
  bool ok = false;
  std::string error;
  ProgramImage image;
};

Read WithLibdw(const ProgramOptions& options, const ProgramRequest& request) {
  Read read;
  read.ok = ReadProgramWithLibdw(options, request, &read.image, &read.error);
  return read;
}

Read WithOwnReaders(const ProgramOptions& options, const ProgramRequest& request) {
  Read read;
  read.ok = ReadProgram(options, request, &read.image, &read.error);
  return read;
}

// Compares the tables entry by entry, with range.line as a bare index, so both must hold their
// lines in the same order. The size checks are fatal because the loops index b by a's size; they
// leave only this helper, not the test that called it.
void ExpectSameLines(const LineTable& a, const LineTable& b) {
  EXPECT_EQ(a.files(), b.files());
  ASSERT_EQ(a.lines().size(), b.lines().size());
  for (size_t i = 0; i < a.lines().size(); ++i) EXPECT_EQ(a.lines()[i], b.lines()[i]) << i;
  ASSERT_EQ(a.ranges().size(), b.ranges().size());
  for (size_t i = 0; i < a.ranges().size(); ++i) {
    EXPECT_EQ(a.ranges()[i].start, b.ranges()[i].start) << i;
    EXPECT_EQ(a.ranges()[i].end, b.ranges()[i].end) << i;
    EXPECT_EQ(a.ranges()[i].line, b.ranges()[i].line) << i;
  }
}

TEST(ProgramReaderTest, OwnReadersAnswerAsLibdw) {
  const char* programs[] = {QV_TEST_PROGRAMS};
  for (const char* path : programs) {
    // Each program is read four times: at its own addresses and moved to 0x10000000, each without
    // and with lines and inline scopes.
    for (std::optional<uint64_t> load_base :
         {std::optional<uint64_t>{}, std::optional<uint64_t>{0x10000000}}) {
      for (bool lines : {false, true}) {
        SCOPED_TRACE(::testing::Message() << path << (load_base ? " moved" : "")
                                          << (lines ? " with lines and inline scopes" : ""));
        // The third option asks for inline scopes and the first field of the request for lines;
        // here both follow the same switch.
        ProgramOptions options{path, load_base, lines};
        ProgramRequest request{lines, true};
        Read expected = WithLibdw(options, request);
        Read got = WithOwnReaders(options, request);
        ASSERT_TRUE(expected.ok) << expected.error;
        ASSERT_TRUE(got.ok) << got.error;
        EXPECT_EQ(got.image.machine, expected.image.machine);
        EXPECT_EQ(got.image.elf64, expected.image.elf64);
        EXPECT_EQ(got.image.bias, expected.image.bias);
        EXPECT_EQ(got.image.functions, expected.image.functions);
        EXPECT_EQ(got.image.modes, expected.image.modes);
        EXPECT_EQ(got.image.code, expected.image.code);
        EXPECT_EQ(got.image.inlines, expected.image.inlines);
        // The programs built to have inline scopes have some.
        if (lines && std::string_view(path).find("inline_") != std::string_view::npos) {
          // Without this, two readers that both found no scopes would agree and pass.
          EXPECT_GT(expected.image.inlines.size(), 2u);
        }
        // Fatal, so that the next line dereferences either both tables or neither.
        ASSERT_EQ(got.image.lines.has_value(), expected.image.lines.has_value());
        if (got.image.lines) ExpectSameLines(*got.image.lines, *expected.image.lines);
      }
    }
  }
}

// The test's name keeps tests of one process apart; the seed and a stack address help to keep
// processes apart. It must be called from a running test, since current_test_info() is null
// outside one. The caller removes the directory.
std::filesystem::path PrivateDir() {
  std::filesystem::path dir =
      std::filesystem::temp_directory_path() /
      ("qv_program_reader_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
       "_" + std::to_string(reinterpret_cast<uintptr_t>(&dir)) + "_" +
       ::testing::UnitTest::GetInstance()->current_test_info()->name());
  std::filesystem::create_directories(dir);
  return dir;
}

// Reads the bytes unchanged, whitespace and zeros included. A file that cannot be opened gives an
// empty string, not an error.
std::string FileBytes(const char* path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

TEST(ProgramReaderTest, FilesThatAreNoProgramAreRefusedAlike) {
  std::filesystem::path dir = PrivateDir();
  std::string program = FileBytes(QV_LINES_PROGRAM);
  // The first 64 bytes are just the ELF64 header, which then points at tables beyond the end of
  // the file. The half file keeps more, but its end is gone too.
  struct {
    const char* name;
    std::string bytes;
  } cases[] = {{"empty", ""},
               {"text", "not a program\n"},
               {"header_only", program.substr(0, 64)},
               {"cut_in_half", program.substr(0, program.size() / 2)}};
  for (const auto& c : cases) {
    std::string path = (dir / c.name).string();
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before the readers open it.
    std::ofstream(path, std::ios::binary) << c.bytes;
    ProgramOptions options{path, std::nullopt, false};
    Read expected = WithLibdw(options, {});
    Read got = WithOwnReaders(options, {});
    EXPECT_FALSE(expected.ok) << c.name;
    EXPECT_FALSE(got.ok) << c.name;
    // Only the refusal has to agree here. The wording may differ from libdw's, but the own message
    // must name the file.
    EXPECT_NE(got.error.find(path), std::string::npos) << c.name << ": " << got.error;
  }
  Read missing = WithOwnReaders({(dir / "missing").string(), std::nullopt, false}, {});
  EXPECT_EQ(missing.error, (dir / "missing").string() + ": cannot open the program");
  std::filesystem::remove_all(dir);
}

// Little-endian stores into a copy of an x86-64 program.
void Put(std::string* bytes, uint64_t offset, uint64_t value, int width) {
  // Byte i takes bits 8*i and up, so the value 0x0102 with width 2 is stored as 02 01. It
  // overwrites in place: the string must already reach offset + width, and no later offset moves.
  for (int i = 0; i < width; ++i) (*bytes)[offset + i] = static_cast<char>(value >> (8 * i));
}

// Where a section's header and bytes lie in the file.
struct Placed {
  uint64_t header = 0;  // of its entry in the section table
  uint64_t offset = 0;
  uint64_t size = 0;
};

Placed Place(const std::string& path, const std::string& bytes, const char* name) {
  ElfImage elf;
  std::string error;
  // Not fatal, because gtest's ASSERT macros cannot be used in a function that returns a value; a
  // section not found gives zeros below.
  EXPECT_TRUE(elf.Parse(std::vector<uint8_t>(bytes.begin(), bytes.end()), path, &error)) << error;
  const ElfSection* section = elf.Find(name);
  EXPECT_NE(section, nullptr) << name;
  if (section == nullptr) return {};
  // Find points into sections(), so the distance from its start is the section's index in the
  // table.
  uint64_t index = static_cast<uint64_t>(section - elf.sections().data());
  uint64_t table = 0;
  // Reads e_shoff, the 8-byte little-endian file offset of the section table at 0x28 of an ELF64
  // header, from its highest byte down. With 64-byte entries, a table at 0x1f40 puts the header of
  // section 3 at 0x1f40 + 0xc0 = 0x2000.
  for (int i = 7; i >= 0; --i) table = table << 8 | static_cast<uint8_t>(bytes[0x28 + i]);
  return {table + index * 64, section->offset, section->size};
}

// A program linked with --gc-sections (GNU ld, lld): the rows of the function
// it discarded are left at 0, where libdw keeps them; the own readers drop
// them, and the rest of the table is libdw's.
TEST(ProgramReaderTest, LinesOfDiscardedFunctionsAreDropped) {
  for (const char* path : {QV_GC_SECTIONS_PROGRAMS}) {
    SCOPED_TRACE(path);
    ProgramOptions options{path, std::nullopt, false};
    Read expected = WithLibdw(options, {true, false});
    Read got = WithOwnReaders(options, {true, false});
    ASSERT_TRUE(expected.ok && got.ok) << expected.error << got.error;
    const LineTable& libdw = *expected.image.lines;
    const LineTable& own = *got.image.lines;
    auto discarded = [](const SourceLine& line) { return line.number >= 6 && line.number <= 9; };
    // Shows that the oracle still has the discarded rows, so that their absence from the own table
    // means something.
    EXPECT_TRUE(std::any_of(libdw.lines().begin(), libdw.lines().end(), discarded));
    EXPECT_TRUE(std::none_of(own.lines().begin(), own.lines().end(), discarded));
    // Ranges are compared by the text of their line, not its index, because dropping rows shifts
    // the indexes of the own table.
    std::vector<std::tuple<uint64_t, uint64_t, std::string>> libdw_ranges, own_ranges;
    for (const LineRange& range : libdw.ranges()) {
      // Leaves out libdw's ranges of the discarded function: left at 0, they start far below
      // 0x400000, where the kept code begins.
      if (range.start >= 0x400000) {
        libdw_ranges.push_back({range.start, range.end, libdw.Describe(range.line)});
      }
    }
    for (const LineRange& range : own.ranges()) {
      own_ranges.push_back({range.start, range.end, own.Describe(range.line)});
    }
    EXPECT_EQ(own_ranges, libdw_ranges);
    EXPECT_FALSE(own_ranges.empty());
  }
}

// Compressed sections spoiled one way each: both builds refuse the program's
// lines with the same message, which says what is wrong.
TEST(ProgramReaderTest, MalformedCompressedSectionsAreRefusedAlike) {
  std::filesystem::path dir = PrivateDir();
  std::string elf_form = FileBytes(QV_COMPRESSED_PROGRAM);
  std::string gnu_form = FileBytes(QV_GNU_COMPRESSED_PROGRAM);
  Placed info = Place(QV_COMPRESSED_PROGRAM, elf_form, ".debug_info");
  Placed gnu_info = Place(QV_GNU_COMPRESSED_PROGRAM, gnu_form, ".zdebug_info");
  // Elf64_Chdr: ch_type, ch_reserved, ch_size (8 bytes), ch_addralign (8).
  uint64_t claimed = 0;
  // The size the intact section claims, read from ch_size; two cases below miss it by one byte
  // each way.
  for (int i = 7; i >= 0; --i)
    claimed = claimed << 8 | static_cast<uint8_t>(elf_form[info.offset + 8 + i]);
  struct Case {
    const char* name;
    // Edits a fresh copy of the program. Offsets from info.offset hit the 24-byte compression
    // header or, from 24 on, the deflate data; info.header + 32 is sh_size in the section's table
    // entry, so 20 there leaves less than a compression header. Deflate shrinks data by about 1032
    // to 1 at most, so a claim of 2000 times the section's size cannot be true.
    std::function<void(std::string*)> spoil;
    // Chooses the .zdebug_info form, where "ZLIB" and an 8-byte big-endian size come before the
    // data: byte 3 is the "B", and byte 11 is the lowest of the size, so flipping its last bit
    // changes the claim by one.
    bool gnu;
    const char* says;
  } cases[] = {
      {"zstd", [&](std::string* b) { Put(b, info.offset, 2, 4); }, false,
       "by a method quorvental does not read (type 2"},
      {"alignment", [&](std::string* b) { Put(b, info.offset + 16, 3, 8); }, false,
       "invalid alignment (3)"},
      {"huge", [&](std::string* b) { Put(b, info.offset + 8, uint64_t{1} << 40, 8); }, false,
       "claims to inflate to 1099511627776 bytes, more than quorvental reads"},
      {"denser_than_deflate", [&](std::string* b) { Put(b, info.offset + 8, info.size * 2000, 8); },
       false, "more than its"},
      {"one_byte_more", [&](std::string* b) { Put(b, info.offset + 8, claimed + 1, 8); }, false,
       kCorruptCompressedData},
      {"one_byte_less", [&](std::string* b) { Put(b, info.offset + 8, claimed - 1, 8); }, false,
       kCorruptCompressedData},
      {"cut_short", [&](std::string* b) { Put(b, info.header + 32, info.size - 8, 8); }, false,
       kCorruptCompressedData},
      {"header_cut", [&](std::string* b) { Put(b, info.header + 32, 20, 8); }, false,
       "too short for its compression header"},
      {"corrupt", [&](std::string* b) { b->replace(info.offset + 30, 16, 16, '\xa5'); }, false,
       kCorruptCompressedData},
      {"gnu_magic", [&](std::string* b) { (*b)[gnu_info.offset + 3] = 'X'; }, true,
       "does not begin with \"ZLIB\""},
      {"gnu_size", [&](std::string* b) { (*b)[gnu_info.offset + 11] ^= 1; }, true,
       kCorruptCompressedData},
  };
  for (const Case& c : cases) {
    std::string bytes = c.gnu ? gnu_form : elf_form;
    c.spoil(&bytes);
    std::string path = (dir / c.name).string();
    std::ofstream(path, std::ios::binary) << bytes;
    ProgramOptions options{path, std::nullopt, false};
    Read expected = WithLibdw(options, {true, false});
    Read got = WithOwnReaders(options, {true, false});
    EXPECT_FALSE(got.ok) << c.name;
    // Also proves that libdw's side refused, as the own message must contain the texts looked for
    // below and so is not empty.
    EXPECT_EQ(got.error, expected.error) << c.name;
    std::string section = c.gnu ? ".zdebug_info" : ".debug_info";
    EXPECT_NE(got.error.find(path + ": its section " + section + " "), std::string::npos)
        << c.name << ": " << got.error;
    EXPECT_NE(got.error.find(c.says), std::string::npos) << c.name << ": " << got.error;
  }
  std::filesystem::remove_all(dir);
}

// The program of inline scopes with its DWARF damaged: both readers give the
// same scopes, or the same refusal.
TEST(ProgramReaderTest, DamagedDwarfGivesTheSameScopesOrRefusal) {
  std::filesystem::path dir = PrivateDir();
  std::string program = FileBytes(QV_INLINE_PROGRAM);
  ElfImage elf;
  std::string error;
  ASSERT_TRUE(elf.Parse({program.begin(), program.end()}, QV_INLINE_PROGRAM, &error)) << error;
  size_t info = elf.Find(".debug_info")->offset;
  // Overwrites bytes without changing the file's length, so every offset stored in the ELF stays
  // valid.
  auto patched = [&](size_t at, std::string_view bytes) {
    return program.substr(0, at) + std::string(bytes) + program.substr(at + bytes.size());
  };
  // Overwrites the first place where the name is followed by a zero byte, so a longer name that
  // merely begins with it does not match. The new name must be as long as the old one, or it would
  // run over that zero.
  auto renamed = [&](std::string_view from, std::string_view to) {
    return patched(program.find(std::string(from) + '\0'), to);
  };
  struct {
    const char* name;
    std::string bytes;
    // Names the section the refusal must blame. In 32-bit DWARF a unit starts with a 4-byte
    // length, so info + 4 is its version. The bytes f0 ff ff 7f make that length 0x7ffffff0, far
    // past the section's end, yet this and a missing .debug_info are read without refusal.
    const char* refused_for;  // null: read
  } cases[] = {
      {"without_debug_info", renamed(".debug_info", ".debug_inf0"), nullptr},
      {"without_range_lists", renamed(".debug_rnglists", ".debug_rnglist0"), ".debug_rnglists"},
      {"unit_of_version_9", patched(info + 4, std::string("\x09\x00", 2)), ".debug_info"},
      {"unit_longer_than_its_section", patched(info, "\xf0\xff\xff\x7f"), nullptr},
  };
  for (const auto& c : cases) {
    std::string path = (dir / c.name).string();
    std::ofstream(path, std::ios::binary) << c.bytes;
    ProgramOptions options{path, std::nullopt, true};
    Read expected = WithLibdw(options, {});
    Read got = WithOwnReaders(options, {});
    EXPECT_EQ(got.ok, expected.ok) << c.name << ": " << expected.error;
    EXPECT_EQ(got.error, expected.error) << c.name;
    // Fixes the outcome itself, so that both readers changing in the same way does not pass
    // unseen.
    EXPECT_EQ(got.ok, c.refused_for == nullptr) << c.name << ": " << got.error;
    if (c.refused_for != nullptr) {
      EXPECT_EQ(got.error, MalformedScopesMessage(path, c.refused_for)) << c.name;
    } else {
      EXPECT_EQ(got.image.inlines, expected.image.inlines) << c.name;
    }
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace qv::cli
