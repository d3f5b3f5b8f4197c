// The write lock of a capture file, as every writer of capture files takes it
// (the quorvental command's capture and recover, the Python package's
// captures): the platform's exclusive lock, tried again for a moment while a
// reader's probe holds it for an instant.
#ifndef QUORVENTAL_CAPTURE_FILE_WRITE_LOCK_H_
#define QUORVENTAL_CAPTURE_FILE_WRITE_LOCK_H_

#include <cstddef>

#include "platform/file.h"

namespace qv::capture {

// Takes the lock of `name`: kHeld with `handle` set, kBusy when another open
// still holds it after the retries, kFailed with the system's reason.
platform::LockOutcome TakeWriteLock(const char* name, bool create_missing,
                                    platform::FileHandle* handle, char* reason, size_t reason_size);

}  // namespace qv::capture

#endif  // QUORVENTAL_CAPTURE_FILE_WRITE_LOCK_H_
