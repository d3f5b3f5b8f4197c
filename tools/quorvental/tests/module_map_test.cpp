/*
 * Tests how addresses are tied to the modules of a traced process, from three sources: a map in
 * the form of /proc/PID/maps, a PATH@BASE option and the log lines of valgrind. The map tests
 * parse text, look addresses up and write the map out again, and check which text is refused and
 * with what message. The valgrind test feeds one reader line by line, since what a line means
 * depends on those before it.
 */
#include "program/module_map.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qv::cli {
namespace {

// The entries are out of address order on purpose, and the text has a path with a space, a blank
// line and a line ending in \r\n, none of which may end up in the wrong field.
const char kMaps[] =
    "5555f000-55562000 r-xp 00001000 08:01 1234    /usr/bin/my prog\n"
    "\n"
    "7ffd1000-7ffd3000 r-xp 00000000 00:00 0                  [vdso]\r\n"
    "04871000-049ef000 r-xp 00026000 fe:01 99 /usr/lib/x86_64-linux-gnu/libc.so.6\n";

TEST(ModuleMap, ReadsWritesAndFindsTheMapsForm) {
  ModuleMap map;
  std::string error;
  ASSERT_TRUE(ParseMaps(kMaps, &map, &error)) << error;
  ASSERT_EQ(map.entries().size(), 3u);
  // Entries come back sorted by start address, so the last line of the text is the first entry.
  EXPECT_EQ(map.entries()[0].path, "/usr/lib/x86_64-linux-gnu/libc.so.6");
  EXPECT_EQ(map.entries()[0].offset, 0x26000u);
  EXPECT_EQ(map.entries()[1].path, "/usr/bin/my prog");
  EXPECT_EQ(map.entries()[2].path, "[vdso]");

  EXPECT_EQ(map.Find(0x04871000)->path, map.entries()[0].path);
  // Ranges are half-open: 0x55561fff is the last address of the module, and 0x55562000, its
  // written end, is already outside.
  EXPECT_EQ(map.Find(0x55561fff)->path, "/usr/bin/my prog");
  for (uint64_t outside :
       {uint64_t{0x04870fff}, uint64_t{0x55562000}, uint64_t{0}, uint64_t{0xffffffffff600000}}) {
    EXPECT_EQ(map.Find(outside), nullptr) << outside;
  }
  EXPECT_NE(OutsideEveryModule(0x55562000).find("0x55562000"), std::string::npos);

  // What MapsText writes reads back as the same map.
  ModuleMap again;
  ASSERT_TRUE(ParseMaps(MapsText(map), &again, &error)) << error;
  ASSERT_EQ(again.entries().size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(again.entries()[i].start, map.entries()[i].start);
    EXPECT_EQ(again.entries()[i].end, map.entries()[i].end);
    EXPECT_EQ(again.entries()[i].offset, map.entries()[i].offset);
    EXPECT_EQ(again.entries()[i].path, map.entries()[i].path);
  }
}

TEST(ModuleMap, RefusesOverlapsAndLinesOfAnotherForm) {
  struct Case {
    std::string maps;
    std::string message;
  };
  // Each message is only a part of the expected error. In the first case the second module starts
  // at 0x2fff, one byte before the end of the first at 0x3000, which is enough to overlap.
  const std::vector<Case> cases = {
      {"1000-3000 r-xp 0 00:00 0 /a\n2fff-4000 r-xp 0 00:00 0 /b\n",
       "line 2 of the module map (the map's modules overlap: /a [0x1000, 0x3000) and /b"},
      // Overlapping the entry after it, not only the one before.
      {"5000-6000 r-xp 0 00:00 0 /a\n1000-5001 r-xp 0 00:00 0 /b\n", "overlap: /a"},
      {"1000-1000 r-xp 0 00:00 0 /a\n", "is empty"},
      {"1000-2000 r-xp\n", "line 1 of the module map is not of the form"},
      {"1000+2000 r-xp 0 00:00 0 /a\n", "is not of the form"},
      {"I  0401aba0,3\n", "is not of the form"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.maps);
    ModuleMap map;
    std::string error;
    EXPECT_FALSE(ParseMaps(c.maps, &map, &error));
    EXPECT_NE(error.find(c.message), std::string::npos) << error;
  }
  // Touching entries do not overlap.
  ModuleMap map;
  std::string error;
  EXPECT_TRUE(ParseMaps("1000-2000 r-xp 0 00:00 0 /a\n2000-3000 r-xp 0 00:00 0 /b\n", &map, &error))
      << error;
}

TEST(ModuleMap, ParsesModuleOption) {
  ModuleAt module;
  std::string error;
  ASSERT_TRUE(ParseModuleOption("/lib/a@b.so@0x4871000", &module, &error)) << error;
  EXPECT_EQ(module.path, "/lib/a@b.so");
  EXPECT_EQ(module.base, 0x4871000u);
  // In turn: no @ at all, an empty path, an empty base, and a base with a digit that is not
  // hexadecimal.
  for (const char* bad : {"/lib/libc.so.6", "@0x1000", "/lib/libc.so.6@", "/lib/x@0x12g"}) {
    EXPECT_FALSE(ParseModuleOption(bad, &module, &error)) << bad;
    EXPECT_NE(error.find("PATH@BASE"), std::string::npos);
  }
}

// The lines of a real `valgrind -v -v -v` run.
TEST(ModuleMap, TakesValgrindsModuleLines) {
  const std::vector<std::string> log = {
      "--14764-- Reading syms from /usr/lib/unplaced.so",
      "--14764-- Reading syms from /usr/bin/true",
      "--14764--    svma 0x00000022d0, avma 0x000010a2d0",
      "--14764--    object doesn't have a symbol table",
      "I  0401aba0,3",
      "--14764-- Reading syms from /usr/lib/x86_64-linux-gnu/libc.so.6\r",
      "--14764--    svma 0x0000026380, avma 0x0004871380\r",
      "--14764--   Considering /usr/lib/debug/.build-id/f8/7f3a.debug ..",
      "--14764--    svma 0x0000000001, avma 0x0000000002",
  };
  ValgrindModules modules;
  std::vector<bool> taken;
  for (const std::string& line : log) taken.push_back(modules.Take(line));
  // An address line counts only after a "Reading syms from" line that still waits for one. The
  // last line has no such module before it, so it is not taken, though its form is right.
  EXPECT_EQ(taken, (std::vector<bool>{true, true, true, false, false, true, true, false, false}));
  // unplaced.so is dropped, because the next module begins before any addresses for it were seen.
  ASSERT_EQ(modules.modules().size(), 2u);
  EXPECT_EQ(modules.modules()[0].path, "/usr/bin/true");
  // The bias is avma minus svma: 0x10a2d0 - 0x22d0 = 0x108000.
  EXPECT_EQ(modules.modules()[0].bias, 0x108000u);
  EXPECT_EQ(modules.modules()[1].path, "/usr/lib/x86_64-linux-gnu/libc.so.6");
  EXPECT_EQ(modules.modules()[1].bias, 0x484b000u);
}

}  // namespace
}  // namespace qv::cli
