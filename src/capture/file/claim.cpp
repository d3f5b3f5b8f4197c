#include "capture/file/claim.h"

#include "capture/file/write_lock.h"

namespace qv::capture {

AppendRemedy RemedyOf(AppendFit fit) {
  switch (fit) {
    case AppendFit::kFits:
      return AppendRemedy::kNone;
    case AppendFit::kUnfinished:
      return AppendRemedy::kRecover;
    case AppendFit::kUnsound:
      return AppendRemedy::kRepair;
    default:
      return AppendRemedy::kStartAfresh;
  }
}

int TakeClaim(const char* name, bool create_missing, platform::FileHandle* lock,
              ReasonText& reason) {
  char why[256] = "";
  switch (TakeWriteLock(name, create_missing, lock, why, sizeof why)) {
    case platform::LockOutcome::kHeld:
      return 0;
    case platform::LockOutcome::kBusy:
      reason.Add("another capture is writing it");
      return QV_CLAIM_BUSY;
    case platform::LockOutcome::kFailed:
      break;
  }
  reason.Add("%s", why);
  return TRACE_E_FILE;
}

// A missing or empty file takes every capture, which starts it.
int JudgeClaimedAppend(const char* name, int32_t format, uint32_t record_size, AppendRemedy* remedy,
                       ReasonText& reason) {
  *remedy = AppendRemedy::kNone;
  if (platform::KindOf(name) == platform::FileKind::kMissing) return QV_APPEND_FITS;
  FileReader reader;
  if (reader.Open(name, reason) != 0) return TRACE_E_FILE;
  AppendFit fit = JudgeAppend(reader.state(), format, record_size, reason);
  *remedy = RemedyOf(fit);
  return static_cast<int>(fit);
}

}  // namespace qv::capture
