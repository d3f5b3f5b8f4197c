// The glue between a CaptureSource and the library's input callback: what the
// callback answers for the format question and for each read.
#ifndef QUORVENTAL_TOOLS_QUORVENTAL_SOURCES_CAPTURE_FEED_H_
#define QUORVENTAL_TOOLS_QUORVENTAL_SOURCES_CAPTURE_FEED_H_

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include <quorvental/quorvental_c.h>

#include "sources/source.h"

namespace qv::cli {

// One capture's input: set up before the capture starts, read by its worker.
struct CaptureFeed {
  CaptureSource* source = nullptr;
  int32_t format = 0;
  size_t unit = 1;
  uint64_t max_bytes = UINT64_MAX;          // the input ends after this many bytes
  std::atomic<uint64_t> bytes_taken{0};     // bytes handed to the capture so far
  std::atomic<bool> no_work_buffer{false};  // the capture offered no room for a whole unit
  std::atomic<bool> reached_max_bytes{false};
  // Sees every byte handed to the capture, on its worker thread, when set.
  std::function<void(const uint8_t* data, size_t size)> tap;

  // The input callback's answer to `op`.
  int32_t Answer(int32_t op, int32_t count, uint8_t* data, int32_t* out);

  // The first bytes handed to the capture, up to kFormatSampleBytes, for
  // the look after it at whether its records fit its format.
  std::vector<uint8_t> first_bytes() const;

  // The input callback of a capture started with qv_stream_start_with_context,
  // whose context is the capture's CaptureFeed.
  static int32_t QUORVENTAL_C_CALL Callback(void* feed, int32_t op, int32_t count, uint8_t* data,
                                            int32_t* out);

 private:
  void KeepFirst(const uint8_t* data, size_t size);

  mutable std::mutex first_mutex_;
  std::vector<uint8_t> first_;  // guarded by first_mutex_
};

}  // namespace qv::cli

#endif  // QUORVENTAL_TOOLS_QUORVENTAL_SOURCES_CAPTURE_FEED_H_
