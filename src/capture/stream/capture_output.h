// Where the capture worker lets its decoder put the output: appended to the
// capture file, or handed to the host's output callback.
#ifndef QUORVENTAL_CAPTURE_STREAM_CAPTURE_OUTPUT_H_
#define QUORVENTAL_CAPTURE_STREAM_CAPTURE_OUTPUT_H_

#include <quorvental/types.h>

#include <cstdint>

#include "capture/decoders/decoder.h"
#include "capture/decoders/host_calls.h"
#include "platform/file.h"

namespace qv::capture {

// File mode. Appends at a 64-bit end offset; the file and the capture's running
// length are both kept within 2^32 - 1 bytes, since the header counts in 32
// bits, and the records within 2^31, since the last one's index is 32-bit
// signed (only records of one byte reach that first). Of a write that would
// pass either, the whole records that fit are made; a write that comes up
// short (a full disk) is kept as far as it got, less a record it left
// half-written, so the file still ends on a record boundary and a later
// capture appends in step with the records. Either fails the output, and every
// later write returns 0.
class FileOutput final : public DecoderOutput {
 public:
  // Starts appending at byte `end` of `file`, whose running length is `length`;
  // records of `recordSize` bytes follow the 32-byte header.
  void Open(platform::FileHandle file, int64_t end, uint32_t length, uint32_t recordSize);

  bool to_host() const override { return false; }
  uint32_t Write(const uint8_t* data, uint32_t length) override;
  uint64_t WriteRoom() const override { return failed_ ? 0 : room_; }
  int32_t AskCapacity() override { return 0; }
  int32_t Deliver(uint8_t*, int32_t) override { return 0; }

  bool failed() const { return failed_; }
  // The running length: what the capture file holds as the header counts it.
  uint32_t length() const { return length_; }

 private:
  uint32_t WholeRecordsInRoom() const;
  uint32_t CutHalfWrittenRecord();

  platform::FileHandle file_ = platform::kNoFile;
  int64_t end_ = 0;
  uint64_t room_ = 0;  // bytes that may still be appended
  uint32_t length_ = 0;
  uint32_t opened_length_ = 0;  // records before it belong to earlier captures
  uint32_t record_size_ = 0;
  bool failed_ = false;
};

// Callback mode: no file is open, so writes reach nothing. The output
// callback is read from `calls` at each use, so a silenced one takes effect at once.
class HostOutput final : public DecoderOutput {
 public:
  explicit HostOutput(const HostCalls& calls) : calls_(calls) {}

  bool to_host() const override { return true; }
  uint32_t Write(const uint8_t*, uint32_t) override { return 0; }
  int32_t AskCapacity() override;
  int32_t Deliver(uint8_t* data, int32_t length) override;
  // Tells the host that the capture has ended.
  void End();

  // Bytes the host accepted since the last call; what a decoder call produced
  // when a refusal made it report a negative result.
  uint32_t TakeAccepted();

 private:
  const HostCalls& calls_;
  uint32_t accepted_ = 0;
};

}  // namespace qv::capture

#endif  // QUORVENTAL_CAPTURE_STREAM_CAPTURE_OUTPUT_H_
