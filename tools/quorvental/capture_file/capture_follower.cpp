/*
 * Follows a capture file while it grows, by driving the library's follower and turning its answers
 * into events. Wait opens the follower on first use and then polls until records arrive, the
 * capture ends, time runs out, the user interrupts or following fails. Read then copies records
 * into `records_`, strictly in order. After each library step TakeState refreshes the cached
 * header, position and extent, which available() and Read's order check depend on.
 */
#include "capture_file/capture_follower.h"

#include <fmt/core.h>

#include <algorithm>
#include <utility>

#include "platform/system.h"

namespace qv::cli {
namespace {

constexpr uint32_t kReasonBytes = 1024;

// Caps long times at INT32_MAX instead of letting the cast wrap: 30 days is 2592000000 ms and
// becomes 2147483647, about 24.8 days.
int32_t Milliseconds(std::chrono::milliseconds time) {
  return static_cast<int32_t>(std::min<int64_t>(time.count(), INT32_MAX));
}

}  // namespace

CaptureFollower::CaptureFollower(std::string path, FollowSettings settings)
    : path_(std::move(path)), settings_(std::move(settings)) {}

CaptureFollower::~CaptureFollower() {
  qv_follow_close(follower_);
}

// A plain function the library can call back; `context` is the follower that Start registered.
// Start installs it only when `settings_.lock` is set, so the call needs no check here.
int32_t CaptureFollower::AskLock(void* context, const char* path) {
  return static_cast<const CaptureFollower*>(context)->settings_.lock(path);
}

bool CaptureFollower::Start(uint64_t start, std::string* error) {
  // Once the follower is open, later calls succeed without looking at `start`; Wait can therefore
  // pass its `seen` every time.
  if (follower_ != nullptr) return true;
  qv_follow_settings settings{};
  settings.poll_ms = static_cast<uint32_t>(Milliseconds(settings_.poll));
  settings.settle_ms = Milliseconds(settings_.settle);
  if (settings_.lock) {
    settings.lock_fn = &CaptureFollower::AskLock;
    // The library keeps a pointer to this object, so it must stay at the same address while the
    // follower is open.
    settings.lock_context = this;
  }
  char reason[kReasonBytes];
  if (qv_follow_open(path_.c_str(), static_cast<int64_t>(start), &settings, &follower_, reason,
                     sizeof reason) != 0) {
    *error = fmt::format("{}: {}", path_, reason);
    return false;
  }
  return true;
}

void CaptureFollower::TakeState() {
  has_header_ = qv_follow_get_header(follower_, &header_) == 0;
  qv_follow_get_position(follower_, &position_, &extent_);
}

uint64_t CaptureFollower::available() const {
  return static_cast<uint64_t>(extent_);
}

// Each call waits at most one poll in the library, so that Ctrl-C and
// at_most are seen between them.
CaptureFollower::Event CaptureFollower::Wait(uint64_t seen, std::string* error) {
  if (!Start(seen, error)) return Event::kFailed;
  auto start = std::chrono::steady_clock::now();
  for (bool first = true;; first = false) {
    if (Interrupted()) return Event::kInterrupted;
    // The first pass does not wait, so records already on file are reported at once, even when
    // at_most is zero.
    std::chrono::milliseconds wait = first ? std::chrono::milliseconds(0) : settings_.poll;
    if (settings_.at_most) {
      auto left = *settings_.at_most - std::chrono::duration_cast<std::chrono::milliseconds>(
                                           std::chrono::steady_clock::now() - start);
      if (!first && left <= std::chrono::milliseconds(0)) return Event::kWaiting;
      // The last wait is cut to the time left. With a poll of 200 ms and at_most of 500 ms, full
      // waits run 0, 200, 200 and 100 ms, and the next pass returns kWaiting.
      wait = std::clamp(left, std::chrono::milliseconds(0), wait);
    }
    int64_t count = 0;
    char reason[kReasonBytes];
    int answer = qv_follow_next(follower_, Milliseconds(wait), &count, reason, sizeof reason);
    TakeState();
    switch (answer) {
      case QV_FOLLOW_RECORDS:
        return Event::kRecords;
      case QV_FOLLOW_ENDED:
        return Event::kEnded;
      case QV_FOLLOW_UNFINISHED:
        *error = fmt::format("{}: {}", path_, reason);
        return Event::kUnfinished;
      case QV_FOLLOW_WAITING:
        continue;
      default:  // started afresh, or the file cannot be followed
        *error = fmt::format("{}: {}", path_, reason);
        return Event::kFailed;
    }
  }
}

bool CaptureFollower::Read(uint64_t first, uint64_t count, std::string* error) {
  // `first` must equal the current position, so nothing is skipped or read twice. Before a Wait
  // has opened the follower, every read is refused.
  if (follower_ == nullptr || static_cast<int64_t>(first) != position_) {
    *error = fmt::format("{}: records are read in order, from {}", path_, position_);
    return false;
  }
  records_.resize(static_cast<size_t>(count) * record_size());
  char reason[kReasonBytes];
  int answer = qv_follow_read(follower_, static_cast<int64_t>(count), records_.data(), reason,
                              sizeof reason);
  // State is taken even after a failed read, so the next call is checked against the position the
  // library now reports.
  TakeState();
  if (answer == 0) return true;
  *error = fmt::format("{}: {}", path_, reason);
  return false;
}

}  // namespace qv::cli
