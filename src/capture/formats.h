// The input formats of a capture, in one table: the code the input callback
// answers, the name hosts and tools give it, the unit its input comes in, the
// size of the records it leaves on file, and its decoder. Every question about
// a format is answered here.
#ifndef QUORVENTAL_CAPTURE_FORMATS_H_
#define QUORVENTAL_CAPTURE_FORMATS_H_

#include <cstddef>
#include <cstdint>

namespace qv::capture {

class StreamDecoder;
struct TraceStreamImpl;

struct Format {
  int32_t code;
  const char* name;
  // Bytes the decoder takes whole: a trace word, a packet, or a byte.
  uint32_t inputUnit;
  // A read result counts units of inputUnit bytes, not bytes.
  bool countsUnits;
  // Bytes of each record on file; 0 for the stream's own record size.
  uint32_t recordBytes;
  // The stream's decoder of this format.
  StreamDecoder& (*decoder)(TraceStreamImpl& stream);
};

// The formats with a decoder of their own, and the raw format, which copies
// the input; in the order of their codes.
const Format* Formats(size_t* count);
// The format of `code`: its own entry, or the raw format's for any code
// without one.
const Format& FormatOf(int32_t code);
// Formats whose records are decoded TraceRecords rather than copied input.
bool IsDecodedFormat(int32_t code);

}  // namespace qv::capture

#endif  // QUORVENTAL_CAPTURE_FORMATS_H_
