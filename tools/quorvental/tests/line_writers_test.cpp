// Records per source line and function, and the lcov and callgrind writers'
// exact text, for a small profile made by hand.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "hits/source_profile.h"
#include "line_table.h"
#include "outputs/callgrind_writer.h"
#include "outputs/lcov_writer.h"

namespace qv::cli {
namespace {

// A hand-made program: f at 0x100-0x120 (lines 1 to 3 of a.c, line 3 partly
// code of h.h:7 inlined), g at 0x120-0x130 (a.c:10, 11), a.c:20 in no
// function, and addresses at no line in f and outside everything.
class WritersTest : public ::testing::Test {
 protected:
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
  FunctionOf function_of_;
  std::vector<ProgramFunction> functions_;
  SourceProfile profile_;
};

TEST_F(WritersTest, ProfileCountsPerLineAndFunction) {
  EXPECT_EQ(profile_.total, 21u);
  EXPECT_EQ(profile_.without_line, 7u);      // 0x11c in f, 0x900 nowhere
  EXPECT_EQ(profile_.without_function, 9u);  // 0x204, 0x900
  EXPECT_EQ(profile_.function_records, (std::vector<uint64_t>{12, 0}));
  std::vector<std::string> rows;
  for (const LineCount& c : profile_.lines) {
    rows.push_back(fmt::format("{} {} {}", table_.Describe(c.line),
                               c.function ? functions_[*c.function].name : "-", c.records));
  }
  EXPECT_EQ(rows, (std::vector<std::string>{"/src/a.c:1 f 5", "/src/a.c:2 f 2", "/src/a.c:3 f 0",
                                            "/src/a.c:10 g 0", "/src/a.c:11 g 0", "/src/a.c:20 - 3",
                                            "/src/h.h:7 f 4"}));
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
