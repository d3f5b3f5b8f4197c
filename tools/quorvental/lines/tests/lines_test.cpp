// The line table against binutils' reading of the same program, and the
// writers' exact text for a small profile made by hand.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <sstream>

#include "callgrind_writer.h"
#include "lcov_writer.h"
#include "line_table.h"
#include "source_profile.h"

namespace qv::cli {
namespace {

// The line of each address where a row of the line table starts, as
// `objdump --dwarf=decodedline` decodes it (file names without directory).
struct DecodedRow {
  std::string file;
  uint32_t line;
  uint64_t start;
  // Equal to start until the next decoded row supplies it.
  uint64_t end;
};

// Reads objdump's table as text, one row per output line, and takes each row's end from the
// address of the row after it.
std::vector<DecodedRow> ObjdumpRows(const std::string& program) {
  std::string command = "objdump --dwarf=decodedline " + program;
  FILE* pipe = popen(command.c_str(), "r");
  EXPECT_NE(pipe, nullptr);
  std::vector<DecodedRow> rows;
  bool open = false;  // the last row awaits its end
  char buffer[512];
  while (pipe != nullptr && std::fgets(buffer, sizeof buffer, pipe) != nullptr) {
    std::istringstream fields(buffer);
    std::string file, line, address;
    // Headings and blank lines are skipped here: a row has at least three fields, the third an
    // address in hex.
    if (!(fields >> file >> line >> address) || address.rfind("0x", 0) != 0) continue;
    uint64_t at = std::stoull(address, nullptr, 16);
    if (open) rows.back().end = at;
    // A "-" in place of the line number ends a sequence: it closes the row before it and opens
    // none, so the gap up to the next sequence belongs to no line.
    open = line != "-";
    if (open) rows.push_back({file, static_cast<uint32_t>(std::stoul(line)), at, at});
  }
  if (pipe != nullptr) pclose(pipe);
  // When several rows share an address, only the last of them covers code. This also drops a row
  // that never got its end.
  std::erase_if(rows, [](const DecodedRow& r) { return r.start == r.end; });
  return rows;
}

std::string BaseName(const std::string& path) {
  // Without a slash, find_last_of gives npos, and npos + 1 wraps to 0, so the whole name is
  // returned.
  return path.substr(path.find_last_of('/') + 1);
}

TEST(LineTable, AgreesWithObjdumpAtEveryAddress) {
  LineTable table;
  std::string error;
  ASSERT_TRUE(table.Load(QV_LINES_PROGRAM, 0, &error)) << error;
  std::vector<DecodedRow> rows = ObjdumpRows(QV_LINES_PROGRAM);
  // Without this, an objdump that is absent or prints another layout would leave no rows, and the
  // loop below would pass without checking anything.
  ASSERT_GT(rows.size(), 10u);
  for (const DecodedRow& row : rows) {
    for (uint64_t address = row.start; address < row.end; ++address) {
      std::optional<uint32_t> line = table.Find(address);
      // Has to stop the test, since the next lines dereference the result.
      ASSERT_TRUE(line) << std::hex << address;
      EXPECT_EQ(table.lines()[*line].number, row.line) << std::hex << address;
      EXPECT_EQ(BaseName(table.files()[table.lines()[*line].file]), row.file);
    }
  }
  // Just outside the decoded rows no line may be found; an end is exclusive, so the last row's end
  // is already outside. This takes the first row as the lowest and the last as the highest.
  EXPECT_FALSE(table.Find(rows.front().start - 1));
  EXPECT_FALSE(table.Find(rows.back().end));
  // The file's name is whole, so that genhtml and annotate find the source.
  EXPECT_EQ(table.files().front().front(), '/');
}

TEST(LineTable, BiasMovesEveryAddress) {
  LineTable plain, moved;
  std::string error;
  ASSERT_TRUE(plain.Load(QV_LINES_PROGRAM, 0, &error)) << error;
  ASSERT_TRUE(moved.Load(QV_LINES_PROGRAM, 0x1000, &error)) << error;
  // The loop indexes both tables with one counter, so a difference in size must end the test here.
  ASSERT_EQ(plain.ranges().size(), moved.ranges().size());
  for (size_t i = 0; i < plain.ranges().size(); ++i) {
    EXPECT_EQ(moved.ranges()[i].start, plain.ranges()[i].start + 0x1000);
    EXPECT_EQ(moved.ranges()[i].line, plain.ranges()[i].line);
  }
  uint64_t bias = 0;
  // The bias is the load base minus the lowest segment's link address: 0x103ff000 - 0x3ff000 =
  // 0x10000000. A test program linked elsewhere would need other numbers.
  ASSERT_TRUE(ProgramLoadBias(QV_LINES_PROGRAM, 0x103ff000, &bias, &error)) << error;
  EXPECT_EQ(bias, 0x10000000u);  // its headers' segment is linked at 0x3ff000
}

// The cases fail at different stages of Load: the first opens as ELF but yields no ranges, the
// second cannot be opened, and the third opens but holds plain text. The last path exists only
// where /proc does, as on Linux.
TEST(LineTable, RefusesProgramsWithoutLines) {
  struct Case {
    const char* path;
    const char* message;
  };
  for (const Case& c : {Case{QV_LINES_PROGRAM_NODEBUG, "holds no line information"},
                        Case{"/no/such/program", "cannot open the program"},
                        Case{"/proc/self/cmdline", "not an ELF file"}}) {
    LineTable table;
    std::string error;
    EXPECT_FALSE(table.Load(c.path, 0, &error)) << c.path;
    EXPECT_NE(error.find(c.path), std::string::npos) << error;
    EXPECT_NE(error.find(c.message), std::string::npos) << error;
  }
}

TEST(LineTable, BuildSortsMergesAndTrimsOverlaps) {
  LineTable table;
  // Two units name one header; rows come in any order.
  table.Build({"b.c", "h.h", "a.c", "h.h"}, {{0, 5, 0x20, 0x28},
                                             {1, 3, 0x10, 0x14},
                                             {3, 3, 0x14, 0x18},    // h.h:3 again: merged
                                             {2, 9, 0x24, 0x30},    // overlaps b.c:5: trimmed
                                             {2, 7, 0x40, 0x40},    // empty: dropped
                                             {2, 0, 0x50, 0x58}});  // line 0: no line
  EXPECT_EQ(table.files(), (std::vector<std::string>{"a.c", "b.c", "h.h"}));
  std::vector<std::string> ranges;
  for (const LineRange& r : table.ranges()) {
    ranges.push_back(fmt::format("{:x}-{:x} {}", r.start, r.end, table.Describe(r.line)));
  }
  // 10-14 and 14-18 touch and share h.h:3, so they join. The a.c:9 row starts at 24, but b.c:5
  // holds the addresses up to 28, so it keeps only 28-30.
  EXPECT_EQ(ranges, (std::vector<std::string>{"10-18 h.h:3", "20-28 b.c:5", "28-30 a.c:9"}));
  // 0x18 is the exclusive end of the first range, and 0x50 lies in the row dropped for its line
  // number 0.
  EXPECT_FALSE(table.Find(0x18));
  EXPECT_FALSE(table.Find(0x50));
}

// A hand-made program: f at 0x100-0x120 (lines 1 to 3 of a.c, line 3 partly
// code of h.h:7 inlined), g at 0x120-0x130 (a.c:10, 11), a.c:20 in no
// function, and addresses at no line in f and outside everything.
class WritersTest : public ::testing::Test {
 protected:
  // The order matters: the profile is built from the table, the lookup and the number of
  // functions, so these must be set first. No row covers 0x118-0x120, which leaves f with code at
  // no line.
  void SetUp() override {
    table_.Build({"/src/a.c", "/src/h.h"}, {{0, 1, 0x100, 0x104},
                                            {0, 2, 0x104, 0x10c},
                                            {1, 7, 0x10c, 0x110},
                                            {0, 3, 0x110, 0x118},
                                            {0, 10, 0x120, 0x128},
                                            {0, 11, 0x128, 0x130},
                                            {0, 20, 0x200, 0x208}});
    function_of_ = [](uint64_t a) -> std::optional<uint32_t> {
      if (a >= 0x100 && a < 0x120) return 0;
      if (a >= 0x120 && a < 0x130) return 1;
      return std::nullopt;
    };
    functions_ = {{"f", 0x100}, {"g", 0x120}};
    profile_ = BuildSourceProfile(
        table_, functions_.size(), function_of_,
        {{0x100, 5}, {0x108, 2}, {0x10c, 4}, {0x11c, 1}, {0x204, 3}, {0x900, 6}});
  }
  LineTable table_;
  // Kept for the tests because RangesOf needs the same lookup the profile was built with.
  FunctionOf function_of_;
  std::vector<ProgramFunction> functions_;
  SourceProfile profile_;
};

TEST_F(WritersTest, ProfileCountsPerLineAndFunction) {
  // 5 + 2 + 4 + 1 + 3 + 6 = 21. The two "without" counts below overlap, as the 6 records at 0x900
  // are in both: 1 + 6 = 7 and 3 + 6 = 9. So they cannot be added up against the total.
  EXPECT_EQ(profile_.total, 21u);
  EXPECT_EQ(profile_.without_line, 7u);      // 0x11c in f, 0x900 nowhere
  EXPECT_EQ(profile_.without_function, 9u);  // 0x204, 0x900
  EXPECT_EQ(profile_.function_records, (std::vector<uint64_t>{12, 0}));
  std::vector<std::string> rows;
  for (const LineCount& c : profile_.lines) {
    rows.push_back(fmt::format("{} {} {}", table_.Describe(c.line),
                               c.function ? functions_[*c.function].name : "-", c.records));
  }
  // Rows follow file and line number, not address: h.h:7 comes last although its code lies between
  // that of a.c:2 and a.c:3.
  EXPECT_EQ(rows, (std::vector<std::string>{"/src/a.c:1 f 5", "/src/a.c:2 f 2", "/src/a.c:3 f 0",
                                            "/src/a.c:10 g 0", "/src/a.c:11 g 0", "/src/a.c:20 - 3",
                                            "/src/h.h:7 f 4"}));
  // Row 1 is a.c:2 in f, whose code is a single range.
  std::vector<LineRange> ranges = RangesOf(table_, profile_.lines[1], function_of_);
  ASSERT_EQ(ranges.size(), 1u);
  EXPECT_EQ(ranges[0].start, 0x104u);
  EXPECT_EQ(ranges[0].end, 0x10cu);
}

TEST_F(WritersTest, LcovTracefile) {
  EXPECT_EQ(WriteLcov(LcovFiles(profile_, table_, functions_)),
            "TN:\nSF:/src/a.c\nFN:1,f\nFN:10,g\nFNDA:12,f\nFNDA:0,g\nFNF:2\nFNH:1\n"
            "DA:1,5\nDA:2,2\nDA:3,0\nDA:10,0\nDA:11,0\nDA:20,3\nLF:6\nLH:3\nend_of_record\n"
            "TN:\nSF:/src/h.h\nFNF:0\nFNH:0\nDA:7,4\nLF:1\nLH:1\nend_of_record\n");
  EXPECT_EQ(LcovName("_ZN5trace6filterEii"), "_ZN5trace6filterEii");
  // Only the comma changes; the space after it stays.
  EXPECT_EQ(LcovName("trace::filter(int, int)"), "trace::filter(int_ int)");
}

TEST_F(WritersTest, CallgrindProfile) {
  EXPECT_EQ(WriteCallgrind("capture.qvd", CallgrindFunctions(profile_, table_, functions_)),
            "# callgrind format\nversion: 1\ncreator: quorvental\ncmd: capture.qvd\n"
            "positions: line\nevents: Records\nsummary: 21\n"
            "\nfl=(1) /src/a.c\nfn=(1) f\n1 5\n2 2\n0 1\nfi=(2) /src/h.h\n7 4\n"
            "\nfl=(3) ???\nfn=(2) (no function)\n0 6\nfi=(1)\n20 3\n");
}

}  // namespace
}  // namespace qv::cli
