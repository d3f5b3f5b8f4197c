// The capture worker. It owns the capture file from opening to the final
// header, and works on its own copy of the header, so the host's readers,
// which load the header on disk into the stream's `header`, never disturb the
// totals it writes at the end.
#include "capture/stream/worker.h"

#include <algorithm>

#include "capture/decoders/formats.h"
#include "capture/stream/capture_output.h"
#include "capture/stream/stream_state.h"

namespace qv::capture {
namespace {

constexpr uint32_t kReadPauseMs = 20;

class CaptureRun {
 public:
  explicit CaptureRun(TraceStreamImpl& stream) : stream_(stream), host_output_(stream.calls) {}

  void Run();

 private:
  bool OpenCaptureFile();
  void NameTheFormat();
  int32_t ReadCapacity() const;
  void ReadLoop();
  void DecodeChunk(StreamDecoder& decoder, int32_t count);
  bool OutputFailed();
  void RecordStatus(int32_t status);
  void Finish();

  TraceStreamImpl& stream_;
  qv_file_header header_ = kEmptyHeader;
  bool status_changed_ = false;
  bool fresh_header_ = false;  // the capture wrote the file's header at its start
  uint32_t running_length_ = 0;
  platform::FileHandle file_ = platform::kNoFile;
  FileOutput file_output_;
  HostOutput host_output_;
};

void CaptureRun::Run() {
  stream_.byteCount.store(0);
  stream_.inputCount.store(0);
  if (!stream_.hasOutputProc && !OpenCaptureFile()) {
    stream_.ReleaseClaim();
    stream_.setupResult.store(TRACE_E_FILE);
    return;
  }
  stream_.calls.Input(TRACE_IN_FORMAT, 0, nullptr, &stream_.format);
  NameTheFormat();
  // A stop that came during the set-up wins: the capture ends at once.
  int32_t starting = STREAM_STARTING;
  bool running = stream_.state.compare_exchange_strong(starting, STREAM_RUNNING);
  stream_.setupResult.store(0);
  if (running) ReadLoop();
  Finish();
  // The final header is on file and the file closed: another writer may have it.
  stream_.ReleaseClaim();
  stream_.state.store(STREAM_IDLE);
}

// Creates or opens the file, writes a fresh header on a file that holds none
// and takes the stored one otherwise; false when it does not open, or when
// what it holds is not a header that a capture wrote, or one of records of
// another size than the stream's own (the file stays as it was).
bool CaptureRun::OpenCaptureFile() {
  std::lock_guard<std::mutex> lock(stream_.fileMutex);
  if (stream_.fileName == nullptr) return false;
  bool fresh_file = (stream_.startFlags & TRACE_START_NEW_FILE) != 0;
  file_ = platform::OpenFile(stream_.fileName, fresh_file ? platform::Disposition::kCreateAlways
                                                          : platform::Disposition::kOpenAlways);
  if (file_ == platform::kNoFile) return false;
  header_ = stream_.header;
  header_.recordSize = stream_.ownRecordSize;
  int64_t size = platform::FileSize(file_);
  if (size < static_cast<int64_t>(QV_FILE_HEADER_SIZE)) {
    StartFreshHeader(header_);
    fresh_header_ = true;
    uint8_t bytes[QV_FILE_HEADER_SIZE];
    EncodeHeader(header_, bytes);
    file_output_.Open(file_, 0, 0, header_.recordSize);
    running_length_ = file_output_.Write(bytes, QV_FILE_HEADER_SIZE);
  } else if (!LoadCaptureHeader(file_, header_) || header_.recordSize != stream_.ownRecordSize) {
    platform::CloseFile(file_);
    file_ = platform::kNoFile;
    return false;
  } else {
    running_length_ = header_.totalLength;
    file_output_.Open(file_, size, running_length_, header_.recordSize);
  }
  header_.status = 0;
  stream_.header = header_;
  return true;
}

// A fresh header names the format as soon as it is known, so that a file whose
// capture never reached its final header still says how to read its records.
// The range stays empty until the final header.
void CaptureRun::NameTheFormat() {
  if (!fresh_header_) return;
  header_.format = stream_.format;
  StoreHeader(file_, header_);
}

// What the work buffer holds in the unit of the read results.
int32_t CaptureRun::ReadCapacity() const {
  const Format& format = FormatOf(stream_.format);
  if (!format.countsUnits) return stream_.workBufferSize;
  return stream_.workBufferSize / static_cast<int32_t>(format.inputUnit);
}

// Decodes with a fresh decoder, made by the format's row, ended with the loop.
void CaptureRun::ReadLoop() {
  CaptureDecoder made(FormatOf(stream_.format), DecoderContext{&stream_.calls.map});
  StreamDecoder& decoder = made.get();
  decoder.Reset();
  while (stream_.state.load() == STREAM_RUNNING && !OutputFailed()) {
    int32_t count =
        stream_.calls.Input(TRACE_IN_READ, stream_.workBufferSize, stream_.workBuffer, nullptr);
    if (count < 0) {
      if (count != TRACE_INPUT_END) RecordStatus(count);
      return;
    }
    // A callback that claims more than the buffer holds must not make the
    // decoder read past it.
    count = std::min(count, ReadCapacity());
    if (count > 0) {
      DecodeChunk(decoder, count);
      if (OutputFailed()) return;
    }
    // Unpaced, the worker reads again at once while the input has data.
    if (count == 0 || stream_.readPacing.load() == TRACE_PACING_EVERY_READ) {
      platform::SleepMs(kReadPauseMs);
    }
  }
}

void CaptureRun::DecodeChunk(StreamDecoder& decoder, int32_t count) {
  DecoderOutput& output =
      stream_.hasOutputProc ? static_cast<DecoderOutput&>(host_output_) : file_output_;
  int32_t result = decoder.Decode(stream_.workBuffer, count, output);
  uint32_t accepted = host_output_.TakeAccepted();
  // A refused delivery counts what the host took before it, never the refusal.
  if (stream_.hasOutputProc) {
    running_length_ += result >= 0 ? static_cast<uint32_t>(result) : accepted;
  } else {
    running_length_ = file_output_.length();  // exactly what the file holds
  }
  stream_.byteCount.store(running_length_);
  stream_.inputCount.fetch_add(count);
}

// A file that cannot take more ends the capture like a failed read.
bool CaptureRun::OutputFailed() {
  if (!file_output_.failed()) return false;
  RecordStatus(TRACE_E_FILE);
  return true;
}

void CaptureRun::RecordStatus(int32_t status) {
  header_.status = status;
  status_changed_ = true;
}

// Tells the host, writes the final header and publishes it.
void CaptureRun::Finish() {
  if (stream_.hasOutputProc) host_output_.End();
  if (file_ != platform::kNoFile) {
    CloseHeader(header_, stream_.format, running_length_);
    StoreHeader(file_, header_);
    platform::CloseFile(file_);
    file_ = platform::kNoFile;
  }
  std::lock_guard<std::mutex> lock(stream_.fileMutex);
  if (!stream_.hasOutputProc) {
    stream_.header = header_;
  } else if (status_changed_) {
    stream_.header.status = header_.status;
  }
}

// The stream whose capture this thread runs, if it is a worker.
thread_local const TraceStreamImpl* worker_stream = nullptr;

}  // namespace

void RunCaptureWorker(void* raw) {
  auto& stream = *static_cast<TraceStreamImpl*>(raw);
  worker_stream = &stream;
  CaptureRun(stream).Run();
  worker_stream = nullptr;
  frame::SharedRegistry<TraceStreamImpl>::Release(&stream);  // frees a destroyed stream
}

bool OnWorkerOf(const TraceStreamImpl& stream) {
  return worker_stream == &stream;
}

}  // namespace qv::capture
