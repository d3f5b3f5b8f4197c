// ClassQuorvental: each member is one call into the capture stream by handle.
#include <quorvental/capture.h>

#include "capture/stream/stream.h"
#include "frame/frame.h"

namespace cap = qv::capture;

// A C++ face on the capture stream, holding the handle that CreateStream returns and passing it to
// each cap call. Construction creates the stream, one of the StartInputStream overloads starts it,
// and destruction hands the handle to DestroyStream. Return codes pass through unchanged, and no
// member checks the handle or its arguments first.
ClassQuorvental::ClassQuorvental(uint32_t options, const char* fileName, uint32_t recordSize,
                                 AddressMapProc addressMapProc)
    : handle_(cap::CreateStream(options, fileName, recordSize, addressMapProc)) {}

// Runs whether or not StopInputStream was called, so DestroyStream may receive a stream that is
// still started.
ClassQuorvental::~ClassQuorvental() {
  cap::DestroyStream(handle_);
}

ClassQuorvental& ClassQuorvental::operator=(const ClassQuorvental& other) {
  handle_ = other.handle_;
  return *this;
}

int ClassQuorvental::GetVersion(char* text) {
  return qv::frame::GetVersion(text);
}

// The overload without an output callback passes nullptr for it, so both overloads end in the same
// cap function.
int ClassQuorvental::StartInputStream(uint32_t startFlags, InputStreamProc inputProc) {
  return cap::StartInputStream(handle_, startFlags, inputProc, nullptr);
}

int ClassQuorvental::StartInputStream(uint32_t startFlags, InputStreamProc inputProc,
                                      OutputStreamProc outputProc) {
  return cap::StartInputStream(handle_, startFlags, inputProc, outputProc);
}

// The callback is ignored; the answer depends on the handle and kind alone.
int ClassQuorvental::StatusInputStream(int32_t kind, InputStreamProc) {
  return cap::StatusInputStream(handle_, kind);
}

int ClassQuorvental::StopInputStream() {
  return cap::StopInputStream(handle_);
}
int ClassQuorvental::SetSyncValue(uint32_t* value) {
  return cap::SetSyncValue(handle_, value);
}
int ClassQuorvental::GetSyncValue(uint32_t* value) {
  return cap::GetSyncValue(handle_, value);
}

int ClassQuorvental::SetOutputFileName(const char* fileName) {
  return cap::SetOutputFileName(handle_, fileName);
}

int ClassQuorvental::GetCurrentRange(int32_t* first, int32_t* last) {
  return cap::GetCurrentRange(handle_, first, last);
}

int ClassQuorvental::GetRecords(int32_t start, int32_t count, void* buffer) {
  return cap::GetRecords(handle_, start, count, buffer);
}

int ClassQuorvental::SetReadPacing(int32_t mode) {
  return cap::SetReadPacing(handle_, mode);
}

// The last two arguments are dropped, so the COM object's reference count isn't changed here.
int ClassQuorvental::Inform(int32_t type, uint32_t value, uint32_t* result, uint8_t*, IUnknown*) {
  return cap::Inform(handle_, type, value, result);
}
