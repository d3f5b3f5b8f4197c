// TraceStreamImpl: the state of one capture stream, shared by the host's calls
// (stream.cpp) and the capture worker (worker.cpp); it is made and freed here
// (stream_state.cpp), and neither of the two includes the other.
//
// Who touches what:
// - `state`, `byteCount`, `inputCount`, `readPacing`, `setupResult` and `refs`
//   are atomic: the host's threads and the worker read and write them at any
//   time.
// - `header` and `fileName` are guarded by `fileMutex`: the host's readers load
//   the header on disk into `header`, the worker publishes the header in effect
//   at the start and the end of a capture, and it opens the file by name.
// - `calls`, `hasOutputProc` and `startFlags` are written by a start only
//   after it has taken the stream from idle, before the worker thread exists;
//   from then on the worker reads them, and silences `calls` when one of its
//   callbacks destroys the stream. `format` and the decoders belong to the
//   worker while a capture runs.
//
// Lifetime: `refs` counts the registry's reference while the stream is
// registered, one for each host call under way (a pin), and one for the
// worker while it runs. The last to let go frees the stream, so a stop or a
// poll that overlaps a destruction from one of the worker's callbacks works on
// a live object to its end.
#ifndef QUORVENTAL_CAPTURE_STREAM_STREAM_STATE_H_
#define QUORVENTAL_CAPTURE_STREAM_STREAM_STATE_H_

#include <quorvental/types.h>

#include <atomic>
#include <cstdint>
#include <mutex>

#include "capture/decoders/host_calls.h"
#include "capture/file/capture_file.h"
#include "frame/frame.h"
#include "platform/file.h"
#include "platform/thread.h"

namespace qv::capture {

// `setupResult` while the worker sets the capture up.
constexpr int32_t kSetupPending = 1;

struct TraceStreamImpl {
  explicit TraceStreamImpl(AddressMapProc mapProc);
  ~TraceStreamImpl();
  TraceStreamImpl(const TraceStreamImpl&) = delete;
  TraceStreamImpl& operator=(const TraceStreamImpl&) = delete;

  HostCalls calls;  // of the current or last capture
  MapCall ownMap;   // the constructor's address map
  uint8_t* workBuffer = nullptr;
  frame::ObjectHandle handle = frame::kNoHandle;
  char* fileName = nullptr;  // guarded by fileMutex
  int32_t format = 0;
  int32_t workBufferSize = 0;
  int32_t hasOutputProc = 0;
  uint32_t startFlags = 0;
  std::atomic<int32_t> state{STREAM_IDLE};
  uint32_t syncValue = 0xFFFFFFFF;
  std::atomic<uint32_t> byteCount{0};
  std::atomic<int32_t> inputCount{0};
  std::atomic<int32_t> readPacing{TRACE_PACING_EVERY_READ};  // read by the worker each pass
  qv_file_header header = kEmptyHeader;                      // guarded by fileMutex
  TraceStreamImpl* prev = nullptr;
  TraceStreamImpl* next = nullptr;
  uint32_t informValue = 0;

  // The constructor's record size: a capture appends only to a file of
  // records of this size, and GetRecords reads only such records (the host
  // sizes its buffer by it), whatever header the host's readers loaded.
  uint32_t ownRecordSize = 0;

  std::mutex fileMutex;
  // Set by the worker when it has left its set-up: 0, or TRACE_E_FILE when the
  // capture file did not open; the start waits for it. The state stays
  // STREAM_STARTING (or STREAM_STOPPING) until the start has read it, so other
  // threads see only the documented states.
  std::atomic<int32_t> setupResult{kSetupPending};
  std::atomic<int32_t> refs{0};
  platform::Thread worker;
  // The write lock of a writer's claim of the capture file (qv_stream_hold_claim),
  // released by the worker once the capture has written its final header and
  // closed the file, by a start that fails, or with the stream.
  std::atomic<platform::FileHandle> claim{platform::kNoFile};

  // Lets go of the claim, if one is held.
  void ReleaseClaim() { platform::Unlock(claim.exchange(platform::kNoFile)); }
};

}  // namespace qv::capture

#endif  // QUORVENTAL_CAPTURE_STREAM_STREAM_STATE_H_
