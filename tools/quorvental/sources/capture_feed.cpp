/*
 * Answers the library's input callback from a CaptureSource. Callback turns its context pointer
 * back into the feed, and Answer either names the format or takes whole units straight into the
 * capture's buffer, counts them, keeps a sample and runs the tap. The sample has a mutex, so
 * first_bytes can copy it from another thread.
 */
#include "sources/capture_feed.h"

#include <quorvental/quorvental.h>

#include <algorithm>

#include "util/formats.h"

namespace qv::cli {

int32_t CaptureFeed::Answer(int32_t op, int32_t count, uint8_t* data, int32_t* out) {
  if (op == TRACE_IN_FORMAT) {
    if (out != nullptr) *out = format;
    return 0;
  }
  if (op != TRACE_IN_READ) return 0;
  if (data == nullptr || count < static_cast<int32_t>(unit)) {
    no_work_buffer = true;
    return TRACE_INPUT_FAILED;
  }
  uint64_t room = max_bytes - bytes_taken.load();
  // With max_bytes 10 and a unit of 4, the input ends after 8 bytes, as the 2 left hold no unit.
  if (room < unit) {
    reached_max_bytes = true;
    return TRACE_INPUT_END;
  }
  size_t capacity = static_cast<size_t>(count);  // the work buffer's bytes
  int64_t taken = source->Take(data, room < capacity ? room / unit * unit : capacity);
  if (taken == CaptureSource::kEnded) return TRACE_INPUT_END;
  if (taken == CaptureSource::kFailed) return TRACE_INPUT_FAILED;
  bytes_taken += static_cast<uint64_t>(taken);
  if (taken > 0) KeepFirst(data, static_cast<size_t>(taken));
  if (tap && taken > 0) tap(data, static_cast<size_t>(taken));
  return static_cast<int32_t>(ReadResultOf(format, taken));
}

int32_t QUORVENTAL_C_CALL CaptureFeed::Callback(void* feed, int32_t op, int32_t count,
                                                uint8_t* data, int32_t* out) {
  return static_cast<CaptureFeed*>(feed)->Answer(op, count, data, out);
}

void CaptureFeed::KeepFirst(const uint8_t* data, size_t size) {
  std::lock_guard lock(first_mutex_);
  // Once the sample is full, keep is 0 and later reads add nothing.
  size_t keep = std::min(size, kFormatSampleBytes - first_.size());
  first_.insert(first_.end(), data, data + keep);
}

std::vector<uint8_t> CaptureFeed::first_bytes() const {
  std::lock_guard lock(first_mutex_);
  return first_;
}

}  // namespace qv::cli
