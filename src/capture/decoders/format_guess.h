// Which input format the first bytes of a trace look like, for hosts that
// are handed a trace without being told its format. Only the decoded formats
// are recognised; bytes that fit none of them are raw.
#ifndef QUORVENTAL_CAPTURE_DECODERS_FORMAT_GUESS_H_
#define QUORVENTAL_CAPTURE_DECODERS_FORMAT_GUESS_H_

#include <cstddef>
#include <cstdint>

namespace qv::capture {

// How far bytes fit a format: the units looked at, and how many of them
// bear the format out (packets of the kind that makes a record; trace words
// whose start code points where a field starts, counted only once the words
// met an absolute value).
struct FormatFit {
  uint32_t units = 0;
  uint32_t fitting = 0;
};

// How bytes bear a format out: the fit of bytes to it, and the least share of
// the units, in hundredths, that fit in a trace of it. A format that bytes
// cannot bear out has no fit.
struct FormatGuess {
  FormatFit (*fit)(const uint8_t* bytes, size_t count);
  uint32_t share;
  // Each unit that fits makes one record, and no other unit makes one.
  bool oneRecordPerFit;
};

FormatFit SerialFit(const uint8_t* bytes, size_t count);
FormatFit PacketFit(const uint8_t* bytes, size_t count);

// The code of the first format, of those that head their family, whose
// guess the bytes reach, else TRACE_FORMAT_RAW. The plain and the extended
// packet formats read the same packets, so the bytes cannot tell them apart;
// the guess is the family's first, the plain one.
int32_t GuessFormat(const uint8_t* bytes, size_t count);

}  // namespace qv::capture

#endif  // QUORVENTAL_CAPTURE_DECODERS_FORMAT_GUESS_H_
