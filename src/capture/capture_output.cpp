#include "capture/capture_output.h"

#include <algorithm>

namespace qv::capture {
namespace {
constexpr uint64_t kLengthLimit = UINT32_MAX;
}  // namespace

void FileOutput::Open(platform::FileHandle file, int64_t end, uint32_t length) {
  file_ = file;
  end_ = end;
  uint64_t file_room = end < 0 || static_cast<uint64_t>(end) > kLengthLimit
                           ? 0
                           : kLengthLimit - static_cast<uint64_t>(end);
  room_ = std::min(file_room, kLengthLimit - length);
  failed_ = false;
}

uint32_t FileOutput::Write(const uint8_t* data, uint32_t length) {
  if (failed_) return 0;
  if (length > room_) {
    failed_ = true;
    return 0;
  }
  int64_t moved = platform::WriteAt(file_, end_, data, length);
  uint32_t put = moved > 0 ? static_cast<uint32_t>(moved) : 0;
  end_ += put;
  room_ -= put;
  if (put < length) failed_ = true;
  return put;
}

int32_t HostOutput::AskCapacity() {
  return output_proc_(TRACE_OUT_CAPACITY, 0, nullptr);
}

int32_t HostOutput::Deliver(uint8_t* data, int32_t length) {
  int32_t answer = output_proc_(TRACE_OUT_DELIVER, length, data);
  if (answer >= 0) accepted_ += static_cast<uint32_t>(length);
  return answer;
}

void HostOutput::End() {
  output_proc_(TRACE_OUT_END, 0, nullptr);
}

uint32_t HostOutput::TakeAccepted() {
  uint32_t accepted = accepted_;
  accepted_ = 0;
  return accepted;
}

}  // namespace qv::capture
