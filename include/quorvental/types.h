/// @file
/// Result codes, operation codes, callback types and the export macro shared by
/// every public header of Quorvental.
///
/// Every member of the three classes returns an `int`: 0 for success, one of
/// the negative result codes below on failure, or, for `GetVersion`,
/// `StatusInputStream` and `GetWrapCount`, a value. No member throws, and no
/// allocation inside the library throws: a failed allocation shows as an
/// object whose handle is -1 (every member then answers #TRACE_E_NOOBJECT).
///
/// Valid C99 and C++, and the one definition of each of them for both
/// interfaces: the constants are macros and the callbacks typedefs, so a C host
/// (through <quorvental/quorvental_c.h>) and a C++ host see the same names,
/// values and types.
#ifndef QUORVENTAL_TYPES_H_
#define QUORVENTAL_TYPES_H_

#ifdef __cplusplus
#include <cstdint>
#else
#include <stdint.h>
#endif

#if defined(_WIN32)
#if defined(QUORVENTAL_STATIC)
#define QUORVENTAL_API
#elif defined(QUORVENTAL_BUILDING)
#define QUORVENTAL_API __declspec(dllexport)
#else
#define QUORVENTAL_API __declspec(dllimport)
#endif
#else
/// Marks the exported classes: `__declspec(dllimport)` for a Windows host,
/// `__declspec(dllexport)` while the library itself is built, nothing when
/// `QUORVENTAL_STATIC` is defined, and default visibility elsewhere. A host
/// never defines it.
#define QUORVENTAL_API __attribute__((visibility("default")))
#endif

/// @name Result codes
/// Returned by the members (0 is success). Which member returns which, and
/// when, is listed at each member.
/// @{

/// The object's handle is not registered: its construction failed, or it (or
/// a copy of it) has been destroyed. A member checks its handle before it
/// looks at any argument, and changes nothing when it answers this.
#define TRACE_E_NOOBJECT (-1)
/// The records asked for are not all on hand (`GetRecords` of every class).
#define TRACE_E_RANGE (-4)
/// A file cannot be opened, created, read or written: the capture file at a
/// start or a read-back, a ring's work file at a store or a read.
#define TRACE_E_FILE (-5)
/// A required pointer is null, or the request is not defined (an unknown
/// `Inform` type or pacing mode, a negative or too large record count).
#define TRACE_E_PARAM (-6)
/// @}

/// @name Input callback operations and results
/// See #InputStreamProc.
/// @{

/// Asks the input callback for the input format of the capture.
#define TRACE_IN_FORMAT 0
/// Asks the input callback for the next chunk of data.
#define TRACE_IN_READ 1
/// What the input callback answers to #TRACE_IN_READ when its stream has ended.
#define TRACE_INPUT_END (-3)
/// What the input callback answers to #TRACE_IN_READ when reading its input
/// failed: the capture ends and the capture file's header keeps this status.
/// The library takes it as any other failure; it is the one value that the
/// quorvental command and the Python package answer, so a header's status
/// tells a failed input from the other failures a host may report.
#define TRACE_INPUT_FAILED (-16)
/// @}

/// @name Output callback operations
/// See #OutputStreamProc.
/// @{

/// Asks the output callback how many bytes one delivery may hold.
#define TRACE_OUT_CAPACITY 0
/// Hands the output callback a run of decoded records (or raw bytes).
#define TRACE_OUT_DELIVER 1
/// Tells the output callback that the capture has ended.
#define TRACE_OUT_END 2
/// @}

/// The one operation of #AddressMapProc: map the address the decoder is about
/// to record.
#define TRACE_MAP_ADDRESS 0

/// @name Input formats
/// What the input callback writes through `out` for #TRACE_IN_FORMAT. The
/// capture file's header keeps it at offset 0 (\ref md_docs_file_format "docs/file-format.md").
/// @{

/// Any bytes, copied unchanged; every code other than 1, 2 and 3 is raw too.
#define TRACE_FORMAT_RAW 0
/// 8-byte trace words of a bit-serial stream, decoded into 13-byte records of
/// absolute 32-bit values; mapped fields are passed to the #AddressMapProc.
#define TRACE_FORMAT_SERIAL 1
/// 32-byte packets; each packet whose word at offset 8 is 2 gives a 13-byte
/// record with the word at offset 16 as its value (kind 0).
#define TRACE_FORMAT_PACKET 2
/// 32-byte packets as for #TRACE_FORMAT_PACKET; the record also carries the
/// word at offset 24 as its extra field (kind 15).
#define TRACE_FORMAT_PACKET_EXT 3
/// @}

/// Start flag: create the capture file anew (emptying an existing one) rather
/// than append to it.
#define TRACE_START_NEW_FILE 1u

/// @name StatusInputStream kinds
/// @{

/// Bytes of capture output so far divided by the record size. On a file this
/// counts the whole file as the capture has it, the 32-byte header and the
/// records of earlier captures included, so with 13-byte records it is the
/// number of records on file plus 2. With an output callback it counts the
/// bytes produced in this capture. It reads 0 until the first chunk has been
/// decoded.
#define TRACE_STATUS_RECORDS 0
/// Sum of the input callback's positive read results in this (or the last)
/// capture: bytes, or trace words for #TRACE_FORMAT_SERIAL.
#define TRACE_STATUS_INPUT 1
/// The capture state: #STREAM_IDLE, #STREAM_STARTING, #STREAM_RUNNING or
/// #STREAM_STOPPING.
#define TRACE_STATUS_STATE 2
/// @}

/// @name Read pacing modes of a capture stream
/// See ClassQuorvental::SetReadPacing.
/// @{

/// Pause 20 ms after every read of the input callback (the default): at most
/// 50 reads a second, so at most 6,553,600 bytes a second with the usual
/// 131072-byte work buffer.
#define TRACE_PACING_EVERY_READ 0
/// Pause 20 ms only after a read that delivered nothing; read again at once
/// while the input has data.
#define TRACE_PACING_WHEN_IDLE 1
/// @}

/// @name Capture states
/// What `StatusInputStream(TRACE_STATUS_STATE, ...)` answers.
/// @{

/// No capture runs; a start is accepted. Once a stream is idle after a
/// capture, its final header is on disk.
#define STREAM_IDLE 0
/// A start was accepted and the worker is setting the capture up.
#define STREAM_STARTING 1
/// The worker is reading and decoding.
#define STREAM_RUNNING 2
/// A stop was asked for; the worker ends the capture after its current pass.
#define STREAM_STOPPING 3
/// @}

/// @name Inform types
/// See ClassQuorvental::Inform.
/// @{

/// Store a value on the object, giving back the previous one.
#define TRACE_INFORM_SET 0
/// Read the value stored on the object.
#define TRACE_INFORM_GET 1
/// Delete the capture file.
#define TRACE_INFORM_DELETE_FILE 2
/// @}

/// @name Limit callback reasons and LimitTrigger modes
/// See #LimitTriggerProc and ClassTraceBuffer::LimitTrigger.
/// @{

/// Reason: the ring asks for the threshold, once, inside `LimitTrigger`.
#define TRACE_LIMIT_QUERY 0
/// Reason: the threshold has been reached by a store, inside `PutRecords`.
#define TRACE_LIMIT_REACHED 1
/// Mode: remove the limit callback (any mode other than #TRACE_LIMIT_ON does).
#define TRACE_LIMIT_OFF 0
/// Mode: install the limit callback and ask it for the threshold.
#define TRACE_LIMIT_ON 1
/// @}

/// Ring constructor flag: keep the work file when the object is destroyed
/// (by default it is deleted). No other flag bit is examined.
#define TRACE_BUFFER_KEEP_FILE 1u

/// @name Host callbacks
/// Plain functions (no context argument: keep what they need in variables of
/// your own). On 32-bit Windows they are `__cdecl`, the compilers' default.
/// All capture callbacks run on the capture's worker thread; the limit
/// callback runs on the host thread that stores the records.
/// @{

/// The input callback of a capture, given to ClassQuorvental::StartInputStream.
///
/// Called on the capture's worker thread, never on a host thread, and never
/// after the capture has ended. Two operations:
///
/// <table>
/// <tr><th>`op` <th>When <th>`count` <th>`data` <th>`out` <th>Answer
/// <tr><td>#TRACE_IN_FORMAT
///     <td>once per capture, after the capture file is ready and before the first read
///     <td>0
///     <td>null
///     <td>points to the capture's format code
///     <td>ignored; write a format code (#TRACE_FORMAT_RAW, #TRACE_FORMAT_SERIAL, ...) through
///         `out`
/// <tr><td>#TRACE_IN_READ
///     <td>once per pass of the read loop
///     <td>size of the work buffer in bytes (131072, or 65536 or 32768 when memory is short)
///     <td>the work buffer
///     <td>null
///     <td>see below
/// </table>
///
/// Answers to #TRACE_IN_READ:
/// - greater than 0: that much data now lies at the start of `data`, in
///   bytes for formats 2, 3 and raw, but in 8-byte **trace words** for
///   #TRACE_FORMAT_SERIAL (see `count`). An answer larger than the buffer
///   holds is cut down to what it holds. Formats 2 and 3 decode whole 32-byte
///   packets only: the bytes of a packet cut by the end of an answer are
///   dropped, never joined with the next read.
/// - 0: no data yet; the worker pauses 20 ms and asks again.
/// - #TRACE_INPUT_END: the stream has ended; the capture finishes.
/// - any other negative value: the stream has failed; the capture finishes
///   and the value is kept in the capture file header's `status` field.
///
/// If the callback writes no format code, the capture takes the format of
/// the stream's previous capture (raw for the first one). A read blocks the
/// capture, and a stop waits for it: return 0 rather than wait long for data.
///
/// From inside it the host may call the members of any object as from one
/// more host thread (the thread rules of each class apply). On its own
/// stream: `StatusInputStream`, `SetReadPacing`, `GetCurrentRange`,
/// `GetRecords`, and `StopInputStream`, which then only asks for the stop and
/// returns 0 at once; the stream may also be destroyed there (see
/// ClassQuorvental::~ClassQuorvental).
///
/// @param op #TRACE_IN_FORMAT or #TRACE_IN_READ.
/// @param count 0, or the work buffer's size in bytes; a #TRACE_FORMAT_SERIAL
///        read answers in 8-byte words all the same, and bytes short of a
///        whole word after the last one are never read, so deliver them again
///        at the start of the next read.
/// @param data null, or the work buffer to fill from its start.
/// @param out for #TRACE_IN_FORMAT, where to write the format code; else null.
/// @return for #TRACE_IN_READ the amount delivered, 0, #TRACE_INPUT_END or a
///         failure code; for #TRACE_IN_FORMAT anything.
typedef int32_t (*InputStreamProc)(int32_t op, int32_t count, uint8_t* data, int32_t* out);

/// The output callback of a capture, given to the second overload of
/// ClassQuorvental::StartInputStream. With it, the capture writes no file:
/// the decoded records (or, for a raw capture, the bytes read) are handed to
/// this callback instead.
///
/// Called on the capture's worker thread only:
///
/// <table>
/// <tr><th>`op` <th>When <th>`count` <th>`data` <th>Answer
/// <tr><td>#TRACE_OUT_CAPACITY
///     <td>once for each chunk that a read delivered, before its deliveries
///     <td>0
///     <td>null
///     <td>the bytes one delivery may hold
/// <tr><td>#TRACE_OUT_DELIVER
///     <td>as the records of a chunk are made
///     <td>bytes delivered, a multiple of 13 for formats 1 to 3
///     <td>the records, 13 bytes each, back to back: decode each with qv_record_decode() (the
///         bytes are on the @ref md_docs_file_format "file formats" page)
///     <td>0 or more: accepted; negative: refused
/// <tr><td>#TRACE_OUT_END
///     <td>once per capture, after its read loop has ended for any reason (stop, end of input,
///         failed read)
///     <td>0
///     <td>null
///     <td>ignored
/// </table>
///
/// Capacity: records go out in deliveries of (answer / 13) records when that
/// lies from 1 to 16 (formats 2 and 3) or 1 to 64 (format 1), and of 16 or 64
/// records otherwise (an answer below 13, negative, or larger); the last
/// delivery of a chunk may hold fewer. A raw capture delivers the chunk's
/// bytes in pieces of the answer's size, or whole when the answer is 0 or
/// less.
///
/// A refused delivery drops its records and the rest of the current chunk;
/// the capture goes on with the next read. `data` is valid only during the
/// call: copy what you keep.
///
/// From inside it the host may make the same calls as from an
/// #InputStreamProc, destroying the stream included. A stream destroyed in
/// its #TRACE_OUT_DELIVER gets no #TRACE_OUT_END.
///
/// @param op #TRACE_OUT_CAPACITY, #TRACE_OUT_DELIVER or #TRACE_OUT_END.
/// @param count 0, or the bytes at `data` for #TRACE_OUT_DELIVER.
/// @param data null, or the records delivered.
/// @return the capacity in bytes for #TRACE_OUT_CAPACITY; 0 or a negative
///         refusal for #TRACE_OUT_DELIVER; anything for #TRACE_OUT_END.
typedef int32_t (*OutputStreamProc)(int32_t op, int32_t count, uint8_t* data);

/// The address-map callback of a stream, given to the ClassQuorvental
/// constructor; nothing replaces it later. Only captures of
/// #TRACE_FORMAT_SERIAL call it, on the worker thread, from inside the
/// decoding of a chunk, once for each mapped field of the trace (after the
/// first absolute value).
///
/// `op` is always #TRACE_MAP_ADDRESS. `a` and `b` both point at the same
/// 32-bit unsigned value in the host's byte order: the address the decoder is
/// about to record. The callback may rewrite it in place. An answer of 0
/// accepts the value (as rewritten); any other answer makes the decoder step
/// the value back by the current step (2 or 4 bytes) and call once more, and
/// the record then takes the value as that second call leaves it, whatever
/// it answers. Deliveries of the records made before a mapped field reach the
/// output callback before this call.
///
/// With no address map (null), a mapped field records the value as it
/// stands. From inside it the host may make the same calls as from an
/// #InputStreamProc.
///
/// @param op #TRACE_MAP_ADDRESS.
/// @param a pointer to the 32-bit address to map.
/// @param b the same pointer as `a`.
/// @return 0 to accept the value; anything else to step it back and be asked again.
typedef int32_t (*AddressMapProc)(int32_t op, uint8_t* a, uint8_t* b);

/// The limit callback of a ClassTraceBuffer, installed by
/// ClassTraceBuffer::LimitTrigger. Called synchronously, on the thread that
/// calls the member that causes it:
///
/// <table>
/// <tr><th>`reason` <th>Called from <th>`a` <th>`b` <th>`c` <th>Answer
/// <tr><td>#TRACE_LIMIT_QUERY
///     <td>`LimitTrigger(TRACE_LIMIT_ON, proc)`, once
///     <td>0
///     <td>0
///     <td>the ring's size in bytes
///     <td>the threshold: records between two notifications
/// <tr><td>#TRACE_LIMIT_REACHED
///     <td>`PutRecords`, when the records stored since the last notification reach the threshold
///     <td>first slot, as `GetCurrentRange` reports it
///     <td>number of valid records
///     <td>records stored since construction or reset (modulo 2^32, as a signed value)
///     <td>ignored
/// </table>
///
/// A threshold of 0 or less makes every store notify. A store notifies at
/// most once, however far past the threshold it goes; the rest carries over
/// to the next store (with a threshold of 3, a store of 7 records notifies
/// once and leaves 4 counted).
///
/// When it is called with #TRACE_LIMIT_REACHED the store is complete, so from
/// inside it the host may read the same ring (`GetCurrentRange`,
/// `GetTotalRange`, `GetRecords`, `GetWrapCount`) and switch the trigger off.
/// It must not destroy the ring there.
///
/// @param reason #TRACE_LIMIT_QUERY or #TRACE_LIMIT_REACHED.
/// @param a 0, or the slot of the oldest valid record.
/// @param b 0, or the number of valid records.
/// @param c the ring's size in bytes, or the records stored in all.
/// @return the threshold for #TRACE_LIMIT_QUERY; anything for #TRACE_LIMIT_REACHED.
typedef int32_t (*LimitTriggerProc)(int32_t reason, int32_t a, int32_t b, int32_t c);
/// @}

#endif  // QUORVENTAL_TYPES_H_
