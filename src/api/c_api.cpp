// The C interface: each function is one call into the same handle-based
// implementation as the class member of the same name.
#include <quorvental/quorvental_c.h>

#include "buffers/buffers.h"
#include "capture/stream/stream.h"
#include "frame/frame.h"

namespace buf = qv::buffers;
namespace cap = qv::capture;

extern "C" {

// Flat C entry points that pass their arguments to the stream functions in cap or the ring
// functions in buf and return the result unchanged. A caller gets an int32_t handle from one of
// the three create functions, uses it only with calls of the same family and ends with the
// matching destroy. Nothing is stored or checked here, so handle look-up and error codes come from
// the layer below. The version getters go to qv::frame instead and work without an object.
int32_t qv_stream_create(uint32_t options, const char* fileName, uint32_t recordSize,
                         AddressMapProc addressMapProc) {
  return cap::CreateStream(options, fileName, recordSize, addressMapProc);
}

void qv_stream_destroy(int32_t handle) {
  cap::DestroyStream(handle);
}
// The handle is unnamed and unused, so any value will do, even before a stream exists.
int qv_stream_get_version(int32_t, char* text) {
  return qv::frame::GetVersion(text);
}

int qv_stream_start_input_stream(int32_t handle, uint32_t startFlags, InputStreamProc inputProc,
                                 OutputStreamProc outputProc) {
  return cap::StartInputStream(handle, startFlags, inputProc, outputProc);
}

// Unlike qv_stream_start_input_stream, this start also takes an address map callback and a context
// pointer. The context is handed down as it is; this layer neither reads nor frees it.
int qv_stream_start_with_context(int32_t handle, uint32_t startFlags, qv_input_fn input,
                                 qv_output_fn output, qv_address_map_fn map, void* context) {
  return cap::StartWithContext(handle, startFlags, input, output, map, context);
}

// The callback argument is accepted but dropped: only handle and kind reach StatusInputStream.
int qv_stream_status_input_stream(int32_t handle, int32_t kind, InputStreamProc) {
  return cap::StatusInputStream(handle, kind);
}

int qv_stream_stop_input_stream(int32_t handle) {
  return cap::StopInputStream(handle);
}

int qv_stream_set_sync_value(int32_t handle, uint32_t* value) {
  return cap::SetSyncValue(handle, value);
}

int qv_stream_get_sync_value(int32_t handle, uint32_t* value) {
  return cap::GetSyncValue(handle, value);
}

int qv_stream_set_output_file_name(int32_t handle, const char* fileName) {
  return cap::SetOutputFileName(handle, fileName);
}

int qv_stream_get_current_range(int32_t handle, int32_t* first, int32_t* last) {
  return cap::GetCurrentRange(handle, first, last);
}

int qv_stream_get_records(int32_t handle, int32_t start, int32_t count, void* buffer) {
  return cap::GetRecords(handle, start, count, buffer);
}

int qv_stream_set_read_pacing(int32_t handle, int32_t mode) {
  return cap::SetReadPacing(handle, mode);
}

// The byte pointer and the IUnknown pointer never reach Inform, so no reference is added to or
// released from the COM object here.
int qv_stream_inform(int32_t handle, int32_t type, uint32_t value, uint32_t* result, uint8_t*,
                     IUnknown*) {
  return cap::Inform(handle, type, value, result);
}

// Returns kNoHandle when the ring can't be allocated, so the caller must check the result before
// using it.
int32_t qv_buffer_create(uint32_t flags, uint32_t bufferSize, uint32_t recordSize,
                         const char* fileName) {
  return buf::CreateBuffer(flags, bufferSize, recordSize, fileName);
}

// The ring leaves its registry before it is freed, so the handle no longer leads to an object
// afterwards. An unknown handle is ignored.
void qv_buffer_destroy(int32_t handle) {
  buf::DestroyBuffer(handle);
}
int qv_buffer_get_version(int32_t, char* text) {
  return qv::frame::GetVersion(text);
}

int qv_buffer_put_records(int32_t handle, const void* records, int32_t count) {
  return buf::BufferPutRecords(handle, records, count);
}

int qv_buffer_get_current_range(int32_t handle, int32_t* first, int32_t* count) {
  return buf::BufferGetCurrentRange(handle, first, count);
}

// The total is a uint32_t and can't go past 4294967295; the large ring reports an int64_t instead.
int qv_buffer_get_total_range(int32_t handle, int32_t* first, int32_t* count, uint32_t* total) {
  return buf::BufferGetTotalRange(handle, first, count, total);
}

int qv_buffer_get_records(int32_t handle, int32_t start, int32_t count, void* buffer) {
  return buf::BufferGetRecords(handle, start, count, buffer);
}

int qv_buffer_reset_buffer(int32_t handle) {
  return buf::BufferReset(handle);
}
int qv_buffer_get_wrap_count(int32_t handle) {
  return buf::BufferGetWrapCount(handle);
}

int qv_buffer_limit_trigger(int32_t handle, int32_t mode, LimitTriggerProc proc) {
  return buf::BufferLimitTrigger(handle, mode, proc);
}

// Only the buffer size widens to 64 bits, the record size doesn't. Large rings are looked up in a
// registry of their own, so this handle belongs with the qv_large_buffer functions.
int32_t qv_large_buffer_create(uint32_t flags, int64_t bufferSize, uint32_t recordSize,
                               const char* fileName) {
  return buf::CreateLargeBuffer(flags, bufferSize, recordSize, fileName);
}

void qv_large_buffer_destroy(int32_t handle) {
  buf::DestroyLargeBuffer(handle);
}
int qv_large_buffer_get_version(int32_t, char* text) {
  return qv::frame::GetVersion(text);
}

// The count is unsigned here but signed in qv_buffer_put_records: a caller's -1 would arrive as
// 4294967295.
int qv_large_buffer_put_records(int32_t handle, const void* records, uint32_t count) {
  return buf::LargeBufferPutRecords(handle, records, count);
}

int qv_large_buffer_get_current_range(int32_t handle, int64_t* first, int64_t* count) {
  return buf::LargeBufferGetCurrentRange(handle, first, count);
}

int qv_large_buffer_get_total_range(int32_t handle, int64_t* first, int64_t* count,
                                    int64_t* total) {
  return buf::LargeBufferGetTotalRange(handle, first, count, total);
}

int qv_large_buffer_get_records(int32_t handle, int64_t start, uint32_t count, void* buffer) {
  return buf::LargeBufferGetRecords(handle, start, count, buffer);
}

int qv_large_buffer_reset_buffer(int32_t handle) {
  return buf::LargeBufferReset(handle);
}
int qv_large_buffer_get_wrap_count(int32_t handle) {
  return buf::LargeBufferGetWrapCount(handle);
}

}  // extern "C"
