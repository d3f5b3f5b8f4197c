// The capture stream's members: construction, the start and stop handshakes on
// the state word, the status, the values the host parks on the object, and the
// host's side of the capture file.
#include "capture/stream/stream.h"

#include "capture/file/read_back.h"
#include "capture/stream/stream_state.h"
#include "capture/stream/worker.h"

namespace qv::capture {
namespace {

constexpr uint32_t kPollMs = 100;
constexpr uint32_t kStopSettleMs = 500;

using Registry = frame::SharedRegistry<TraceStreamImpl>;
Registry stream_registry;

// Asks a running or starting capture to stop. True when a worker (or the start
// of a capture whose set-up failed) will answer it by making the stream idle,
// false when there is none to wait for.
bool RequestStop(TraceStreamImpl& stream) {
  int32_t seen = stream.state.load();
  while (seen == STREAM_STARTING || seen == STREAM_RUNNING) {
    if (stream.state.compare_exchange_weak(seen, STREAM_STOPPING)) return true;
  }
  return seen == STREAM_STOPPING;
}

// The start operation, on a stream it has just taken from idle to starting:
// starts the worker and waits until it has set the capture up. The worker
// holds a reference of its own, so the stream outlives whichever of the two
// lets go last, also when a callback destroys it meanwhile.
int LaunchWorker(TraceStreamImpl& stream) {
  stream.setupResult.store(kSetupPending);
  Registry::Retain(&stream);
  if (!stream.worker.Start(RunCaptureWorker, &stream)) {
    Registry::Release(&stream);
    stream.ReleaseClaim();
    stream.state.store(STREAM_IDLE);
    return TRACE_E_FILE;
  }
  int32_t result = kSetupPending;
  while ((result = stream.setupResult.load()) == kSetupPending) platform::SleepMs(kPollMs);
  // The worker of a failed set-up has left the state to this start: starting,
  // or stopping when a stop came meanwhile, which then returns.
  if (result != 0) stream.state.store(STREAM_IDLE);
  return result;
}

int StartCapture(TraceStreamImpl& stream, uint32_t startFlags, const HostCalls& calls) {
  // The worker calls the input callback without asking: refuse a capture that has none.
  if (!calls.input) {
    stream.ReleaseClaim();
    return TRACE_E_PARAM;
  }
  // A busy stream keeps its capture, callbacks and flags.
  int32_t idle = STREAM_IDLE;
  if (!stream.state.compare_exchange_strong(idle, STREAM_STARTING)) return 0;
  stream.worker.Join();  // the previous capture's worker, already past its last act
  stream.calls = calls;
  stream.hasOutputProc = calls.output ? 1 : 0;
  stream.startFlags = startFlags;
  return LaunchWorker(stream);
}

}  // namespace

ObjectHandle CreateStream(uint32_t, const char* fileName, uint32_t recordSize,
                          AddressMapProc addressMapProc) {
  auto* stream = frame::New<TraceStreamImpl>(addressMapProc);
  if (stream == nullptr) return frame::kNoHandle;
  stream->handle = frame::NextHandle();
  stream->fileName =
      fileName ? frame::CopyText(fileName) : frame::FormatName(kDefaultCaptureName, stream->handle);
  stream->header.recordSize = recordSize;
  stream->ownRecordSize = recordSize;
  stream_registry.Link(stream);
  return stream->handle;
}

// A running capture ends as a stop ends it, and its worker is gone before the
// call returns. From one of the worker's own callbacks the worker cannot wait
// for itself: the handle is gone at once, no callback reaches the host any
// more, and the worker finishes the capture and lets go of the stream after
// its last act.
void DestroyStream(ObjectHandle handle) {
  Registry::Pin stream = stream_registry.Take(handle);
  if (!stream) return;
  RequestStop(*stream);
  if (OnWorkerOf(*stream)) {
    stream->worker.Disown();
    stream->calls.Silence();
    return;
  }
  stream->worker.Join();
}

int StartInputStream(ObjectHandle handle, uint32_t startFlags, InputStreamProc inputProc,
                     OutputStreamProc outputProc) {
  Registry::Pin stream = stream_registry.Find(handle);
  if (!stream) return TRACE_E_NOOBJECT;
  return StartCapture(
      *stream, startFlags,
      HostCalls{ClassicInput(inputProc), ClassicOutput(outputProc), stream->ownMap});
}

int StartWithContext(ObjectHandle handle, uint32_t startFlags, qv_input_fn input,
                     qv_output_fn output, qv_address_map_fn map, void* context) {
  Registry::Pin stream = stream_registry.Find(handle);
  if (!stream) return TRACE_E_NOOBJECT;
  MapCall chosen = map ? MapCall{map, context} : stream->ownMap;
  return StartCapture(*stream, startFlags, HostCalls{{input, context}, {output, context}, chosen});
}

int HoldClaim(ObjectHandle handle, platform::FileHandle lock) {
  Registry::Pin stream = stream_registry.Find(handle);
  if (!stream) {
    platform::Unlock(lock);
    return TRACE_E_NOOBJECT;
  }
  platform::Unlock(stream->claim.exchange(lock));
  return 0;
}

int StatusInputStream(ObjectHandle handle, int32_t kind) {
  Registry::Pin stream = stream_registry.Find(handle);
  if (!stream) return TRACE_E_NOOBJECT;
  switch (kind) {
    case TRACE_STATUS_RECORDS: {
      uint32_t recordSize;
      {
        std::lock_guard<std::mutex> lock(stream->fileMutex);
        recordSize = stream->header.recordSize;
      }
      return recordSize == 0 ? 0 : static_cast<int>(stream->byteCount.load() / recordSize);
    }
    case TRACE_STATUS_INPUT:
      return stream->inputCount.load();
    case TRACE_STATUS_STATE:
      return stream->state.load();
    default:
      return 0;
  }
}

// Waits for the worker to finish the capture, then lets the host settle. From
// one of the worker's own callbacks it only asks: the capture ends after the
// current pass. The pin keeps the stream while it waits, also when a callback
// destroys it on the way to the end: the capture has ended all the same.
int StopInputStream(ObjectHandle handle) {
  Registry::Pin stream = stream_registry.Find(handle);
  if (!stream) return TRACE_E_NOOBJECT;
  if (!RequestStop(*stream) || OnWorkerOf(*stream)) return 0;
  while (stream->state.load() == STREAM_STOPPING) platform::SleepMs(kPollMs);
  platform::SleepMs(kStopSettleMs);
  return 0;
}

int SetSyncValue(ObjectHandle handle, uint32_t* value) {
  Registry::Pin stream = stream_registry.Find(handle);
  if (!stream) return TRACE_E_NOOBJECT;
  if (value == nullptr) return TRACE_E_PARAM;
  uint32_t previous = stream->syncValue;
  stream->syncValue = *value;
  *value = previous;
  return 0;
}

int GetSyncValue(ObjectHandle handle, uint32_t* value) {
  Registry::Pin stream = stream_registry.Find(handle);
  if (!stream) return TRACE_E_NOOBJECT;
  if (value == nullptr) return TRACE_E_PARAM;
  *value = stream->syncValue;
  return 0;
}

int SetOutputFileName(ObjectHandle handle, const char* fileName) {
  Registry::Pin stream = stream_registry.Find(handle);
  if (!stream) return TRACE_E_NOOBJECT;
  if (fileName == nullptr) return TRACE_E_PARAM;
  char* copy = frame::CopyText(fileName);  // null leaves the stream without a name
  std::lock_guard<std::mutex> lock(stream->fileMutex);
  frame::Free(stream->fileName);
  stream->fileName = copy;
  return 0;
}

int GetCurrentRange(ObjectHandle handle, int32_t* first, int32_t* last) {
  Registry::Pin stream = stream_registry.Find(handle);
  if (!stream) return TRACE_E_NOOBJECT;
  std::lock_guard<std::mutex> lock(stream->fileMutex);
  ReadRange(stream->fileName, stream->header);
  if (first != nullptr) *first = stream->header.first;
  if (last != nullptr) *last = stream->header.last;
  return 0;
}

int GetRecords(ObjectHandle handle, int32_t start, int32_t count, void* buffer) {
  Registry::Pin stream = stream_registry.Find(handle);
  if (!stream) return TRACE_E_NOOBJECT;
  std::lock_guard<std::mutex> lock(stream->fileMutex);
  return ReadRecords(stream->fileName, stream->ownRecordSize, start, count, buffer, stream->header);
}

int SetReadPacing(ObjectHandle handle, int32_t mode) {
  Registry::Pin stream = stream_registry.Find(handle);
  if (!stream) return TRACE_E_NOOBJECT;
  if (mode != TRACE_PACING_EVERY_READ && mode != TRACE_PACING_WHEN_IDLE) return TRACE_E_PARAM;
  stream->readPacing.store(mode);
  return 0;
}

int Inform(ObjectHandle handle, int32_t type, uint32_t value, uint32_t* result) {
  Registry::Pin stream = stream_registry.Find(handle);
  if (!stream) return TRACE_E_NOOBJECT;
  switch (type) {
    case TRACE_INFORM_SET:
      if (result != nullptr) *result = stream->informValue;
      stream->informValue = value;
      return 0;
    case TRACE_INFORM_GET:
      if (result != nullptr) *result = stream->informValue;
      return 0;
    case TRACE_INFORM_DELETE_FILE: {
      std::lock_guard<std::mutex> lock(stream->fileMutex);
      DeleteCaptureFile(stream->fileName, stream->header);
      return 0;
    }
    default:
      return TRACE_E_PARAM;
  }
}

}  // namespace qv::capture
