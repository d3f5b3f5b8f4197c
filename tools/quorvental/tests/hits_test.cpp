// Address counting over a program's functions, as profile and the analyses
// built on it count.
#include <gtest/gtest.h>

#include "hits/hit_counter.h"
#include "symbols/function_table.h"

namespace qv::cli {
namespace {

// outer [0x100, 0x200) holds inner [0x140, 0x160); alias names outer's range
// too, but weakly; _Z4mainv is main() once demangled.
FunctionTable Program() {
  return FunctionTable({{"outer_alias", 0x100, 0x100, 1},
                        {"outer", 0x100, 0x100, 2},
                        {"inner", 0x140, 0x20, 2},
                        {"_Z4mainv", 0x400, 0x10, 2},
                        {"empty", 0x500, 0, 2}});
}

TEST(FunctionTableTest, InnerFunctionsWinAndAliasesFold) {
  FunctionTable table = Program();
  ASSERT_EQ(table.functions().size(), 3u);  // the alias and the sizeless one are gone
  struct {
    uint64_t address;
    const char* described;  // nullptr: no function holds it
  } cases[] = {{0x0FF, nullptr},      {0x100, "outer+0x0"},  {0x13F, "outer+0x3F"},
               {0x140, "inner+0x0"},  {0x15F, "inner+0x1F"}, {0x160, "outer+0x60"},
               {0x1FF, "outer+0xFF"}, {0x200, nullptr},      {0x40F, "main()+0xF"},
               {0x500, nullptr}};
  for (const auto& c : cases) {
    std::optional<std::string> text = table.Describe(c.address);
    if (c.described == nullptr) {
      EXPECT_FALSE(text) << std::hex << c.address << ": " << *text;
    } else {
      EXPECT_EQ(text.value_or("none"), c.described) << std::hex << c.address;
    }
  }
}

TEST(HitCounterTest, CountsPerFunctionThenPerRangeMostFirst) {
  FunctionTable table = Program();
  HitCounter hits(&table, 0x100);
  for (uint64_t address :
       std::initializer_list<uint64_t>{0x150, 0x150, 0x150, 0x100, 0x1F0, 0x404, 0x404, 0x1000,
                                       0x10FF, 0x2000, 0x2000, 0xFFFFFFFF}) {
    hits.Add(address);
  }
  EXPECT_EQ(hits.total(), 12u);
  EXPECT_EQ(hits.functions(), 3u);
  EXPECT_EQ(hits.ranges(), 3u);
  std::vector<HitRow> rows = hits.Rows();
  ASSERT_EQ(rows.size(), 6u);
  auto name = [&](const HitRow& row) {
    return row.function ? table.function(*row.function).name : std::string("(range)");
  };
  // 3 for inner; then the 2s by address: outer, main(), two ranges; then the 1.
  EXPECT_EQ(name(rows[0]), "inner");
  EXPECT_EQ(rows[0].hits, 3u);
  EXPECT_EQ(name(rows[1]), "outer");
  EXPECT_EQ(rows[1].hits, 2u);
  EXPECT_EQ(name(rows[2]), "main()");
  EXPECT_EQ(rows[3].start, 0x1000u);
  EXPECT_EQ(rows[3].end, 0x1100u);
  EXPECT_EQ(rows[4].start, 0x2000u);
  // The last range stops at the end of the 32-bit address space.
  EXPECT_EQ(rows[5].start, 0xFFFFFF00u);
  EXPECT_EQ(rows[5].end, uint64_t{1} << 32);
}

TEST(HitCounterTest, WithoutAProgramEveryValueCountsInItsRange) {
  HitCounter hits(nullptr, 256);
  for (uint64_t address : {0x150, 0x1FF, 0x200}) hits.Add(address);
  EXPECT_EQ(hits.functions(), 0u);
  std::vector<HitRow> rows = hits.Rows();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].start, 0x100u);
  EXPECT_EQ(rows[0].hits, 2u);
  EXPECT_FALSE(rows[0].function);
}

// A 64-bit address's range ends where its size says, not at 4 GiB; the last
// range of the address space ends at its top.
TEST(HitCounterTest, RangesOfSixtyFourBitAddressesEndAfterTheirSize) {
  HitCounter hits(nullptr, 256);
  hits.Add(0xFFFFFFC000089704, 2);
  hits.Add(0xFFFFFFFFFFFFFFF0);
  std::vector<HitRow> rows = hits.Rows();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].start, 0xFFFFFFC000089700u);
  EXPECT_EQ(rows[0].end, 0xFFFFFFC000089800u);
  EXPECT_EQ(rows[1].start, 0xFFFFFFFFFFFFFF00u);
  EXPECT_EQ(rows[1].end, UINT64_MAX);
}

}  // namespace
}  // namespace qv::cli
