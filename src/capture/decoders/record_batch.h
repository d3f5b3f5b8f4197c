// The batch in which a decoder call collects its records, and the one path by
// which they leave it: appended to the capture file, or delivered to the host.
//
// A batch lives for one decoder call. Each slot's bytes that its filler does
// not write are zero, so a filler that writes only value and kind still sends
// a whole record (the fillers of one batch all write the same bytes).
//
// File mode gathers the batches of `N` records into one block (a whole number
// of batches in the bytes that the decoder provides) and writes it when it is
// full and when the call flushes: the file gets the same bytes in the same
// order as from one write per batch, a write cut short (a full disk) included.
// A block longer than the output's WriteRoom goes out batch by batch, so the
// file takes what it took from one write per batch. Callback mode asks the host
// once per call how many bytes one delivery may hold; the answer / 13 is the
// delivery limit, and batches go out at that many records when it lies from 1
// to `N`, at `N` otherwise.
//
// A gathering batch (callback mode) holds a block's worth of records instead
// and delivers them in pieces of the delivery limit when it is full, when the
// call flushes, and when the decoder asks with DeliverDue before it calls the
// host for anything else: the host sees the same deliveries, in the same order
// among its other callbacks, as from a batch that delivers at the limit (only
// Add's answer tells of a refusal later, when the batch delivers).
#ifndef QUORVENTAL_CAPTURE_DECODERS_RECORD_BATCH_H_
#define QUORVENTAL_CAPTURE_DECODERS_RECORD_BATCH_H_

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "capture/decoders/decoder.h"
#include "capture/decoders/trace_record.h"

namespace qv::capture {

constexpr int32_t kWriteBlockBytes = 64 * 1024;

template <int32_t N>
class RecordBatch {
  static constexpr int32_t kBatchBytes = N * kRecordBytes;

 public:
  // `block` holds `blockBytes` (a batch at least), contents left from earlier calls.
  RecordBatch(DecoderOutput& output, uint8_t* block, int32_t blockBytes, bool gather = false)
      : output_(output),
        to_host_(output.to_host()),
        block_records_(blockBytes / kBatchBytes * N),
        slots_(block) {
    send_at_ = block_records_;
    if (!to_host_) return;
    limit_ = DeliveryLimit(output.AskCapacity());
    send_at_ = gather ? block_records_ / limit_ * limit_ : limit_;
    due_at_ = gather ? limit_ : INT32_MAX;
  }
  RecordBatch(const RecordBatch&) = delete;
  RecordBatch& operator=(const RecordBatch&) = delete;

  // The slot that the next record is filled into.
  uint8_t* slot() { return Slots(1); }
  // The next `count` slots (1 to room()), filled in order and taken with Add(count).
  uint8_t* Slots(int32_t count) {
    int32_t end = fill_ + count;
    if (end > clean_) Clean(end);
    return slots_ + fill_ * kRecordBytes;
  }
  // Records the batch takes before it goes out.
  int32_t room() const { return send_at_ - fill_; }

  // Takes the `count` records just filled from slot() on (0 to room()) and
  // sends the batch once it holds a delivery's worth. Returns the host's
  // answer when it refused that delivery (negative), 0 otherwise.
  int32_t Add(int32_t count = 1) {
    fill_ += count;
    return fill_ == send_at_ ? Send() : 0;
  }

  // Sends the records still in the batch; the result is that of Add.
  int32_t Flush() { return fill_ > 0 ? Send() : 0; }

  // A gathering batch delivers the whole deliveries it holds, keeping the
  // rest; the slots handed out before are stale after it. Nothing otherwise.
  // The result is that of Add.
  int32_t DeliverDue() { return fill_ >= due_at_ ? Deliver(fill_ / limit_ * limit_) : 0; }

  int32_t produced() const { return sent_ + fill_; }
  // The first refusal of this call, or 0.
  int32_t refusal() const { return refusal_; }
  // The bytes of output of the call as a decoder reports them: what reached
  // the file in file mode, every record made in callback mode.
  int32_t result() const { return to_host_ ? produced() * kRecordBytes : written_; }

 private:
  // Zeroes the slots up to `end` and a batch's worth beyond, so that a call
  // zeroes each slot it reaches once, a batch at a time.
  void Clean(int32_t end) {
    int32_t to = std::min(std::max(end, clean_ + N), block_records_);
    std::memset(slots_ + clean_ * kRecordBytes, 0, static_cast<size_t>(to - clean_) * kRecordBytes);
    clean_ = to;
  }

  static int32_t DeliveryLimit(int32_t capacity) {
    int32_t limit = capacity / kRecordBytes;
    return limit >= 1 && limit <= N ? limit : N;
  }

  // Once the host refused a delivery or the file took less than offered,
  // nothing more goes out in this call: the output takes nothing further.
  int32_t Send() {
    if (to_host_) return Deliver(fill_);
    int32_t length = fill_ * kRecordBytes;
    sent_ += fill_;
    fill_ = 0;
    if (!closed_) WriteBlock(length);
    return 0;
  }

  // Delivers the first `count` records in pieces of the delivery limit and
  // moves the rest to the front.
  int32_t Deliver(int32_t count) {
    int32_t answer = 0;
    for (int32_t at = 0; at < count && !closed_; at += limit_) {
      int32_t records = std::min(limit_, count - at);
      answer = output_.Deliver(slots_ + at * kRecordBytes, records * kRecordBytes);
      closed_ = answer < 0;
    }
    refusal_ = closed_ && refusal_ == 0 ? answer : refusal_;
    sent_ += count;
    fill_ -= count;
    if (fill_ > 0) {
      std::memmove(slots_, slots_ + count * kRecordBytes,
                   static_cast<size_t>(fill_) * kRecordBytes);
    }
    return answer < 0 ? answer : 0;
  }

  void WriteBlock(int32_t length) {
    int32_t piece = static_cast<uint64_t>(length) <= output_.WriteRoom() ? length : kBatchBytes;
    for (int32_t at = 0; at < length && !closed_; at += piece) {
      auto part = static_cast<uint32_t>(length - at < piece ? length - at : piece);
      uint32_t wrote = output_.Write(slots_ + at, part);
      written_ += static_cast<int32_t>(wrote);
      closed_ = wrote < part;
    }
  }

  DecoderOutput& output_;
  const bool to_host_;
  const int32_t block_records_;
  int32_t send_at_ = 0;
  int32_t limit_ = N;           // records a delivery holds at most
  int32_t due_at_ = INT32_MAX;  // fill at which DeliverDue delivers
  int32_t fill_ = 0;
  int32_t clean_ = 0;  // slots zeroed in this call, from slot 0
  int32_t sent_ = 0;   // records that left the batch, or were dropped after a refusal
  int32_t written_ = 0;
  int32_t refusal_ = 0;
  bool closed_ = false;
  uint8_t* const slots_;  // zeroed as the call reaches them
};

}  // namespace qv::capture

#endif  // QUORVENTAL_CAPTURE_DECODERS_RECORD_BATCH_H_
