// The command's call walk (tools/quorvental/calls/) over crafted code and
// records: Capstone decodes whatever bytes the input holds as the program's
// code, and the walk follows records that may lie anywhere, in or out of it.
//
// Input: a byte that picks the machine (x86-64, x86, ARM, AArch64) and the
// trace's kind, a byte of code length (times 4), the code, then the records,
// two bytes each: an offset from the code's start (0x10000), which may lie
// past its end. The code is four quarters: three functions and, third, a
// stretch of no function's code (a stub's place); on ARM the second half is
// Thumb.
//
// Whatever the input, the walk counts every record, closes every frame it
// opened, and its profile's costs add up, in its stacks too.
#include <cstdint>
#include <string>
#include <vector>

#include "calls/call_profile.h"
#include "calls/call_walk.h"
#include "check.h"
#include "symbols/function_table.h"

namespace {

constexpr uint64_t kBase = 0x10000;
constexpr uint16_t kMachines[] = {qv::cli::kMachineX86_64, qv::cli::kMachineX86,
                                  qv::cli::kMachineArm, qv::cli::kMachineAarch64};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  uint16_t machine = kMachines[data[0] & 3];
  qv::cli::TraceKind kind =
      data[0] & 4 ? qv::cli::TraceKind::kWaypoints : qv::cli::TraceKind::kInstructions;
  size_t code_size = std::min<size_t>(size_t{data[1]} * 4, size - 2);
  if (code_size < 4) return 0;
  qv::cli::ProgramImage image;
  image.machine = machine;
  image.elf64 = machine != qv::cli::kMachineX86 && machine != qv::cli::kMachineArm;
  image.code.push_back({kBase, std::vector<uint8_t>(data + 2, data + 2 + code_size)});
  if (machine == qv::cli::kMachineArm) {
    image.modes = {{kBase, qv::cli::CodeMode::kArm},
                   {kBase + code_size / 2, qv::cli::CodeMode::kThumb}};
  }
  std::vector<qv::cli::FunctionSymbol> functions;
  uint64_t quarter = code_size / 4;
  for (int i : {0, 1, 3}) {
    functions.push_back({"f" + std::to_string(i), kBase + i * quarter, quarter, 2});
  }
  qv::cli::FunctionTable symbols(functions);
  std::string error;
  auto decoder = qv::cli::MakeInstructionDecoder(machine, image.elf64, &error);
  Check(decoder != nullptr);
  qv::cli::ProgramCode code(image, symbols, std::move(decoder));
  qv::cli::CallProfile profile(code.nodes());
  qv::cli::CallWalk walk(code, kind, profile, {.max_depth = 64, .max_straight_line = 256});
  const uint8_t* records = data + 2 + code_size;
  size_t count = (size - 2 - code_size) / 2;
  for (size_t i = 0; i < count; ++i) walk.Add(kBase + (records[2 * i] | records[2 * i + 1] << 8));
  walk.Finish();
  Check(walk.cost().records == count);
  Check(walk.cost().instructions >= count);
  uint64_t self = 0;
  for (const qv::cli::NodeCalls& node : profile.nodes()) {
    self += node.self.instructions;
    Check(node.inclusive.instructions <= walk.cost().instructions);
  }
  Check(self == walk.cost().instructions);
  // The stacks hold every instruction, with recursion collapsed or not.
  for (bool collapse : {false, true}) {
    uint64_t stacked = 0;
    for (const auto& frame : profile.StackTree(collapse)) stacked += frame.self.instructions;
    Check(stacked == walk.cost().instructions);
  }
  return 0;
}
