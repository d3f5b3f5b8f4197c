// The capture worker: the body of the thread that runs one capture of a
// stream, from opening the capture file to writing its final header.
#ifndef QUORVENTAL_CAPTURE_WORKER_H_
#define QUORVENTAL_CAPTURE_WORKER_H_

namespace qv::capture {

struct TraceStreamImpl;

// `stream` is the TraceStreamImpl, in state STREAM_STARTING. Sets `setupDone`
// once the capture is set up (or the file failed to open, leaving state
// TRACE_E_FILE), and STREAM_IDLE as its last act after a finished capture.
// When the host destroyed the stream from one of the callbacks (`freeOnWorker`),
// the worker frees it instead, once the start has let go of it.
void RunCaptureWorker(void* stream);

// True on the worker of `stream`, that is, inside one of its capture's callbacks.
bool OnWorkerOf(const TraceStreamImpl& stream);

}  // namespace qv::capture

#endif  // QUORVENTAL_CAPTURE_WORKER_H_
