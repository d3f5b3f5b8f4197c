// The two record rings behind ClassTraceBuffer and ClassTraceLargeBuffer,
// reached by handle. The exported classes and the C interface are thin calls
// into these functions.
#ifndef QUORVENTAL_BUFFERS_BUFFERS_H_
#define QUORVENTAL_BUFFERS_BUFFERS_H_

#include <quorvental/types.h>

#include "frame/frame.h"

namespace qv::buffers {

using frame::ObjectHandle;

// Plain ring: 32-bit sizes and slots, a wrapping 32-bit total, a limit callback.
ObjectHandle CreateBuffer(uint32_t flags, uint32_t bufferSize, uint32_t recordSize,
                          const char* fileName);
void DestroyBuffer(ObjectHandle handle);
int BufferPutRecords(ObjectHandle handle, const void* records, int32_t count);
int BufferGetCurrentRange(ObjectHandle handle, int32_t* first, int32_t* count);
int BufferGetTotalRange(ObjectHandle handle, int32_t* first, int32_t* count, uint32_t* total);
int BufferGetRecords(ObjectHandle handle, int32_t start, int32_t count, void* buffer);
int BufferReset(ObjectHandle handle);
int BufferGetWrapCount(ObjectHandle handle);
int BufferLimitTrigger(ObjectHandle handle, int32_t mode, LimitTriggerProc proc);

// Large ring: 64-bit sizes, slots and totals.
ObjectHandle CreateLargeBuffer(uint32_t flags, int64_t bufferSize, uint32_t recordSize,
                               const char* fileName);
void DestroyLargeBuffer(ObjectHandle handle);
int LargeBufferPutRecords(ObjectHandle handle, const void* records, uint32_t count);
int LargeBufferGetCurrentRange(ObjectHandle handle, int64_t* first, int64_t* count);
int LargeBufferGetTotalRange(ObjectHandle handle, int64_t* first, int64_t* count, int64_t* total);
int LargeBufferGetRecords(ObjectHandle handle, int64_t start, uint32_t count, void* buffer);
int LargeBufferReset(ObjectHandle handle);
int LargeBufferGetWrapCount(ObjectHandle handle);

}  // namespace qv::buffers

#endif  // QUORVENTAL_BUFFERS_BUFFERS_H_
