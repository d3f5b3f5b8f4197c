#include "synth/program.h"

#include <array>

#include "synth/serial_encoder.h"

namespace qv::synth {
namespace {

// splitmix64: fixed output on every platform, unlike the standard
// distributions.
class Random {
 public:
  explicit Random(uint64_t seed) : state_(seed) {}
  uint64_t Next() {
    uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  uint32_t Below(uint32_t n) { return static_cast<uint32_t>(Next() % n); }

 private:
  uint64_t state_;
};

enum class Move { kStep, kShortBranch, kLongBranch, kAbsolute };

constexpr int32_t kShortMin = -256, kShortMax = 254;
constexpr int32_t kLongMin = -65536, kLongMax = 65534;

// Packet kinds that carry no record; 0x102 has the record kind in its low byte.
constexpr std::array<uint32_t, 5> kNoiseKinds = {0, 1, 3, 0x102, 0x200};

void PutLe32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// Turns the program's moves into input bytes and the records they decode to.
class TraceBuilder {
 public:
  TraceBuilder(TraceFormat format, ProgramTrace& out) : format_(format), out_(out) {}

  // The program goes to `target`, running `step`-byte instructions from there.
  // Returns the address recorded: `target`, or the instruction after it where
  // the serial form cannot record `target` itself.
  uint32_t MoveTo(uint32_t target, uint32_t step) {
    Move move = Classify(target, step);
    // The decoder drops an absolute value equal to the last one it anchored.
    if (format_ == TraceFormat::kSerial && move == Move::kAbsolute && started_ &&
        target == last_value_) {
      target += step;
      move = Classify(target, step);
    }
    CountMove(move);
    if (format_ == TraceFormat::kSerial) EncodeMove(move, target, step);
    current_ = target;
    step_ = step;
    started_ = true;
    AddRecord(current_);
    return target;
  }

  // A mapped field records the current address through the host's map.
  void Mapped() {
    ++out_.stats.mapped;
    if (format_ == TraceFormat::kSerial) serial_.Mapped();
    last_value_ = current_;
    AddRecord(current_);
  }

  void Filler(uint64_t noise) {
    ++out_.stats.fillers;
    if (format_ == TraceFormat::kSerial) {
      serial_.Filler();
    } else {
      AddPacket(kNoiseKinds[noise % kNoiseKinds.size()], static_cast<uint32_t>(noise >> 32));
    }
  }

  void AddCycles(uint32_t cycles) { cycles_ += cycles; }
  size_t records() const { return out_.values.size(); }

  void Finish() {
    if (format_ == TraceFormat::kSerial) out_.input = serial_.Bytes(SerialPadding::kOnes);
  }

 private:
  Move Classify(uint32_t target, uint32_t step) const {
    if (!started_ || step != step_) return Move::kAbsolute;  // only an absolute sets the step
    int32_t diff = static_cast<int32_t>(target - current_);
    if (diff == static_cast<int32_t>(step)) return Move::kStep;
    if (diff >= kShortMin && diff <= kShortMax) return Move::kShortBranch;
    if (diff >= kLongMin && diff <= kLongMax) return Move::kLongBranch;
    return Move::kAbsolute;
  }

  void CountMove(Move move) {
    ProgramStats& s = out_.stats;
    switch (move) {
      case Move::kStep:
        ++s.steps;
        break;
      case Move::kShortBranch:
        ++s.short_branches;
        break;
      case Move::kLongBranch:
        ++s.long_branches;
        break;
      case Move::kAbsolute:
        ++s.absolute_jumps;
        break;
    }
  }

  void EncodeMove(Move move, uint32_t target, uint32_t step) {
    int32_t diff = static_cast<int32_t>(target - current_);
    switch (move) {
      case Move::kStep:
        serial_.Step();
        last_value_ = target;
        break;
      case Move::kShortBranch:
        serial_.ShortDelta(diff);
        break;
      case Move::kLongBranch:
        serial_.LongDelta(diff);
        break;
      case Move::kAbsolute:
        serial_.Absolute(target, step == 4);
        last_value_ = target;
        break;
    }
  }

  void AddRecord(uint32_t value) {
    uint32_t extra = format_ == TraceFormat::kPacketExt ? cycles_ : 0;
    out_.values.push_back(value);
    out_.extras.push_back(extra);
    if (format_ != TraceFormat::kSerial) AddPacket(kRecordPacketKind, value);
  }

  // Words 8, 16 and 24 are what the decoders read; the others carry a
  // sequence number and a check word the way a probe's packets might.
  void AddPacket(uint32_t kind, uint32_t value) {
    std::array<uint8_t, kPacketBytes> packet{};
    PutLe32(&packet[0], sequence_++);
    PutLe32(&packet[4], 0x5150u);
    PutLe32(&packet[8], kind);
    PutLe32(&packet[16], value);
    PutLe32(&packet[24], cycles_);
    PutLe32(&packet[28], kind ^ value ^ cycles_);
    out_.input.insert(out_.input.end(), packet.begin(), packet.end());
  }

  TraceFormat format_;
  ProgramTrace& out_;
  SerialEncoder serial_;
  bool started_ = false;
  uint32_t current_ = 0;
  uint32_t last_value_ = 0;
  uint32_t step_ = 4;
  uint32_t cycles_ = 0;
  uint32_t sequence_ = 0;
};

struct Function {
  uint32_t base;
  uint32_t size;  // bytes
  uint32_t step;  // instruction size: 4, or 2 for compact code
  uint32_t end() const { return base + size; }
};

constexpr size_t kNearFunctions = 24;  // within a long branch of one another
constexpr size_t kFarFunctions = 16;   // a library and a ROM, reached by absolute jumps
constexpr size_t kMaxCallDepth = 24;

// Walks a made-up program: a main function calling into a cluster of nearby
// functions and into far-away library code, with loops and skipped blocks.
class ProgramWalker {
 public:
  ProgramWalker(uint64_t seed, TraceBuilder& trace) : random_(seed), trace_(trace) { LayOut(); }

  void Run(size_t records) {
    if (records == 0) return;
    pc_ = trace_.MoveTo(functions_[0].base, functions_[0].step);
    while (trace_.records() < records) NextEvent();
  }

 private:
  struct Frame {
    uint32_t return_pc;
    size_t function;
  };
  struct Loop {
    bool active = false;
    uint32_t start = 0, end = 0;
    uint32_t iterations_left = 0;
    size_t function = 0, depth = 0;
  };

  void LayOut() {
    AddFunctions(kNearFunctions, 0x00010000, 0x80, 0x800);
    AddFunctions(kFarFunctions / 2, 0x00040000, 0x100, 0x1000);
    AddFunctions(kFarFunctions / 2, 0x00080000, 0x40, 0x400);
  }

  void AddFunctions(size_t count, uint32_t address, uint32_t min_size, uint32_t max_size) {
    for (size_t i = 0; i < count; ++i) {
      uint32_t size = (min_size + random_.Below(max_size - min_size)) & ~3u;
      uint32_t step = random_.Below(5) == 0 ? 2 : 4;
      functions_.push_back({address, size, step});
      address += size + ((0x40 + random_.Below(0x400)) & ~3u);
    }
  }

  const Function& function() const { return functions_[function_]; }

  void NextEvent() {
    trace_.AddCycles(1 + random_.Below(3));
    if (InLoopFrame() && pc_ == loop_.end && loop_.iterations_left > 0) {
      --loop_.iterations_left;
      return Go(loop_.start);
    }
    // Done, or left by a jump.
    if (InLoopFrame() && (pc_ >= loop_.end || pc_ < loop_.start)) loop_.active = false;
    uint32_t roll = random_.Below(1000);
    if (roll < 20) return trace_.Filler(random_.Next());
    if (roll < 30) return trace_.Mapped();
    if (roll < 55 && !loop_.active) return StartLoop();
    if (roll < 85) return BranchForward();
    if (roll < 105) return Call();
    if (roll < 120 && !stack_.empty()) return Return();
    Step();
  }

  bool InLoopFrame() const {
    return loop_.active && function_ == loop_.function && stack_.size() == loop_.depth;
  }

  void Go(uint32_t target) { pc_ = trace_.MoveTo(target, function().step); }

  void Step() {
    uint32_t next = pc_ + function().step;
    if (next < function().end()) return Go(next);
    if (!stack_.empty()) return Return();
    function_ = 0;  // back to the top of main
    Go(function().base);
  }

  void StartLoop() {
    uint32_t step = function().step;
    uint32_t body = random_.Below(20) == 0 ? 60 + random_.Below(200) : 2 + random_.Below(30);
    uint32_t last = function().end() - step;
    uint32_t end = pc_ + body * step;
    if (end > last) end = last;
    if (end > pc_) loop_ = {true, pc_, end, 1 + random_.Below(12), function_, stack_.size()};
    Step();
  }

  void BranchForward() {
    uint32_t step = function().step;
    uint32_t target = pc_ + step * (2 + random_.Below(40));
    uint32_t limit = function().end() - step;
    if (InLoopFrame() && loop_.end < limit) limit = loop_.end;
    if (target > limit) target = limit;
    if (target <= pc_ + step) return Step();
    Go(target);
  }

  void Call() {
    if (stack_.size() == kMaxCallDepth) return Step();
    size_t callee = random_.Below(4) != 0 ? random_.Below(kNearFunctions)
                                          : kNearFunctions + random_.Below(kFarFunctions);
    if (callee == function_) return Step();
    stack_.push_back({pc_ + function().step, function_});
    function_ = callee;
    Go(function().base);
  }

  void Return() {
    Frame frame = stack_.back();
    stack_.pop_back();
    if (loop_.active && stack_.size() < loop_.depth) loop_.active = false;
    function_ = frame.function;
    Go(frame.return_pc);
  }

  Random random_;
  TraceBuilder& trace_;
  std::vector<Function> functions_;
  size_t function_ = 0;
  uint32_t pc_ = 0;
  std::vector<Frame> stack_;
  Loop loop_;
};

}  // namespace

ProgramTrace GenerateProgram(TraceFormat format, size_t records, uint64_t seed) {
  ProgramTrace trace;
  TraceBuilder builder(format, trace);
  ProgramWalker walker(seed, builder);
  walker.Run(records);
  builder.Finish();
  return trace;
}

}  // namespace qv::synth
