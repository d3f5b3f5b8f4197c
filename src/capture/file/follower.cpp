#include "capture/file/follower.h"

#include <cinttypes>
#include <cstring>

#include "frame/frame.h"
#include "platform/thread.h"

namespace qv::capture {
namespace {

bool SameHeader(const qv_file_header& a, const qv_file_header& b) {
  return a.format == b.format && a.totalLength == b.totalLength && a.recordSize == b.recordSize &&
         a.recordCount == b.recordCount && a.first == b.first && a.last == b.last &&
         a.status == b.status && a.marker == b.marker;
}

uint8_t* AllocateBytes(uint32_t size) {
  return static_cast<uint8_t*>(frame::Allocate(size));
}

}  // namespace

KeptRecord::~KeptRecord() {
  frame::Free(bytes_);
}

bool KeptRecord::Keep(int64_t index, const uint8_t* bytes, uint32_t size) {
  if (bytes_ == nullptr || size_ != size) {
    frame::Free(bytes_);
    bytes_ = AllocateBytes(size);
    size_ = bytes_ != nullptr ? size : 0;
    if (bytes_ == nullptr) return false;
  }
  std::memcpy(bytes_, bytes, size);
  index_ = index;
  return true;
}

bool KeptRecord::Matches(const uint8_t* bytes) const {
  return std::memcmp(bytes_, bytes, size_) == 0;
}

Follower::~Follower() {
  frame::Free(path_);
  frame::Free(scratch_);
}

int Follower::Open(const char* path, int64_t start, const qv_follow_settings& settings,
                   ReasonText& reason) {
  if (path == nullptr || start < 0) return TRACE_E_PARAM;
  size_t length = std::strlen(path);
  path_ = static_cast<char*>(frame::Allocate(length + 1));
  if (path_ == nullptr) {
    reason.Add("no memory for a follower");
    return TRACE_E_FILE;
  }
  std::memcpy(path_, path, length + 1);
  settings_ = settings;
  position_ = start;
  changed_ = Clock::now();
  return 0;
}

int Follower::ProbeLock() const {
  if (settings_.lock_fn != nullptr) {
    int answer = settings_.lock_fn(settings_.lock_context, path_);
    return answer < 0 ? -1 : (answer > 0 ? 1 : 0);
  }
  return platform::ProbeLock(path_);
}

int Follower::Next(int32_t wait_ms, int64_t* available, ReasonText& reason) {
  *available = 0;
  Clock::time_point start = Clock::now();
  for (bool first = true;; first = false) {
    if (!first) {
      if (wait_ms >= 0 && Clock::now() - start >= std::chrono::milliseconds(wait_ms)) {
        reason.Add("nothing new on file within %" PRId32 " ms%s", wait_ms,
                   lock_ == 1 ? "; a capture holds it" : "");
        return static_cast<int>(FollowEvent::kWaiting);
      }
      platform::SleepMs(settings_.poll_ms);
    }
    // The lock before the file: a capture lets go of it only after its final
    // header, so a free lock and then a look with nothing new mean the end.
    lock_ = ProbeLock();
    int looked = Look(reason);
    if (looked != static_cast<int>(FollowEvent::kRecords)) return looked;
    Clock::time_point now = Clock::now();
    if (Remember() || lock_ == 1) changed_ = now;
    if (extent() > position_) {
      *available = extent() - position_;
      reason.Add("%" PRId64 " records on file from record %" PRId64, *available, position_);
      return static_cast<int>(FollowEvent::kRecords);
    }
    if (lock_ == 1) continue;
    bool final = IsFinal();
    if (final && lock_ == 0) {
      reason.Add("the capture has ended: its header is final and no capture holds the file");
      return static_cast<int>(FollowEvent::kEnded);
    }
    bool settled = settings_.settle_ms >= 0 &&
                   now - changed_ >= std::chrono::milliseconds(settings_.settle_ms);
    if (!settled) continue;
    if (final) {
      reason.Add(
          "the capture has ended: its header is final, and the file, whose lock cannot be seen, "
          "has not changed for %g s",
          settings_.settle_ms / 1000.0);
      return static_cast<int>(FollowEvent::kEnded);
    }
    reason.Add(
        "the capture did not finish: its header is not final, %sand the file has not changed "
        "for %g s. It crashed or was cut off; `quorvental recover` mends the file",
        lock_ == 0 ? "no capture holds the file " : "", settings_.settle_ms / 1000.0);
    return static_cast<int>(FollowEvent::kUnfinished);
  }
}

// A file shorter than a header is one that a capture has just created: it
// holds no records yet.
int Follower::Look(ReasonText& reason) {
  if (!opened_) {
    if (reader_.Open(path_, reason) != 0) return TRACE_E_FILE;
    opened_ = true;
    identified_ = platform::IdentityOf(path_, &identity_);
  } else if (reader_.Refresh() != 0) {
    reason.Add("cannot read the file any more");
    return TRACE_E_FILE;
  }
  if (StartedAfresh(reason)) return static_cast<int>(FollowEvent::kStartedAfresh);
  if (Unfollowable(reason)) return TRACE_E_FILE;
  return static_cast<int>(FollowEvent::kRecords);
}

bool Follower::IsFinal() const {
  if (!state().has_header()) return false;
  ReasonText ignored(nullptr, 0);
  return reader_.Verdict(ignored) == FileVerdict::kFinished;
}

bool Follower::Unfollowable(ReasonText& reason) const {
  const FileState& file = state();
  if (!file.has_header()) return false;
  char why[512];
  ReasonText verdict_reason(why, sizeof why);
  FileVerdict verdict = reader_.Verdict(verdict_reason);
  if (verdict == FileVerdict::kNotCapture) {
    // The reason without its full stop, as a clause in brackets.
    size_t length = std::strlen(why);
    if (length > 0 && why[length - 1] == '.') why[length - 1] = '\0';
    reason.Add("not a capture file (%s)", why);
    return true;
  }
  if (verdict == FileVerdict::kCutOff || verdict == FileVerdict::kDamaged) {
    reason.Add("%s (while followed)", why);
    return true;
  }
  if (file.header.recordSize > QV_LIMIT_RECORD_SIZE) {
    reason.Add("recordSize %" PRIu32 " in the header cannot be right (see quorvental info)",
               file.header.recordSize);
    return true;
  }
  return false;
}

bool Follower::StartedAfresh(ReasonText& reason) {
  const char* lead = "a new capture started the file afresh while it was followed (";
  const char* tail = "); follow it again to read that capture's records";
  const FileState& file = state();
  platform::FileIdentity now;
  if (identified_ && platform::IdentityOf(path_, &now) && !(now == identity_)) {
    reason.Add("%sits name leads to another file now%s", lead, tail);
    return true;
  }
  if (file.length < longest_) {
    reason.Add("%sit was cut from %" PRId64 " to %" PRId64 " bytes%s", lead, longest_, file.length,
               tail);
    return true;
  }
  if (final_seen_ && file.has_header()) {
    if (file.header.totalLength == 0) {
      reason.Add("%sits header went back to a fresh one%s", lead, tail);
      return true;
    }
    if (file.header.format != final_.format || file.header.recordSize != final_.recordSize) {
      reason.Add("%sits header names another format or record size than before%s", lead, tail);
      return true;
    }
  }
  // Every capture that goes on with a file writes records of its format and size.
  if (first_.held() && file.has_header() &&
      (file.header.format != delivered_.format ||
       file.header.recordSize != delivered_.recordSize)) {
    reason.Add("%sits header names another format or record size than before%s", lead, tail);
    return true;
  }
  char why[160];
  ReasonText record_reason(why, sizeof why);
  if (!KeptRecordsHold(record_reason)) {
    reason.Add("%s%s%s", lead, why, tail);
    return true;
  }
  return false;
}

// A record delivered before that lies on file now is read again: another
// capture that wrote the file afresh has other bytes there.
bool Follower::KeptRecordsHold(ReasonText& reason) {
  for (const KeptRecord* kept : {&first_, &last_}) {
    if (!kept->held() || kept->index() >= extent()) continue;
    int read = reader_.Read(kept->index(), 1, scratch_);
    if (read != 0 || !kept->Matches(scratch_)) {
      reason.Add("record %" PRId64 " holds other bytes than when it was read", kept->index());
      return false;
    }
  }
  return true;
}

bool Follower::Remember() {
  const FileState& file = state();
  bool changed = file.length != length_ || !SameHeader(file.header, header_);
  length_ = file.length;
  header_ = file.header;
  if (length_ > longest_) longest_ = length_;
  if (file.has_header() && file.header.totalLength != 0) {
    final_ = file.header;
    final_seen_ = true;
  }
  return changed;
}

int Follower::Read(int64_t count, void* buffer, ReasonText& reason) {
  if (buffer == nullptr && count != 0) return TRACE_E_PARAM;
  if (count < 0 || count > extent() - position_) return TRACE_E_RANGE;
  if (count == 0) return 0;
  uint32_t size = state().header.recordSize;
  if (scratch_size_ != size) {
    frame::Free(scratch_);
    scratch_ = AllocateBytes(size);
    scratch_size_ = scratch_ != nullptr ? size : 0;
    if (scratch_ == nullptr) {
      reason.Add("no memory for a record of %" PRIu32 " bytes", size);
      return TRACE_E_FILE;
    }
  }
  int read = reader_.Read(position_, count, buffer);
  // The new records first, then the old ones again: when those still hold,
  // the new ones were read before any capture started the file afresh.
  if (read == 0 && StartedAfresh(reason)) return static_cast<int>(FollowEvent::kStartedAfresh);
  if (read != 0) {
    // Cut since the look: a capture that started afresh, or a file that cannot be read.
    if (reader_.Refresh() == 0 && StartedAfresh(reason)) {
      return static_cast<int>(FollowEvent::kStartedAfresh);
    }
    reason.Add("cannot read records %" PRId64 " to %" PRId64 " any more", position_,
               position_ + count - 1);
    return TRACE_E_FILE;
  }
  const uint8_t* bytes = static_cast<const uint8_t*>(buffer);
  if (!first_.held()) delivered_ = state().header;
  bool kept = (first_.held() || first_.Keep(position_, bytes, size)) &&
              last_.Keep(position_ + count - 1, bytes + (count - 1) * size, size);
  if (!kept) {
    reason.Add("no memory for a record of %" PRIu32 " bytes", size);
    return TRACE_E_FILE;
  }
  position_ += count;
  return 0;
}

}  // namespace qv::capture
