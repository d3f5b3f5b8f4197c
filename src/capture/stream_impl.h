// TraceStreamImpl: the state of one capture stream, shared by the host's calls
// (stream.cpp) and the capture worker (worker.cpp).
//
// Who touches what:
// - `state`, `byteCount`, `inputCount`, `readPacing` and `setupDone` are
//   atomic: the host's threads and the worker read and write them at any time.
// - `header` and `fileName` are guarded by `fileMutex`: the host's readers load
//   the header on disk into `header`, the worker publishes the header in effect
//   at the start and the end of a capture, and it opens the file by name.
// - The callbacks, `hasOutputProc` and `startFlags` are written by a start only
//   after it has taken the stream from idle, before the worker thread exists;
//   `format` and the decoders belong to the worker while a capture runs.
// - `startWatching` is atomic: the start sets it before it starts the worker
//   and clears it as its last touch of the object. `freeOnWorker` is written
//   and read on the worker only (a destruction from one of its callbacks).
#ifndef QUORVENTAL_CAPTURE_STREAM_IMPL_H_
#define QUORVENTAL_CAPTURE_STREAM_IMPL_H_

#include <quorvental/types.h>

#include <atomic>
#include <cstdint>
#include <mutex>

#include "capture/capture_file.h"
#include "capture/packet_decoder.h"
#include "capture/raw_decoder.h"
#include "capture/serial_decoder_fast.h"
#include "frame/frame.h"
#include "platform/thread.h"

namespace qv::capture {

struct TraceStreamImpl {
  explicit TraceStreamImpl(AddressMapProc mapProc);
  ~TraceStreamImpl();
  TraceStreamImpl(const TraceStreamImpl&) = delete;
  TraceStreamImpl& operator=(const TraceStreamImpl&) = delete;

  InputStreamProc inputProc = nullptr;
  OutputStreamProc outputProc = nullptr;
  AddressMapProc addressMapProc;
  uint8_t* workBuffer = nullptr;
  frame::ObjectHandle handle = frame::kNoHandle;
  char* fileName = nullptr;  // guarded by fileMutex
  int32_t format = 0;
  uint32_t recordSize = 0;  // the constructor's; GetRecords writes no more per record
  int32_t workBufferSize = 0;
  int32_t hasOutputProc = 0;
  uint32_t startFlags = 0;
  std::atomic<int32_t> state{STREAM_IDLE};
  uint32_t syncValue = 0xFFFFFFFF;
  std::atomic<uint32_t> byteCount{0};
  std::atomic<int32_t> inputCount{0};
  std::atomic<int32_t> readPacing{TRACE_PACING_EVERY_READ};  // read by the worker each pass
  TraceFileHeader header;                                    // guarded by fileMutex
  TraceStreamImpl* prev = nullptr;
  TraceStreamImpl* next = nullptr;
  uint32_t informValue = 0;

  std::mutex fileMutex;
  // Set by the worker when it has left its set-up, whichever way; the start
  // waits for it.
  std::atomic<bool> setupDone{false};
  // The start operation still reads the object: a worker that is to free it
  // waits until the start has returned.
  std::atomic<bool> startWatching{false};
  // Destroyed from one of the worker's own callbacks: the worker frees the
  // object after its last act.
  bool freeOnWorker = false;
  platform::Thread worker;

  RawDecoder rawDecoder;
  PacketDecoder packetDecoder{false};
  PacketDecoder packetExtDecoder{true};
  FastSerialDecoder serialDecoder;
};

}  // namespace qv::capture

#endif  // QUORVENTAL_CAPTURE_STREAM_IMPL_H_
