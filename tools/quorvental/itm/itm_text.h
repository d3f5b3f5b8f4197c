// An ITM packet as dump prints it: one line of text, or one JSON object a
// line with its `kind` and the fields of that kind.
#ifndef QUORVENTAL_TOOLS_QUORVENTAL_ITM_ITM_TEXT_H_
#define QUORVENTAL_TOOLS_QUORVENTAL_ITM_ITM_TEXT_H_

#include <string>

#include "itm/itm_packets.h"

namespace qv::cli {

// Appends "POSITION TIME KIND fields" and a newline.
void AppendPacketText(const ItmPacket& packet, std::string* out);
// Appends {"kind": ..., fields, "position": ..., "time": ...} and a newline;
// "time" only for a timed packet.
void AppendPacketJson(const ItmPacket& packet, std::string* out);

// The bytes of a packet for --binary: position (u64), time (i64, -1
// untimed), value (u64), id (u32), kind, size, flavour (u8 each) and a byte of
// flags (1 wrap, 2 clock change), little-endian: 32 bytes, which Python's
// quorvental.read_itm reads as a numpy structured array.
constexpr size_t kPacketBinaryBytes = 32;
void AppendPacketBinary(const ItmPacket& packet, std::string* out);

}  // namespace qv::cli

#endif  // QUORVENTAL_TOOLS_QUORVENTAL_ITM_ITM_TEXT_H_
