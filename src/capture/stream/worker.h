// The capture worker: the body of the thread that runs one capture of a
// stream, from opening the capture file to writing its final header.
#ifndef QUORVENTAL_CAPTURE_STREAM_WORKER_H_
#define QUORVENTAL_CAPTURE_STREAM_WORKER_H_

namespace qv::capture {

struct TraceStreamImpl;

// `stream` is the TraceStreamImpl, in state STREAM_STARTING, with a reference
// taken for the worker. Sets `setupResult` once the capture is set up (or
// the file failed to open: the start then makes the stream idle), and
// STREAM_IDLE after a finished capture; its last act releases the reference, which frees a stream
// that was destroyed meanwhile once no host call holds it any more.
void RunCaptureWorker(void* stream);

// True on the worker of `stream`, that is, inside one of its capture's callbacks.
bool OnWorkerOf(const TraceStreamImpl& stream);

}  // namespace qv::capture

#endif  // QUORVENTAL_CAPTURE_STREAM_WORKER_H_
