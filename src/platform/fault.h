// A failure seam for tests: makes the platform calls fail on demand, so that
// full disks, short reads and missing threads are real to the code above
// without a mock of the operating system. Nothing in the library sets these;
// each setting is process-wide and atomic.
#ifndef QUORVENTAL_PLATFORM_FAULT_H_
#define QUORVENTAL_PLATFORM_FAULT_H_

#include <cstdint>

namespace qv::platform::fault {

// Bytes that writes may still put on disk, across all files, before they come
// up short as on a full disk; negative means no limit (the default).
void SetWriteBudget(int64_t bytes);
// Reads return at most this many bytes each; negative means no limit.
void SetReadLimit(int64_t bytes);
// The next `count` thread starts fail.
void FailThreadStarts(int32_t count);
// Sleeps last `percent` of the time asked for (100, the default, is real time).
void SetSleepScale(int32_t percent);
// While set, every open for writing fails as on a read-only medium (EROFS,
// ERROR_ACCESS_DENIED); opens for reading only still succeed.
void DenyWriteAccess(bool deny);
// Back to the defaults.
void Clear();

// Used by the platform layer itself.
int64_t LimitWrite(int64_t length);  // how much of a write may go through
int64_t LimitRead(int64_t length);
bool ThreadStartShouldFail();
bool WriteAccessDenied();
uint32_t ScaleSleep(uint32_t milliseconds);

}  // namespace qv::platform::fault

#endif  // QUORVENTAL_PLATFORM_FAULT_H_
