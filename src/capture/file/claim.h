// A writer's claim of a capture file: its write lock, then the judgement of
// whether a capture may append to it as it is under that lock, with the remedy
// as a code. The quorvental command's capture and the Python package's streams
// take their files through it; a capture stream that holds a claim releases it
// after its final header (qv_stream_hold_claim).
#ifndef QUORVENTAL_CAPTURE_FILE_CLAIM_H_
#define QUORVENTAL_CAPTURE_FILE_CLAIM_H_

#include <quorvental/capture_reader.h>

#include <cstdint>

#include "capture/file/file_reader.h"
#include "platform/file.h"

namespace qv::capture {

// The values of QV_REMEDY_NONE ... QV_REMEDY_REPAIR.
enum class AppendRemedy : int32_t {
  kNone = 0,
  kStartAfresh = 1,
  kRecover = 2,
  kRepair = 3,
};
// What makes a file that refused an append take one: for every refusal,
// starting the file afresh does too.
AppendRemedy RemedyOf(AppendFit fit);

// Takes the write lock of `name` (creating a missing file when
// `create_missing`): 0 with `lock` set, QV_CLAIM_BUSY, or TRACE_E_FILE with the
// system's reason.
int TakeClaim(const char* name, bool create_missing, platform::FileHandle* lock,
              ReasonText& reason);
// Judges an append of `format` and `record_size` to the claimed file as it is
// now: the QV_APPEND_ answer with `remedy`, or TRACE_E_FILE when the file
// cannot be read.
int JudgeClaimedAppend(const char* name, int32_t format, uint32_t record_size, AppendRemedy* remedy,
                       ReasonText& reason);

}  // namespace qv::capture

#endif  // QUORVENTAL_CAPTURE_FILE_CLAIM_H_
