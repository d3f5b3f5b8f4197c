// The capture stream's members: construction, the start and stop handshakes on
// the state word, the status, the values the host parks on the object, and the
// host's side of the capture file.
#include "capture/stream.h"

#include "capture/stream_impl.h"
#include "capture/worker.h"

namespace qv::capture {
namespace {

constexpr uint32_t kPollMs = 100;
constexpr uint32_t kStopSettleMs = 500;
constexpr uint32_t kWorkBufferSizes[] = {131072, 65536, 32768};

frame::Registry<TraceStreamImpl> stream_registry;

// Asks a running or starting capture to stop. True when a worker will answer
// it, false when there is none to wait for (idle, or a failed start).
bool RequestStop(TraceStreamImpl& stream) {
  int32_t seen = stream.state.load();
  while (seen == STREAM_STARTING || seen == STREAM_RUNNING) {
    if (stream.state.compare_exchange_weak(seen, STREAM_STOPPING)) return true;
  }
  return seen == STREAM_STOPPING;
}

// Starts the worker and waits until it has set the capture up.
int StartAndWait(TraceStreamImpl& stream) {
  if (!stream.worker.Start(RunCaptureWorker, &stream)) {
    stream.state.store(STREAM_IDLE);
    return TRACE_E_FILE;
  }
  while (!stream.setupDone.load()) platform::SleepMs(kPollMs);
  int32_t failed = TRACE_E_FILE;
  if (stream.state.compare_exchange_strong(failed, STREAM_IDLE)) return TRACE_E_FILE;
  return 0;
}

// The start operation, on a stream it has just taken from idle to starting.
// The host may destroy the stream from a callback while the start still
// waits; the worker then frees it only after this has let go.
int LaunchWorker(TraceStreamImpl& stream) {
  stream.setupDone.store(false);
  stream.startWatching.store(true);
  int result = StartAndWait(stream);
  stream.startWatching.store(false);  // the last touch of the object
  return result;
}

}  // namespace

TraceStreamImpl::TraceStreamImpl(AddressMapProc mapProc)
    : addressMapProc(mapProc), serialDecoder(mapProc) {
  for (uint32_t size : kWorkBufferSizes) {
    workBuffer = static_cast<uint8_t*>(frame::Allocate(size));
    if (workBuffer == nullptr) continue;
    workBufferSize = static_cast<int32_t>(size);
    break;
  }
}

TraceStreamImpl::~TraceStreamImpl() {
  frame::Free(workBuffer);
  frame::Free(fileName);
}

ObjectHandle CreateStream(uint32_t, const char* fileName, uint32_t recordSize,
                          AddressMapProc addressMapProc) {
  auto* stream = frame::New<TraceStreamImpl>(addressMapProc);
  if (stream == nullptr) return frame::kNoHandle;
  stream->handle = frame::NextHandle();
  stream->fileName =
      fileName ? frame::CopyText(fileName) : frame::FormatName(kDefaultCaptureName, stream->handle);
  stream->header.recordSize = recordSize;
  stream->recordSize = recordSize;
  stream_registry.Link(stream);
  return stream->handle;
}

// A running capture ends as a stop ends it, and its worker is gone before the
// object is freed. From one of the worker's own callbacks the worker cannot
// wait for itself: the handle is gone at once, and the worker finishes the
// capture and frees the object after its last act.
void DestroyStream(ObjectHandle handle) {
  TraceStreamImpl* stream = stream_registry.Find(handle);
  if (stream == nullptr) return;
  stream_registry.Unlink(stream);
  RequestStop(*stream);
  if (OnWorkerOf(*stream)) {
    stream->worker.Disown();
    stream->freeOnWorker = true;
    return;
  }
  stream->worker.Join();
  frame::Delete(stream);
}

int StartInputStream(ObjectHandle handle, uint32_t startFlags, InputStreamProc inputProc,
                     OutputStreamProc outputProc) {
  TraceStreamImpl* stream = stream_registry.Find(handle);
  if (stream == nullptr) return TRACE_E_NOOBJECT;
  // The worker calls the input callback without asking: refuse a capture that has none.
  if (inputProc == nullptr) return TRACE_E_PARAM;
  // A busy stream keeps its capture, callbacks and flags.
  int32_t idle = STREAM_IDLE;
  if (!stream->state.compare_exchange_strong(idle, STREAM_STARTING)) return 0;
  stream->worker.Join();  // the previous capture's worker, already past its last act
  stream->inputProc = inputProc;
  stream->outputProc = outputProc;
  stream->hasOutputProc = outputProc != nullptr ? 1 : 0;
  stream->startFlags = startFlags;
  return LaunchWorker(*stream);
}

int StatusInputStream(ObjectHandle handle, int32_t kind) {
  TraceStreamImpl* stream = stream_registry.Find(handle);
  if (stream == nullptr) return TRACE_E_NOOBJECT;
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
// current pass.
int StopInputStream(ObjectHandle handle) {
  TraceStreamImpl* stream = stream_registry.Find(handle);
  if (stream == nullptr) return TRACE_E_NOOBJECT;
  if (!RequestStop(*stream) || OnWorkerOf(*stream)) return 0;
  while (stream->state.load() == STREAM_STOPPING) platform::SleepMs(kPollMs);
  platform::SleepMs(kStopSettleMs);
  return 0;
}

int SetSyncValue(ObjectHandle handle, uint32_t* value) {
  TraceStreamImpl* stream = stream_registry.Find(handle);
  if (stream == nullptr) return TRACE_E_NOOBJECT;
  if (value == nullptr) return TRACE_E_PARAM;
  uint32_t previous = stream->syncValue;
  stream->syncValue = *value;
  *value = previous;
  return 0;
}

int GetSyncValue(ObjectHandle handle, uint32_t* value) {
  TraceStreamImpl* stream = stream_registry.Find(handle);
  if (stream == nullptr) return TRACE_E_NOOBJECT;
  if (value == nullptr) return TRACE_E_PARAM;
  *value = stream->syncValue;
  return 0;
}

int SetOutputFileName(ObjectHandle handle, const char* fileName) {
  TraceStreamImpl* stream = stream_registry.Find(handle);
  if (stream == nullptr) return TRACE_E_NOOBJECT;
  if (fileName == nullptr) return TRACE_E_PARAM;
  char* copy = frame::CopyText(fileName);  // null leaves the stream without a name
  std::lock_guard<std::mutex> lock(stream->fileMutex);
  frame::Free(stream->fileName);
  stream->fileName = copy;
  return 0;
}

int GetCurrentRange(ObjectHandle handle, int32_t* first, int32_t* last) {
  TraceStreamImpl* stream = stream_registry.Find(handle);
  if (stream == nullptr) return TRACE_E_NOOBJECT;
  std::lock_guard<std::mutex> lock(stream->fileMutex);
  ReadRange(stream->fileName, stream->header);
  if (first != nullptr) *first = stream->header.first;
  if (last != nullptr) *last = stream->header.last;
  return 0;
}

int GetRecords(ObjectHandle handle, int32_t start, int32_t count, void* buffer) {
  TraceStreamImpl* stream = stream_registry.Find(handle);
  if (stream == nullptr) return TRACE_E_NOOBJECT;
  std::lock_guard<std::mutex> lock(stream->fileMutex);
  return ReadRecords(stream->fileName, stream->recordSize, start, count, buffer, stream->header);
}

int SetReadPacing(ObjectHandle handle, int32_t mode) {
  TraceStreamImpl* stream = stream_registry.Find(handle);
  if (stream == nullptr) return TRACE_E_NOOBJECT;
  if (mode != TRACE_PACING_EVERY_READ && mode != TRACE_PACING_WHEN_IDLE) return TRACE_E_PARAM;
  stream->readPacing.store(mode);
  return 0;
}

int Inform(ObjectHandle handle, int32_t type, uint32_t value, uint32_t* result) {
  TraceStreamImpl* stream = stream_registry.Find(handle);
  if (stream == nullptr) return TRACE_E_NOOBJECT;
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
