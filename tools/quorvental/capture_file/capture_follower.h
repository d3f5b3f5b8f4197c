// Following a capture file as a capture writes it, like tail -f: the records
// as they reach the disk, each once, and the moment the capture has ended.
//
// The rule (Python's CaptureFile.follow keeps the same one; docs/file-format.md
// states it): each look first asks whether a capture holds the file's write
// lock and only then takes the file's state, so that whatever a capture wrote
// before it let go is in that state. Once every record on file is read, the
// follow ends
// - at once when the lock is free and the header final;
// - when no lock is held and the file has kept its length and header for the
//   settle time: with the header final when the lock cannot be seen (an
//   append on another host leaves the old final header until its end), and
//   with the header not final as a capture that did not finish (it crashed).
// A look that finds the file started afresh since an earlier one (cut shorter
// than any look saw it, its header back to a fresh one after a final one, a
// final header of another format or record size than an earlier final one,
// or its name leading to another file) fails the follow:
// the records after that are another capture's and are never mixed in.
#ifndef QUORVENTAL_TOOLS_QUORVENTAL_CAPTURE_FILE_CAPTURE_FOLLOWER_H_
#define QUORVENTAL_TOOLS_QUORVENTAL_CAPTURE_FILE_CAPTURE_FOLLOWER_H_

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "capture_file/capture_reader.h"
#include "platform/system.h"

namespace qv::cli {

// How often a follower looks at a file that has nothing new (Python's too).
constexpr std::chrono::milliseconds kFollowPoll{20};

struct FollowSettings {
  // How often the file is looked at.
  std::chrono::milliseconds poll = kFollowPoll;
  // How long a file that no lock shows written must keep its length and
  // header before the follow ends, when the header alone cannot tell.
  std::chrono::milliseconds settle{2000};
  // Whether a capture on this machine is writing the file (its write lock);
  // none: the lock cannot be seen, only the header and the file's length tell.
  std::function<bool(const std::string& path)> is_writing{};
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

  // Waits until the file holds whole records past the first `seen` (however
  // long that takes while the capture runs), or the capture has ended, or
  // Ctrl-C. The file is opened once, on the first call, and its state taken
  // again at each look. kRecords, kEnded and kUnfinished leave reader() on the
  // file as it is now, its available() records readable (after kEnded and
  // kUnfinished, all there will be); kFailed sets `error` (the file does not
  // open or cannot be read any more, is no capture file, or was started afresh).
  Event Wait(uint64_t seen, std::string* error);

  CaptureReader& reader() { return reader_; }

 private:
  using Clock = std::chrono::steady_clock;

  // Takes the file's state, opening it on the first look; false with `error`
  // set when the file cannot be followed.
  bool Look(std::string* error);
  // Why the file's state shows a capture that started it afresh since the
  // earlier looks; none when it goes on from them.
  std::optional<std::string> StartedAfresh() const;
  // Remembers what the look saw; whether it differs from the look before.
  bool Remember();

  const std::string path_;
  const FollowSettings settings_;
  CaptureReader reader_;
  bool opened_ = false;                       // the reader is open on the file
  std::optional<FileIdentity> identity_;      // the file opened, as its name led to it
  uint64_t longest_ = 0;                      // the greatest length a look saw
  uint64_t length_ = 0;                       // the length at the last look
  qv_file_header header_{};                   // the header at the last look
  std::optional<qv_file_header> final_;       // the last final header a look saw
  Clock::time_point changed_ = Clock::now();  // when the file last changed
};

// What a follow that ended on kUnfinished says: the capture did not finish.
std::string UnfinishedMessage(const std::string& path, std::chrono::milliseconds settle,
                              bool lock_seen);

}  // namespace qv::cli

#endif  // QUORVENTAL_TOOLS_QUORVENTAL_CAPTURE_FILE_CAPTURE_FOLLOWER_H_
