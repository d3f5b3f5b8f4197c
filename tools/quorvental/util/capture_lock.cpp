/*
 * A thin layer over the library's file lock that turns its status codes into a LockResult and a
 * message for the user. The lock_ pointer is the only state: TryAcquire fills it, and Release,
 * which the destructor also calls, clears it.
 */
#include "util/capture_lock.h"

namespace qv::cli {

LockResult CaptureLock::TryAcquire(const std::string& path, bool create_missing,
                                   std::string* error) {
  // Any earlier lock goes first, so its handle is not overwritten; it stays given up even if this
  // attempt fails.
  Release();
  char reason[256];
  switch (qv_file_lock(path.c_str(), create_missing ? QV_LOCK_CREATE : 0, &lock_, reason,
                       sizeof reason)) {
    case 0:
      return LockResult::kHeld;
    case QV_LOCK_BUSY:
      *error = BeingWrittenMessage(path);
      return LockResult::kLockedByAnother;
    default:
      *error = path + ": cannot open it to lock it: " + reason;
      return LockResult::kError;
  }
}

void CaptureLock::Release() {
  qv_file_unlock(lock_);
  lock_ = nullptr;
}

bool IsBeingWritten(const std::string& path) {
  return qv_file_probe_lock(path.c_str()) == 1;
}

std::string BeingWrittenMessage(const std::string& path) {
  return path + ": another capture is writing it";
}

std::string UnfinishedCaptureState(const std::string& path) {
  if (IsBeingWritten(path)) return "a capture is writing it";
  return "no capture holds it: it crashed or was cut off; quorvental recover mends it";
}

}  // namespace qv::cli
