// ClassQuorvental: one capture stream. A host constructs one object per trace
// source and runs captures on it one after another; each capture runs on a
// worker thread of its own that reads the host's input callback, decodes the
// data and appends the result to a capture file (or hands it to the host's
// output callback).
//
// Thread safety: StatusInputStream and StopInputStream may be called from any
// host thread while a capture runs; the other members of one object are called
// one at a time. Constructions and destructions of objects of this class must
// not overlap other calls on objects of this class.
#ifndef QUORVENTAL_CAPTURE_H_
#define QUORVENTAL_CAPTURE_H_

#include <quorvental/types.h>

struct IUnknown;  // never used; declared by Windows' COM headers

class QUORVENTAL_API ClassQuorvental {
 public:
  ClassQuorvental(uint32_t options, const char* fileName, uint32_t recordSize,
                  AddressMapProc addressMapProc);
  ~ClassQuorvental();
  ClassQuorvental& operator=(const ClassQuorvental& other);

  int GetVersion(char* text);
  int StartInputStream(uint32_t startFlags, InputStreamProc inputProc);
  int StartInputStream(uint32_t startFlags, InputStreamProc inputProc, OutputStreamProc outputProc);
  int StatusInputStream(int32_t kind, InputStreamProc unused);
  int StopInputStream();
  int SetSyncValue(uint32_t* value);
  int GetSyncValue(uint32_t* value);
  int SetOutputFileName(const char* fileName);
  int GetCurrentRange(int32_t* first, int32_t* last);
  int GetRecords(int32_t start, int32_t count, void* buffer);
  // TRACE_PACING_EVERY_READ (the default) or TRACE_PACING_WHEN_IDLE; the
  // object keeps it across captures, and a running capture takes it up at
  // its next read.
  int SetReadPacing(int32_t mode);
  int Inform(int32_t type, uint32_t value, uint32_t* result, uint8_t* unused,
             IUnknown* unusedUnknown);

 private:
  int32_t handle_;
};

#endif  // QUORVENTAL_CAPTURE_H_
