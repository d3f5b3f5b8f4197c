// The switches of the tests: they fill in the library's override table
// (platform/fault.h) so that the platform's calls and the module's
// allocations fail on demand, and count the stream objects alive. Each
// setting is process-wide and atomic.
#ifndef QUORVENTAL_TESTS_SUPPORT_SEAMS_H_
#define QUORVENTAL_TESTS_SUPPORT_SEAMS_H_

#include <cstdint>

namespace qv::test {

namespace fault {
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
}  // namespace fault

// The next `count` allocations of the module fail.
void FailAllocations(int32_t count);
// Sets the last handle handed out, so that the next one is value + 1.
void SetHandleCounter(int32_t value);
// Stream objects not yet freed, so a test can see that a worker has let go of
// a stream destroyed from its callbacks.
int32_t LiveStreamCount();

}  // namespace qv::test

#endif  // QUORVENTAL_TESTS_SUPPORT_SEAMS_H_
