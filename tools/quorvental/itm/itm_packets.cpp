/*
 * Decodes a stream of ITM/DWT bytes into packets with a state machine that can stop and resume at
 * any byte. Feed takes a source packet that lies whole in the block through TakeWholeSource, and
 * everything else byte by byte through Step, whose Header chooses the state for the bytes that
 * follow. Both routes must give the same packets, errors and positions, since where a block ends
 * decides which one runs. After an error, bytes are skipped until a synchronisation packet is
 * found.
 */
#include "itm/itm_packets.h"

namespace qv::cli {
namespace {

constexpr uint8_t kOverflowHeader = 0x70;
constexpr uint8_t kGts1Header = 0x94;
constexpr uint8_t kGts2Header = 0xB4;
constexpr uint8_t kContinues = 0x80;
constexpr uint8_t kSyncEnd = 0x80;
constexpr uint32_t kSyncZeros = 5;  // 47 zero bits and a one: five zero bytes, then 0x80

// The most payload bytes of each continued packet.
constexpr uint8_t kLongestTimestamp = 4;
constexpr uint8_t kLongestGts1 = 4;
constexpr uint8_t kLongestGts2 = 6;
constexpr uint8_t kLongestExtension = 4;

// Hardware source discriminators.
constexpr uint32_t kEventCounterId = 0;
constexpr uint32_t kExceptionId = 1;
constexpr uint32_t kPcSampleId = 2;
constexpr uint32_t kFirstDataId = 8;
constexpr uint32_t kFirstDataValueId = 16;
constexpr uint32_t kLastDataId = 23;

constexpr uint8_t SizeOfSource(uint8_t header) {
  constexpr uint8_t kSizes[] = {0, 1, 2, 4};
  // The low two bits are a code, not a count: 3 means four bytes, and 0 means that the header is
  // not a source packet's. Header 0x17 has code 3, the hardware bit (4) and discriminator 0x17 >>
  // 3 = 2: a PC sample of four bytes.
  return kSizes[header & 3];
}

// Classifies a hardware source packet by its discriminator and size; false
// for a combination the protocol does not have.
bool ClassifyHardware(uint32_t id, uint8_t size, ItmPacket* p) {
  if (id == kEventCounterId) {
    p->kind = ItmKind::kEventCounter;
    return size == 1;
  }
  if (id == kExceptionId) {
    p->kind = ItmKind::kException;
    return size == 2;
  }
  if (id == kPcSampleId) {
    p->kind = ItmKind::kPcSample;
    // The size alone tells a sleeping core's one-byte sample from a four-byte address.
    p->flavour = size == 1 ? kPcSleep : 0;
    return size == 4 || size == 1;
  }
  if (id < kFirstDataId || id > kLastDataId) return false;
  p->kind = ItmKind::kData;
  // Discriminator 21 is 10101 in binary: bits 1 and 2 give comparator 2, and the odd value from 16
  // up makes it a write.
  p->id = (id >> 1) & 3;  // the comparator
  DataWhat what;
  bool fits;
  if (id >= kFirstDataValueId) {
    what = id & 1 ? DataWhat::kWrite : DataWhat::kRead;
    fits = true;
  } else if (id & 1) {
    what = DataWhat::kAddress;
    fits = size == 2 || size == 4;
  } else {
    what = size == 4 ? DataWhat::kPc : DataWhat::kMatch;
    // A two-byte payload is marked as a match here but refused by its size; callers drop the
    // packet when this returns false.
    fits = size == 4 || size == 1;
  }
  p->flavour = static_cast<uint8_t>(what);
  return fits;
}

}  // namespace

const char* ExceptionEventName(uint8_t event) {
  constexpr const char* kNames[] = {"none", "enter", "exit", "return"};
  return kNames[event & 3];
}

const char* DataWhatName(uint8_t what) {
  constexpr const char* kNames[] = {"pc", "address", "read", "write", "match"};
  return what < 5 ? kNames[what] : "none";
}

const char* ItmKindName(ItmKind kind) {
  switch (kind) {
    case ItmKind::kSync:
      return "sync";
    case ItmKind::kOverflow:
      return "overflow";
    case ItmKind::kTimestamp:
      return "timestamp";
    case ItmKind::kGlobalTimestamp:
      return "global-timestamp";
    case ItmKind::kExtension:
      return "extension";
    case ItmKind::kSoftware:
      return "software";
    case ItmKind::kEventCounter:
      return "event-counter";
    case ItmKind::kException:
      return "exception";
    case ItmKind::kPcSample:
      return "pc-sample";
    case ItmKind::kData:
      return "data";
  }
  return "none";
}

void ItmDecoder::Error(uint64_t at) {
  ++errors_.count;
  // The count goes on past kKeptErrors, so positions holds only the first errors.
  if (errors_.positions.size() < kKeptErrors) errors_.positions.push_back(at);
  state_ = State::kLost;
  zeros_ = 0;
}

void ItmDecoder::Begin(ItmKind kind, State state) {
  packet_ = ItmPacket{};
  // Step advances position_ after handling a byte, so this is still the offset of the packet's
  // first byte.
  packet_.position = position_;
  packet_.kind = kind;
  got_ = 0;
  state_ = state;
}

void ItmDecoder::Header(uint8_t byte, std::vector<ItmPacket>* out) {
  header_ = byte;
  // The order of the tests matters: 0x00 and 0x70 would also pass for one-byte timestamps, so both
  // are taken out before that test.
  if (byte & 3) return StartSource(byte, out);
  if (byte == 0) {
    Begin(ItmKind::kSync, State::kZeros);
    zeros_ = 1;
    return;
  }
  if (byte == kOverflowHeader) {
    ItmPacket& p = out->emplace_back();
    p.position = position_;
    p.kind = ItmKind::kOverflow;
    return;
  }
  uint8_t low = byte & 0x0F;
  if (low == 0 && !(byte & 0x80)) {  // local timestamp, one byte: 1 to 6
    ItmPacket& p = out->emplace_back();
    p.position = position_;
    p.kind = ItmKind::kTimestamp;
    // The header itself holds the step: 0x30 moves the clock by 3.
    p.value = byte >> 4;
    return;
  }
  if (low == 0 && (byte & 0xC0) == 0xC0) {
    Begin(ItmKind::kTimestamp, State::kContinued);
    // Bits 4 and 5 of the header: 0xD0 gives flavour 1. The step comes in the payload bytes.
    packet_.flavour = (byte >> 4) & 3;
    want_ = kLongestTimestamp;
    return;
  }
  if (byte == kGts1Header || byte == kGts2Header) {
    Begin(ItmKind::kGlobalTimestamp, State::kContinued);
    packet_.flavour = byte == kGts1Header ? 1 : 2;
    want_ = byte == kGts1Header ? kLongestGts1 : kLongestGts2;
    return;
  }
  if ((byte & 0x0B) == 0x08) {
    Begin(ItmKind::kExtension, State::kContinued);
    packet_.id = (byte >> 4) & 7;
    packet_.flavour = (byte >> 2) & 1;
    want_ = kLongestExtension;
    // With no continuation bit the header is the whole packet, and its size is 0.
    if (!(byte & kContinues)) FinishContinued(out);
    return;
  }
  Error(position_);  // reserved
}

void ItmDecoder::StartSource(uint8_t byte, std::vector<ItmPacket>* out) {
  Begin(ItmKind::kSoftware, State::kPayload);
  want_ = SizeOfSource(byte);
  packet_.size = want_;
  uint32_t id = byte >> 3;
  if (byte & 4) {
    if (!ClassifyHardware(id, want_, &packet_)) return Error(position_);
    // ClassifyHardware has already put the comparator in id, which the assignment below would
    // overwrite.
    if (packet_.kind == ItmKind::kData) return;
  }
  packet_.id = id;
  (void)out;
}

void ItmDecoder::FinishSource(std::vector<ItmPacket>* out) {
  if (packet_.kind == ItmKind::kException) {
    uint64_t v = packet_.value;
    // The payload 0x10, 0x20 makes v = 0x2010: exception 0x10 = 16 and event 2, an exit. Event 0
    // is an error.
    packet_.id = static_cast<uint32_t>(v & 0x1FF);
    uint8_t event = (v >> 12) & 3;
    if (event == 0) return Error(packet_.position);
    packet_.flavour = event;
    packet_.value = 0;
  }
  state_ = State::kHeader;
  out->push_back(packet_);
}

void ItmDecoder::Continued(uint8_t byte, std::vector<ItmPacket>* out) {
  // Seven bits a byte, lowest first: 0x85, 0x01 give 5 + (1 << 7) = 133.
  uint32_t shift = 7u * got_;
  ++got_;
  bool more = byte & kContinues;
  if (packet_.kind == ItmKind::kGlobalTimestamp && packet_.flavour == 1 && got_ == kLongestGts1) {
    // The last byte: timestamp bits 25 to 21, then the clock change and wrap.
    packet_.value |= uint64_t{byte & 0x1Fu} << shift;
    packet_.clock_changed = byte & 0x20;
    packet_.wrap = byte & 0x40;
  } else if (packet_.kind == ItmKind::kExtension) {
    // The header gave the lowest three bits of id, so the payload starts at bit 3: header 0x98 and
    // byte 0x02 give 1 + (2 << 3) = 17.
    packet_.id |= uint32_t{byte & 0x7Fu} << (3 + shift);
  } else {
    packet_.value |= uint64_t{byte & 0x7Fu} << shift;
  }
  if (!more) return FinishContinued(out);
  // The longest length is reached, yet this byte announces another.
  if (got_ == want_) Error(packet_.position);
}

void ItmDecoder::FinishContinued(std::vector<ItmPacket>* out) {
  packet_.size = got_;
  state_ = State::kHeader;
  out->push_back(packet_);
}

void ItmDecoder::Seek(uint8_t byte, std::vector<ItmPacket>* out) {
  if (byte == 0) {
    // The first zero of a run may start a synchronisation, so its position is noted now; the state
    // stays kLost until the run is complete.
    if (zeros_++ == 0) Begin(ItmKind::kSync, State::kLost);
    ++skipped_;
    return;
  }
  if (byte == kSyncEnd && zeros_ >= kSyncZeros) {
    // The zeros were counted as skipped when they came; now that they prove to be part of a
    // packet, they are taken back.
    skipped_ -= zeros_;
    state_ = State::kHeader;
    zeros_ = 0;
    return out->push_back(packet_);
  }
  zeros_ = 0;
  ++skipped_;
}

bool ItmDecoder::TakeWholeSource(const uint8_t* at, std::vector<ItmPacket>* out) {
  // The caller makes sure that the header and its whole payload are readable at `at`.
  uint8_t header = at[0];
  uint8_t size = SizeOfSource(header);
  ItmPacket& p = out->emplace_back();
  p.position = position_;
  p.size = size;
  p.kind = ItmKind::kSoftware;
  uint32_t id = header >> 3;
  p.id = id;
  uint32_t value = at[1];
  if (size >= 2) value |= uint32_t{at[2]} << 8;
  if (size == 4) value |= uint32_t{at[3]} << 16 | uint32_t{at[4]} << 24;
  p.value = value;
  if (!(header & 4)) return true;
  if (!ClassifyHardware(id, size, &p)) {
    out->pop_back();
    Error(position_);
    // False tells Feed to consume the header alone, as Step does when StartSource refuses it; the
    // payload bytes then go through Seek.
    return false;
  }
  if (p.kind == ItmKind::kException) {
    uint8_t event = (value >> 12) & 3;
    p.id = value & 0x1FF;
    p.flavour = event;
    p.value = 0;
    if (event == 0) {
      out->pop_back();
      // Unlike a refused header, this is known only after the payload, as in FinishSource; so the
      // function still returns true and the whole packet is consumed.
      Error(position_);
    }
  }
  return true;
}

void ItmDecoder::Step(uint8_t byte, std::vector<ItmPacket>* out) {
  switch (state_) {
    case State::kHeader:
      Header(byte, out);
      break;
    case State::kPayload:
      // Little-endian: byte number got_ lands at bit 8 * got_.
      packet_.value |= uint64_t{byte} << (8 * got_);
      if (++got_ == want_) FinishSource(out);
      break;
    case State::kContinued:
      Continued(byte, out);
      break;
    case State::kZeros:
      if (byte == 0) {
        ++zeros_;
      } else if (byte == kSyncEnd && zeros_ >= kSyncZeros) {
        state_ = State::kHeader;
        out->push_back(packet_);
      } else {
        Error(packet_.position);
      }
      break;
    case State::kLost:
      Seek(byte, out);
      break;
  }
  ++position_;
}

void ItmDecoder::Feed(std::span<const uint8_t> bytes, std::vector<ItmPacket>* out) {
  // At most a packet a byte: no growth in the loop.
  out->reserve(out->size() + bytes.size());
  const uint8_t* p = bytes.data();
  size_t n = bytes.size(), i = 0;
  while (i < n) {
    // The common case: a source packet whose payload is all here.
    uint8_t size = SizeOfSource(p[i]);
    // The size means something only when a header is due. The header needs `size` more bytes after
    // it; with fewer left, Step takes them singly and the state carries the packet into the next
    // call.
    if (state_ == State::kHeader && size != 0 && n - i > size) {
      if (TakeWholeSource(p + i, out)) {
        i += size + 1u;
        position_ += size + 1u;
      } else {
        ++i;
        ++position_;
      }
      continue;
    }
    Step(p[i++], out);
  }
}

}  // namespace qv::cli
