// The exclusive advisory lock behind util/capture_lock.h, in each system's
// terms: flock(2) on POSIX (platform/posix/file_lock.cpp), LockFileEx on a
// byte range far beyond any capture's length on Windows
// (platform/win32/file_lock.cpp), so the library's own reads and writes of
// the file are never in the locked range.
#ifndef QUORVENTAL_TOOLS_QUORVENTAL_PLATFORM_FILE_LOCK_H_
#define QUORVENTAL_TOOLS_QUORVENTAL_PLATFORM_FILE_LOCK_H_

#include <cstdint>
#include <string>

namespace qv::cli::os {

/// What an attempt to take a file's write lock came to.
enum class LockOutcome {
  kHeld,   ///< the lock is taken; the handle holds it
  kBusy,   ///< another open of the file holds it (in this process or another)
  kFailed  ///< the file could not be opened or locked; the error says why
};

/// An open file that holds its lock, or kNoLock.
using LockHandle = intptr_t;
constexpr LockHandle kNoLock = -1;

/// Opens `path` (creating an empty file when `create_missing` and there is
/// none; never truncating) and takes its exclusive lock without waiting.
/// @param path the file to lock
/// @param create_missing whether a missing file is created
/// @param handle set to the open file that holds the lock on kHeld
/// @param error set to the system's reason on kFailed
/// @return whether the lock is held, busy or could not be taken
LockOutcome LockForWriting(const char* path, bool create_missing, LockHandle* handle,
                           std::string* error);

/// Releases the lock and closes its file.
/// @param handle what LockForWriting gave; kNoLock does nothing
void Unlock(LockHandle handle);

/// Whether some open of `path` holds its write lock, found by asking for a
/// shared lock for an instant.
/// @param path the file to look at
/// @return 1 when it is held, 0 when not, -1 when the file cannot be opened
int ProbeWriteLock(const char* path);

}  // namespace qv::cli::os

#endif  // QUORVENTAL_TOOLS_QUORVENTAL_PLATFORM_FILE_LOCK_H_
