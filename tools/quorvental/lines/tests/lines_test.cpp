// The line table against binutils' reading of the same program.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <sstream>

#include "line_table.h"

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

}  // namespace
}  // namespace qv::cli
