#include "util/capture_lock.h"

#include <chrono>
#include <thread>

namespace qv::cli {
namespace {

// A reader's IsBeingWritten holds a shared lock for an instant; a capture
// that meets one tries again for a moment before it calls the file taken.
constexpr int kBusyTries = 20;
constexpr auto kBusyPause = std::chrono::milliseconds(5);

}  // namespace

LockResult CaptureLock::TryAcquire(const std::string& path, bool create_missing,
                                   std::string* error) {
  Release();
  for (int attempt = 0;; ++attempt) {
    std::string reason;
    switch (os::LockForWriting(path.c_str(), create_missing, &handle_, &reason)) {
      case os::LockOutcome::kHeld:
        return LockResult::kHeld;
      case os::LockOutcome::kFailed:
        *error = path + ": cannot open it to lock it: " + reason;
        return LockResult::kError;
      case os::LockOutcome::kBusy:
        break;
    }
    if (attempt + 1 == kBusyTries) break;
    std::this_thread::sleep_for(kBusyPause);
  }
  *error = BeingWrittenMessage(path);
  return LockResult::kLockedByAnother;
}

void CaptureLock::Release() {
  os::Unlock(handle_);
  handle_ = os::kNoLock;
}

bool IsBeingWritten(const std::string& path) {
  return os::ProbeWriteLock(path.c_str()) == 1;
}

std::string BeingWrittenMessage(const std::string& path) {
  return path + ": another capture is writing it";
}

std::string UnfinishedCaptureState(const std::string& path) {
  if (IsBeingWritten(path)) return "a capture is writing it";
  return "no capture holds it: it crashed or was cut off; quorvental recover mends it";
}

}  // namespace qv::cli
