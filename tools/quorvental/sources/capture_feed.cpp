#include "sources/capture_feed.h"

#include <quorvental/quorvental.h>

#include "capture_file/capture_file.h"

namespace qv::cli {

int32_t FeedCapture(CaptureFeed& feed, int32_t op, int32_t count, uint8_t* data, int32_t* out) {
  if (op == TRACE_IN_FORMAT) {
    if (out != nullptr) *out = feed.format;
    return 0;
  }
  if (op != TRACE_IN_READ) return 0;
  if (data == nullptr || count < static_cast<int32_t>(feed.unit)) {
    feed.no_work_buffer = true;
    return kInputReadFailed;
  }
  uint64_t room = feed.max_bytes - feed.bytes_taken.load();
  if (room < feed.unit) {
    feed.reached_max_bytes = true;
    return TRACE_INPUT_END;
  }
  size_t capacity = static_cast<size_t>(count);  // the work buffer's bytes
  int64_t taken =
      feed.source->Take(data, room < capacity ? room / feed.unit * feed.unit : capacity);
  if (taken == CaptureSource::kEnded) return TRACE_INPUT_END;
  if (taken == CaptureSource::kFailed) return kInputReadFailed;
  feed.bytes_taken += static_cast<uint64_t>(taken);
  if (feed.tap && taken > 0) feed.tap(data, static_cast<size_t>(taken));
  // Serial input is counted in trace words, everything else in bytes.
  return static_cast<int32_t>(feed.format == TRACE_FORMAT_SERIAL ? taken / feed.unit : taken);
}

int32_t QUORVENTAL_C_CALL ReadFeed(void* feed, int32_t op, int32_t count, uint8_t* data,
                                   int32_t* out) {
  return FeedCapture(*static_cast<CaptureFeed*>(feed), op, count, data, out);
}

}  // namespace qv::cli
