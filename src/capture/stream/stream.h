// The capture stream behind ClassQuorvental, reached by handle. The exported
// class and the C interface are thin calls into these functions, so a handle
// made through one works through the other.
#ifndef QUORVENTAL_CAPTURE_STREAM_STREAM_H_
#define QUORVENTAL_CAPTURE_STREAM_STREAM_H_

#include <quorvental/quorvental_c.h>
#include <quorvental/types.h>

#include "frame/frame.h"
#include "platform/file.h"

namespace qv::capture {

using frame::ObjectHandle;

// Allocates and registers a stream; kNoHandle when it cannot be allocated.
ObjectHandle CreateStream(uint32_t options, const char* fileName, uint32_t recordSize,
                          AddressMapProc addressMapProc);
// Unregisters and destroys the stream; nothing when the handle is not registered.
void DestroyStream(ObjectHandle handle);

int StartInputStream(ObjectHandle handle, uint32_t startFlags, InputStreamProc inputProc,
                     OutputStreamProc outputProc);
// A start whose callbacks receive `context`; a null `map` is the object's own.
int StartWithContext(ObjectHandle handle, uint32_t startFlags, qv_input_fn input,
                     qv_output_fn output, qv_address_map_fn map, void* context);
// Gives the stream a claim's write lock (qv_stream_hold_claim); on
// TRACE_E_NOOBJECT the lock is released at once.
int HoldClaim(ObjectHandle handle, platform::FileHandle lock);
int StatusInputStream(ObjectHandle handle, int32_t kind);
int StopInputStream(ObjectHandle handle);
int SetSyncValue(ObjectHandle handle, uint32_t* value);
int GetSyncValue(ObjectHandle handle, uint32_t* value);
int SetOutputFileName(ObjectHandle handle, const char* fileName);
int GetCurrentRange(ObjectHandle handle, int32_t* first, int32_t* last);
int GetRecords(ObjectHandle handle, int32_t start, int32_t count, void* buffer);
int SetReadPacing(ObjectHandle handle, int32_t mode);
int Inform(ObjectHandle handle, int32_t type, uint32_t value, uint32_t* result);

}  // namespace qv::capture

#endif  // QUORVENTAL_CAPTURE_STREAM_STREAM_H_
