/// @file
/// ClassTraceBuffer and ClassTraceLargeBuffer: rings of fixed-size records in a
/// work file of fixed length, filled and read back by the host.
///
/// Both rings work alike. The work file is divided into slots of the record
/// size, slot k at byte k x recordSize; its capacity is bufferSize /
/// recordSize records (the bytes left over at its end are never used). Once
/// the ring is full, each new record overwrites the oldest. The file has no
/// header and holds no copy of the indices or counts, which live in memory
/// only (\ref md_docs_file_format "docs/file-format.md"). The large ring counts sizes, slots and
/// totals in 64 bits; the plain ring can call the host back each time a chosen number of records
/// has been stored.
///
/// Reading everything back: `GetCurrentRange(&first, &count)` then
/// `GetRecords(first, count, buffer)` gives every valid record, oldest first.
///
/// **Handles.** Like ClassQuorvental, a ring object is a handle: copy
/// assignment and the compiler's copy constructor copy it, so destroying one
/// copy ends the ring for both (and deletes its work file). Keep one object
/// per ring and pass it by reference, pointer or `std::unique_ptr`; see
/// ClassQuorvental for the pattern.
///
/// **Files.** The constructor creates the work file (emptying a file of that
/// name), holds it open on two handles for the ring's life, and the destructor
/// deletes it unless #TRACE_BUFFER_KEEP_FILE is set. While the ring lives its
/// file cannot be deleted on Windows. The default names "qvtb_<handle>.qvd"
/// and "qvrl_<handle>.qvd" are relative to the process's current directory,
/// and handles are numbered per process from 1, so two processes that both
/// use the default names in one folder empty and share each other's work
/// files. Give each process names of its own.
///
/// **Threads.** Calls on one ring must not overlap; the host serialises them.
/// Constructions and destructions must not overlap other calls on objects of
/// the same class, and no two constructions of any of the library's classes
/// may overlap. Calls on different rings of one class may run on several
/// threads at once while no object of that class is constructed or
/// destroyed. Nothing blocks beyond the file transfers.
#ifndef QUORVENTAL_BUFFERS_H_
#define QUORVENTAL_BUFFERS_H_

#include <quorvental/types.h>

/// A ring of fixed-size records in a work file of up to 2^31 - 1 bytes, with
/// 32-bit slots and a record total that wraps modulo 2^32, and an optional
/// limit callback (#LimitTriggerProc). See buffers.h for what both rings share.
class QUORVENTAL_API ClassTraceBuffer {
 public:
  /// Creates the ring with the default work file "qvtb_<handle>.qvd" in the
  /// current directory; the same as the other constructor with a null name.
  /// @param flags #TRACE_BUFFER_KEEP_FILE to keep the work file after the
  ///        ring, or 0.
  /// @param bufferSize length of the work file in bytes, up to 2^31 - 1.
  /// @param recordSize bytes per record.
  ClassTraceBuffer(uint32_t flags, uint32_t bufferSize, uint32_t recordSize);

  /// Creates the ring and its work file: the file is created anew (an
  /// existing file of that name is emptied), made `bufferSize` bytes long
  /// (it reads as zeros until written) and opened a second time for reading.
  ///
  /// When the file cannot be created or opened, or `bufferSize` is 2^31 or
  /// more, the handle is -1 and every member answers #TRACE_E_NOOBJECT; a file
  /// that was created is deleted again unless #TRACE_BUFFER_KEEP_FILE is set.
  /// GetWrapCount() returning -1 tells a host that the construction failed.
  /// @param flags #TRACE_BUFFER_KEEP_FILE to keep the work file after the
  ///        ring, or 0.
  /// @param bufferSize length of the work file in bytes, up to 2^31 - 1.
  /// @param recordSize bytes per record; the capacity is bufferSize /
  ///        recordSize.
  /// @param fileName the work file, copied; null for "qvtb_<handle>.qvd".
  ClassTraceBuffer(uint32_t flags, uint32_t bufferSize, uint32_t recordSize, const char* fileName);

  /// Closes the work file and deletes it unless #TRACE_BUFFER_KEEP_FILE was
  /// set (a kept file holds the raw slots only). Does nothing when the handle
  /// is not registered.
  ~ClassTraceBuffer();

  /// Copies the handle, not the ring: both objects then name one ring.
  /// @param other the object whose handle is copied.
  ClassTraceBuffer(const ClassTraceBuffer& other) = default;

  /// Copies the handle, not the ring: both objects then name one ring. The
  /// ring this object named before is not destroyed.
  /// @param other the object whose handle is copied.
  /// @return this object.
  ClassTraceBuffer& operator=(const ClassTraceBuffer& other);

  /// Copies the version text and its terminating zero (38 bytes) into `text`;
  /// see ClassQuorvental::GetVersion.
  /// @param text room for 38 bytes, or null to ask for the size.
  /// @return 38 when `text` is null, else 0.
  int GetVersion(char* text);

  /// Stores `count` records at the write position, in one write per
  /// contiguous stretch of slots, passing the end of the ring as often as
  /// needed: the ring then holds the newest capacity records. Then, if a limit
  /// callback is installed and the records stored since the last
  /// notification reach its threshold, calls it with #TRACE_LIMIT_REACHED on
  /// this thread before returning.
  /// @param records `count` records of the record size, back to back.
  /// @param count number of records; 0 stores nothing (the limit check still
  ///        runs).
  /// @return the result.
  /// @retval 0 stored.
  /// @retval TRACE_E_PARAM `records` is null, `count` is negative, `count`
  ///         times the record size is 2^31 bytes or more, or the ring has no
  ///         room for a record (capacity 0); nothing changed.
  /// @retval TRACE_E_FILE a write came up short (a full disk); the ring holds
  ///         the whole records that reached the file, and counts only those.
  /// @retval TRACE_E_NOOBJECT the handle is not registered.
  int PutRecords(const void* records, int32_t count);

  /// Reports where the valid records are.
  /// @param first receives the slot of the oldest valid record; may be null.
  /// @param count receives the number of valid records (0 when empty, the
  ///        capacity once the ring is full); may be null.
  /// @return the result.
  /// @retval 0 always, for a registered handle.
  /// @retval TRACE_E_NOOBJECT the handle is not registered.
  int GetCurrentRange(int32_t* first, int32_t* count);

  /// GetCurrentRange() and the number of records stored since construction or
  /// the last reset.
  /// @param first receives the slot of the oldest valid record; may be null.
  /// @param count receives the number of valid records; may be null.
  /// @param total receives the records stored in all, modulo 2^32; may be null.
  /// @return the result.
  /// @retval 0 always, for a registered handle.
  /// @retval TRACE_E_NOOBJECT the handle is not registered.
  int GetTotalRange(int32_t* first, int32_t* count, uint32_t* total);

  /// Copies `count` records from slot `start` on into `buffer`. While the
  /// ring has not wrapped (the valid records lie in slots 0 to count - 1),
  /// the slots must all be valid. Once it has wrapped, any `start` from 0 to
  /// capacity - 1 and any `count` from 1 to the capacity is accepted, and the
  /// read runs on across the end of the ring to slot 0 (one or two reads).
  /// @param start slot number of the first record (GetCurrentRange()'s
  ///        `first` for the oldest).
  /// @param count number of records, at least 1.
  /// @param buffer room for `count` times the record size bytes.
  /// @return the result.
  /// @retval 0 the records are in `buffer`.
  /// @retval TRACE_E_RANGE the request breaks the rules above (or `count` is
  ///         0); `buffer` is untouched.
  /// @retval TRACE_E_PARAM `buffer` is null.
  /// @retval TRACE_E_FILE a read came up short.
  /// @retval TRACE_E_NOOBJECT the handle is not registered.
  int GetRecords(int32_t start, int32_t count, void* buffer);

  /// Empties the ring: indices, total, wrap count and the limit counter go
  /// back to 0. The limit callback and its threshold stay. The work file
  /// keeps its bytes; they only stop being valid.
  /// @return the result.
  /// @retval 0 always, for a registered handle.
  /// @retval TRACE_E_NOOBJECT the handle is not registered.
  int ResetBuffer();

  /// How many times storing has run past the end of the ring: (total - 1) /
  /// capacity, 0 for an empty ring. With the plain ring's 32-bit total it
  /// restarts when the total wraps.
  /// @return the wrap count, or -1 (#TRACE_E_NOOBJECT) when the handle is not
  ///         registered.
  int GetWrapCount();

  /// Installs or removes the limit callback. With #TRACE_LIMIT_ON it stores
  /// `proc`, calls it at once on this thread with #TRACE_LIMIT_QUERY to learn
  /// the threshold, and starts counting from 0. Any other mode removes the
  /// callback; the threshold and the counter stay, the counter goes on
  /// counting, and the next #TRACE_LIMIT_ON clears it.
  /// @param mode #TRACE_LIMIT_ON or #TRACE_LIMIT_OFF.
  /// @param proc the limit callback (#TRACE_LIMIT_ON); ignored otherwise.
  /// @return the result.
  /// @retval 0 done.
  /// @retval TRACE_E_PARAM #TRACE_LIMIT_ON with a null `proc`; nothing changed.
  /// @retval TRACE_E_NOOBJECT the handle is not registered.
  int LimitTrigger(int32_t mode, LimitTriggerProc proc);

 private:
  int32_t handle_;
};

/// A ring of fixed-size records like ClassTraceBuffer with 64-bit sizes, slots
/// and totals, so a work file may be larger than 4 GiB and hold more than 2^32
/// records. It has no limit callback. A single store or read moves at most
/// 2^32 - 1 records.
class QUORVENTAL_API ClassTraceLargeBuffer {
 public:
  /// Creates the ring with the default work file "qvrl_<handle>.qvd" in the
  /// current directory; the same as the other constructor with a null name.
  /// @param flags #TRACE_BUFFER_KEEP_FILE to keep the work file after the
  ///        ring, or 0.
  /// @param bufferSize length of the work file in bytes.
  /// @param recordSize bytes per record.
  ClassTraceLargeBuffer(uint32_t flags, int64_t bufferSize, uint32_t recordSize);

  /// Creates the ring and its work file, exactly `bufferSize` bytes long
  /// (sparse where the file system allows), as ClassTraceBuffer's constructor
  /// does. A negative `bufferSize` or a file that cannot be created gives
  /// handle -1.
  /// @param flags #TRACE_BUFFER_KEEP_FILE to keep the work file after the
  ///        ring, or 0.
  /// @param bufferSize length of the work file in bytes.
  /// @param recordSize bytes per record; the capacity is bufferSize /
  ///        recordSize.
  /// @param fileName the work file, copied; null for "qvrl_<handle>.qvd".
  ClassTraceLargeBuffer(uint32_t flags, int64_t bufferSize, uint32_t recordSize,
                        const char* fileName);

  /// Closes the work file and deletes it unless #TRACE_BUFFER_KEEP_FILE was
  /// set. Does nothing when the handle is not registered.
  ~ClassTraceLargeBuffer();

  /// Copies the handle, not the ring: both objects then name one ring.
  /// @param other the object whose handle is copied.
  ClassTraceLargeBuffer(const ClassTraceLargeBuffer& other) = default;

  /// Copies the handle, not the ring: both objects then name one ring. The
  /// ring this object named before is not destroyed.
  /// @param other the object whose handle is copied.
  /// @return this object.
  ClassTraceLargeBuffer& operator=(const ClassTraceLargeBuffer& other);

  /// Copies the version text and its terminating zero (38 bytes) into `text`;
  /// see ClassQuorvental::GetVersion.
  /// @param text room for 38 bytes, or null to ask for the size.
  /// @return 38 when `text` is null, else 0.
  int GetVersion(char* text);

  /// Stores `count` records, as ClassTraceBuffer::PutRecords does, without a
  /// limit callback.
  /// @param records `count` records of the record size, back to back.
  /// @param count number of records; 0 stores nothing.
  /// @return the result.
  /// @retval 0 stored.
  /// @retval TRACE_E_PARAM `records` is null, or the ring has no room for a
  ///         record (capacity 0); nothing changed.
  /// @retval TRACE_E_FILE a write came up short; the ring holds the whole
  ///         records that reached the file.
  /// @retval TRACE_E_NOOBJECT the handle is not registered.
  int PutRecords(const void* records, uint32_t count);

  /// Reports where the valid records are, in 64 bits.
  /// @param first receives the slot of the oldest valid record; may be null.
  /// @param count receives the number of valid records; may be null.
  /// @return the result.
  /// @retval 0 always, for a registered handle.
  /// @retval TRACE_E_NOOBJECT the handle is not registered.
  int GetCurrentRange(int64_t* first, int64_t* count);

  /// GetCurrentRange() and the number of records stored since construction or
  /// the last reset.
  /// @param first receives the slot of the oldest valid record; may be null.
  /// @param count receives the number of valid records; may be null.
  /// @param total receives the records stored in all; may be null.
  /// @return the result.
  /// @retval 0 always, for a registered handle.
  /// @retval TRACE_E_NOOBJECT the handle is not registered.
  int GetTotalRange(int64_t* first, int64_t* count, int64_t* total);

  /// Copies `count` records from slot `start` on into `buffer`, by the rules
  /// of ClassTraceBuffer::GetRecords.
  /// @param start slot number of the first record.
  /// @param count number of records, at least 1.
  /// @param buffer room for `count` times the record size bytes.
  /// @return the result.
  /// @retval 0 the records are in `buffer`.
  /// @retval TRACE_E_RANGE the request breaks the rules (or `count` is 0);
  ///         `buffer` is untouched.
  /// @retval TRACE_E_PARAM `buffer` is null.
  /// @retval TRACE_E_FILE a read came up short.
  /// @retval TRACE_E_NOOBJECT the handle is not registered.
  int GetRecords(int64_t start, uint32_t count, void* buffer);

  /// Empties the ring: indices, total and wrap count go back to 0; the work
  /// file keeps its bytes.
  /// @return the result.
  /// @retval 0 always, for a registered handle.
  /// @retval TRACE_E_NOOBJECT the handle is not registered.
  int ResetBuffer();

  /// How many times storing has run past the end of the ring, (total - 1) /
  /// capacity, in its low 32 bits.
  /// @return the wrap count, or -1 (#TRACE_E_NOOBJECT) when the handle is not
  ///         registered.
  int GetWrapCount();

 private:
  int32_t handle_;
};

#endif  // QUORVENTAL_BUFFERS_H_
