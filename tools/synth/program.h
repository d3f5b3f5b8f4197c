// Generator of plausible program traces: the input a probe would deliver while
// a program runs (runs of sequential steps, loops closed by short branches back,
// calls and returns by long branches or absolute jumps, functions of 2- and
// 4-byte instructions, mapped addresses and idle fillers), together with the
// records a capture decodes from it. The same seed gives the same bytes on
// every platform.
//
// Serial traces (format 1) decode to the listed values when the capture's
// address map accepts every value unchanged.
#ifndef QUORVENTAL_TOOLS_SYNTH_PROGRAM_H_
#define QUORVENTAL_TOOLS_SYNTH_PROGRAM_H_

#include <cstddef>
#include <cstdint>
#include <vector>

namespace qv::synth {

enum class TraceFormat : int32_t { kSerial = 1, kPacket = 2, kPacketExt = 3 };

constexpr int32_t kPacketBytes = 32;
constexpr uint32_t kRecordPacketKind = 2;  // the only packet kind that makes a record

// How often each kind of event occurs in a generated trace.
struct ProgramStats {
  size_t steps = 0;
  size_t short_branches = 0;
  size_t long_branches = 0;
  size_t absolute_jumps = 0;
  size_t mapped = 0;
  size_t fillers = 0;  // idle fields (serial) or packets of other kinds
};

struct ProgramTrace {
  std::vector<uint8_t> input;    // trace words or packets, little-endian
  std::vector<uint32_t> values;  // value of each record a capture makes
  std::vector<uint32_t> extras;  // extra of each record: the cycle count in format 3, else 0
  ProgramStats stats;
};

// A trace that decodes to exactly `records` records.
ProgramTrace GenerateProgram(TraceFormat format, size_t records, uint64_t seed);

}  // namespace qv::synth

#endif  // QUORVENTAL_TOOLS_SYNTH_PROGRAM_H_
