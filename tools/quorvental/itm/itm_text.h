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

}  // namespace qv::cli

#endif  // QUORVENTAL_TOOLS_QUORVENTAL_ITM_ITM_TEXT_H_
