// The contract every decoder of the capture fulfils, and where its output goes.
//
// A capture resets its decoder once, before the first read, and hands it each
// chunk that a read delivered. The decoder writes its output itself, either
// appended to the capture file or delivered to the host's output callback, and
// reports how many bytes of output it produced. Decoders run on the capture's
// worker thread only.
#ifndef QUORVENTAL_CAPTURE_DECODERS_DECODER_H_
#define QUORVENTAL_CAPTURE_DECODERS_DECODER_H_

#include <cstdint>

namespace qv::capture {

// Where a decoder's output goes for one capture. The capture worker provides
// the real one (the capture file or the host's output callback); tests provide
// their own to see every write and delivery.
class DecoderOutput {
 public:
  virtual ~DecoderOutput() = default;

  // True when the host gave an output callback: records go to Deliver, and no
  // capture file is open.
  virtual bool to_host() const = 0;

  // File mode: appends `length` bytes to the capture file. Returns the bytes
  // that reached it; less than `length` means the file cannot take more (a
  // full disk, or a limit of the header's counts, where it takes the whole
  // records that fit), and from then on every write of the capture returns 0.
  virtual uint32_t Write(const uint8_t* data, uint32_t length) = 0;
  // File mode: the longest write the file takes whole, barring a full disk.
  virtual uint64_t WriteRoom() const { return UINT64_MAX; }

  // Callback mode: asks the host how many bytes one delivery may hold.
  virtual int32_t AskCapacity() = 0;
  // Callback mode: delivers `length` bytes; returns the host's answer, which
  // refuses the delivery when negative.
  virtual int32_t Deliver(uint8_t* data, int32_t length) = 0;
};

// A decoder: one per input format, owned by the capture stream.
class StreamDecoder {
 public:
  virtual ~StreamDecoder() = default;

  // Clears the decoder's own state; called once per capture before the first read.
  virtual void Reset() = 0;

  // Decodes `count` > 0 units at `input` (bytes, or 8-byte trace words for the
  // serial format) and writes or delivers the output. Returns the bytes of
  // output produced (what reached the file, in file mode), or the negative
  // answer of the host when it refused a delivery.
  virtual int32_t Decode(const uint8_t* input, int32_t count, DecoderOutput& output) = 0;
};

}  // namespace qv::capture

#endif  // QUORVENTAL_CAPTURE_DECODERS_DECODER_H_
