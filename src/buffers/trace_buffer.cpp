// ClassTraceBuffer's ring: 32-bit sizes and slots, a total that wraps modulo
// 2^32, and the limit callback that tells the host each time a chosen number
// of records has been stored.
#include "buffers/buffers.h"
#include "buffers/ring.h"

namespace qv::buffers {
namespace {

// The counter goes on counting while no callback is installed, so it wraps
// modulo 2^32 rather than overflow.
int32_t WrappingSum(int32_t a, int64_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}

struct TraceBufferImpl {
  LimitTriggerProc limitProc = nullptr;
  ObjectHandle handle = frame::kNoHandle;
  Ring<PlainWidth> ring;
  int32_t limitThreshold = 0;
  int32_t limitCounter = 0;
  TraceBufferImpl* prev = nullptr;
  TraceBufferImpl* next = nullptr;

  // At most one notification per store; the remainder carries over. Called
  // last, once every index is final, since the callback may call back in.
  void NotifyIfReached() {
    if (limitProc == nullptr || limitCounter < limitThreshold) return;
    limitCounter = WrappingSum(limitCounter, -int64_t{limitThreshold});
    int32_t first = 0;
    int32_t count = 0;
    ring.Range(&first, &count);
    limitProc(TRACE_LIMIT_REACHED, first, count, static_cast<int32_t>(ring.totalRecords));
  }
};

frame::Registry<TraceBufferImpl> buffer_registry;

}  // namespace

ObjectHandle CreateBuffer(uint32_t flags, uint32_t bufferSize, uint32_t recordSize,
                          const char* fileName) {
  return CreateRing(buffer_registry, flags, bufferSize, recordSize, fileName);
}

void DestroyBuffer(ObjectHandle handle) {
  DestroyRing(buffer_registry, handle);
}

int BufferPutRecords(ObjectHandle handle, const void* records, int32_t count) {
  return OnRing(buffer_registry, handle, [&](TraceBufferImpl& impl) {
    int64_t stored = 0;
    int result = impl.ring.Store(records, count, &stored);
    if (result == TRACE_E_PARAM) return result;
    // A store cut short by the file counts only what reached it.
    impl.limitCounter = WrappingSum(impl.limitCounter, stored);
    impl.NotifyIfReached();
    return result;
  });
}

int BufferGetCurrentRange(ObjectHandle handle, int32_t* first, int32_t* count) {
  return RingRange(buffer_registry, handle, first, count);
}

int BufferGetTotalRange(ObjectHandle handle, int32_t* first, int32_t* count, uint32_t* total) {
  return RingTotalRange(buffer_registry, handle, first, count, total);
}

int BufferGetRecords(ObjectHandle handle, int32_t start, int32_t count, void* buffer) {
  return RingRead(buffer_registry, handle, start, count, buffer);
}

// The callback and its threshold stay; counting starts again.
int BufferReset(ObjectHandle handle) {
  return OnRing(buffer_registry, handle, [](TraceBufferImpl& impl) {
    impl.ring.Reset();
    impl.limitCounter = 0;
    return 0;
  });
}

int BufferGetWrapCount(ObjectHandle handle) {
  return RingWrapCount(buffer_registry, handle);
}

int BufferLimitTrigger(ObjectHandle handle, int32_t mode, LimitTriggerProc proc) {
  return OnRing(buffer_registry, handle, [&](TraceBufferImpl& impl) {
    if (mode != TRACE_LIMIT_ON) {
      impl.limitProc = nullptr;  // threshold and counter stay; the counter goes on counting
      return 0;
    }
    if (proc == nullptr) return TRACE_E_PARAM;
    impl.limitProc = proc;
    impl.limitThreshold = proc(TRACE_LIMIT_QUERY, 0, 0, impl.ring.bufferSize);
    impl.limitCounter = 0;
    return 0;
  });
}

}  // namespace qv::buffers
