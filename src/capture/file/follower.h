// Following a capture file as a capture writes it, like tail -f: the records
// as they reach the disk, each once, and the moment the capture has ended.
// The quorvental command's dump --follow and top, and the Python package's
// CaptureFile.follow, are all this one follower (qv_follow_*).
//
// Each look first asks whether a capture holds the file's write lock and only
// then takes the file's state, so that whatever a capture wrote before it let
// go is in that state. Once every record on file is delivered, the follow ends
// - at once when the lock is free and the header final;
// - when no lock is held and the file has kept its length and header for the
//   settle time: with the header final when the lock cannot be seen (an append
//   on another host leaves the old final header until its end), and with the
//   header not final as a capture that did not finish (it crashed).
//
// A capture on a file only adds to it: its records grow behind the header, and
// the header goes from fresh to final, or from one final header to another of
// the same format and record size. A look or a read that finds otherwise ends
// the follow as started afresh, and the records after that are never mixed in:
// the file was cut shorter than a look saw it, its header went back to a fresh
// one or names another format or record size, its name leads to another file,
// or a record delivered before holds other bytes when read again (the record
// before each new batch, and the first one delivered). The last check is what
// tells a capture started afresh with no final header ever seen in between: a
// fresh header followed by records, like the one before.
//
// One follower may be used from one thread at a time.
#ifndef QUORVENTAL_CAPTURE_FILE_FOLLOWER_H_
#define QUORVENTAL_CAPTURE_FILE_FOLLOWER_H_

#include <quorvental/capture_reader.h>

#include <chrono>
#include <cstdint>

#include "capture/file/file_reader.h"
#include "platform/file.h"

namespace qv::capture {

// The values of QV_FOLLOW_RECORDS ... QV_FOLLOW_WAITING.
enum class FollowEvent : int32_t {
  kRecords = 0,
  kEnded = 1,
  kUnfinished = 2,
  kStartedAfresh = 3,
  kWaiting = 4,
};

// A record delivered before, kept to be read again.
class KeptRecord {
 public:
  KeptRecord() = default;
  ~KeptRecord();
  KeptRecord(const KeptRecord&) = delete;
  KeptRecord& operator=(const KeptRecord&) = delete;

  // Keeps record `index` from its bytes; false when there is no memory for it.
  bool Keep(int64_t index, const uint8_t* bytes, uint32_t size);
  bool held() const { return bytes_ != nullptr; }
  int64_t index() const { return index_; }
  bool Matches(const uint8_t* bytes) const;

 private:
  uint8_t* bytes_ = nullptr;
  uint32_t size_ = 0;
  int64_t index_ = -1;
};

class Follower {
 public:
  Follower() = default;
  ~Follower();
  Follower(const Follower&) = delete;
  Follower& operator=(const Follower&) = delete;

  // Takes the settings and the name; the file is opened at the first look.
  // 0; TRACE_E_PARAM for a null name or a negative start; TRACE_E_FILE when
  // there is no memory for the name.
  int Open(const char* path, int64_t start, const qv_follow_settings& settings, ReasonText& reason);
  // Looks at the file until it holds records past the position (kRecords), the
  // capture has ended (kEnded, kUnfinished), the file was started afresh, or
  // `wait_ms` passed (kWaiting; negative waits however long it takes). A
  // negative result (TRACE_E_FILE) when the file cannot be followed.
  int Next(int32_t wait_ms, int64_t* available, ReasonText& reason);
  // Delivers the next `count` records into `buffer` and moves the position on:
  // 0; kStartedAfresh when a record delivered before reads otherwise now;
  // TRACE_E_RANGE when they are not all on file by the last look;
  // TRACE_E_FILE when they cannot be read.
  int Read(int64_t count, void* buffer, ReasonText& reason);

  const FileState& state() const { return reader_.state(); }
  int64_t position() const { return position_; }
  int64_t extent() const { return reader_.Extent(); }

 private:
  using Clock = std::chrono::steady_clock;

  // Whether a capture holds the lock: 1, 0, or -1 when that cannot be told.
  int ProbeLock() const;
  // Takes the file's state, opening it on the first look; the event or error
  // that ends the follow, or kRecords when it may go on.
  int Look(ReasonText& reason);
  // Why the file shows a capture that started it afresh since the earlier
  // looks; false when it goes on from them.
  bool StartedAfresh(ReasonText& reason);
  // Whether the records kept from earlier deliveries read the same now; false
  // with the reason when one does not, or a read fails.
  bool KeptRecordsHold(ReasonText& reason);
  // Remembers what the look saw; whether it differs from the look before.
  bool Remember();
  // Whether the header is final and agrees with the file.
  bool IsFinal() const;
  // Whether the file cannot be read on: a verdict or record size no capture
  // that goes on writes.
  bool Unfollowable(ReasonText& reason) const;

  char* path_ = nullptr;
  qv_follow_settings settings_{};
  FileReader reader_;
  bool opened_ = false;
  bool identified_ = false;
  platform::FileIdentity identity_;
  int64_t position_ = 0;
  int64_t longest_ = 0;
  int64_t length_ = -1;
  qv_file_header header_{};
  bool final_seen_ = false;
  qv_file_header final_{};
  int lock_ = -1;  // what the last look's probe said
  Clock::time_point changed_ = Clock::now();
  qv_file_header delivered_{};  // the header when the first record was delivered
  KeptRecord first_;            // the first record delivered
  KeptRecord last_;             // the last record delivered
  uint8_t* scratch_ = nullptr;  // room for one record read again
  uint32_t scratch_size_ = 0;
};

}  // namespace qv::capture

#endif  // QUORVENTAL_CAPTURE_FILE_FOLLOWER_H_
