// Each machine's row of the instruction sets, through the decoder made from
// it: the Capstone modes it opens, its classifier, and the alternate
// instruction set where it has one.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "calls/instruction.h"
#include "elf/machine_name.h"

namespace qv::cli {
namespace {

constexpr uint64_t kStart = 0x1000;

struct Case {
  const char* what;
  uint16_t machine;
  bool elf64;
  IsaMode mode;
  std::vector<uint8_t> bytes;  // the instruction last, after any it depends on
  Flow flow;
  uint8_t length;
  uint64_t target;  // 0: not direct
  bool conditional;
};

TEST(Isa, EachMachineDecodesAndClassesThroughItsRow) {
  const Case kCases[] = {
      {"x86-64 call",
       kMachineX86_64,
       true,
       IsaMode::kMain,
       {0xE8, 0, 0, 0, 0},
       Flow::kCall,
       5,
       kStart + 5,
       false},
      {"x86-64 rex.w ret",
       kMachineX86_64,
       true,
       IsaMode::kMain,
       {0x48, 0xC3},
       Flow::kReturn,
       2,
       0,
       false},
      // In the 32-bit class the same bytes are 32-bit code: dec eax.
      {"x86-64 in ELF32",
       kMachineX86_64,
       false,
       IsaMode::kMain,
       {0x48, 0xC3},
       Flow::kOther,
       1,
       0,
       false},
      {"x86 jne",
       kMachineX86,
       false,
       IsaMode::kMain,
       {0x75, 0x02},
       Flow::kJump,
       2,
       kStart + 4,
       true},
      {"ARM bl",
       kMachineArm,
       false,
       IsaMode::kMain,
       {0, 0, 0, 0xEB},
       Flow::kCall,
       4,
       kStart + 8,
       false},
      {"ARM bx lr",
       kMachineArm,
       false,
       IsaMode::kMain,
       {0x1E, 0xFF, 0x2F, 0xE1},
       Flow::kReturn,
       4,
       0,
       false},
      {"Thumb bx lr",
       kMachineArm,
       false,
       IsaMode::kAlternate,
       {0x70, 0x47},
       Flow::kReturn,
       2,
       0,
       false},
      {"Thumb bx lr in an IT block",
       kMachineArm,
       false,
       IsaMode::kAlternate,
       {0x08, 0xBF, 0x70, 0x47},
       Flow::kReturn,
       2,
       0,
       true},
      // AArch64 has no alternate set: the mode is ignored.
      {"AArch64 ret",
       kMachineAarch64,
       true,
       IsaMode::kAlternate,
       {0xC0, 0x03, 0x5F, 0xD6},
       Flow::kReturn,
       4,
       0,
       false},
      {"AArch64 bl",
       kMachineAarch64,
       true,
       IsaMode::kMain,
       {0x02, 0, 0, 0x94},
       Flow::kCall,
       4,
       kStart + 8,
       false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    std::string error;
    auto decoder = MakeInstructionDecoder(c.machine, c.elf64, &error);
    ASSERT_NE(decoder, nullptr) << error;
    size_t offset = c.bytes.size() - c.length;
    if (c.flow == Flow::kOther) offset = 0;
    Instruction got = decoder->Decode(kStart, c.bytes, offset, c.mode);
    EXPECT_EQ(got.flow, c.flow);
    EXPECT_EQ(got.length, c.length);
    EXPECT_EQ(got.direct, c.target != 0);
    EXPECT_EQ(got.target, c.target);
    EXPECT_EQ(got.conditional, c.conditional);
    EXPECT_FALSE(decoder->Text(kStart, c.bytes, offset, c.mode).empty());
  }
}

TEST(Isa, AMachineWithoutARowIsRefusedNamingThoseThatHaveOne) {
  std::string error;
  EXPECT_EQ(MakeInstructionDecoder(243, false, &error), nullptr);
  EXPECT_EQ(error,
            "the program's instructions are RISC-V code, which this build cannot decode (it "
            "decodes x86, x86-64, ARM and AArch64)");
}

}  // namespace
}  // namespace qv::cli
