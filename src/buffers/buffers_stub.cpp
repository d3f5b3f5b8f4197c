// Placeholder frame of the two rings: construction, destruction and the handle
// look-up; storing and reading are not built yet.
#include "buffers/buffers.h"

namespace qv::buffers {
namespace {

// Tracks rings of both kinds as linked objects that are found by handle, but holds no records.
// Create allocates, numbers and links an object, and Destroy finds, unlinks and frees it. The
// operations in between only test whether the handle is known, so none reports success and no out
// pointer or buffer is written.
struct TraceBufferImpl {
  ObjectHandle handle = frame::kNoHandle;
  TraceBufferImpl* prev = nullptr;
  TraceBufferImpl* next = nullptr;
};
// A type of its own, although the fields match, gives the large rings a separate Registry
// instantiation.
struct TraceLargeBufferImpl {
  ObjectHandle handle = frame::kNoHandle;
  TraceLargeBufferImpl* prev = nullptr;
  TraceLargeBufferImpl* next = nullptr;
};

frame::Registry<TraceBufferImpl> buffer_registry;
frame::Registry<TraceLargeBufferImpl> large_registry;

template <class T>
ObjectHandle Create(frame::Registry<T>& registry) {
  auto* impl = frame::New<T>();
  if (impl == nullptr) return frame::kNoHandle;
  // The handle is set before Link, so an object never enters the registry still carrying
  // kNoHandle.
  impl->handle = frame::NextHandle();
  registry.Link(impl);
  return impl->handle;
}

template <class T>
void Destroy(frame::Registry<T>& registry, ObjectHandle handle) {
  T* impl = registry.Find(handle);
  // An unknown or already destroyed handle ends here without effect.
  if (impl == nullptr) return;
  // Unlinking must come before the delete, or the registry would keep a pointer to freed memory.
  registry.Unlink(impl);
  frame::Delete(impl);
}

// A live ring gives TRACE_E_PARAM and a missing one TRACE_E_NOOBJECT, so a caller can still tell a
// bad handle from a refused operation.
int Plain(ObjectHandle h) { return buffer_registry.Find(h) ? TRACE_E_PARAM : TRACE_E_NOOBJECT; }
int Large(ObjectHandle h) { return large_registry.Find(h) ? TRACE_E_PARAM : TRACE_E_NOOBJECT; }

}  // namespace

ObjectHandle CreateBuffer(uint32_t, uint32_t, uint32_t, const char*) {
  return Create(buffer_registry);
}
void DestroyBuffer(ObjectHandle h) { Destroy(buffer_registry, h); }
int BufferPutRecords(ObjectHandle h, const void*, int32_t) { return Plain(h); }
int BufferGetCurrentRange(ObjectHandle h, int32_t*, int32_t*) { return Plain(h); }
int BufferGetTotalRange(ObjectHandle h, int32_t*, int32_t*, uint32_t*) { return Plain(h); }
int BufferGetRecords(ObjectHandle h, int32_t, int32_t, void*) { return Plain(h); }
int BufferReset(ObjectHandle h) { return Plain(h); }
int BufferGetWrapCount(ObjectHandle h) { return Plain(h); }
int BufferLimitTrigger(ObjectHandle h, int32_t, LimitTriggerProc) { return Plain(h); }

// The arguments are unnamed and unused: any size or file name, even zero or null, yields the same
// kind of object.
ObjectHandle CreateLargeBuffer(uint32_t, int64_t, uint32_t, const char*) {
  return Create(large_registry);
}
void DestroyLargeBuffer(ObjectHandle h) { Destroy(large_registry, h); }
int LargeBufferPutRecords(ObjectHandle h, const void*, uint32_t) { return Large(h); }
int LargeBufferGetCurrentRange(ObjectHandle h, int64_t*, int64_t*) { return Large(h); }
int LargeBufferGetTotalRange(ObjectHandle h, int64_t*, int64_t*, int64_t*) { return Large(h); }
int LargeBufferGetRecords(ObjectHandle h, int64_t, uint32_t, void*) { return Large(h); }
int LargeBufferReset(ObjectHandle h) { return Large(h); }
int LargeBufferGetWrapCount(ObjectHandle h) { return Large(h); }

}  // namespace qv::buffers
