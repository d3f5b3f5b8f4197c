/*
 * Keeps a writer's lock on a file as a lock on one byte far past its data. LockForWriting opens
 * the file and takes the byte exclusively; the open handle itself becomes the LockHandle, which
 * Unlock releases and closes. ProbeWriteLock learns whether a writer is there by trying a shared
 * lock on the same byte.
 */
#include <windows.h>

#include <string>

#include "platform/file_lock.h"

namespace qv::cli::os {
namespace {

// One byte at 2^62: a capture's header counts at most 4 GiB, so the library's
// reads and writes never reach the locked range.
constexpr DWORD kLockOffsetHigh = 0x40000000;

// Shares everything, so the library's own opens of the file go on as usual.
HANDLE OpenForLock(const char* path, bool create_missing) {
  return CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                     nullptr, create_missing ? OPEN_ALWAYS : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                     nullptr);
}

bool LockRange(HANDLE file, DWORD flags) {
  OVERLAPPED at{};
  at.OffsetHigh = kLockOffsetHigh;
  // Fails at once instead of waiting when another handle holds the byte in a conflicting mode.
  return LockFileEx(file, flags | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at) != 0;
}

void UnlockRange(HANDLE file) {
  OVERLAPPED at{};
  // Must name the same offset and length as LockRange, or nothing is unlocked.
  at.OffsetHigh = kLockOffsetHigh;
  UnlockFileEx(file, 0, 1, 0, &at);
}

std::string SystemMessage(DWORD code) {
  char text[256] = {};
  DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                           code, 0, text, sizeof text, nullptr);
  while (n > 0 && (text[n - 1] == '\n' || text[n - 1] == '\r' || text[n - 1] == '.')) text[--n] = 0;
  // A code without a system text still gives a message, such as "system error 1234".
  return n > 0 ? std::string(text) : "system error " + std::to_string(code);
}

}  // namespace

LockOutcome LockForWriting(const char* path, bool create_missing, LockHandle* handle,
                           std::string* error) {
  HANDLE file = OpenForLock(path, create_missing);
  if (file == INVALID_HANDLE_VALUE) {
    *error = SystemMessage(GetLastError());
    return LockOutcome::kFailed;
  }
  if (LockRange(file, LOCKFILE_EXCLUSIVE_LOCK)) {
    *handle = reinterpret_cast<LockHandle>(file);
    return LockOutcome::kHeld;
  }
  // Read before CloseHandle, which may replace the last error.
  DWORD reason = GetLastError();
  CloseHandle(file);
  // Busy means that another handle has the lock; `error` is left untouched then, and `handle` is
  // set only for kHeld.
  if (reason == ERROR_LOCK_VIOLATION || reason == ERROR_IO_PENDING) return LockOutcome::kBusy;
  *error = SystemMessage(reason);
  return LockOutcome::kFailed;
}

void Unlock(LockHandle handle) {
  if (handle == kNoLock) return;
  HANDLE file = reinterpret_cast<HANDLE>(handle);
  UnlockRange(file);
  CloseHandle(file);
}

// 1 when a writer holds the lock, 0 when none was seen, -1 when the file cannot be opened. The
// lock tried is shared, so two probes at once do not take each other for a writer.
int ProbeWriteLock(const char* path) {
  HANDLE file = OpenForLock(path, false);
  if (file == INVALID_HANDLE_VALUE) return -1;
  int held = 0;
  if (LockRange(file, 0))
    UnlockRange(file);
  else
    held = GetLastError() == ERROR_LOCK_VIOLATION ? 1 : 0;
  CloseHandle(file);
  return held;
}

}  // namespace qv::cli::os
