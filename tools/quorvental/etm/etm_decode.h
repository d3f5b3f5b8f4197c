// ETMv3, PTM and ETMv4 instruction trace decoded by OpenCSD: one decode tree
// per trace buffer of a snapshot, one decoder per trace ID, the cores' memory
// images for the program, and what the decoders say as a stream of elements.
#ifndef QUORVENTAL_TOOLS_QUORVENTAL_ETM_ETM_DECODE_H_
#define QUORVENTAL_TOOLS_QUORVENTAL_ETM_ETM_DECODE_H_

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "etm/snapshot.h"

namespace qv::cli {

enum class EtmKind {
  kRange,            // instructions executed from start up to end
  kException,        // number; return address where the trace gives it
  kExceptionReturn,  //
  kTraceOn,          // trace starts, or starts again after a gap
  kNoSync,           // the decoder waits for a synchronisation
  kEndOfTrace,       //
  kContext,          // the core's state: exception level, security, 64-bit, IDs
  kTimestamp,        // value
  kCycleCount,       // cycles
  kEvent,            // number
  kNoAccess,         // the program's memory at `start` cannot be read
  kUnknownAddress,   // the decoder lost the address until the next address packet
  kOther,            // any other element: `name` says which
};

const char* EtmKindName(EtmKind kind);

// One element as the decoder gives it, with the trace ID that made it and the
// position in its buffer of the packet that did.
struct EtmElement {
  EtmKind kind = EtmKind::kOther;
  uint8_t id = 0;
  uint64_t position = 0;
  uint64_t start = 0, end = 0;  // a range: end one past its last byte
  uint32_t instructions = 0;
  const char* isa = "";             // a64, a32, t32 or unknown
  const char* last = "";            // the last instruction's class: branch, indirect-branch, ...
  bool executed = false;            // whether the last instruction executed (its condition passed)
  std::optional<uint64_t> cycles;   // a range's cycles, or a cycle count's
  std::optional<uint64_t> address;  // an exception's return address
  uint64_t value = 0;               // an exception's or event's number; a timestamp
  int exception_level = -1;         // a context's
  bool secure = false, aarch64 = false;
  std::optional<uint32_t> context_id, vmid;
  std::string name;  // a kOther element's kind, or why trace turned on
};

// What a decode found wrong, with positions in the buffers.
struct EtmSummary {
  struct PerId {
    uint64_t ranges = 0, instructions = 0, exceptions = 0, no_access = 0;
    std::vector<uint64_t> no_access_positions;  // the first few
  };
  std::map<uint8_t, PerId> by_id;
  uint64_t errors = 0;
  std::vector<std::string> error_messages;  // the first few, each with its position
  std::vector<std::string> notes;           // e.g. a buffer that ends inside a frame
};

using EtmVisitor = std::function<bool(const EtmElement&)>;  // false stops the decode

// Decodes the sources of `snapshot` (only the one with trace ID `only` when
// given), calling `visit` for each element in buffer order. False with
// `error` when the decode cannot start (no such ID, an unreadable buffer or
// memory image, a decoder that refuses its registers, or a build without
// OpenCSD); errors inside the trace are counted in `summary` and the decode
// goes on from the next synchronisation.
bool DecodeSnapshot(const Snapshot& snapshot, std::optional<uint8_t> only, const EtmVisitor& visit,
                    EtmSummary* summary, std::string* error);

// Whether this build decodes ETM at all.
bool EtmDecodingAvailable();

}  // namespace qv::cli

#endif  // QUORVENTAL_TOOLS_QUORVENTAL_ETM_ETM_DECODE_H_
