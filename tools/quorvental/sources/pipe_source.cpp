#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <thread>

#include "platform/system.h"
#include "sources/source.h"

namespace qv::cli {
namespace {

constexpr size_t kRingBytes = 1u << 20;  // a multiple of every unit, so none straddles its end
// How long the input callback waits for a pipe's next bytes. The capture pauses
// after a read that gives nothing, which would let a fast pipe deliver at most
// one ring per pause; a short wait rides over the gaps between its reads.
constexpr auto kPipeWait = std::chrono::milliseconds(5);

// A stream that may wait for its bytes (a pipe, a terminal, a socket, a serial
// port), opened and read on a thread of its own into a bounded ring: the
// capture's input callback waits at most kPipeWait, so a stop is never held up
// by a stream that has nothing to give. The thread may still sit in a read when
// the command ends.
class StreamSource final : public CaptureSource {
 public:
  StreamSource(StreamOpener open, size_t unit)
      : CaptureSource(unit), open_(std::move(open)), ring_(new uint8_t[kRingBytes]) {}

  void Start() {
    std::thread([this] { ReadAll(); }).detach();
  }

  Readiness AwaitUnit(std::chrono::milliseconds wait) override {
    std::unique_lock lock(mutex_);
    data_.wait_for(lock, wait, [this] { return tail_ - head_ >= unit_ || ended_; });
    size_t queued = static_cast<size_t>(tail_ - head_);
    if (queued >= unit_) return Readiness::kReady;
    if (!ended_) return Readiness::kPending;
    leftover_ = queued;
    return Readiness::kEnded;
  }

  size_t Peek(uint8_t* data, size_t count, std::chrono::milliseconds wait) override {
    std::unique_lock lock(mutex_);
    count = std::min(count, kRingBytes);
    data_.wait_for(lock, wait, [&] { return tail_ - head_ >= count || ended_; });
    size_t got = std::min(count, static_cast<size_t>(tail_ - head_));
    CopyOut(head_, got, data);  // the pump writes only past the tail
    return got;
  }

  int64_t Take(uint8_t* data, size_t capacity) override {
    uint64_t head = 0;
    size_t take = 0;
    {
      std::unique_lock lock(mutex_);
      data_.wait_for(lock, kPipeWait, [this] { return tail_ - head_ >= unit_ || ended_; });
      size_t queued = static_cast<size_t>(tail_ - head_);
      take = WholeUnits(queued < capacity ? queued : capacity);
      if (take == 0) {
        if (!ended_) return kNothingYet;
        leftover_ = queued;
        return EndResultLocked();
      }
      head = head_;
    }
    // Outside the lock: the pump writes only past the tail, never these bytes.
    CopyOut(head, take, data);
    {
      std::lock_guard lock(mutex_);
      head_ += take;
    }
    room_.notify_one();
    return static_cast<int64_t>(take);
  }

 private:
  // The `size` bytes of the ring from `position` on, into `data`.
  void CopyOut(uint64_t position, size_t size, uint8_t* data) const {
    size_t at = static_cast<size_t>(position % kRingBytes);
    size_t first = std::min(size, kRingBytes - at);
    std::copy_n(ring_.get() + at, first, data);
    std::copy_n(ring_.get(), size - first, data + first);
  }

  // Reads straight into the ring's free room, as much as one read gives.
  void ReadAll() {
    std::string error;
    std::unique_ptr<ByteStream> source = open_(&error);
    if (!source) return Finish(true, error);
    for (;;) {
      size_t at = 0, room = 0;
      {
        std::unique_lock lock(mutex_);
        room_.wait(lock, [this] { return tail_ - head_ < kRingBytes || ended_; });
        if (ended_) return;
        at = static_cast<size_t>(tail_ % kRingBytes);
        room = std::min(kRingBytes - static_cast<size_t>(tail_ - head_), kRingBytes - at);
      }
      int64_t n = source->Read(ring_.get() + at, room, &error);
      if (n <= 0) return Finish(n < 0, error);
      {
        std::lock_guard lock(mutex_);
        if (ended_) return;  // the command ended the input while this read waited
        CountRead(n);
        tail_ += static_cast<uint64_t>(n);
      }
      data_.notify_one();
    }
  }

  // Also lets the pump, should it wait for room, see the end and stop.
  void WakeTaker() override {
    data_.notify_one();
    room_.notify_one();
  }

  void Finish(bool failed, const std::string& why) {
    End(failed, why);
    data_.notify_one();
  }

  const StreamOpener open_;
  const std::unique_ptr<uint8_t[]> ring_;
  std::condition_variable room_;  // the capture took bytes
  std::condition_variable data_;  // the pump read bytes, or the input ended
  uint64_t head_ = 0;             // bytes taken and bytes read, guarded by mutex_
  uint64_t tail_ = 0;
};

}  // namespace

std::unique_ptr<CaptureSource> OpenStreamSource(StreamOpener open, size_t unit) {
  auto source = std::make_unique<StreamSource>(std::move(open), unit);
  source->Start();
  return source;
}

std::unique_ptr<CaptureSource> OpenPipeSource(const std::string& input,
                                              const SourceSettings& settings) {
  return OpenStreamSource(
      [input](std::string* error) -> std::unique_ptr<ByteStream> {
        auto channel = std::make_unique<InputChannel>();
        if (channel->Open(input, error)) return channel;
        *error = "cannot open it: " + *error;
        return nullptr;
      },
      settings.unit);
}

}  // namespace qv::cli
