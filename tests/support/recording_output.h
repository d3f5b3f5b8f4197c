// A decoder output that logs every write, capacity question and delivery,
// answers them as a test scripts, and keeps the bytes that got through.
#ifndef QUORVENTAL_TESTS_SUPPORT_RECORDING_OUTPUT_H_
#define QUORVENTAL_TESTS_SUPPORT_RECORDING_OUTPUT_H_

#include <cstdint>
#include <limits>
#include <vector>

#include "capture/decoders/decoder.h"
#include "capture/decoders/trace_record.h"

namespace qv::test {

class RecordingOutput final : public capture::DecoderOutput {
 public:
  // File mode.
  RecordingOutput() = default;
  // Callback mode: the host answers `capacity` to every capacity question.
  explicit RecordingOutput(int32_t capacity) : to_host_(true), capacity_(capacity) {}

  // Deliveries are accepted (answer 0) unless scripted here, by their index
  // counted over the output's whole life.
  void RefuseDelivery(size_t index, int32_t answer) {
    if (answers_.size() <= index) answers_.resize(index + 1, 0);
    answers_[index] = answer;
  }
  // The file takes this many more bytes, then nothing.
  void LimitFile(uint32_t room) { file_room_ = room; }

  bool to_host() const override { return to_host_; }

  uint32_t Write(const uint8_t* data, uint32_t length) override {
    writes.push_back(length);
    uint32_t taken = length < file_room_ ? length : file_room_;
    file_room_ -= taken;
    bytes.insert(bytes.end(), data, data + taken);
    return taken;
  }

  int32_t AskCapacity() override {
    ++questions;
    return capacity_;
  }

  int32_t Deliver(uint8_t* data, int32_t length) override {
    size_t index = deliveries.size();
    deliveries.push_back(length);
    int32_t answer = index < answers_.size() ? answers_[index] : 0;
    if (answer >= 0) bytes.insert(bytes.end(), data, data + length);
    return answer;
  }

  // Values of the records that got through, in order.
  std::vector<uint32_t> Values() const {
    std::vector<uint32_t> values;
    for (size_t at = 0; at + capture::kRecordBytes <= bytes.size(); at += capture::kRecordBytes) {
      values.push_back(capture::LoadLe32(&bytes[at]));
    }
    return values;
  }

  std::vector<uint32_t> writes;     // length of each Write
  std::vector<int32_t> deliveries;  // length of each Deliver
  int questions = 0;                // capacity questions
  std::vector<uint8_t> bytes;       // what reached the file or was accepted

 private:
  bool to_host_ = false;
  int32_t capacity_ = 0;
  std::vector<int32_t> answers_;
  uint32_t file_room_ = std::numeric_limits<uint32_t>::max();
};

}  // namespace qv::test

#endif  // QUORVENTAL_TESTS_SUPPORT_RECORDING_OUTPUT_H_
