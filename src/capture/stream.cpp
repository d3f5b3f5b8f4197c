// Placeholder frame of the capture stream: construction, destruction and the
// handle look-up; the capture itself is not built yet.
#include "capture/stream.h"

namespace qv::capture {
namespace {

struct TraceStreamImpl {
  ObjectHandle handle = frame::kNoHandle;
  TraceStreamImpl* prev = nullptr;
  TraceStreamImpl* next = nullptr;
};

frame::Registry<TraceStreamImpl> stream_registry;

int NotBuilt(ObjectHandle handle) {
  return stream_registry.Find(handle) ? TRACE_E_PARAM : TRACE_E_NOOBJECT;
}

}  // namespace

ObjectHandle CreateStream(uint32_t, const char*, uint32_t, AddressMapProc) {
  auto* impl = frame::New<TraceStreamImpl>();
  if (impl == nullptr) return frame::kNoHandle;
  impl->handle = frame::NextHandle();
  stream_registry.Link(impl);
  return impl->handle;
}

void DestroyStream(ObjectHandle handle) {
  TraceStreamImpl* impl = stream_registry.Find(handle);
  if (impl == nullptr) return;
  stream_registry.Unlink(impl);
  frame::Delete(impl);
}

int StartInputStream(ObjectHandle h, uint32_t, InputStreamProc, OutputStreamProc) {
  return NotBuilt(h);
}
int StatusInputStream(ObjectHandle h, int32_t) { return NotBuilt(h); }
int StopInputStream(ObjectHandle h) { return NotBuilt(h); }
int SetSyncValue(ObjectHandle h, uint32_t*) { return NotBuilt(h); }
int GetSyncValue(ObjectHandle h, uint32_t*) { return NotBuilt(h); }
int SetOutputFileName(ObjectHandle h, const char*) { return NotBuilt(h); }
int GetCurrentRange(ObjectHandle h, int32_t*, int32_t*) { return NotBuilt(h); }
int GetRecords(ObjectHandle h, int32_t, int32_t, void*) { return NotBuilt(h); }
int Inform(ObjectHandle h, int32_t, uint32_t, uint32_t*) { return NotBuilt(h); }

}  // namespace qv::capture
