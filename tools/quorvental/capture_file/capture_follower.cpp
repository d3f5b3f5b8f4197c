#include "capture_file/capture_follower.h"

#include <fmt/core.h>

#include <thread>
#include <utility>

#include "platform/system.h"

namespace qv::cli {

CaptureFollower::CaptureFollower(std::string path, FollowSettings settings)
    : path_(std::move(path)), settings_(std::move(settings)) {}

CaptureFollower::Event CaptureFollower::Wait(uint64_t seen, std::string* error) {
  Clock::time_point start = Clock::now();
  for (bool first = true;; first = false) {
    if (!first) {
      if (settings_.at_most && Clock::now() - start >= *settings_.at_most) return Event::kWaiting;
      std::this_thread::sleep_for(settings_.poll);
    }
    if (Interrupted()) return Event::kInterrupted;
    if (!Look(error)) return Event::kFailed;
    if (reader_.available() < seen) {
      *error = fmt::format("{}: holds {} records now, fewer than the {} before (started afresh?)",
                           path_, reader_.available(), seen);
      return Event::kFailed;
    }
    Clock::time_point now = Clock::now();
    if (reader_.file().length != length_) {
      length_ = reader_.file().length;
      changed_ = now;
    }
    if (Ended(now)) return Event::kEnded;
    if (reader_.available() > seen) return Event::kRecords;
  }
}

// A file shorter than a header is one that a capture has just created: it
// holds no records yet.
bool CaptureFollower::Look(std::string* error) {
  bool taken = opened_ ? reader_.Refresh(error) : reader_.Open(path_, error);
  if (!taken) return false;
  opened_ = true;
  const CaptureFile& file = reader_.file();
  if (!file.has_header) return true;
  if (!file.is_capture()) {
    *error = fmt::format("{}: {}", path_, file.NotACapture());
    return false;
  }
  return reader_.AddressesRecords(error);
}

// A capture that a lock showed has ended once the lock is free and the
// header final; any other once the header is final and the file has kept its
// length for the settle time. The header is final when the verdict is no
// longer unfinished: finished, or damaged or cut off with no capture to mend it.
bool CaptureFollower::Ended(Clock::time_point now) {
  if (settings_.is_writing && settings_.is_writing(path_)) {
    saw_writer_ = true;
    return false;
  }
  const CaptureFile& file = reader_.file();
  bool final = file.is_capture() && file.verdict != QV_FILE_UNFINISHED;
  return final && (saw_writer_ || now - changed_ >= settings_.settle);
}

}  // namespace qv::cli
