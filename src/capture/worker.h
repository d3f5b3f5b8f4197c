// The capture worker: the body of the thread that runs one capture of a
// stream, from opening the capture file to writing its final header.
#ifndef QUORVENTAL_CAPTURE_WORKER_H_
#define QUORVENTAL_CAPTURE_WORKER_H_

namespace qv::capture {

// `stream` is the TraceStreamImpl, in state STREAM_STARTING. Sets `setupDone`
// once the capture is set up (or the file failed to open, leaving state
// TRACE_E_FILE), and STREAM_IDLE as its last act after a finished capture.
void RunCaptureWorker(void* stream);

}  // namespace qv::capture

#endif  // QUORVENTAL_CAPTURE_WORKER_H_
