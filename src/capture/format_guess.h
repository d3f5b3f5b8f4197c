// Which input format the first bytes of a trace look like, for hosts that
// are handed a trace without being told its format. Only the decoded formats
// are recognised; bytes that fit none of them are raw.
#ifndef QUORVENTAL_CAPTURE_FORMAT_GUESS_H_
#define QUORVENTAL_CAPTURE_FORMAT_GUESS_H_

#include <cstddef>
#include <cstdint>

namespace qv::capture {

// How far bytes fit a format: the units looked at, and how many of them
// bear the format out (packets of the kind that makes a record; trace words
// whose start code points where a field starts).
struct FormatFit {
  uint32_t units = 0;
  uint32_t fitting = 0;
  bool synced = false;  // serial: an absolute value was met
};

FormatFit SerialFit(const uint8_t* bytes, size_t count);
FormatFit PacketFit(const uint8_t* bytes, size_t count);

// TRACE_FORMAT_SERIAL or TRACE_FORMAT_PACKET when the bytes fit that format,
// else TRACE_FORMAT_RAW. The plain and the extended packet formats read the
// same packets, so the bytes cannot tell them apart; the guess is the plain one.
int32_t GuessFormat(const uint8_t* bytes, size_t count);

}  // namespace qv::capture

#endif  // QUORVENTAL_CAPTURE_FORMAT_GUESS_H_
