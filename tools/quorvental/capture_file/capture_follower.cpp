#include "capture_file/capture_follower.h"

#include <fmt/core.h>

#include <algorithm>
#include <thread>
#include <utility>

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
    // The lock before the file: a capture lets go of it only after its final
    // header, so a free lock and then a look with nothing new mean the end.
    std::optional<bool> writing;
    if (settings_.is_writing) writing = settings_.is_writing(path_);
    if (!Look(error)) return Event::kFailed;
    Clock::time_point now = Clock::now();
    if (Remember() || writing.value_or(false)) changed_ = now;
    if (reader_.available() > seen) return Event::kRecords;
    if (writing.value_or(false)) continue;
    const CaptureFile& file = reader_.file();
    bool final = file.has_header && file.verdict != QV_FILE_UNFINISHED;
    if (final && writing.has_value()) return Event::kEnded;
    if (now - changed_ >= settings_.settle) return final ? Event::kEnded : Event::kUnfinished;
  }
}

// A file shorter than a header is one that a capture has just created: it
// holds no records yet.
bool CaptureFollower::Look(std::string* error) {
  if (opened_) {
    if (!reader_.Refresh(error)) return false;
  } else {
    if (!reader_.Open(path_, error)) return false;
    opened_ = true;
    FileIdentity identity;
    if (IdentityOf(path_, &identity)) identity_ = identity;
  }
  const CaptureFile& file = reader_.file();
  if (file.has_header && !file.is_capture()) {
    *error = fmt::format("{}: {}", path_, file.NotACapture());
    return false;
  }
  if (file.has_header && !reader_.AddressesRecords(error)) return false;
  if (std::optional<std::string> why = StartedAfresh()) {
    *error = fmt::format(
        "{}: a new capture started the file afresh while it was followed ({}); follow it again "
        "to read that capture's records",
        path_, *why);
    return false;
  }
  return true;
}

// A capture on a file only adds to it: the records behind the header grow,
// and the header goes from fresh to final, or from one final header to
// another of the same format and record size. (A final header of fewer records
// than before shows as a shorter file.)
std::optional<std::string> CaptureFollower::StartedAfresh() const {
  const CaptureFile& file = reader_.file();
  FileIdentity now;
  if (identity_ && IdentityOf(path_, &now) && !(now == *identity_)) {
    return "its name leads to another file now";
  }
  if (file.length < longest_) {
    return fmt::format("it was cut from {} to {} bytes", longest_, file.length);
  }
  if (!final_ || !file.has_header) return std::nullopt;
  const qv_file_header& header = file.header;
  if (header.totalLength == 0) return "its header went back to a fresh one";
  if (header.format != final_->format || header.recordSize != final_->recordSize) {
    return "its header names another format or record size than before";
  }
  return std::nullopt;
}

bool CaptureFollower::Remember() {
  const CaptureFile& file = reader_.file();
  bool changed = file.length != length_ || !SameHeader(file.header, header_);
  length_ = file.length;
  header_ = file.header;
  longest_ = std::max(longest_, length_);
  if (file.has_header && file.header.totalLength != 0) final_ = file.header;
  return changed;
}

std::string UnfinishedMessage(const std::string& path, std::chrono::milliseconds settle,
                              bool lock_seen) {
  return fmt::format(
      "{}: the capture did not finish: its header is not final, {}and the file has not changed "
      "for {:g} s. It crashed or was cut off; `quorvental recover` mends the file",
      path, lock_seen ? "no capture holds the file " : "", settle.count() / 1000.0);
}

}  // namespace qv::cli
