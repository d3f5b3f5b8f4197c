// ClassTraceBuffer and ClassTraceLargeBuffer: each member is one call into the
// ring by handle.
#include <quorvental/buffers.h>

#include "buffers/buffers.h"
#include "frame/frame.h"

namespace buf = qv::buffers;

// Two ring classes that work through handle_ alone: the constructor obtains it, each operation
// passes it to the matching buf function, and the destructor gives it up. ClassTraceBuffer uses
// the plain functions and ClassTraceLargeBuffer the large ones, which search separate registries,
// so the two sets must not be mixed. A constructor has no return code, so a failed creation can
// show only in the results of later calls.
ClassTraceBuffer::ClassTraceBuffer(uint32_t flags, uint32_t bufferSize, uint32_t recordSize)
    : handle_(buf::CreateBuffer(flags, bufferSize, recordSize, nullptr)) {}

// The constructor without a file name makes the same call with nullptr in the last place.
ClassTraceBuffer::ClassTraceBuffer(uint32_t flags, uint32_t bufferSize, uint32_t recordSize,
                                   const char* fileName)
    : handle_(buf::CreateBuffer(flags, bufferSize, recordSize, fileName)) {}

ClassTraceBuffer::~ClassTraceBuffer() {
  buf::DestroyBuffer(handle_);
}

ClassTraceBuffer& ClassTraceBuffer::operator=(const ClassTraceBuffer& other) {
  handle_ = other.handle_;
  return *this;
}

// Doesn't use handle_, so it doesn't depend on the ring having been created.
int ClassTraceBuffer::GetVersion(char* text) {
  return qv::frame::GetVersion(text);
}

int ClassTraceBuffer::PutRecords(const void* records, int32_t count) {
  return buf::BufferPutRecords(handle_, records, count);
}

int ClassTraceBuffer::GetCurrentRange(int32_t* first, int32_t* count) {
  return buf::BufferGetCurrentRange(handle_, first, count);
}

int ClassTraceBuffer::GetTotalRange(int32_t* first, int32_t* count, uint32_t* total) {
  return buf::BufferGetTotalRange(handle_, first, count, total);
}

int ClassTraceBuffer::GetRecords(int32_t start, int32_t count, void* buffer) {
  return buf::BufferGetRecords(handle_, start, count, buffer);
}

int ClassTraceBuffer::ResetBuffer() {
  return buf::BufferReset(handle_);
}
int ClassTraceBuffer::GetWrapCount() {
  return buf::BufferGetWrapCount(handle_);
}

// Only the plain ring has a limit callback; the large class offers no counterpart.
int ClassTraceBuffer::LimitTrigger(int32_t mode, LimitTriggerProc proc) {
  return buf::BufferLimitTrigger(handle_, mode, proc);
}

// The size is 64 bits wide because a ring may exceed the plain class's range: 5368709120 fits
// here, but cut to uint32_t it would become 1073741824.
ClassTraceLargeBuffer::ClassTraceLargeBuffer(uint32_t flags, int64_t bufferSize,
                                             uint32_t recordSize)
    : handle_(buf::CreateLargeBuffer(flags, bufferSize, recordSize, nullptr)) {}

ClassTraceLargeBuffer::ClassTraceLargeBuffer(uint32_t flags, int64_t bufferSize,
                                             uint32_t recordSize, const char* fileName)
    : handle_(buf::CreateLargeBuffer(flags, bufferSize, recordSize, fileName)) {}

// This must be the large variant: DestroyBuffer would search the other registry and leave this
// ring linked and allocated.
ClassTraceLargeBuffer::~ClassTraceLargeBuffer() {
  buf::DestroyLargeBuffer(handle_);
}

ClassTraceLargeBuffer& ClassTraceLargeBuffer::operator=(const ClassTraceLargeBuffer& other) {
  handle_ = other.handle_;
  return *this;
}

int ClassTraceLargeBuffer::GetVersion(char* text) {
  return qv::frame::GetVersion(text);
}

// The count is unsigned, unlike the int32_t of ClassTraceBuffer::PutRecords, so a negative
// argument turns into a very large count.
int ClassTraceLargeBuffer::PutRecords(const void* records, uint32_t count) {
  return buf::LargeBufferPutRecords(handle_, records, count);
}

int ClassTraceLargeBuffer::GetCurrentRange(int64_t* first, int64_t* count) {
  return buf::LargeBufferGetCurrentRange(handle_, first, count);
}

int ClassTraceLargeBuffer::GetTotalRange(int64_t* first, int64_t* count, int64_t* total) {
  return buf::LargeBufferGetTotalRange(handle_, first, count, total);
}

int ClassTraceLargeBuffer::GetRecords(int64_t start, uint32_t count, void* buffer) {
  return buf::LargeBufferGetRecords(handle_, start, count, buffer);
}

int ClassTraceLargeBuffer::ResetBuffer() {
  return buf::LargeBufferReset(handle_);
}
// The count stays an int even for the large ring and shares the return value with the error codes,
// so callers must tell the two apart.
int ClassTraceLargeBuffer::GetWrapCount() {
  return buf::LargeBufferGetWrapCount(handle_);
}
