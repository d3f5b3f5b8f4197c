// Following a capture file as a capture writes it, like tail -f: the records
// as they reach the disk, each once, and the moment the capture has ended.
#ifndef QUORVENTAL_TOOLS_QUORVENTAL_CAPTURE_FILE_CAPTURE_FOLLOWER_H_
#define QUORVENTAL_TOOLS_QUORVENTAL_CAPTURE_FILE_CAPTURE_FOLLOWER_H_

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "capture_file/capture_reader.h"

namespace qv::cli {

struct FollowSettings {
  // How often the file is looked at.
  std::chrono::milliseconds poll{100};
  // How long a file whose header is final must keep its length before the
  // follow ends, when no lock shows a writer: a capture on another host
  // that appends leaves the old final header until its own end.
  std::chrono::milliseconds settle{2000};
  // Whether a capture on this machine is writing the file (its write lock);
  // none: only the header and the file's length tell.
  std::function<bool(const std::string& path)> is_writing;
  // How long one Wait waits for records at most (none: until they come);
  // then it answers kWaiting.
  std::optional<std::chrono::milliseconds> at_most;
};

class CaptureFollower {
 public:
  enum class Event { kRecords, kEnded, kInterrupted, kFailed, kWaiting };

  CaptureFollower(std::string path, FollowSettings settings);

  // Waits until the file holds whole records past the first `seen`, or the
  // capture has ended, or Ctrl-C. The file is opened once, on the first
  // call, and its state taken again at each look. kRecords and kEnded leave
  // reader() on the file as it is now, its available() records readable
  // (after kEnded, all there will be); kFailed sets `error` (the file does
  // not open or cannot be read any more, is no capture file, or holds fewer
  // than `seen` records now); kWaiting, after settings' at_most, that none
  // came.
  Event Wait(uint64_t seen, std::string* error);

  CaptureReader& reader() { return reader_; }

 private:
  using Clock = std::chrono::steady_clock;

  // Takes the file's state, opening it on the first look; false with `error`
  // set when the file cannot be followed.
  bool Look(std::string* error);
  bool Ended(Clock::time_point now);

  const std::string path_;
  const FollowSettings settings_;
  CaptureReader reader_;
  uint64_t length_ = 0;                       // the file's length at the last look
  Clock::time_point changed_ = Clock::now();  // when that length was first seen
  bool saw_writer_ = false;                   // a lock showed a capture writing the file
  bool opened_ = false;                       // the reader is open on the file
};

}  // namespace qv::cli

#endif  // QUORVENTAL_TOOLS_QUORVENTAL_CAPTURE_FILE_CAPTURE_FOLLOWER_H_
