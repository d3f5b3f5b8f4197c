// The input formats of a capture, in one table: the code the input callback
// answers, the name hosts and tools give it, the unit its input comes in and
// how a read result counts it, the size of the records it leaves on file, the
// family of formats that read the same input, how the guess tells its input
// from its first bytes, and the maker of its decoder, which builds one for
// each capture. Every question about a format is answered here: a new format
// is one row, its decoder's file and its tests.
#ifndef QUORVENTAL_CAPTURE_DECODERS_FORMATS_H_
#define QUORVENTAL_CAPTURE_DECODERS_FORMATS_H_

#include <cstddef>
#include <cstdint>
#include <new>
#include <utility>

#include "capture/decoders/decoder.h"
#include "capture/decoders/format_guess.h"
#include "capture/decoders/host_calls.h"

namespace qv::capture {

// What a capture gives the decoder it makes: the host's address map (read at
// each use; it outlives the capture).
struct DecoderContext {
  const MapCall* map = nullptr;
};

// Bytes of room for any format's decoder: a capture builds its decoder in
// place, so that making one never allocates and never fails.
constexpr size_t kDecoderRoom = 1024;

// Builds the decoder of type T in `room`; a decoder that does not fit fails
// to compile.
template <class T, class... Arguments>
StreamDecoder* BuildDecoder(void* room, Arguments&&... arguments) {
  static_assert(sizeof(T) <= kDecoderRoom && alignof(T) <= alignof(std::max_align_t),
                "the decoder does not fit kDecoderRoom");
  return new (room) T(std::forward<Arguments>(arguments)...);
}

struct Format {
  int32_t code;
  const char* name;
  // Bytes the decoder takes whole: a trace word, a packet, or a byte.
  uint32_t inputUnit;
  // What one unit is called in messages: "trace word", "packet", "byte".
  const char* unitName;
  // A read result counts units of inputUnit bytes, not bytes.
  bool countsUnits;
  // Bytes of each record on file; 0 for the stream's own record size.
  uint32_t recordBytes;
  // The code of the first format that reads the same input; the guess names
  // only a family's first.
  int32_t family;
  // How bytes bear this format out.
  FormatGuess guess;
  // Builds a fresh decoder of this format in `room` (kDecoderRoom bytes).
  StreamDecoder* (*make)(void* room, const DecoderContext& context);
};

// The decoder of one capture, built by its format's row and ended with the
// capture.
class CaptureDecoder {
 public:
  CaptureDecoder(const Format& format, const DecoderContext& context)
      : decoder_(format.make(room_, context)) {}
  ~CaptureDecoder() { decoder_->~StreamDecoder(); }
  CaptureDecoder(const CaptureDecoder&) = delete;
  CaptureDecoder& operator=(const CaptureDecoder&) = delete;

  StreamDecoder& get() { return *decoder_; }

 private:
  alignas(std::max_align_t) unsigned char room_[kDecoderRoom];
  StreamDecoder* decoder_;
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

#endif  // QUORVENTAL_CAPTURE_DECODERS_FORMATS_H_
