/// @file
/// ClassQuorvental, the capture stream.
#ifndef QUORVENTAL_CAPTURE_H_
#define QUORVENTAL_CAPTURE_H_

#include <quorvental/types.h>

/// Declared by Windows' COM headers; the last parameter of
/// ClassQuorvental::Inform takes a pointer to it, which is never used.
struct IUnknown;

/// One capture stream. A host constructs one object per trace source and runs
/// captures on it one after another. Each capture runs on a worker thread of
/// its own, which asks the host's input callback (#InputStreamProc) for the
/// format, pulls the data chunk by chunk, decodes it, and appends the result
/// to the capture file (or hands it to the host's output callback,
/// #OutputStreamProc). Afterwards the host reads the range and the records
/// back from the file. The file's layout is in \ref md_docs_file_format "docs/file-format.md".
///
/// **The object is a handle.** It holds one 32-bit number; the state lives
/// inside the library. Copy assignment *and the copy constructor that the
/// compiler generates* copy that number, so both objects then name the same
/// capture stream, and destroying either one ends it for both: the other's
/// members answer #TRACE_E_NOOBJECT and its destructor does nothing. Passing
/// the object by value therefore ends it when the copy goes out of scope. An
/// assignment also abandons the stream the assigned object named before: it
/// is never destroyed. Keep one object per stream and pass it by reference
/// or pointer; to hand ownership on, hold it in a `std::unique_ptr`:
///
/// @code{.cpp}
/// void Poll(ClassQuorvental& stream);      // by reference: no copy is made
///
/// auto stream = std::make_unique<ClassQuorvental>(0, "run.qvd", 13, nullptr);
/// Poll(*stream);
/// owner.stream = std::move(stream);        // moves the pointer, not the object
/// @endcode
///
/// **Files.** The capture file is created or opened only when a capture starts,
/// held open by the worker until the capture has ended, and never deleted
/// except by `Inform(TRACE_INFORM_DELETE_FILE, ...)`; it outlives the object
/// and the process. The default name "qvst_<handle>.qvd" is relative to the
/// process's current directory, and handles are numbered per process from 1,
/// so two processes that both use the default names in one folder use the
/// same files, and a capture with #TRACE_START_NEW_FILE in one empties the
/// file of the other. Give each process names of its own. While the module
/// holds a file open (during a capture) it cannot be deleted on Windows,
/// neither through `Inform` nor by another program. A capture ends by itself,
/// as a failed read ends it, when its file cannot take more: a full disk, a
/// file of 2^32 - 1 bytes, or a record whose index would not fit a 32-bit
/// signed number; the header's `status` is then #TRACE_E_FILE and every
/// record written stays readable.
///
/// **Threads.** `StatusInputStream` and `StopInputStream` may be called from
/// any host thread while a capture runs; the other members of one object are
/// called one at a time. Constructions and destructions of objects of this
/// class must not overlap other calls on objects of this class, and no two
/// constructions of any of the library's classes may overlap (they share one
/// handle counter). A lookup that meets a destruction made from one of the
/// stream's own callbacks is safe: it answers #TRACE_E_NOOBJECT. Callbacks run
/// on the worker thread; what they may call is listed at each callback type.
///
/// **Formats.** Each stream decodes format 1 with a decoder state of its own,
/// so captures of #TRACE_FORMAT_SERIAL on several objects may run at the same
/// time without disturbing one another. Each capture starts that state afresh.
class QUORVENTAL_API ClassQuorvental {
 public:
  /// Creates the stream. Touches no file, starts no thread, and allocates the
  /// work buffer (131072 bytes, or 65536 or 32768 when memory is short).
  ///
  /// When the stream cannot be allocated its handle is -1 and every member
  /// answers #TRACE_E_NOOBJECT; `StatusInputStream(TRACE_STATUS_STATE,
  /// nullptr)` tells a host which.
  ///
  /// @param options not used; pass 0.
  /// @param fileName the capture file, copied; null for "qvst_<handle>.qvd" in
  ///        the current directory (see the class notes on default names).
  /// @param recordSize bytes per record: 13 for formats 1 to 3 (the decoders
  ///        always make 13-byte records), any size for raw captures, which
  ///        the file then counts in records of this size.
  /// @param addressMapProc the address map of serial captures, or null to
  ///        record mapped addresses as they stand.
  ClassQuorvental(uint32_t options, const char* fileName, uint32_t recordSize,
                  AddressMapProc addressMapProc);

  /// Destroys the stream; the capture file stays on disk. A running capture
  /// is ended as a stop ends it (final header written, #TRACE_OUT_END sent);
  /// the destructor waits for the worker thread to finish its current pass,
  /// without the 500 ms of `StopInputStream`. Called from one of the stream's
  /// own callbacks, it returns at once: the handle is gone immediately, no
  /// callback of the stream runs again, and the worker finishes the file with
  /// its final header by itself. Does nothing when the handle is not
  /// registered (-1, or already destroyed through a copy).
  ~ClassQuorvental();

  /// Copies the handle, not the stream: both objects then name one stream.
  /// @param other the object whose handle is copied.
  ClassQuorvental(const ClassQuorvental& other) = default;

  /// Copies the handle, not the stream: both objects then name one stream
  /// (see the class notes). The stream this object named before is not
  /// destroyed.
  /// @param other the object whose handle is copied.
  /// @return this object.
  ClassQuorvental& operator=(const ClassQuorvental& other);

  /// Copies the library's version text, "Quorvental.DLL, version 1.00.05
  /// (000)" and its terminating zero (38 bytes), into `text`. Looks at no
  /// object: it answers alike on every object, one whose handle is -1 too.
  /// Any thread, any time.
  /// @param text room for 38 bytes, or null to ask for the size.
  /// @return 38 when `text` is null, else 0.
  int GetVersion(char* text);

  /// Starts a capture that writes to the capture file; the same as the other
  /// overload with a null `outputProc`.
  /// @param startFlags #TRACE_START_NEW_FILE to create the file anew, 0 to
  ///        append to it.
  /// @param inputProc the input callback.
  /// @return as the other overload.
  /// @retval 0 the capture runs (or has already ended), or one was running.
  /// @retval TRACE_E_FILE the capture file cannot be opened or created.
  /// @retval TRACE_E_PARAM `inputProc` is null.
  /// @retval TRACE_E_NOOBJECT the handle is not registered.
  int StartInputStream(uint32_t startFlags, InputStreamProc inputProc);

  /// Starts a capture on a worker thread and waits until the worker has set
  /// it up: the capture file is open and holds a header (a fresh one on a new
  /// file, naming this capture's format and record size once the format is
  /// known), the input callback has been asked for the format
  /// (#TRACE_IN_FORMAT, on the worker) and the decoder has been reset. The
  /// wait polls every 100 ms, so a start usually takes about 100 ms, and
  /// longer when the input callback is slow to name the format.
  ///
  /// Without `outputProc` the records go to the capture file: with
  /// #TRACE_START_NEW_FILE it is created anew (an existing one emptied);
  /// without it an existing file is appended to, behind its records, and a
  /// missing or shorter-than-32-byte file is taken as new. With `outputProc`
  /// no file is opened or created and the records go to the callback.
  ///
  /// On a stream whose capture is starting, running or stopping, nothing
  /// happens: the running capture keeps its callbacks and flags, and the
  /// result is 0. Each start on an idle stream is a new capture: its counters
  /// start from 0 and the input callback is asked for the format again.
  ///
  /// From a host thread, one at a time with the stream's other members. From
  /// the stream's own callbacks it does nothing, since the stream is busy.
  ///
  /// @param startFlags #TRACE_START_NEW_FILE to create the file anew, 0 to
  ///        append to it; no other bit is examined.
  /// @param inputProc the input callback; it must stay callable until the
  ///        capture has ended.
  /// @param outputProc the output callback, or null to write the capture file.
  /// @return the result of the start.
  /// @retval 0 the capture runs, or has already ended (an input that ended at
  ///         once), or another capture was running on the stream.
  /// @retval TRACE_E_FILE the capture file cannot be opened or created (a
  ///         missing folder, no name because the name could not be copied,
  ///         denied access), or the file is 32 bytes or longer but holds no
  ///         capture header (its marker is missing), or its header names
  ///         another record size than the stream's, or no worker thread can
  ///         be started. No callback was called and no file was changed; the
  ///         stream is idle again.
  /// @retval TRACE_E_PARAM `inputProc` is null.
  /// @retval TRACE_E_NOOBJECT the handle is not registered.
  int StartInputStream(uint32_t startFlags, InputStreamProc inputProc, OutputStreamProc outputProc);

  /// Reports on the current or last capture, without blocking. Any host
  /// thread, also while a capture runs, and from the stream's own callbacks.
  /// The counters are written by the worker and may be a pass old.
  ///
  /// No member waits for a capture to end by itself: poll
  /// `StatusInputStream(TRACE_STATUS_STATE, nullptr)` until it answers
  /// #STREAM_IDLE, or end the capture with StopInputStream().
  /// #TRACE_STATUS_RECORDS of a capture into a file counts the file's 32-byte
  /// header and the records of earlier captures too, so a first capture of
  /// 13-byte records reads its records plus 2.
  /// @param kind #TRACE_STATUS_RECORDS, #TRACE_STATUS_INPUT or
  ///        #TRACE_STATUS_STATE (see each for what it counts).
  /// @param unused not used; pass null.
  /// @return the value asked for; 0 for any other `kind`, and 0 for
  ///         #TRACE_STATUS_RECORDS when the record size is 0; -1
  ///         (#TRACE_E_NOOBJECT) when the handle is not registered, also
  ///         after a destruction from one of the stream's callbacks.
  int StatusInputStream(int32_t kind, InputStreamProc unused);

  /// Ends the running capture and waits until it has ended: the worker sees
  /// the request at the top of its next pass (after the read in progress, its
  /// decoding and the 20 ms pause), tells the output callback
  /// (#TRACE_OUT_END), writes the final header and closes the file. The wait
  /// polls every 100 ms and then waits 500 ms more, so a stop of a running
  /// capture takes **at least 500 ms**; it also waits for a read that the
  /// input callback holds. A stop that comes while the capture is starting is
  /// honoured: the capture ends before its first read.
  ///
  /// On an idle stream it returns 0 at once. From one of the stream's own
  /// callbacks it only asks and returns 0 at once; the capture ends after the
  /// current pass. Any host thread may call it while a capture runs.
  /// @return the result of the stop.
  /// @retval 0 the capture has ended, however it ended (also when an output
  ///         callback destroyed the stream on the #TRACE_OUT_END this stop
  ///         caused), or none ran.
  /// @retval TRACE_E_NOOBJECT the handle is not registered.
  int StopInputStream();

  /// Exchanges the stream's sync value, a 32-bit number that the host parks
  /// on the object (0xFFFFFFFF in a new object); the library never reads it.
  /// The exchange is not atomic: call it one at a time with the stream's
  /// other members.
  /// @param value in: the new value; out: the previous one.
  /// @return the result of the exchange.
  /// @retval 0 exchanged.
  /// @retval TRACE_E_PARAM `value` is null; nothing changed.
  /// @retval TRACE_E_NOOBJECT the handle is not registered.
  int SetSyncValue(uint32_t* value);

  /// Reads the stream's sync value (see SetSyncValue()).
  /// @param value receives the value.
  /// @return the result of the read.
  /// @retval 0 read.
  /// @retval TRACE_E_PARAM `value` is null.
  /// @retval TRACE_E_NOOBJECT the handle is not registered.
  int GetSyncValue(uint32_t* value);

  /// Names the capture file from now on: for the next capture, range, read
  /// and deletion. A running capture keeps writing the file it opened.
  /// Touches no file. If the name cannot be copied the stream is left
  /// without a name, and every later start answers #TRACE_E_FILE.
  /// @param fileName the new name, copied; relative names resolve against the
  ///        current directory when the file is opened.
  /// @return the result.
  /// @retval 0 the name is set.
  /// @retval TRACE_E_PARAM `fileName` is null; nothing changed.
  /// @retval TRACE_E_NOOBJECT the handle is not registered.
  int SetOutputFileName(const char* fileName);

  /// Reads the range of records from the capture file's header, on the
  /// calling thread (opening the file on a handle of its own, read-only if
  /// read-write access is denied). The range is inclusive: (0, -1) means no
  /// record, (0, k - 1) records 0 to k - 1. During a capture it gives the
  /// range before that capture (empty on a new file), since the header on disk
  /// is the one of the capture's start: the capture's records show once it has
  /// ended. A missing file, or a stream without a name, gives (0, -1).
  /// @param first receives the index of the first record, 0; may be null.
  /// @param last receives the index of the last record, -1 when there is
  ///        none; may be null.
  /// @return the result.
  /// @retval 0 always, for a registered handle.
  /// @retval TRACE_E_NOOBJECT the handle is not registered.
  int GetCurrentRange(int32_t* first, int32_t* last);

  /// Copies records `start` to `start + count - 1` of the capture file into
  /// `buffer`, after checking them against the range on disk (as
  /// GetCurrentRange() reads it). One positioned read on a handle of its own,
  /// read-only if read-write access is denied. It never writes more than
  /// `count` times the stream's record size.
  /// @param start index of the first record.
  /// @param count number of records; 0 copies nothing.
  /// @param buffer room for `count` times the record size bytes; may be null
  ///        only when `count` is 0.
  /// @return the result.
  /// @retval 0 the records are in `buffer`.
  /// @retval TRACE_E_RANGE some of the records lie outside the range, or
  ///         `count` is negative; `buffer` is untouched.
  /// @retval TRACE_E_FILE the file does not open (a missing file with
  ///         `count` 0 passes the range check and ends here), holds fewer
  ///         bytes than its header counts, or its header names another record
  ///         size than the stream's.
  /// @retval TRACE_E_PARAM `buffer` is null and `count` is not 0.
  /// @retval TRACE_E_NOOBJECT the handle is not registered.
  int GetRecords(int32_t start, int32_t count, void* buffer);

  /// Chooses when the worker pauses 20 ms between reads:
  /// #TRACE_PACING_EVERY_READ (the default) after every read, or
  /// #TRACE_PACING_WHEN_IDLE only after a read that delivered nothing. The
  /// object keeps the mode across captures, and a running capture takes it
  /// up at its next read. Any host thread, and from the stream's callbacks.
  /// @param mode #TRACE_PACING_EVERY_READ or #TRACE_PACING_WHEN_IDLE.
  /// @return the result.
  /// @retval 0 the mode is set.
  /// @retval TRACE_E_PARAM any other mode; nothing changed.
  /// @retval TRACE_E_NOOBJECT the handle is not registered.
  int SetReadPacing(int32_t mode);

  /// Parks a value on the object, reads it back, or deletes the capture file.
  ///
  /// <table>
  /// <tr><th>`type` <th>Effect
  /// <tr><td>#TRACE_INFORM_SET
  ///     <td>writes the stored value (0 in a new object) through `result` when it is not null, then
  ///         stores `value`
  /// <tr><td>#TRACE_INFORM_GET
  ///     <td>writes the stored value through `result` when it is not null
  /// <tr><td>#TRACE_INFORM_DELETE_FILE
  ///     <td>deletes the capture file; the range becomes empty (0, -1); `value` and `result` are
  ///         not used. Whether the file could be deleted is not reported: a file the module holds
  ///         open (during a capture) stays. The next capture creates it again.
  /// </table>
  ///
  /// @param type #TRACE_INFORM_SET, #TRACE_INFORM_GET or #TRACE_INFORM_DELETE_FILE.
  /// @param value the value to store (#TRACE_INFORM_SET).
  /// @param result receives the stored value; may be null.
  /// @param unused not used; pass null.
  /// @param unusedUnknown not used; pass null.
  /// @return the result.
  /// @retval 0 done.
  /// @retval TRACE_E_PARAM any other `type`; nothing changed.
  /// @retval TRACE_E_NOOBJECT the handle is not registered.
  int Inform(int32_t type, uint32_t value, uint32_t* result, uint8_t* unused,
             IUnknown* unusedUnknown);

 private:
  int32_t handle_;
};

#endif  // QUORVENTAL_CAPTURE_H_
