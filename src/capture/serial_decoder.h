// Decoder of the bit-serial trace words (format 1). Its state carries over
// from call to call, since a field may cross words and chunks; each capture
// stream owns one, so captures on different objects never share it.
#ifndef QUORVENTAL_CAPTURE_SERIAL_DECODER_H_
#define QUORVENTAL_CAPTURE_SERIAL_DECODER_H_

#include <quorvental/types.h>

#include "capture/decoder.h"

namespace qv::capture {

class SerialDecoder final : public StreamDecoder {
 public:
  explicit SerialDecoder(AddressMapProc addressMap) : address_map_(addressMap) {}
  void Reset() override;
  int32_t Decode(const uint8_t* input, int32_t count, DecoderOutput& output) override;

 private:
  AddressMapProc address_map_;
};

}  // namespace qv::capture

#endif  // QUORVENTAL_CAPTURE_SERIAL_DECODER_H_
