#include "capture/stream/capture_output.h"

#include "capture/file/capture_file.h"

#include <algorithm>

namespace qv::capture {
namespace {
constexpr uint64_t kLengthLimit = QV_LIMIT_FILE_BYTES;
constexpr uint64_t kHeaderLength = QV_FILE_HEADER_SIZE;

// Bytes that may still follow `length` before the header's counts would pass
// their limits.
uint64_t CountRoom(uint32_t length, uint32_t recordSize) {
  uint64_t limit = recordSize != 0 ? LengthLimit(recordSize) : kLengthLimit;
  return limit > length ? limit - length : 0;
}
}  // namespace

void FileOutput::Open(platform::FileHandle file, int64_t end, uint32_t length,
                      uint32_t recordSize) {
  file_ = file;
  end_ = end;
  length_ = length;
  opened_length_ = length;
  record_size_ = recordSize;
  uint64_t file_room = end < 0 || static_cast<uint64_t>(end) > kLengthLimit
                           ? 0
                           : kLengthLimit - static_cast<uint64_t>(end);
  room_ = std::min(file_room, CountRoom(length, recordSize));
  failed_ = false;
}

uint32_t FileOutput::Write(const uint8_t* data, uint32_t length) {
  if (failed_) return 0;
  // At a limit the whole records that still fit go in, and the output ends there.
  bool at_limit = length > room_;
  uint32_t offered = at_limit ? WholeRecordsInRoom() : length;
  int64_t moved = offered > 0 ? platform::WriteAt(file_, end_, data, offered) : 0;
  uint32_t put = moved > 0 ? static_cast<uint32_t>(moved) : 0;
  end_ += put;
  room_ -= put;
  length_ += put;
  if (put < offered) {
    failed_ = true;
    uint32_t cut = CutHalfWrittenRecord();
    put -= cut < put ? cut : put;
  }
  if (at_limit) failed_ = true;
  return put;
}

// The longest write within the room that ends on a boundary of the header's
// records (all of the room when there are none to keep whole).
uint32_t FileOutput::WholeRecordsInRoom() const {
  uint64_t end = uint64_t{length_} + room_;
  if (record_size_ == 0 || end <= kHeaderLength) return static_cast<uint32_t>(room_);
  uint64_t over = (end - kHeaderLength) % record_size_;
  return over <= room_ ? static_cast<uint32_t>(room_ - over) : 0;
}

// Takes back the bytes of the last record when a full disk cut it short; never
// bytes of earlier captures or of the header.
uint32_t FileOutput::CutHalfWrittenRecord() {
  constexpr uint32_t kHeader = 32;
  if (record_size_ == 0 || length_ <= kHeader) return 0;
  uint32_t cut = (length_ - kHeader) % record_size_;
  cut = std::min(cut, length_ - std::max(opened_length_, kHeader));
  if (cut == 0 || !platform::TruncateFile(file_, end_ - cut)) return 0;
  end_ -= cut;
  length_ -= cut;
  room_ += cut;
  return cut;
}

int32_t HostOutput::AskCapacity() {
  return calls_.Output(TRACE_OUT_CAPACITY, 0, nullptr);
}

int32_t HostOutput::Deliver(uint8_t* data, int32_t length) {
  int32_t answer = calls_.Output(TRACE_OUT_DELIVER, length, data);
  if (answer >= 0) accepted_ += static_cast<uint32_t>(length);
  return answer;
}

void HostOutput::End() {
  calls_.Output(TRACE_OUT_END, 0, nullptr);
}

uint32_t HostOutput::TakeAccepted() {
  uint32_t accepted = accepted_;
  accepted_ = 0;
  return accepted;
}

}  // namespace qv::capture
