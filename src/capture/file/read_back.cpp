#include "capture/file/read_back.h"

#include <quorvental/types.h>

#include "capture/file/capture_file.h"
#include "capture/file/file_reader.h"
#include "platform/file.h"

namespace qv::capture {
namespace {

// Opens the file for reading back and loads the range on disk into `header`:
// the file's leading bytes (up to a header's) over it. False, with the empty
// range, when there is no name or the file does not open.
bool LoadRange(FileReader& file, const char* name, qv_file_header& header) {
  ReasonText ignored(nullptr, 0);
  if (name == nullptr || file.Open(name, ignored) != 0) {
    SetEmptyRange(header);
    return false;
  }
  const FileState& state = file.state();
  if (state.held > 0) DecodeHeader(state.bytes, state.held, header);
  return true;
}

bool InRange(const qv_file_header& header, int32_t start, int32_t count) {
  int64_t end = static_cast<int64_t>(start) + count - 1;
  return count >= 0 && start >= header.first && end <= header.last;
}

}  // namespace

void ReadRange(const char* name, qv_file_header& header) {
  FileReader file;
  LoadRange(file, name, header);
}

int ReadRecords(const char* name, uint32_t recordSize, int32_t start, int32_t count, void* buffer,
                qv_file_header& header) {
  FileReader file;
  bool opened = LoadRange(file, name, header);
  if (!InRange(header, start, count)) return TRACE_E_RANGE;
  // Records of another size would not fit the host's buffer, sized by its own.
  if (!opened || header.recordSize != recordSize) return TRACE_E_FILE;
  if (start < 0 || int64_t{start} + count > file.Extent()) return TRACE_E_FILE;
  return file.Read(start, count, buffer);
}

void DeleteCaptureFile(const char* name, qv_file_header& header) {
  if (name != nullptr) platform::RemoveFile(name);
  SetEmptyRange(header);
}

}  // namespace qv::capture
