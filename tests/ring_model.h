// A model of either record ring that knows nothing of the ring's indices: it
// derives every answer from the number of records stored since the last
// reset, and keeps its own copy of the work file's bytes, so stores cut short
// by the file are modelled byte for byte.
#ifndef QUORVENTAL_TESTS_RING_MODEL_H_
#define QUORVENTAL_TESTS_RING_MODEL_H_

#include <cstdint>
#include <vector>

#include "ring_fixture.h"

namespace ringtest {

class Model {
 public:
  Model(int64_t capacity, uint32_t record, int64_t size)
      : capacity_(capacity), record_(record), file_(static_cast<size_t>(size), 0) {}

  // Streams `data` slot after slot until `budget` bytes are spent; gives the
  // whole records that arrived.
  int64_t Store(const std::vector<uint8_t>& data, int64_t count, int64_t budget) {
    int64_t bytes = count * record_;
    if (budget >= 0 && budget < bytes) bytes = budget;
    for (int64_t i = 0; i < bytes; ++i) {
      int64_t slot = (total_ + i / record_) % capacity_;
      file_[static_cast<size_t>(slot * record_ + i % record_)] = data[static_cast<size_t>(i)];
    }
    int64_t stored = bytes / record_;
    total_ += stored;
    return stored;
  }

  void Reset() { total_ = 0; }

  Range Current() const {
    if (total_ < capacity_) return {0, total_};
    return {total_ % capacity_, capacity_};
  }

  int Wraps() const { return total_ == 0 ? 0 : static_cast<int>((total_ - 1) / capacity_); }
  int64_t total() const { return total_; }

  // The expected bytes, or nothing when the read is refused.
  bool Read(int64_t start, int64_t count, std::vector<uint8_t>* out) const {
    bool wrapped = total_ > capacity_ && total_ % capacity_ != 0;
    int64_t limit = wrapped ? capacity_ : (total_ < capacity_ ? total_ : capacity_);
    if (start < 0 || start >= limit || count < 1) return false;
    if (wrapped ? count > capacity_ : start + count > limit) return false;
    out->clear();
    for (int64_t i = 0; i < count; ++i) {
      size_t at = static_cast<size_t>((start + i) % capacity_ * record_);
      out->insert(out->end(), file_.begin() + at, file_.begin() + at + record_);
    }
    return true;
  }

  const std::vector<uint8_t>& file() const { return file_; }

 private:
  int64_t capacity_;
  int64_t record_;
  int64_t total_ = 0;
  std::vector<uint8_t> file_;
};

}  // namespace ringtest

#endif  // QUORVENTAL_TESTS_RING_MODEL_H_
