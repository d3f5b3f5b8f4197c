/** @file
 * Reading capture files and their records: the qv_file_ functions, the follower of a file that
 * a capture writes (qv_follow_), a writer's claim of a file (qv_file_claim), the record type
 * qv_record and the table of input formats.
 *
 * The reader is the one that the library's own read-back, the quorvental command and the
 * Python package share, so that they judge every file alike.
 *
 * A capture file is a 32-byte header of eight little-endian words, then the
 * records, record i at byte 32 + i x recordSize. A capture writes the header at
 * its start (a fresh header, with an empty range, on a new file) and again at
 * its end with its totals; in between, records grow behind the header that the
 * file had when the capture started.
 *
 * The reader opens a file for reading only, so that it works on read-only
 * media and beside a running capture. It takes the file's length and header
 * when it opens and again on each refresh, judges the file from them (see
 * qv_file_verdict), gives the extent of whole records on file and reads any
 * range of them. All of its arithmetic is in 64 bits: no header, however
 * crafted, makes it overflow or read outside the caller's buffer.
 *
 * One reader may be used from one thread at a time; several readers may be
 * open on one file. Included by <quorvental/quorvental_c.h>; valid C99 and C++.
 *
 * The file's layout, byte by byte, is on the @ref md_docs_file_format "file formats" page.
 */
#ifndef QUORVENTAL_CAPTURE_READER_H_
#define QUORVENTAL_CAPTURE_READER_H_

#include <quorvental/quorvental_c.h>

#ifdef __cplusplus
extern "C" {
#endif

/** A capture file opened for reading; made by qv_file_open, ended by qv_file_close. */
typedef struct qv_file qv_file;

/** The 32-byte header of a capture file, decoded; the fields in file order. */
typedef struct qv_file_header {
  int32_t format;       /**< input format of the last capture that finished on the file */
  uint32_t totalLength; /**< bytes as the captures counted them, header included */
  uint32_t recordSize;  /**< bytes per record */
  uint32_t recordCount; /**< records the captures counted: (totalLength - 32) / recordSize */
  int32_t first;        /**< index of the first record: 0 */
  int32_t last;         /**< index of the last record; -1 for none */
  int32_t status;       /**< the failing input result that ended the last capture, or 0 */
  uint32_t marker;      /**< QV_FILE_MARKER in a header that a capture wrote */
} qv_file_header;

/** The marker word that ends every header a capture writes; a reader tells a capture file by
 * it. */
#define QV_FILE_MARKER 0x01000000u

/** The bytes of a capture file's header, the eight words of qv_file_header; record i begins
 * at QV_FILE_HEADER_SIZE + i * recordSize. */
#define QV_FILE_HEADER_SIZE 32u

/* Verdicts of qv_file_verdict, from sound to foreign. */
/** The header is final and agrees with the file. */
#define QV_FILE_FINISHED 0
/** A capture is writing the file, or one crashed: the header is a fresh one, or the file is
 * longer than the header counts. The records on file are whole up to the extent. */
#define QV_FILE_UNFINISHED 1
/** The file is shorter than its header says. */
#define QV_FILE_CUT_OFF 2
/** A capture's marker, but fields that no capture writes (counts that disagree, ...). */
#define QV_FILE_DAMAGED 3
/** Too short for a header, or a header without the marker. */
#define QV_FILE_NOT_CAPTURE 4

/**
 * Opens a capture file for reading only and takes its length and header.
 * @param path the file's name, as the capture streams take it
 * @param reader receives the reader on success, null otherwise
 * @param reason receives why the file does not open (may be null): "no such file", "is a
 *        directory, not a capture file", "not a regular file" or "cannot be read"; an empty
 *        text on success. Cut to reason_size - 1 characters and always terminated.
 * @param reason_size bytes at reason; 0 writes nothing there
 * @return 0; TRACE_E_PARAM when path or reader is null; TRACE_E_FILE when the file is missing,
 *         is not a regular file, cannot be read, or the reader cannot be allocated
 */
QUORVENTAL_C_API int QUORVENTAL_C_CALL qv_file_open(const char* path, qv_file** reader,
                                                    char* reason, uint32_t reason_size);

/**
 * Ends a reader and closes its file.
 * @param reader a reader from qv_file_open, or null (nothing happens)
 */
QUORVENTAL_C_API void QUORVENTAL_C_CALL qv_file_close(qv_file* reader);

/**
 * Takes the file's length and header again, for a file that a capture is writing.
 * @param reader an open reader
 * @return 0; TRACE_E_PARAM when reader is null; TRACE_E_FILE when the file cannot be read
 *         any more (it keeps the length and header it had)
 */
QUORVENTAL_C_API int QUORVENTAL_C_CALL qv_file_refresh(qv_file* reader);

/**
 * The file's length in bytes, as last taken.
 * @param reader an open reader
 * @param length receives the length
 * @return 0; TRACE_E_PARAM when an argument is null
 */
QUORVENTAL_C_API int QUORVENTAL_C_CALL qv_file_get_length(const qv_file* reader, int64_t* length);

/**
 * The file's header, as last taken.
 * @param reader an open reader
 * @param header receives the header
 * @return 0; TRACE_E_PARAM when an argument is null; TRACE_E_FILE when the file is too short
 *         to hold a header (header is left as it was)
 */
QUORVENTAL_C_API int QUORVENTAL_C_CALL qv_file_get_header(const qv_file* reader,
                                                          qv_file_header* header);

/**
 * Judges the file from its length and header, as last taken.
 *
 * The rules, the first that applies deciding among the classes (a file that is both damaged
 * and cut off is damaged):
 * - not a capture: shorter than 32 bytes, or the marker is not 0x01000000;
 * - damaged: recordSize 0; a decoded format (serial, packet, packet-ext) with a recordSize
 *   other than 13; totalLength between 1 and 31; recordCount other than the records that
 *   totalLength counts (none for a totalLength of 32 or less); last other than
 *   recordCount - 1; first other than 0; a file of 4 GiB or more; a decoded format whose
 *   length agrees with totalLength but ends in bytes that make no whole record;
 * - cut off: the file is shorter than totalLength;
 * - unfinished: totalLength is 0 (the fresh header of a capture on a new file), or the file
 *   is longer than totalLength;
 * - finished: otherwise. A nonzero status (the last capture ended on a failed read, a full
 *   disk or the size limit) and the loose bytes of a raw capture are told in the reason, and
 *   do not change the verdict.
 * @param reader an open reader
 * @param reason receives the reason for the verdict (may be null); cut to reason_size - 1
 *        characters and always terminated
 * @param reason_size bytes at reason; 0 writes nothing there
 * @return one of the QV_FILE_ verdicts; TRACE_E_PARAM when reader is null
 */
QUORVENTAL_C_API int QUORVENTAL_C_CALL qv_file_verdict(const qv_file* reader, char* reason,
                                                       uint32_t reason_size);

/**
 * The name of a verdict, as the quorvental command and the Python package print it.
 * @param verdict one of the QV_FILE_ verdicts
 * @return "finished", "unfinished", "cut_off", "damaged" or "not_capture" (static text); null
 *         for any other value
 */
QUORVENTAL_C_API const char* QUORVENTAL_C_CALL qv_file_verdict_name(int32_t verdict);

/* Answers of qv_file_check_append: whether a capture may append its records to a file. */
/** The capture fits the file: its records are counted on from the file's own. An empty file
 * fits every capture, which starts it. */
#define QV_APPEND_FITS 0
/** The file is not a capture file (see QV_FILE_NOT_CAPTURE). */
#define QV_APPEND_NOT_CAPTURE 1
/** The file's capture has not finished (see QV_FILE_UNFINISHED): it is still running, or it
 * crashed, and its header does not count the records on file. */
#define QV_APPEND_UNFINISHED 2
/** The file is cut off or damaged (see QV_FILE_CUT_OFF, QV_FILE_DAMAGED). */
#define QV_APPEND_UNSOUND 3
/** The file's records are of another size than the capture's. */
#define QV_APPEND_RECORD_SIZE 4
/** The file holds records of another format: its header names one format for the whole file,
 * so the earlier records would be relabelled. */
#define QV_APPEND_FORMAT 5

/**
 * Judges whether a capture of a format and record size may append its records to the file, as
 * last taken. Every answer but QV_APPEND_FITS means that the appended records would be counted
 * out of step with the header, or the earlier ones relabelled.
 * @param reader an open reader
 * @param format the capture's input format code
 * @param record_size bytes per record of the capture (QV_RECORD_SIZE for a decoded format)
 * @param reason receives why the capture does not fit (may be null), as a clause that follows
 *        the file's name ("<name> <reason>", for instance "is damaged: recordSize is 0, ..."),
 *        with no remedy and no final full stop; empty when it fits. Cut to reason_size - 1
 *        characters and always terminated.
 * @param reason_size bytes at reason; 0 writes nothing there
 * @return one of the QV_APPEND_ answers; TRACE_E_PARAM when reader is null
 */
QUORVENTAL_C_API int QUORVENTAL_C_CALL qv_file_check_append(const qv_file* reader, int32_t format,
                                                            uint32_t record_size, char* reason,
                                                            uint32_t reason_size);

/**
 * The extent: how many whole records lie on file behind the header, by the file's length as
 * last taken, whatever the header counts. Records 0 to extent - 1 can be read. It is 0 for a
 * file that is not a capture or whose recordSize is 0. While a capture writes the file, the
 * extent grows with each refresh; it is the one rule for how much of a growing file is valid.
 * @param reader an open reader
 * @param count receives the extent
 * @return 0; TRACE_E_PARAM when an argument is null
 */
QUORVENTAL_C_API int QUORVENTAL_C_CALL qv_file_get_extent(const qv_file* reader, int64_t* count);

/**
 * Reads records start to start + count - 1 in one positioned read.
 * @param reader an open reader
 * @param start index of the first record
 * @param count records to read; 0 reads nothing
 * @param buffer receives count x recordSize bytes; may be null when count is 0
 * @return 0; TRACE_E_PARAM when reader is null, or buffer is null while count is not 0;
 *         TRACE_E_RANGE when start or count is negative, the records are not all within the
 *         extent, or their bytes do not fit in memory; TRACE_E_FILE when the file holds fewer
 *         bytes than the extent promised (it was cut since the last refresh)
 */
QUORVENTAL_C_API int QUORVENTAL_C_CALL qv_file_read(qv_file* reader, int64_t start, int64_t count,
                                                    void* buffer);

/** A capture file's write lock, held from qv_file_lock to qv_file_unlock. */
typedef struct qv_lock qv_lock;

/** qv_file_lock's flag: a missing file is created, empty, to be locked. */
#define QV_LOCK_CREATE 1u
/** qv_file_lock's answer when another writer holds the lock. */
#define QV_LOCK_BUSY 1

/**
 * Takes a capture file's write lock: the exclusive advisory lock that every writer of capture
 * files (the quorvental command's capture and recover, the Python package's captures) holds for
 * as long as it writes the file, so that no two of them write one file. It is flock(2) on the
 * whole file on POSIX and LockFileEx on the one byte at 2^62 on Windows, beyond any capture's
 * length, so the capture streams' own reads and writes never meet it; the lock is not the
 * capture streams', which take none. A probe (qv_file_probe_lock) holds the lock shared for an
 * instant: a lock still held after 20 tries over 100 ms is another writer's.
 * @param path the capture file
 * @param flags 0, or QV_LOCK_CREATE to create a missing file (never truncating one)
 * @param lock receives the lock when it is taken, null otherwise
 * @param reason receives the system's reason when the file cannot be opened or locked (may be
 *        null); empty otherwise. Cut to reason_size - 1 characters and always terminated.
 * @param reason_size bytes at reason; 0 writes nothing there
 * @return 0 with the lock held; QV_LOCK_BUSY when another open of the file holds it;
 *         TRACE_E_PARAM when path or lock is null; TRACE_E_FILE when the file cannot be opened
 *         or locked, or the lock cannot be allocated
 */
QUORVENTAL_C_API int QUORVENTAL_C_CALL qv_file_lock(const char* path, uint32_t flags,
                                                    qv_lock** lock, char* reason,
                                                    uint32_t reason_size);

/**
 * Whether a writer holds a capture file's write lock now, asked with a shared lock for an
 * instant, as a follower of a growing file asks before it looks at the file.
 * @param path the capture file
 * @return 1 when the lock is held, 0 when not; TRACE_E_PARAM when path is null; TRACE_E_FILE
 *         when the file cannot be opened
 */
QUORVENTAL_C_API int QUORVENTAL_C_CALL qv_file_probe_lock(const char* path);

/**
 * Releases a write lock and closes its open of the file.
 * @param lock a lock from qv_file_lock, or null (nothing happens)
 */
QUORVENTAL_C_API void QUORVENTAL_C_CALL qv_file_unlock(qv_lock* lock);

/** A writer's claim of a capture file: its write lock, taken by qv_file_claim, with the judgement
 * of an append made under it (qv_claim_check_append). Released by qv_claim_release, or handed to
 * a capture stream (qv_stream_hold_claim), which releases it after its final header. */
typedef struct qv_claim qv_claim;

/** qv_file_claim's answer when another writer holds the file's write lock. */
#define QV_CLAIM_BUSY 1

/* Remedies of qv_claim_check_append: what makes a file that refuses an append take one. Starting
 * the file afresh (TRACE_START_NEW_FILE) serves every refusal. */
/** The capture fits the file. */
#define QV_REMEDY_NONE 0
/** Only starting the file afresh: it is no capture file, or holds records of another size or
 * format. */
#define QV_REMEDY_START_AFRESH 1
/** The file's capture did not finish (it crashed): a header rewritten to count the records on
 * file (quorvental recover) lets a capture append. */
#define QV_REMEDY_RECOVER 2
/** The file is cut off or damaged: a header rewritten to count the whole records on file, the
 * bytes of a partial record cut off (quorvental recover --trim), lets a capture append. */
#define QV_REMEDY_REPAIR 3

/**
 * Claims a capture file for a writer: takes its write lock (see qv_file_lock), without waiting
 * beyond the instant a follower's probe holds it.
 * @param path the capture file
 * @param flags 0, or QV_LOCK_CREATE to create a missing file, empty (never truncating one)
 * @param claim receives the claim when the lock is taken, null otherwise
 * @param reason receives why not (may be null): "another capture is writing it", or the
 *        system's reason; empty otherwise. Cut to reason_size - 1 characters and always
 *        terminated.
 * @param reason_size bytes at reason; 0 writes nothing there
 * @return 0 with the lock held; QV_CLAIM_BUSY when another writer holds it; TRACE_E_PARAM when
 *         path or claim is null; TRACE_E_FILE when the file cannot be opened or locked, or the
 *         claim cannot be allocated
 */
QUORVENTAL_C_API int QUORVENTAL_C_CALL qv_file_claim(const char* path, uint32_t flags,
                                                     qv_claim** claim, char* reason,
                                                     uint32_t reason_size);

/**
 * Judges, under the claim's lock, whether a capture of a format and record size may append to
 * the file as it is now: qv_file_check_append's rule, a missing or empty file taking every
 * capture.
 * @param claim a claim from qv_file_claim
 * @param format the capture's input format code
 * @param record_size bytes per record of the capture
 * @param remedy receives one of the QV_REMEDY_ codes (may be null)
 * @param reason receives why the capture does not fit (may be null), as qv_file_check_append
 *        gives it: a clause that follows the file's name, with no remedy; empty when it fits. Cut
 *        to reason_size - 1 characters and always terminated.
 * @param reason_size bytes at reason; 0 writes nothing there
 * @return one of the QV_APPEND_ answers; TRACE_E_PARAM when claim is null; TRACE_E_FILE when
 *         the file cannot be read
 */
QUORVENTAL_C_API int QUORVENTAL_C_CALL qv_claim_check_append(const qv_claim* claim, int32_t format,
                                                             uint32_t record_size, int32_t* remedy,
                                                             char* reason, uint32_t reason_size);

/**
 * Releases a claim: its write lock, and its open of the file.
 * @param claim a claim from qv_file_claim, or null (nothing happens)
 */
QUORVENTAL_C_API void QUORVENTAL_C_CALL qv_claim_release(qv_claim* claim);

/**
 * Hands a claim of the stream's capture file to the stream, which then holds the lock for the
 * capture that runs or that starts next, and releases it once that capture has written its
 * final header and closed the file (before its state is STREAM_IDLE again), or when that start
 * fails, or with the stream. A second claim handed replaces the first, which is released.
 * @param handle the stream's handle
 * @param claim a claim from qv_file_claim; it is the stream's from then on, also on failure
 *        (it is then released at once)
 * @return 0; TRACE_E_PARAM when claim is null; TRACE_E_NOOBJECT when no stream has the handle
 */
QUORVENTAL_C_API int QUORVENTAL_C_CALL qv_stream_hold_claim(int32_t handle, qv_claim* claim);

/* The limits of a capture file, which the library's captures keep and the quorvental command and
 * the Python package share. */
/** The most bytes a capture file holds, its header included: the header counts them in 32 bits. */
#define QV_LIMIT_FILE_BYTES 4294967295u
/** The most records a capture file holds: the header's index of the last one is 32-bit signed. */
#define QV_LIMIT_RECORDS 2147483648u
/** The largest record size that the quorvental command and the Python package capture or read;
 * a header that names a larger one is taken for a wrong one. */
#define QV_LIMIT_RECORD_SIZE 1048576u

/* The meanings of a final header's status, as qv_file_status_meaning tells them. */
/** Status 0: the last capture ended as asked, or its input ended. */
#define QV_STATUS_NONE 0
/** TRACE_INPUT_FAILED: the input could not be read any more. */
#define QV_STATUS_INPUT_FAILED 1
/** TRACE_E_FILE, and the header leaves no room for another record: the file reached its size
 * limit (QV_LIMIT_FILE_BYTES, QV_LIMIT_RECORDS); what would not fit was not captured. */
#define QV_STATUS_SIZE_LIMIT 2
/** TRACE_E_FILE otherwise: the file could not be written (a full disk), or the input callback
 * answered TRACE_E_FILE; the header cannot tell which. */
#define QV_STATUS_WRITE_FAILED 3
/** Any other status: the input callback's failing answer. */
#define QV_STATUS_INPUT_ANSWER 4

/**
 * What a header's status says of how the last capture on the file ended, one rule for the
 * library's reasons, the quorvental command and the Python package.
 * @param header a decoded header
 * @return one of the QV_STATUS_ meanings; TRACE_E_PARAM when header is null
 */
QUORVENTAL_C_API int QUORVENTAL_C_CALL qv_file_status_meaning(const qv_file_header* header);

/**
 * Encodes a header into the 32 bytes that begin a capture file, as a capture writes them: the
 * fields in file order, little-endian, the marker as header->marker holds it. A host that
 * rewrites the header of a file whose capture crashed sets the marker to QV_FILE_MARKER, so
 * that every reader takes the file for a capture's.
 * @param header the fields to encode
 * @param bytes receives the 32 bytes
 * @return 0; TRACE_E_PARAM when an argument is null
 */
QUORVENTAL_C_API int QUORVENTAL_C_CALL qv_file_encode_header(const qv_file_header* header,
                                                             void* bytes);

/**
 * Decodes the 32 bytes that begin a capture file into a header, the fields in file order,
 * little-endian, as qv_file_get_header gives them for an opened file. Nothing is judged: a
 * foreign marker is decoded as it stands.
 * @param bytes the header's bytes
 * @param size bytes at bytes; at least 32
 * @param header receives the fields
 * @return 0; TRACE_E_PARAM when a pointer is null or size is below 32
 */
QUORVENTAL_C_API int QUORVENTAL_C_CALL qv_file_decode_header(const void* bytes, uint32_t size,
                                                             qv_file_header* header);

/* Following a capture file as a capture writes it: the qv_follow_ functions. */
/** A follower of one capture file; made by qv_follow_open, ended by qv_follow_close. */
typedef struct qv_follower qv_follower;

/** How often a follower looks at a file that has nothing new, in milliseconds, by default. */
#define QV_FOLLOW_POLL_MS 20u
/** How long a file that no capture is seen to hold must keep its length and header before a
 * follower ends when the header alone cannot tell, in milliseconds, by default. */
#define QV_FOLLOW_SETTLE_MS 2000

/* Answers of qv_follow_next (and QV_FOLLOW_STARTED_AFRESH of qv_follow_read). */
/** Records past the position are on file: *available says how many. */
#define QV_FOLLOW_RECORDS 0
/** The capture has ended and every record on file was delivered: its header is final and no
 * capture holds the file, or (the lock cannot be seen) the file kept its final header for the
 * settle time. */
#define QV_FOLLOW_ENDED 1
/** The capture did not finish: its header is not final, no capture is seen to hold the file,
 * and the file kept its length for the settle time. It crashed or was cut off. */
#define QV_FOLLOW_UNFINISHED 2
/** A new capture started the file afresh while it was followed: the records on file now are
 * another capture's, and none of them is delivered. The follow is over. */
#define QV_FOLLOW_STARTED_AFRESH 3
/** The wait passed with nothing new. */
#define QV_FOLLOW_WAITING 4

/**
 * Asked by a follower before each look whether a capture holds the file's write lock.
 * @param context the settings' lock_context
 * @param path the followed file
 * @return 1 when a capture holds it, 0 when none does, negative when that cannot be told
 */
typedef int32_t(QUORVENTAL_C_CALL* FollowLockProc)(void* context, const char* path);

/** The settings of a follower. */
typedef struct qv_follow_settings {
  uint32_t poll_ms;  /**< how often the file is looked at while it has nothing new */
  int32_t settle_ms; /**< how long a file no capture is seen to hold must stand still before the
                          follow ends when its header cannot tell; negative: never */
  FollowLockProc lock_fn; /**< asks for the write lock; null: qv_file_probe_lock */
  void* lock_context;     /**< passed to lock_fn */
} qv_follow_settings;

/**
 * Makes a follower of a capture file, for the records from index start on. The rule it
 * follows by is the one of CaptureFile.follow and dump --follow: each look asks first whether
 * a capture holds the file's write lock, then takes the file's length and header. A capture
 * only adds to a file; a look or a read that finds the file cut shorter than before, its
 * header back to a fresh one or naming another format or record size, another file at its
 * name, or a record delivered before holding other bytes now, ends the follow with
 * QV_FOLLOW_STARTED_AFRESH, whether a final header was seen in between or not.
 * @param path the file; it is opened at the first look, and need not hold a header yet
 * @param start index of the first record to deliver
 * @param settings the settings, copied; null for QV_FOLLOW_POLL_MS, QV_FOLLOW_SETTLE_MS and the
 *        library's probe of the lock
 * @param follower receives the follower on success, null otherwise
 * @param reason receives why it was not made (may be null); cut to reason_size - 1 characters
 *        and always terminated
 * @param reason_size bytes at reason; 0 writes nothing there
 * @return 0; TRACE_E_PARAM when path or follower is null or start is negative; TRACE_E_FILE
 *         when the follower cannot be allocated
 */
QUORVENTAL_C_API int QUORVENTAL_C_CALL qv_follow_open(const char* path, int64_t start,
                                                      const qv_follow_settings* settings,
                                                      qv_follower** follower, char* reason,
                                                      uint32_t reason_size);

/**
 * Looks at the file, every poll_ms, until it holds records past the position, the capture has
 * ended, the file was started afresh, or wait_ms passed.
 * @param follower a follower
 * @param wait_ms the most milliseconds to wait; 0 looks once; negative waits however long
 * @param available receives the records on file past the position (0 unless
 *        QV_FOLLOW_RECORDS)
 * @param reason receives what the answer means (may be null), as a sentence that follows the
 *        file's name: how many records are there, why the follow ended, did not finish or
 *        failed, or that nothing came; cut to reason_size - 1 characters and always
 *        terminated
 * @param reason_size bytes at reason; 0 writes nothing there
 * @return one of the QV_FOLLOW_ answers; TRACE_E_PARAM when follower or available is null;
 *         TRACE_E_FILE when the file cannot be followed: it does not open or cannot be read any
 *         more, is not a capture file, is cut off or damaged, or names a record size above
 *         QV_LIMIT_RECORD_SIZE
 */
QUORVENTAL_C_API int QUORVENTAL_C_CALL qv_follow_next(qv_follower* follower, int32_t wait_ms,
                                                      int64_t* available, char* reason,
                                                      uint32_t reason_size);

/**
 * Delivers the next count records, in one read, and moves the position on by count. Records
 * delivered before are read again with them; when one holds other bytes now, nothing is
 * delivered and the follow is over.
 * @param follower a follower
 * @param count records to deliver, at most the available of the last qv_follow_next
 * @param buffer receives count x recordSize bytes (qv_follow_get_header); may be null when
 *        count is 0
 * @param reason receives why nothing was delivered (may be null); cut to reason_size - 1
 *        characters and always terminated
 * @param reason_size bytes at reason; 0 writes nothing there
 * @return 0; QV_FOLLOW_STARTED_AFRESH; TRACE_E_PARAM when follower is null, or buffer is null
 *         while count is not 0; TRACE_E_RANGE when count is negative or more than are on file
 *         by the last look; TRACE_E_FILE when the records cannot be read
 */
QUORVENTAL_C_API int QUORVENTAL_C_CALL qv_follow_read(qv_follower* follower, int64_t count,
                                                      void* buffer, char* reason,
                                                      uint32_t reason_size);

/**
 * The file's header as the last look took it.
 * @param follower a follower
 * @param header receives the header
 * @return 0; TRACE_E_PARAM when an argument is null; TRACE_E_FILE when no look has found a
 *         header yet (header is left as it was)
 */
QUORVENTAL_C_API int QUORVENTAL_C_CALL qv_follow_get_header(const qv_follower* follower,
                                                            qv_file_header* header);

/**
 * Where the follow is.
 * @param follower a follower
 * @param position receives the index of the next record to deliver (may be null)
 * @param extent receives the whole records on file at the last look (may be null)
 * @return 0; TRACE_E_PARAM when follower is null
 */
QUORVENTAL_C_API int QUORVENTAL_C_CALL qv_follow_get_position(const qv_follower* follower,
                                                              int64_t* position, int64_t* extent);

/**
 * Ends a follower and closes its file.
 * @param follower a follower from qv_follow_open, or null (nothing happens)
 */
QUORVENTAL_C_API void QUORVENTAL_C_CALL qv_follow_close(qv_follower* follower);

/* The record of the decoded formats. */
/** Bytes of one record of the decoded formats (serial, packet, packet-ext), in a capture file
 * and in a delivery to an output callback: value, kind, extra and reserved, packed, each word
 * little-endian. */
#define QV_RECORD_SIZE 13u
/** Offset of the record's value in its bytes: a 32-bit word. */
#define QV_RECORD_VALUE_OFFSET 0u
/** Offset of the record's kind in its bytes: one byte. */
#define QV_RECORD_KIND_OFFSET 4u
/** Offset of the record's extra field in its bytes: a 32-bit word at an odd offset. */
#define QV_RECORD_EXTRA_OFFSET 5u
/** Offset of the record's reserved word in its bytes: 32 bits, 0 in every record a capture
 * writes. */
#define QV_RECORD_RESERVED_OFFSET 9u
/** The kind of the records of the serial and the packet format. */
#define QV_RECORD_KIND_PLAIN 0u
/** The kind of the records of the packet-ext format, which carry the packet's word at offset 24
 * as their extra field. */
#define QV_RECORD_KIND_EXTENDED 15u

/**
 * A record of the decoded formats, its fields in the host's byte order, as qv_record_decode
 * gives it. It is not the record's bytes: those are QV_RECORD_SIZE bytes, packed, little-endian,
 * with words at odd offsets that no portable struct can mirror, so decode the bytes (or read
 * them at the QV_RECORD_ offsets) rather than cast them to this type.
 */
typedef struct qv_record {
  uint32_t value;    /**< serial: the decoded address; packet formats: the packet's word at 16 */
  uint8_t kind;      /**< QV_RECORD_KIND_PLAIN or QV_RECORD_KIND_EXTENDED */
  uint32_t extra;    /**< packet-ext: the packet's word at offset 24; otherwise 0 */
  uint32_t reserved; /**< 0 in every record a capture writes */
} qv_record;

/**
 * Decodes the QV_RECORD_SIZE bytes of one record, as a capture file holds it and an output
 * callback receives it. Nothing is judged: any bytes decode.
 * @param bytes the record's bytes; record i of a delivery or of qv_file_read's buffer is at
 *        i x QV_RECORD_SIZE
 * @param size bytes at bytes; at least QV_RECORD_SIZE
 * @param record receives the fields
 * @return 0; TRACE_E_PARAM when a pointer is null or size is below QV_RECORD_SIZE
 */
QUORVENTAL_C_API int QUORVENTAL_C_CALL qv_record_decode(const void* bytes, uint32_t size,
                                                        qv_record* record);

/** An input format of a capture, as the library's table of formats holds it. */
typedef struct qv_format_info {
  int32_t code;          /**< the code the input callback answers to TRACE_IN_FORMAT */
  const char* name;      /**< "raw", "serial", "packet" or "packet-ext"; static text */
  uint32_t input_unit;   /**< bytes the decoder takes whole: a trace word, a packet, a byte */
  uint32_t record_size;  /**< bytes of each record on file; 0 for the stream's own size */
  uint32_t counts_units; /**< 1 when a read result of the input callback counts units of
                              input_unit bytes (trace words), 0 when it counts bytes */
  const char* unit_name; /**< what one unit of input is called: "trace word", "packet", "byte";
                              static text */
  int32_t family;        /**< the code of the first format that reads the same input: packet-ext
                              reads the packets of TRACE_FORMAT_PACKET. qv_format_guess names
                              only the first format of a family */
  uint32_t guess_share;  /**< hundredths of the units looked at, at least, that bear the format out
                              in a trace of it; qv_format_guess names the format of bytes that
                              reach its share. 0 for a format that bytes cannot bear out (raw) */
  uint32_t one_record_per_fit; /**< 1 when each unit that bears the format out makes one record and
                                    no other unit makes one (the packet formats): a capture's
                                    records then count the units that fit */
} qv_format_info;

/**
 * Describes the input format of a code. A code without a decoder of its own is captured as
 * the raw format: info then describes the raw format, with its code 0.
 * @param format an input format code
 * @param info receives the description
 * @return 0 when the code has an entry of its own, 1 when it is captured as raw;
 *         TRACE_E_PARAM when info is null
 */
QUORVENTAL_C_API int QUORVENTAL_C_CALL qv_format_get_info(int32_t format, qv_format_info* info);

/**
 * Lists the formats in the order of their codes.
 * @param infos receives up to capacity descriptions; may be null when capacity is 0
 * @param capacity room at infos, in descriptions
 * @return how many formats there are (all of them, also beyond capacity); TRACE_E_PARAM when
 *         infos is null while capacity is not 0, or capacity is negative
 */
QUORVENTAL_C_API int QUORVENTAL_C_CALL qv_format_list(qv_format_info* infos, int32_t capacity);

/**
 * Tells which input format the first bytes of a trace look like, for a trace handed over
 * without its format. The first format of each family (qv_format_info's family), in the order
 * of their codes, whose guess_share of the units the bytes reach is named. A stream of trace
 * words (TRACE_FORMAT_SERIAL) is borne out by start codes that point where its fields start,
 * once it holds an absolute value; packets (TRACE_FORMAT_PACKET) by the record kind 2 at byte 8.
 * The plain and extended packet formats read the same packets, so the bytes cannot tell them
 * apart: packets give TRACE_FORMAT_PACKET. A few kilobytes are enough; fewer than four trace
 * words or packets fit nothing.
 * @param bytes the trace's first bytes, from the start of a trace word or packet
 * @param count bytes at bytes
 * @return TRACE_FORMAT_SERIAL or TRACE_FORMAT_PACKET when the bytes fit it, TRACE_FORMAT_RAW
 *         when they fit neither; TRACE_E_PARAM when bytes is null while count is not 0, or
 *         count is negative
 */
QUORVENTAL_C_API int QUORVENTAL_C_CALL qv_format_guess(const uint8_t* bytes, int32_t count);

#ifdef __cplusplus
}
#endif

#endif /* QUORVENTAL_CAPTURE_READER_H_ */
