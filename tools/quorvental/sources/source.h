// Where a capture's input comes from: a CaptureSource hands the capture's
// input callback whole units (trace words, packets or bytes) and says how the
// input ended. Each kind is a file of its own under sources/ and one entry in
// the source table (source_table.cpp); the first kind that takes an input
// reads it.
#ifndef QUORVENTAL_TOOLS_QUORVENTAL_SOURCES_SOURCE_H_
#define QUORVENTAL_TOOLS_QUORVENTAL_SOURCES_SOURCE_H_

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "platform/links.h"

namespace qv::cli {

class CaptureSource {
 public:
  // Answers of Take besides a count of bytes.
  static constexpr int64_t kNothingYet = 0;
  static constexpr int64_t kEnded = -1;
  static constexpr int64_t kFailed = -2;

  explicit CaptureSource(size_t unit) : unit_(unit) {}
  CaptureSource(const CaptureSource&) = delete;
  CaptureSource& operator=(const CaptureSource&) = delete;
  virtual ~CaptureSource() = default;

  // Whole units into `data`, at most `capacity` bytes: the bytes taken,
  // kNothingYet, kEnded or kFailed. Called on the capture's worker thread.
  virtual int64_t Take(uint8_t* data, size_t capacity) = 0;

  // Whether the input has a whole unit for Take, waiting up to `wait` for one:
  // kEnded once it ended (or failed) without one. The command asks before the
  // capture starts, so that a capture with nothing to write leaves its output
  // untouched. Not while the capture runs.
  enum class Readiness { kPending, kReady, kEnded };
  virtual Readiness AwaitUnit(std::chrono::milliseconds wait) = 0;

  // Up to `count` of the input's first bytes into `data`, left for Take to
  // hand over first: the bytes there. Waits up to `wait` for them, less once
  // they are there or the input has ended (a regular file never waits).
  // Before the capture starts, on the command's thread.
  virtual size_t Peek(uint8_t* data, size_t count, std::chrono::milliseconds wait) = 0;

  // Sets the unit of an input opened before its format was known, once its
  // first bytes have told it; before the capture starts.
  void FixUnit(size_t unit) {
    std::lock_guard lock(mutex_);
    unit_ = unit;
  }

  bool ended() const {
    std::lock_guard lock(mutex_);
    return ended_;
  }

  uint64_t bytes_read() const { return bytes_read_.load(); }

  // Ends the input at the command's wish (an interrupt, a stop condition):
  // every byte the source has read is still handed over, then Take answers
  // kEnded; bytes a read brings in afterwards are dropped uncounted. Safe from
  // any thread.
  void AskEnd() {
    {
      std::lock_guard lock(mutex_);
      if (!ended_) EndLocked(false, "");
    }
    WakeTaker();
  }

  // After the capture: why reading failed, and bytes that made no whole unit.
  std::string failure() const {
    std::lock_guard lock(mutex_);
    return failure_;
  }
  size_t leftover() const {
    std::lock_guard lock(mutex_);
    return leftover_;
  }

 protected:
  size_t WholeUnits(size_t bytes) const { return bytes / unit_ * unit_; }
  void CountRead(int64_t bytes) { bytes_read_ += static_cast<uint64_t>(bytes); }

  // The reader saw the end of the input, or a failure; an end the command
  // asked for stays as it is.
  void End(bool failed, const std::string& why) {
    std::lock_guard lock(mutex_);
    if (!ended_) EndLocked(failed, why);
  }
  // A source whose Take waits for data wakes it here, so that it sees an end
  // that AskEnd set at once.
  virtual void WakeTaker() {}
  void EndLocked(bool failed, const std::string& why) {
    ended_ = true;
    failed_ = failed;
    failure_ = why;
  }
  // Once the input has ended and its whole units are taken: the last answer.
  int64_t EndResultLocked() const { return failed_ ? kFailed : kEnded; }

  mutable std::mutex mutex_;
  size_t unit_;  // these five guarded by mutex_
  bool ended_ = false;
  bool failed_ = false;
  std::string failure_;
  size_t leftover_ = 0;

 private:
  std::atomic<uint64_t> bytes_read_{0};
};

// What a source reads in: the capture's input unit in bytes, and the speed of
// a serial port (0 keeps the port's own).
struct SourceSettings {
  SourceSettings(size_t unit_bytes, uint32_t baud_rate = 0) : unit(unit_bytes), baud(baud_rate) {}
  size_t unit;
  uint32_t baud;
};

struct SourceKind {
  const char* name;
  // The source reading `input` as `settings` say; null when this kind does
  // not take the input.
  std::unique_ptr<CaptureSource> (*open)(const std::string& input, const SourceSettings& settings);
};

// The regular file, or standard input that is one, read on the capture's
// own thread.
std::unique_ptr<CaptureSource> OpenFileSource(const std::string& input,
                                              const SourceSettings& settings);
// tcp://HOST:PORT (an IPv6 address in brackets), read until the peer closes.
std::unique_ptr<CaptureSource> OpenTcpSource(const std::string& input,
                                             const SourceSettings& settings);
// A serial port (see IsSerialPort), in raw mode at settings.baud.
std::unique_ptr<CaptureSource> OpenSerialSource(const std::string& input,
                                                const SourceSettings& settings);
// Any other input (a named pipe, a pipe on standard input, a terminal), read
// on a thread of its own; takes every input.
std::unique_ptr<CaptureSource> OpenPipeSource(const std::string& input,
                                              const SourceSettings& settings);

// Opens a stream on its thread (null with the message set when it cannot).
using StreamOpener = std::function<std::unique_ptr<ByteStream>(std::string* error)>;
// The source that a thread of its own fills from the stream `open` gives, in
// whole units of `unit` bytes: how every kind but the file reads.
std::unique_ptr<CaptureSource> OpenStreamSource(StreamOpener open, size_t unit);

// The source of the first kind that takes `input` ("-" is standard input).
// It is kept to the end of the process, since a reading thread may still sit
// in a read when the command ends.
CaptureSource* OpenSource(const std::string& input, const SourceSettings& settings);

// A TCP address: whether `input` starts tcp://, and its host and port, or
// false with `problem` set when they cannot be one.
struct TcpAddress {
  std::string host;
  std::string port;
};
bool IsTcpInput(const std::string& input);
bool ParseTcpAddress(const std::string& input, TcpAddress* address, std::string* problem);

// Whether `input` is an address rather than a file (tcp://..., or a port's
// device name such as COM3 on Windows); `problem` is set for one that is
// malformed.
bool IsAddressInput(const std::string& input, std::string* problem);

}  // namespace qv::cli

#endif  // QUORVENTAL_TOOLS_QUORVENTAL_SOURCES_SOURCE_H_
