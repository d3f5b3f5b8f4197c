#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/file_lock.h"

namespace qv::cli::os {
namespace {

// Never waits: O_NONBLOCK keeps a FIFO given as the file from blocking the open.
int OpenForLock(const char* path, bool create_missing) {
  int flags = O_RDONLY | O_NONBLOCK | O_CLOEXEC | (create_missing ? O_CREAT : 0);
  int fd = -1;
  do {
    fd = ::open(path, flags, 0666);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

int Flock(int fd, int operation) {
  int result = 0;
  do {
    // With LOCK_NB a lock held elsewhere fails with EWOULDBLOCK, which the callers read as busy.
    result = ::flock(fd, operation | LOCK_NB);
  } while (result != 0 && errno == EINTR);
  return result;
}

// Whether `fd` is still the file at `path`: one removed (or replaced) between
// its open and its lock is no capture file any more.
bool StillAtPath(int fd, const char* path) {
  struct stat held {};
  struct stat named {};
  return ::fstat(fd, &held) == 0 && ::stat(path, &named) == 0 && held.st_dev == named.st_dev &&
         held.st_ino == named.st_ino;
}

// A capture removes a file it created and wrote nothing into while it holds
// the file's lock; the lock of one opened before that is taken afresh.
constexpr int kReopens = 10;

}  // namespace

LockOutcome LockForWriting(const char* path, bool create_missing, LockHandle* handle,
                           std::string* error) {
  for (int reopen = 0;; ++reopen) {
    int fd = OpenForLock(path, create_missing);
    if (fd < 0) {
      *error = std::strerror(errno);
      return LockOutcome::kFailed;
    }
    if (Flock(fd, LOCK_EX) == 0) {
      if (reopen + 1 < kReopens && !StillAtPath(fd, path)) {
        ::close(fd);
        continue;
      }
      *handle = fd;
      return LockOutcome::kHeld;
    }
    int reason = errno;
    ::close(fd);
    if (reason == EWOULDBLOCK) return LockOutcome::kBusy;
    *error = std::strerror(reason);
    return LockOutcome::kFailed;
  }
}

void Unlock(LockHandle handle) {
  if (handle != kNoLock) ::close(static_cast<int>(handle));  // closing releases the flock
}

int ProbeWriteLock(const char* path) {
  int fd = OpenForLock(path, false);
  if (fd < 0) return -1;
  // A shared request conflicts with an exclusive lock but not with other shared ones, so
  // simultaneous probes don't report each other.
  int held = Flock(fd, LOCK_SH) != 0 && errno == EWOULDBLOCK ? 1 : 0;
  ::close(fd);
  return held;
}

}  // namespace qv::cli::os
