// The call walk on scripted code: what real traces of user programs do not
// show (exceptions, code outside the program, deep recursion, code that does
// not decode, frames open at the end).
#include <gtest/gtest.h>

#include <map>

#include "calls/call_profile.h"
#include "calls/call_walk.h"
#include "live/live_calls.h"
#include "symbols/function_table.h"

namespace qv::cli {
namespace {

constexpr uint64_t kA = 0x1000, kB = 0x1040, kHandler = 0x1080;

// Every instruction 4 bytes long and "other" but for those scripted.
class ScriptedDecoder final : public InstructionDecoder {
 public:
  explicit ScriptedDecoder(std::map<uint64_t, Instruction> script) : script_(std::move(script)) {}
  Instruction Decode(uint64_t start, std::span<const uint8_t>, size_t offset, IsaMode) override {
    auto it = script_.find(start + offset);
    return it != script_.end() ? it->second : Instruction{0, Flow::kOther, 4, false, false};
  }
  std::string Text(uint64_t, std::span<const uint8_t>, size_t, IsaMode) override { return {}; }

 private:
  std::map<uint64_t, Instruction> script_;
};

Instruction Call(uint64_t target) {
  return {target, Flow::kCall, 4, true, false};
}
Instruction Return() {
  return {0, Flow::kReturn, 4, false, false};
}
Instruction Broken() {
  return {0, Flow::kUnknown, 0, false, false};
}

struct Walked {
  std::vector<NodeCalls> nodes;
  std::map<std::pair<uint32_t, uint32_t>, uint64_t> calls;  // caller, callee
  uint64_t folded;
  Cost total;
  size_t addresses;  // with a self cost of their own
  Cost outside;
};

// `handler`: whether 0x1080-0x10C0 is the function handler, or code of no function.
Walked Walk(std::map<uint64_t, Instruction> script, const std::vector<uint64_t>& records,
            TraceKind kind = TraceKind::kInstructions, WalkLimits limits = {},
            bool handler = true) {
  ProgramImage image;
  image.machine = kMachineX86_64;
  image.code.push_back({kA, std::vector<uint8_t>(0xC0, 0)});
  std::vector<FunctionSymbol> functions{{"a", kA, 0x40}, {"b", kB, 0x40}};
  if (handler) functions.push_back({"handler", kHandler, 0x40});
  FunctionTable symbols(functions);
  ProgramCode code(image, symbols, std::make_unique<ScriptedDecoder>(std::move(script)));
  CallProfile profile(code.nodes());
  CallWalk walk(code, kind, profile, limits);
  for (uint64_t r : records) walk.Add(r);
  walk.Finish();
  Walked out{profile.nodes(),  {}, walk.folded_calls(), walk.cost(), profile.addresses().size(),
             profile.outside()};
  for (const auto& [site, calls] : profile.sites())
    out.calls[{site.caller, site.callee}] += calls.calls;
  return out;
}

constexpr uint32_t a = 0, b = 1, handler = 2, outside = 3;

TEST(CallWalk, AnExceptionIsAFrameOfItsOwnThatReturnsWhereTheCodeWasCut) {
  // a runs, is cut off after 0x1004 by the handler, which returns to 0x1008.
  Walked w =
      Walk({{kHandler + 4, Return()}}, {kA, kA + 4, kHandler, kHandler + 4, kA + 8, kA + 12});
  EXPECT_EQ(w.nodes[handler].calls, 1u);
  EXPECT_EQ(w.nodes[handler].inclusive.records, 2u);
  EXPECT_EQ(w.nodes[a].self.records, 4u);
  EXPECT_EQ(w.nodes[a].inclusive.records, 6u);
  EXPECT_EQ((w.calls[{a, handler}]), 1u);
}

TEST(CallWalk, CodeOutsideTheProgramIsAFrameOfItsOwn) {
  Walked w = Walk({{kA + 4, Call(0x9000)}}, {kA, kA + 4, 0x9000, 0x9010, 0x9020, kA + 8});
  EXPECT_EQ(w.nodes[outside].calls, 1u);
  EXPECT_EQ(w.nodes[outside].self.records, 3u);
  EXPECT_EQ(w.nodes[a].inclusive.records, 6u);
}

TEST(CallWalk, CodeOutsideTheProgramCostsOneBucketHoweverManyAddresses) {
  std::vector<uint64_t> records{kA, kA + 4};
  for (uint64_t at = 0x9000; at < 0x9000 + 4 * 5000; at += 4) records.push_back(at);
  records.push_back(kA + 8);
  Walked w = Walk({{kA + 4, Call(0x9000)}}, records);
  EXPECT_EQ(w.outside.records, 5000u);
  EXPECT_EQ(w.addresses, 3u);
}

TEST(CallWalk, AJumpIntoAnotherFunctionsMiddleIsNoCall) {
  // a calls b at 0x1004; b jumps into handler's middle (0x1088), whose
  // return goes back to a.
  Walked w = Walk({{kA + 4, Call(kB)},
                   {kB + 4, {kHandler + 8, Flow::kJump, 4, true, false}},
                   {kHandler + 8, Return()}},
                  {kA, kA + 4, kB, kB + 4, kHandler + 8, kA + 8});
  EXPECT_EQ(w.nodes[b].calls, 1u);
  EXPECT_EQ(w.nodes[handler].calls, 0u);
  EXPECT_EQ((w.calls[{b, handler}]), 0u);
  EXPECT_EQ(w.nodes[handler].self.records, 1u);
  EXPECT_EQ(w.nodes[b].inclusive.records, 3u);
}

TEST(CallWalk, DeepRecursionFoldsAndStillCountsEveryCall) {
  // b calls itself at 0x1044 ten times; the innermost jumps to 0x1048, where
  // every level returns to the one below it.
  std::vector<uint64_t> records{kA, kB};
  for (int i = 0; i < 10; ++i) {
    records.push_back(kB + 4);
    records.push_back(kB);
  }
  for (int i = 0; i < 11; ++i) records.push_back(kB + 8);
  records.push_back(kA + 4);
  Walked w = Walk({{kA, Call(kB)},
                   {kB, {kB + 8, Flow::kJump, 4, true, true}},
                   {kB + 4, Call(kB)},
                   {kB + 8, Return()}},
                  records, TraceKind::kInstructions, {.max_depth = 4});
  EXPECT_EQ(w.nodes[b].calls, 11u);
  EXPECT_GT(w.folded, 0u);
  EXPECT_EQ(w.nodes[a].inclusive.records, records.size());
  EXPECT_EQ(w.nodes[b].inclusive.records, records.size() - 2);
}

TEST(CallWalk, BranchTargetsAloneGiveTheInstructionsOfEveryInstruction) {
  Instruction back{kA + 8, Flow::kJump, 4, true, true};  // the loop's branch back to its head
  Instruction repeats{0, Flow::kOther, 4, false, false, true};
  struct Case {
    const char* what;
    std::map<uint64_t, Instruction> script;
    std::vector<uint64_t> every, targets;
  } cases[] = {
      {"a loop entered by falling into its head at 0x1008",
       {{kA + 12, back}, {kA + 16, Call(kB)}, {kB, Return()}},
       {kA, kA + 4, kA + 8, kA + 12, kA + 8, kA + 12, kA + 8, kA + 12, kA + 16, kB, kA + 20},
       {kA, kA + 8, kA + 8, kB, kA + 20}},
      {"a string instruction run three times, reached by falling through",
       {{kA + 4, repeats}, {kA + 8, Call(kB)}, {kB, Return()}},
       {kA, kA + 4, kA + 4, kA + 4, kA + 8, kB, kA + 12},
       {kA, kA + 4, kA + 4, kB, kA + 12}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Walked every = Walk(c.script, c.every);
    Walked targets = Walk(c.script, c.targets, TraceKind::kWaypoints);
    EXPECT_EQ(targets.total.instructions, c.every.size());
    for (uint32_t node : {a, b})
      EXPECT_EQ(targets.nodes[node].self.instructions, every.nodes[node].self.instructions);
    EXPECT_EQ((targets.calls[{a, b}]), 1u);
  }
}

TEST(ProgramCode, DataThatMappingSymbolsMarkIsNeverDecoded) {
  ProgramImage image;
  image.machine = kMachineArm;
  image.code.push_back({kA, std::vector<uint8_t>(0x40, 0)});
  image.modes = {{kA, CodeMode::kThumb}, {kA + 8, CodeMode::kData}, {kA + 12, CodeMode::kThumb}};
  FunctionTable symbols({{"a", kA, 0x40}});
  ProgramCode code(image, symbols,
                   std::make_unique<ScriptedDecoder>(std::map<uint64_t, Instruction>{}));
  EXPECT_EQ(code.At(kA + 4).flow, Flow::kOther);
  EXPECT_EQ(code.At(kA + 8).flow, Flow::kUnknown);
  EXPECT_EQ(code.At(kA + 10).flow, Flow::kUnknown);
  EXPECT_EQ(code.At(kA + 12).flow, Flow::kOther);
  EXPECT_EQ(code.DataAt(kA + 8).size(), 4u);
  EXPECT_EQ(code.DataAt(kA + 10).size(), 2u);
  EXPECT_TRUE(code.DataAt(kA + 12).empty());
}

TEST(ProgramCode, CodeInOverlappingAndAdjacentSectionsDecodes) {
  ProgramImage image;
  image.machine = kMachineX86_64;
  // An overlay inside the first section, and a section right after it.
  image.code.push_back({kA, std::vector<uint8_t>(0x80, 0)});
  image.code.push_back({kA + 0x20, std::vector<uint8_t>(0x10, 0)});
  image.code.push_back({kA + 0x80, std::vector<uint8_t>(0x40, 0)});
  FunctionTable symbols({{"a", kA, 0xC0}});
  ProgramCode code(image, symbols,
                   std::make_unique<ScriptedDecoder>(std::map<uint64_t, Instruction>{}));
  for (uint64_t at : {kA, kA + 0x20, kA + 0x2F, kA + 0x30, kA + 0x7F, kA + 0x80, kA + 0xBF}) {
    EXPECT_EQ(code.At(at).flow, Flow::kOther) << std::hex << at;
  }
  EXPECT_EQ(code.At(kA + 0xC0).flow, Flow::kUnknown);
}

TEST(ProgramCode, EachStretchOfCodeWithoutAFunctionIsANodeOfItsOwn) {
  ProgramImage image;
  image.machine = kMachineX86_64;
  image.code.push_back({kA, std::vector<uint8_t>(0xC0, 0)});
  FunctionTable symbols({{"a", kA, 0x20}, {"b", kB, 0x40}});
  ProgramCode code(image, symbols,
                   std::make_unique<ScriptedDecoder>(std::map<uint64_t, Instruction>{}));
  uint32_t first = code.NodeOf(kA + 0x24), second = code.NodeOf(kA + 0x84);
  EXPECT_NE(first, second);
  EXPECT_TRUE(code.nodes().in_no_function(first) && code.nodes().in_no_function(second));
  EXPECT_EQ(code.NodeOf(kA + 0x3C), first);
  EXPECT_EQ(code.NodeName(first), "(no function) 0x1020-0x1040");
  EXPECT_EQ(code.NodeName(second), "(no function) 0x1080-0x10c0");
  EXPECT_EQ(code.NodeOf(0x9000), code.nodes().outside());
}

TEST(CallWalk, ACallThroughAStubIsACallOfWhereTheStubJumps) {
  // a calls the stub at 0x1080 (no function's code), which jumps on to b.
  Instruction jump_on{0, Flow::kIndirectJump, 4, false, false};
  for (TraceKind kind : {TraceKind::kInstructions, TraceKind::kWaypoints}) {
    Walked w = Walk({{kA + 4, Call(kHandler)}, {kHandler, jump_on}, {kB + 4, Return()}},
                    {kA, kA + 4, kHandler, kB, kB + 4, kA + 8}, kind, {}, false);
    EXPECT_EQ(w.nodes[b].calls, 1u);
    EXPECT_EQ((w.calls[{a, b}]), 1u);
    EXPECT_EQ(w.nodes[a].self.records, 4u);  // the stub's run is the caller's
  }
}

TEST(CallWalk, CodeThatDoesNotDecodeIsWalkedPast) {
  for (TraceKind kind : {TraceKind::kInstructions, TraceKind::kWaypoints}) {
    Walked w =
        Walk({{kA + 4, Broken()}, {kB + 4, Return()}}, {kA, kA + 4, kB, kB + 4, kA + 8}, kind);
    EXPECT_EQ(w.total.records, 5u);
    EXPECT_EQ(w.nodes[a].inclusive.records, 5u);  // every frame closed at the end
  }
}

// top --calls takes a function's records when its last frame leaves or an
// interval ends: intervals that end inside a deep recursion, and the frames
// still open at the end, give what the profile gives.
TEST(LiveCalls, IntervalsSumToTheProfileAtAnyDepth) {
  std::map<uint64_t, Instruction> script{
      {kA, Call(kB)}, {kB + 4, Call(kB)}, {kB + 8, Return()}, {kA + 4, Call(kB)}};
  std::vector<uint64_t> records{kA};
  for (int round = 0; round < 40; ++round) {  // past the records that judge the trace
    records.push_back(kB);
    for (int depth = 0; depth < 2000; ++depth) records.insert(records.end(), {kB + 4, kB});
    for (int depth = 0; depth < 2001; ++depth) records.push_back(kB + 8);
    records.push_back(kA);
  }
  records.insert(records.end(), {kA + 4, kB, kB + 4, kB});  // open at the end
  Walked profile = Walk(script, records);

  ProgramImage image;
  image.machine = kMachineX86_64;
  image.code.push_back({kA, std::vector<uint8_t>(0xC0, 0)});
  FunctionTable symbols({{"a", kA, 0x40}, {"b", kB, 0x40}, {"handler", kHandler, 0x40}});
  ProgramCode code(image, symbols, std::make_unique<ScriptedDecoder>(script));
  LiveCalls live(code);
  std::map<std::string, uint64_t> summed;
  auto close = [&] {
    live.CloseInterval();
    for (const LiveRow& row : live.Rows(false)) {
      summed[row.label] += row.interval;
      if (row.label == "a") {
        EXPECT_EQ(row.interval, live.interval_records());  // a is the root
      }
    }
  };
  for (size_t i = 0; i < records.size(); ++i) {
    live.Add(records[i]);
    if (i % 997 == 0) close();
  }
  std::string error;
  ASSERT_TRUE(live.Finish(&error)) << error;
  close();
  EXPECT_EQ(summed["a"], profile.nodes[a].inclusive.records);
  EXPECT_EQ(summed["b"], profile.nodes[b].inclusive.records);
  for (const LiveRow& row : live.Rows(true)) EXPECT_EQ(row.run, summed[row.label]) << row.label;
  EXPECT_EQ(live.run_records(), records.size());
}

}  // namespace
}  // namespace qv::cli
