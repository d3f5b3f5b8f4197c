// The batch in which a decoder call collects its records, and the one path by
// which they leave it: appended to the capture file, or delivered to the host.
//
// A batch lives for one decoder call. It starts all zero, so a slot whose
// filler writes only value and kind still goes out as a whole record.
//
// File mode writes each full batch of `N` records, and the rest when the call
// flushes. Callback mode asks the host once per call how many bytes one
// delivery may hold; the answer / 13 is the delivery limit, and batches go out
// at that many records when it lies from 1 to `N`, at `N` otherwise.
#ifndef QUORVENTAL_CAPTURE_RECORD_BATCH_H_
#define QUORVENTAL_CAPTURE_RECORD_BATCH_H_

#include <cstdint>

#include "capture/decoder.h"
#include "capture/trace_record.h"

namespace qv::capture {

template <int32_t N>
class RecordBatch {
 public:
  explicit RecordBatch(DecoderOutput& output) : output_(output), to_host_(output.to_host()) {
    if (to_host_) send_at_ = DeliveryLimit(output.AskCapacity());
  }
  RecordBatch(const RecordBatch&) = delete;
  RecordBatch& operator=(const RecordBatch&) = delete;

  // The slot that the next record is filled into.
  uint8_t* slot() { return slots_ + fill_ * kRecordBytes; }

  // Takes the record just filled into slot() and sends the batch once it
  // holds a delivery's worth. Returns the host's answer when it refused that
  // delivery (negative), 0 otherwise.
  int32_t Add() {
    ++produced_;
    ++fill_;
    return fill_ == send_at_ ? Send() : 0;
  }

  // Sends the records still in the batch; the result is that of Add.
  int32_t Flush() { return fill_ > 0 ? Send() : 0; }

  int32_t produced() const { return produced_; }
  // The first refusal of this call, or 0.
  int32_t refusal() const { return refusal_; }
  // The bytes of output of the call as a decoder reports them: what reached
  // the file in file mode, every record made in callback mode.
  int32_t result() const { return to_host_ ? produced_ * kRecordBytes : written_; }

 private:
  static int32_t DeliveryLimit(int32_t capacity) {
    int32_t limit = capacity / kRecordBytes;
    return limit >= 1 && limit <= N ? limit : N;
  }

  // Once the host refused a delivery or the file took less than offered,
  // nothing more goes out in this call: the output takes nothing further.
  int32_t Send() {
    int32_t length = fill_ * kRecordBytes;
    fill_ = 0;
    if (closed_) return 0;
    if (!to_host_) {
      uint32_t wrote = output_.Write(slots_, static_cast<uint32_t>(length));
      written_ += static_cast<int32_t>(wrote);
      closed_ = wrote < static_cast<uint32_t>(length);
      return 0;
    }
    int32_t answer = output_.Deliver(slots_, length);
    if (answer >= 0) return 0;
    refusal_ = answer;
    closed_ = true;
    return answer;
  }

  DecoderOutput& output_;
  const bool to_host_;
  int32_t send_at_ = N;
  int32_t fill_ = 0;
  int32_t produced_ = 0;
  int32_t written_ = 0;
  int32_t refusal_ = 0;
  bool closed_ = false;
  uint8_t slots_[N * kRecordBytes] = {};
};

}  // namespace qv::capture

#endif  // QUORVENTAL_CAPTURE_RECORD_BATCH_H_
