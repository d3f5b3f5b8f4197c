// ClassTraceBuffer and ClassTraceLargeBuffer: rings of fixed-size records in a
// work file of fixed length, filled and read back by the host. Once the ring is
// full each new record overwrites the oldest. The large ring counts sizes,
// slots and totals in 64 bits; the plain ring can call the host back each time
// a chosen number of records has been stored.
//
// Thread safety: calls on one object must not overlap. Constructions and
// destructions must not overlap other calls on objects of the same class.
#ifndef QUORVENTAL_BUFFERS_H_
#define QUORVENTAL_BUFFERS_H_

#include <quorvental/types.h>

class QUORVENTAL_API ClassTraceBuffer {
 public:
  ClassTraceBuffer(uint32_t flags, uint32_t bufferSize, uint32_t recordSize);
  ClassTraceBuffer(uint32_t flags, uint32_t bufferSize, uint32_t recordSize, const char* fileName);
  ~ClassTraceBuffer();
  ClassTraceBuffer& operator=(const ClassTraceBuffer& other);

  int GetVersion(char* text);
  int PutRecords(const void* records, int32_t count);
  int GetCurrentRange(int32_t* first, int32_t* count);
  int GetTotalRange(int32_t* first, int32_t* count, uint32_t* total);
  int GetRecords(int32_t start, int32_t count, void* buffer);
  int ResetBuffer();
  int GetWrapCount();
  int LimitTrigger(int32_t mode, LimitTriggerProc proc);

 private:
  int32_t handle_;
};

class QUORVENTAL_API ClassTraceLargeBuffer {
 public:
  ClassTraceLargeBuffer(uint32_t flags, int64_t bufferSize, uint32_t recordSize);
  ClassTraceLargeBuffer(uint32_t flags, int64_t bufferSize, uint32_t recordSize,
                        const char* fileName);
  ~ClassTraceLargeBuffer();
  ClassTraceLargeBuffer& operator=(const ClassTraceLargeBuffer& other);

  int GetVersion(char* text);
  int PutRecords(const void* records, uint32_t count);
  int GetCurrentRange(int64_t* first, int64_t* count);
  int GetTotalRange(int64_t* first, int64_t* count, int64_t* total);
  int GetRecords(int64_t start, uint32_t count, void* buffer);
  int ResetBuffer();
  int GetWrapCount();

 private:
  int32_t handle_;
};

#endif  // QUORVENTAL_BUFFERS_H_
