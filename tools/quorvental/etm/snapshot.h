// A trace snapshot directory as OpenCSD's tools write and read it:
// snapshot.ini lists the device files (cores with their memory images, trace
// sources with their registers) and names trace.ini, which lists the trace
// buffers and which source wrote into which buffer.
#ifndef QUORVENTAL_TOOLS_QUORVENTAL_ETM_SNAPSHOT_H_
#define QUORVENTAL_TOOLS_QUORVENTAL_ETM_SNAPSHOT_H_

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace qv::cli {

// The trace protocols a source can speak; kUnsupported ones are listed but
// not decoded.
enum class TraceProtocol { kEtmV3, kPtm, kEtmV4, kUnsupported };

const char* ProtocolName(TraceProtocol protocol);

// The architecture and profile of a core, in the decoder's terms: version 7
// or 8 (8.3 as 83), profile 'A', 'R' or 'M'.
struct CoreKind {
  int arch = 0;
  char profile = 0;
};

// A core's memory image: `length` bytes of `path` from `offset`, at `address`.
struct MemoryImage {
  std::string path;
  uint64_t address = 0;
  uint64_t offset = 0;
  std::optional<uint64_t> length;  // absent: to the end of the file
};

struct TraceSource {
  std::string name;  // the device name, e.g. ETM_0
  std::string type;  // as the device file says, e.g. ETM4, PTM1.0
  TraceProtocol protocol = TraceProtocol::kUnsupported;
  uint8_t trace_id = 0;
  std::map<std::string, uint64_t> registers;  // by name, without the "(0x...)" offset
  std::string core;                           // the core it traces, empty when none
  std::string core_type;                      // e.g. Cortex-A53
  CoreKind core_kind;
  std::string buffer;  // the name of the buffer it writes into
};

struct TraceBufferFile {
  std::string name;    // e.g. ETB_0
  std::string path;    // the file, with the snapshot's directory
  std::string format;  // coresight (formatted frames), dstream_coresight or source_data
};

struct Snapshot {
  std::string dir;
  std::vector<TraceBufferFile> buffers;
  std::vector<TraceSource> sources;
  std::vector<MemoryImage> memory;  // every core's images, each once
};

// Reads the snapshot in `dir`; false with `error` naming the file and what is
// wrong with it (missing, unreadable, an unknown core, protocol or buffer).
bool LoadSnapshot(const std::string& dir, Snapshot* snapshot, std::string* error);

// True when a source of `snapshot` has trace ID `id`; false with `error`
// listing the IDs that it has.
bool HasTraceId(const Snapshot& snapshot, uint8_t id, std::string* error);

// The register a source's protocol reads, 0 when the device file lacks it.
uint64_t SourceRegister(const TraceSource& source, const std::string& name);

}  // namespace qv::cli

#endif  // QUORVENTAL_TOOLS_QUORVENTAL_ETM_SNAPSHOT_H_
