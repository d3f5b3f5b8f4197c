// The packets of an ITM/DWT byte stream (the ARMv7-M and ARMv8-M trace packet
// protocol): synchronisation, overflow, local and global timestamps, the
// stimulus port page, the program's writes to stimulus ports, and the DWT's
// event counters, exception trace, PC samples and data trace.
//
// ItmDecoder reads the stream in pieces of any size; a packet cut between two
// pieces is finished by the next. A byte that starts no packet, or a packet
// longer or of another size than its kind allows, is a decode error: counted,
// its position kept (the first kKeptErrors of them), and the bytes up to the
// next synchronisation are skipped. Memory is one packet's bytes; a decoder
// is used by one thread.
#ifndef QUORVENTAL_TOOLS_QUORVENTAL_ITM_ITM_PACKETS_H_
#define QUORVENTAL_TOOLS_QUORVENTAL_ITM_ITM_PACKETS_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace qv::cli {

enum class ItmKind : uint8_t {
  kSync,
  kOverflow,
  kTimestamp,        // local: value is the clock's advance, flavour the TC (0 to 3)
  kGlobalTimestamp,  // flavour 1 (GTS1: value's low 26 bits) or 2 (GTS2: bits 26 and up)
  kExtension,        // the stimulus port page in id (flavour 0), or a hardware one (flavour 1)
  kSoftware,         // a write of `size` bytes to stimulus port `id`
  kEventCounter,     // value: the counters that wrapped (ItmCounterBits)
  kException,        // exception number `id`, flavour an ExceptionEvent
  kPcSample,         // value the PC, or flavour 1: the core slept
  kData,             // comparator `id`, flavour a DataWhat
};

enum class ExceptionEvent : uint8_t { kEnter = 1, kExit = 2, kReturn = 3 };

enum class DataWhat : uint8_t { kPc, kAddress, kRead, kWrite, kMatch };

// The event counter packet's bits.
enum ItmCounterBits : uint8_t {
  kCounterCpi = 1,
  kCounterExc = 2,
  kCounterSleep = 4,
  kCounterLsu = 8,
  kCounterFold = 16,
  kCounterCyc = 32,
};

// A packet's time when no local timestamp gave one.
constexpr int64_t kUntimed = -1;

struct ItmPacket {
  uint64_t position = 0;    // offset of its first byte in the ITM stream
  int64_t time = kUntimed;  // the local clock when it was sent (ItmClock)
  uint64_t value = 0;
  uint32_t id = 0;
  ItmKind kind = ItmKind::kSync;
  uint8_t size = 0;     // payload bytes
  uint8_t flavour = 0;  // what the kind's comment says
  // Global timestamp 1's wrap and clock-change bits.
  bool wrap : 1 = false;
  bool clock_changed : 1 = false;
};

// Half a cache line: a 64 KiB block's packets stay in the core's caches.
static_assert(sizeof(ItmPacket) == 32);

constexpr uint8_t kPcSleep = 1;            // a PC sample's flavour when the core slept
constexpr uint8_t kExtensionHardware = 1;  // an extension's flavour for the hardware source

constexpr size_t kKeptErrors = 16;

struct ItmErrors {
  uint64_t count = 0;
  std::vector<uint64_t> positions;  // the first kKeptErrors
};

// What an exception trace packet says happened, a data trace packet
// carries, or a local timestamp says of its timing, in dump's words.
const char* ExceptionEventName(uint8_t event);  // "enter", "exit", "return"
const char* DataWhatName(uint8_t what);         // "pc", "address", "read", "write", "match"
const char* ItmKindName(ItmKind kind);          // "software", "pc-sample", ...

class ItmDecoder {
 public:
  // Decodes `bytes`, the stream's next ones, appending its packets to `out`.
  void Feed(std::span<const uint8_t> bytes, std::vector<ItmPacket>* out);

  const ItmErrors& errors() const { return errors_; }
  // The bytes skipped while looking for a synchronisation after an error.
  uint64_t skipped() const { return skipped_; }
  uint64_t position() const { return position_; }

 private:
  enum class State : uint8_t {
    kHeader,     // the next byte starts a packet
    kPayload,    // `want_` more payload bytes of a source packet
    kContinued,  // payload bytes with a continuation bit, until one without
    kZeros,      // zero bytes of a synchronisation
    kLost,       // after an error: until a synchronisation
  };

  void Step(uint8_t byte, std::vector<ItmPacket>* out);
  // A source packet that `at` holds whole; false when its header is an error
  // (then only the header is read).
  bool TakeWholeSource(const uint8_t* at, std::vector<ItmPacket>* out);
  void Header(uint8_t byte, std::vector<ItmPacket>* out);
  void StartSource(uint8_t byte, std::vector<ItmPacket>* out);
  void Continued(uint8_t byte, std::vector<ItmPacket>* out);
  void FinishSource(std::vector<ItmPacket>* out);
  void FinishContinued(std::vector<ItmPacket>* out);
  void Seek(uint8_t byte, std::vector<ItmPacket>* out);
  void Error(uint64_t at);
  // Starts a packet at the current byte, of `kind`.
  void Begin(ItmKind kind, State state);

  State state_ = State::kHeader;
  ItmPacket packet_;  // the one being read
  uint8_t header_ = 0;
  uint8_t got_ = 0;        // payload bytes read
  uint8_t want_ = 0;       // payload bytes a source packet has; most of a continued one
  uint32_t zeros_ = 0;     // zero bytes in a row
  uint64_t position_ = 0;  // of the byte being read
  uint64_t skipped_ = 0;
  ItmErrors errors_;
};

}  // namespace qv::cli

#endif  // QUORVENTAL_TOOLS_QUORVENTAL_ITM_ITM_PACKETS_H_
