// Following a capture file as a capture writes it, like tail -f: the command's
// side of the library's follower (qv_follow_*, which Python's
// CaptureFile.follow is too). The library owns the rule: when the follow ends,
// and what shows a file started afresh (docs/file-format.md states it); this
// adapter adds Ctrl-C, a bound on one wait, and the command's messages.
#ifndef QUORVENTAL_TOOLS_QUORVENTAL_CAPTURE_FILE_CAPTURE_FOLLOWER_H_
#define QUORVENTAL_TOOLS_QUORVENTAL_CAPTURE_FILE_CAPTURE_FOLLOWER_H_

#include <quorvental/quorvental_c.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "capture_file/capture_reader.h"

namespace qv::cli {

// How often a follower looks at a file that has nothing new (Python's too).
constexpr std::chrono::milliseconds kFollowPoll{QV_FOLLOW_POLL_MS};

struct FollowSettings {
  // How often the file is looked at.
  std::chrono::milliseconds poll = kFollowPoll;
  // How long a file that no lock shows written must keep its length and
  // header before the follow ends, when the header alone cannot tell.
  std::chrono::milliseconds settle{QV_FOLLOW_SETTLE_MS};
  // Whether a capture holds the file's write lock: 1, 0, or -1 when that
  // cannot be seen (only the header and the file's length tell); none: the
  // library asks the lock itself.
  std::function<int(const std::string& path)> lock{};
  // How long one Wait waits at most (none: as long as it takes); then it
  // answers kWaiting.
  std::optional<std::chrono::milliseconds> at_most{};
};

class CaptureFollower {
 public:
  // kUnfinished: the follow ended on a file whose capture did not finish.
  // kWaiting: settings' at_most passed with nothing new.
  enum class Event { kRecords, kEnded, kUnfinished, kInterrupted, kFailed, kWaiting };

  CaptureFollower(std::string path, FollowSettings settings);
  ~CaptureFollower();
  CaptureFollower(const CaptureFollower&) = delete;
  CaptureFollower& operator=(const CaptureFollower&) = delete;

  // Waits until the file holds whole records past the first `seen` (however
  // long that takes while the capture runs), or the capture has ended, or
  // Ctrl-C. `seen` is where the records were read to (ForEachRecord): the
  // first call sets where the follow starts. kRecords, kEnded and kUnfinished
  // leave available() records to read (after kEnded and kUnfinished, all there
  // will be); kFailed sets `error` (the file does not open or cannot be read
  // any more, is no capture file, or was started afresh); after kUnfinished,
  // `error` says why the capture did not finish.
  Event Wait(uint64_t seen, std::string* error);

  // The records that can be read, from index 0, by the last look.
  uint64_t available() const;
  bool has_header() const { return has_header_; }
  uint32_t record_size() const { return header_.recordSize; }
  int32_t format() const { return header_.format; }

  // Calls visit(index, record) for records [first, first + count) in order,
  // `first` being where the last read ended; false with `error` set when a read
  // fails, the file was started afresh, or visit returns false (it sets
  // `error` itself then).
  template <class Visit>
  bool ForEachRecord(uint64_t first, uint64_t count, std::string* error, Visit&& visit) {
    uint32_t size = record_size();
    uint32_t block = size > 0 && kRecordBlockBytes / size > 0 ? kRecordBlockBytes / size : 1;
    for (uint64_t done = 0; done < count;) {
      uint32_t n = static_cast<uint32_t>(count - done < block ? count - done : block);
      if (!Read(first + done, n, error)) return false;
      for (uint32_t i = 0; i < n; ++i) {
        if (!visit(first + done + i, &records_[size_t{i} * size])) return false;
      }
      done += n;
    }
    return true;
  }

 private:
  // Reads records [first, first + count) into records_.
  bool Read(uint64_t first, uint64_t count, std::string* error);
  // Opens the library's follower at `start` on the first call.
  bool Start(uint64_t start, std::string* error);
  void TakeState();

  static int32_t AskLock(void* context, const char* path);

  const std::string path_;
  const FollowSettings settings_;
  qv_follower* follower_ = nullptr;
  bool has_header_ = false;
  qv_file_header header_{};
  int64_t position_ = 0, extent_ = 0;
  std::vector<uint8_t> records_;
};

}  // namespace qv::cli

#endif  // QUORVENTAL_TOOLS_QUORVENTAL_CAPTURE_FILE_CAPTURE_FOLLOWER_H_
