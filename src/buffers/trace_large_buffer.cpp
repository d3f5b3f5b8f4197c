// ClassTraceLargeBuffer's ring: 64-bit sizes, slots and total, no limit
// callback.
#include "buffers/buffers.h"
#include "buffers/ring.h"

namespace qv::buffers {
namespace {

// CreateRing sets up the ring before linking the object, so a look-up by handle cannot meet a ring
// without its file.
struct TraceLargeBufferImpl {
  ObjectHandle handle = frame::kNoHandle;
  Ring<LargeWidth> ring;
  TraceLargeBufferImpl* prev = nullptr;
  TraceLargeBufferImpl* next = nullptr;
};

frame::Registry<TraceLargeBufferImpl> large_registry;

}  // namespace

ObjectHandle CreateLargeBuffer(uint32_t flags, int64_t bufferSize, uint32_t recordSize,
                               const char* fileName) {
  return CreateRing(large_registry, flags, bufferSize, recordSize, fileName);
}

void DestroyLargeBuffer(ObjectHandle handle) {
  DestroyRing(large_registry, handle);
}

// The 32-bit unsigned count widens to 64 bits, so it is never negative in Store. After a short
// write the result is TRACE_E_FILE, yet the ring has moved on over the whole records that arrived.
int LargeBufferPutRecords(ObjectHandle handle, const void* records, uint32_t count) {
  return OnRing(large_registry, handle, [&](TraceLargeBufferImpl& impl) {
    int64_t stored = 0;
    return impl.ring.Store(records, count, &stored);
  });
}

int LargeBufferGetCurrentRange(ObjectHandle handle, int64_t* first, int64_t* count) {
  return RingRange(large_registry, handle, first, count);
}

int LargeBufferGetTotalRange(ObjectHandle handle, int64_t* first, int64_t* count, int64_t* total) {
  return RingTotalRange(large_registry, handle, first, count, total);
}

// `start` is a slot, not an age. With capacity 4 and 6 records stored, the oldest is in slot 2, so
// start 2, count 4 reads slots 2, 3, 0, 1.
int LargeBufferGetRecords(ObjectHandle handle, int64_t start, uint32_t count, void* buffer) {
  return RingRead(large_registry, handle, start, count, buffer);
}

int LargeBufferReset(ObjectHandle handle) {
  return OnRing(large_registry, handle, [](TraceLargeBufferImpl& impl) {
    impl.ring.Reset();
    return 0;
  });
}

// Filling the ring exactly is no wrap: with capacity 4, 4 records give 0, 5 to 8 give 1.
int LargeBufferGetWrapCount(ObjectHandle handle) {
  return RingWrapCount(large_registry, handle);
}

}  // namespace qv::buffers
