#include "capture/file/write_lock.h"

#include <cstdint>

#include "platform/thread.h"

namespace qv::capture {
namespace {

// A reader's probe holds a shared lock for an instant; a writer that meets
// one tries again for a moment (20 x 5 ms) before it calls the file taken.
constexpr int kBusyTries = 20;
constexpr uint32_t kBusyPauseMs = 5;

}  // namespace

platform::LockOutcome TakeWriteLock(const char* name, bool create_missing,
                                    platform::FileHandle* handle, char* reason,
                                    size_t reason_size) {
  for (int attempt = 0;; ++attempt) {
    platform::LockOutcome outcome =
        platform::LockForWriting(name, create_missing, handle, reason, reason_size);
    if (outcome != platform::LockOutcome::kBusy || attempt + 1 == kBusyTries) return outcome;
    platform::SleepMs(kBusyPauseMs);
  }
}

}  // namespace qv::capture
