// The C interface of the capture-file reader and of the table of formats.
#include <quorvental/capture_reader.h>

#include "capture/decoders/format_guess.h"
#include "capture/decoders/formats.h"
#include "capture/file/claim.h"
#include "capture/file/file_reader.h"
#include "capture/file/write_lock.h"
#include "capture/stream/stream.h"
#include "frame/frame.h"

namespace cap = qv::capture;

struct qv_file {
  cap::FileReader reader;
};

struct qv_lock {
  qv::platform::FileHandle handle = qv::platform::kNoFile;
};

struct qv_claim {
  qv::platform::FileHandle lock = qv::platform::kNoFile;
  char* path = nullptr;
  ~qv_claim() {
    qv::platform::Unlock(lock);
    qv::frame::Free(path);
  }
};

namespace {

void Describe(const cap::Format& format, qv_format_info* info) {
  info->code = format.code;
  info->name = format.name;
  info->input_unit = format.inputUnit;
  info->record_size = format.recordBytes;
  info->counts_units = format.countsUnits ? 1 : 0;
  info->unit_name = format.unitName;
  info->family = format.family;
  info->guess_share = format.guess.share;
  info->one_record_per_fit = format.guess.oneRecordPerFit ? 1 : 0;
}

}  // namespace

extern "C" {

// The out pointer is nulled before the path is checked and set only after Open succeeds, so a
// caller who gets an error has nothing to close.
int qv_file_open(const char* path, qv_file** reader, char* reason, uint32_t reason_size) {
  cap::ReasonText why(reason, reason_size);
  if (reader == nullptr) return TRACE_E_PARAM;
  *reader = nullptr;
  if (path == nullptr) return TRACE_E_PARAM;
  auto* file = qv::frame::New<qv_file>();
  if (file == nullptr) {
    why.Add("no memory for a reader");
    return TRACE_E_FILE;
  }
  int result = file->reader.Open(path, why);
  if (result != 0) {
    // The caller never sees this address when Open fails, so it has to be freed here.
    qv::frame::Delete(file);
    return result;
  }
  *reader = file;
  return 0;
}

void qv_file_close(qv_file* reader) {
  qv::frame::Delete(reader);
}

int qv_file_refresh(qv_file* reader) {
  if (reader == nullptr) return TRACE_E_PARAM;
  return reader->reader.Refresh();
}

int qv_file_get_length(const qv_file* reader, int64_t* length) {
  if (reader == nullptr || length == nullptr) return TRACE_E_PARAM;
  *length = reader->reader.state().length;
  return 0;
}

int qv_file_get_header(const qv_file* reader, qv_file_header* header) {
  if (reader == nullptr || header == nullptr) return TRACE_E_PARAM;
  const cap::FileState& state = reader->reader.state();
  if (!state.has_header()) return TRACE_E_FILE;
  *header = state.header;
  return 0;
}

int qv_file_verdict(const qv_file* reader, char* reason, uint32_t reason_size) {
  cap::ReasonText why(reason, reason_size);
  if (reader == nullptr) return TRACE_E_PARAM;
  return static_cast<int>(reader->reader.Verdict(why));
}

const char* qv_file_verdict_name(int32_t verdict) {
  return cap::VerdictName(verdict);
}

int qv_file_check_append(const qv_file* reader, int32_t format, uint32_t record_size, char* reason,
                         uint32_t reason_size) {
  cap::ReasonText why(reason, reason_size);
  if (reader == nullptr) return TRACE_E_PARAM;
  return static_cast<int>(cap::JudgeAppend(reader->reader.state(), format, record_size, why));
}

int qv_file_get_extent(const qv_file* reader, int64_t* count) {
  if (reader == nullptr || count == nullptr) return TRACE_E_PARAM;
  *count = reader->reader.Extent();
  return 0;
}

int qv_file_read(qv_file* reader, int64_t start, int64_t count, void* buffer) {
  if (reader == nullptr) return TRACE_E_PARAM;
  return reader->reader.Read(start, count, buffer);
}

int qv_file_lock(const char* path, uint32_t flags, qv_lock** lock, char* reason,
                 uint32_t reason_size) {
  cap::ReasonText why(reason, reason_size);
  if (lock == nullptr) return TRACE_E_PARAM;
  *lock = nullptr;
  if (path == nullptr) return TRACE_E_PARAM;
  auto* held = qv::frame::New<qv_lock>();
  if (held == nullptr) {
    why.Add("no memory for a lock");
    return TRACE_E_FILE;
  }
  switch (
      cap::TakeWriteLock(path, (flags & QV_LOCK_CREATE) != 0, &held->handle, reason, reason_size)) {
    case qv::platform::LockOutcome::kHeld:
      *lock = held;
      return 0;
    case qv::platform::LockOutcome::kBusy:
      qv::frame::Delete(held);
      return QV_LOCK_BUSY;
    case qv::platform::LockOutcome::kFailed:
      break;
  }
  qv::frame::Delete(held);
  return TRACE_E_FILE;
}

int qv_file_probe_lock(const char* path) {
  if (path == nullptr) return TRACE_E_PARAM;
  int held = qv::platform::ProbeLock(path);
  return held < 0 ? TRACE_E_FILE : held;
}

void qv_file_unlock(qv_lock* lock) {
  if (lock == nullptr) return;
  qv::platform::Unlock(lock->handle);
  qv::frame::Delete(lock);
}

int qv_file_claim(const char* path, uint32_t flags, qv_claim** claim, char* reason,
                  uint32_t reason_size) {
  cap::ReasonText why(reason, reason_size);
  if (claim == nullptr) return TRACE_E_PARAM;
  *claim = nullptr;
  if (path == nullptr) return TRACE_E_PARAM;
  auto* made = qv::frame::New<qv_claim>();
  if (made == nullptr || (made->path = qv::frame::CopyText(path)) == nullptr) {
    qv::frame::Delete(made);
    why.Add("no memory for a claim");
    return TRACE_E_FILE;
  }
  int result = cap::TakeClaim(path, (flags & QV_LOCK_CREATE) != 0, &made->lock, why);
  if (result != 0) {
    qv::frame::Delete(made);
    return result;
  }
  *claim = made;
  return 0;
}

int qv_claim_check_append(const qv_claim* claim, int32_t format, uint32_t record_size,
                          int32_t* remedy, char* reason, uint32_t reason_size) {
  cap::ReasonText why(reason, reason_size);
  if (claim == nullptr) return TRACE_E_PARAM;
  cap::AppendRemedy found = cap::AppendRemedy::kNone;
  int fit = cap::JudgeClaimedAppend(claim->path, format, record_size, &found, why);
  if (remedy != nullptr) *remedy = static_cast<int32_t>(found);
  return fit;
}

void qv_claim_release(qv_claim* claim) {
  qv::frame::Delete(claim);
}

int qv_stream_hold_claim(int32_t handle, qv_claim* claim) {
  if (claim == nullptr) return TRACE_E_PARAM;
  qv::platform::FileHandle lock = claim->lock;
  claim->lock = qv::platform::kNoFile;
  qv::frame::Delete(claim);
  return cap::HoldClaim(handle, lock);
}

int qv_file_status_meaning(const qv_file_header* header) {
  if (header == nullptr) return TRACE_E_PARAM;
  return static_cast<int>(cap::MeaningOf(*header));
}

int qv_file_encode_header(const qv_file_header* header, void* bytes) {
  if (header == nullptr || bytes == nullptr) return TRACE_E_PARAM;
  cap::EncodeHeader(*header, static_cast<uint8_t*>(bytes));
  return 0;
}

int qv_file_decode_header(const void* bytes, uint32_t size, qv_file_header* header) {
  if (bytes == nullptr || header == nullptr || size < QV_FILE_HEADER_SIZE) return TRACE_E_PARAM;
  cap::DecodeHeader(static_cast<const uint8_t*>(bytes), QV_FILE_HEADER_SIZE, *header);
  return 0;
}

int qv_format_get_info(int32_t format, qv_format_info* info) {
  if (info == nullptr) return TRACE_E_PARAM;
  const cap::Format& entry = cap::FormatOf(format);
  Describe(entry, info);
  // FormatOf returns an entry even for a code it doesn't have, so info is filled either way and 1
  // tells the caller that the entry belongs to another code.
  return entry.code == format ? 0 : 1;
}

int qv_format_list(qv_format_info* infos, int32_t capacity) {
  // Refusing a negative capacity keeps the cast in the loop from turning it into a huge limit.
  if (capacity < 0 || (infos == nullptr && capacity > 0)) return TRACE_E_PARAM;
  size_t count = 0;
  const cap::Format* formats = cap::Formats(&count);
  for (size_t i = 0; i < count && i < static_cast<size_t>(capacity); ++i) {
    Describe(formats[i], &infos[i]);
  }
  // This is the full table size, not the number written: with 5 formats and a capacity of 3, three
  // are filled and 5 is returned. Passing null and 0 thus asks for the size alone.
  return static_cast<int>(count);
}

int qv_format_guess(const uint8_t* bytes, int32_t count) {
  if (count < 0 || (bytes == nullptr && count > 0)) return TRACE_E_PARAM;
  return cap::GuessFormat(bytes, static_cast<size_t>(count));
}

}  // extern "C"
