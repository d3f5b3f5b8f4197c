/** @file
 * Quorvental's C interface: flat functions over the same objects as the
 * exported classes, for hosts built with another compiler (Microsoft's, on
 * Windows), for C programs and for foreign-function interfaces (Python's
 * ctypes, C#'s P/Invoke).
 *
 * Each object is its handle, a 32-bit signed number. qv_*_create returns it
 * (-1 when the object cannot be allocated) and qv_*_destroy ends the object.
 * Every other function takes the handle first and then the arguments of the
 * class member of the same name, and returns what that member returns. A
 * handle is one number for both interfaces: an object constructed through a
 * class can be used here and back. Copying a handle copies the reference, as
 * the classes' copy assignment does; destroy each object once. Handles are
 * numbered per process from 1 (one counter for all three kinds of object), so
 * the default file names, which carry the handle, repeat in every process.
 *
 * Each function behaves, blocks, touches files and follows the thread rules
 * exactly as the member it stands for; its description is that member's.
 *
 * The two constructors of each ring and the two StartInputStream overloads are
 * one function each: a null file name or a null output callback is what the
 * shorter overload passes.
 *
 * Calling convention: on 32-bit Windows every function here and every callback
 * the host passes is __cdecl (the compilers' default), and the functions are
 * exported from quorvental.dll undecorated, under the names below, so a host
 * can bind them by name (GetProcAddress, ctypes.CDLL, DllImport with
 * CallingConvention.Cdecl). Elsewhere the platform's C convention applies.
 *
 * Valid C99 and C++. In C++ the constants and callback types are those of
 * <quorvental/types.h>; in C they are macros and typedefs of the same values.
 */
#ifndef QUORVENTAL_QUORVENTAL_C_H_
#define QUORVENTAL_QUORVENTAL_C_H_

#ifdef __cplusplus
#include <quorvental/types.h>
#else
#include <stdint.h>
#endif

#if defined(_WIN32)
#define QUORVENTAL_C_CALL __cdecl
#if defined(QUORVENTAL_STATIC)
#define QUORVENTAL_C_API
#elif defined(QUORVENTAL_BUILDING)
#define QUORVENTAL_C_API __declspec(dllexport)
#else
#define QUORVENTAL_C_API __declspec(dllimport)
#endif
#else
/** The calling convention of every function and callback here: `__cdecl` on
 * 32-bit Windows, the platform's C convention elsewhere. */
#define QUORVENTAL_C_CALL
/** Marks the exported functions: `__declspec(dllimport)` for a Windows host,
 * `__declspec(dllexport)` while the library is built, nothing with
 * `QUORVENTAL_STATIC`, default visibility elsewhere. A host never defines it. */
#define QUORVENTAL_C_API __attribute__((visibility("default")))
#endif

#ifndef __cplusplus
/* C forms of <quorvental/types.h>: same names, same values, same types. */

/* Result codes (0 is success). */
#define TRACE_E_NOOBJECT (-1) /**< the handle is not registered */
#define TRACE_E_RANGE (-4)    /**< the records asked for are not all on hand */
#define TRACE_E_FILE (-5)     /**< a file cannot be opened, created, read or written */
#define TRACE_E_PARAM (-6)    /**< a null pointer or an undefined request */

/* Input callback operations and results. */
#define TRACE_IN_FORMAT 0    /**< input callback: name the format */
#define TRACE_IN_READ 1      /**< input callback: deliver the next chunk */
#define TRACE_INPUT_END (-3) /**< input callback's answer: the stream has ended */
#define TRACE_INPUT_FAILED (-16) /**< input callback's answer: reading the input failed */

/* Output callback operations. */
#define TRACE_OUT_CAPACITY 0 /**< output callback: bytes one delivery may hold */
#define TRACE_OUT_DELIVER 1  /**< output callback: records delivered */
#define TRACE_OUT_END 2      /**< output callback: the capture has ended */

/* Address map callback operation. */
#define TRACE_MAP_ADDRESS 0 /**< address map callback: map the address */

/* Input formats. */
#define TRACE_FORMAT_RAW 0        /**< bytes copied unchanged (any code but 1, 2, 3) */
#define TRACE_FORMAT_SERIAL 1     /**< 8-byte trace words, decoded */
#define TRACE_FORMAT_PACKET 2     /**< 32-byte packets, plain records */
#define TRACE_FORMAT_PACKET_EXT 3 /**< 32-byte packets, extended records */

/* Start flags. */
#define TRACE_START_NEW_FILE 1u /**< create the capture file anew */

/* qv_stream_status_input_stream kinds. */
#define TRACE_STATUS_RECORDS 0 /**< bytes of output, a file's header too, / record size */
#define TRACE_STATUS_INPUT 1   /**< units the input delivered */
#define TRACE_STATUS_STATE 2   /**< the capture state */

/* qv_stream_set_read_pacing modes. */
#define TRACE_PACING_EVERY_READ 0 /**< pause 20 ms after every read */
#define TRACE_PACING_WHEN_IDLE 1  /**< pause only after an empty read */

/* Capture states. */
#define STREAM_IDLE 0     /**< no capture runs */
#define STREAM_STARTING 1 /**< a capture is being set up */
#define STREAM_RUNNING 2  /**< a capture reads and decodes */
#define STREAM_STOPPING 3 /**< a stop was asked for */

/* qv_stream_inform types. */
#define TRACE_INFORM_SET 0         /**< store a value, give back the previous one */
#define TRACE_INFORM_GET 1         /**< read the stored value */
#define TRACE_INFORM_DELETE_FILE 2 /**< delete the capture file */

/* Limit callback reasons and qv_buffer_limit_trigger modes. */
#define TRACE_LIMIT_QUERY 0   /**< limit callback: give the threshold */
#define TRACE_LIMIT_REACHED 1 /**< limit callback: the threshold was reached */
#define TRACE_LIMIT_OFF 0     /**< LimitTrigger mode: remove the callback */
#define TRACE_LIMIT_ON 1      /**< LimitTrigger mode: install the callback */

/* Ring constructor flags. */
#define TRACE_BUFFER_KEEP_FILE 1u /**< keep a ring's work file after the ring */

/* Host callbacks. The capture callbacks run on the capture's worker thread;
 * the limit callback runs on the host thread that stores the records. Their
 * protocols are described at the types of <quorvental/types.h>. */
/** C form of the input callback type; its table is on the page of types.h. */
typedef int32_t (*InputStreamProc)(int32_t op, int32_t count, uint8_t* data, int32_t* out);
/** C form of the output callback type; its table is on the page of types.h. */
typedef int32_t (*OutputStreamProc)(int32_t op, int32_t count, uint8_t* data);
/** C form of the address map callback type; its table is on the page of types.h. */
typedef int32_t (*AddressMapProc)(int32_t op, uint8_t* a, uint8_t* b);
/** C form of the limit callback type; its table is on the page of types.h. */
typedef int32_t (*LimitTriggerProc)(int32_t reason, int32_t a, int32_t b, int32_t c);
#endif /* !__cplusplus */

/** Declared by Windows' COM headers; qv_stream_inform() takes a pointer to
 * it that is never used. */
struct IUnknown;

#ifdef __cplusplus
extern "C" {
#endif

/* Capture stream (ClassQuorvental). */
/** @copydoc ClassQuorvental::ClassQuorvental
 * @return the stream's handle, or -1 when it cannot be allocated.
 */
QUORVENTAL_C_API int32_t QUORVENTAL_C_CALL qv_stream_create(uint32_t options, const char* fileName,
                                                            uint32_t recordSize,
                                                            AddressMapProc addressMapProc);
/** @copydoc ClassQuorvental::~ClassQuorvental
 * @param handle the object's handle, from the matching create function.
 */
QUORVENTAL_C_API void QUORVENTAL_C_CALL qv_stream_destroy(int32_t handle);
/** @copydoc ClassQuorvental::GetVersion
 * @param handle not looked up: any number, -1 too.
 */
QUORVENTAL_C_API int QUORVENTAL_C_CALL qv_stream_get_version(int32_t handle, char* text);
/** @copydoc ClassQuorvental::StartInputStream(uint32_t,InputStreamProc,OutputStreamProc)
 * @param handle the object's handle, from the matching create function.
 */
QUORVENTAL_C_API int QUORVENTAL_C_CALL qv_stream_start_input_stream(int32_t handle,
                                                                    uint32_t startFlags,
                                                                    InputStreamProc inputProc,
                                                                    OutputStreamProc outputProc);
/* A start whose callbacks receive the host's own pointer, so a host needs no
 * globals to reach its state from them. Each has the arguments of its classic
 * form, after the context. */

/** Input callback with a context.
 * @param context the pointer the host gave qv_stream_start_with_context
 * @param op TRACE_IN_FORMAT or TRACE_IN_READ
 * @param count room at @p data in bytes (TRACE_IN_READ), else 0
 * @param data the work buffer to fill (TRACE_IN_READ), else null
 * @param out where the format code goes (TRACE_IN_FORMAT), else null
 * @return units delivered, 0 for none yet, TRACE_INPUT_END, or a negative failure */
typedef int32_t(QUORVENTAL_C_CALL* qv_input_fn)(void* context, int32_t op, int32_t count,
                                                uint8_t* data, int32_t* out);
/** Output callback with a context.
 * @param context the pointer the host gave qv_stream_start_with_context
 * @param op TRACE_OUT_CAPACITY, TRACE_OUT_DELIVER or TRACE_OUT_END
 * @param count bytes at @p data (TRACE_OUT_DELIVER), else 0
 * @param data the records delivered (TRACE_OUT_DELIVER), else null
 * @return bytes one delivery may hold (TRACE_OUT_CAPACITY); negative refuses a delivery */
typedef int32_t(QUORVENTAL_C_CALL* qv_output_fn)(void* context, int32_t op, int32_t count,
                                                 uint8_t* data);
/** Address map callback with a context.
 * @param context the pointer the host gave qv_stream_start_with_context
 * @param op TRACE_MAP_ADDRESS
 * @param a the 32-bit address about to be recorded, which the host may rewrite
 * @param b the same address as @p a
 * @return 0 to accept the address; anything else steps it back and asks once more */
typedef int32_t(QUORVENTAL_C_CALL* qv_address_map_fn)(void* context, int32_t op, uint8_t* a,
                                                      uint8_t* b);
/** Starts a capture as qv_stream_start_input_stream does, with callbacks that
 * receive @p context. The object's own address map (from qv_stream_create)
 * serves when @p map is null.
 * @param handle the stream
 * @param startFlags TRACE_START_NEW_FILE or 0
 * @param input the input callback; must not be null
 * @param output the output callback, or null for the capture file
 * @param map the address map for this capture, or null for the object's own
 * @param context handed to every callback of this capture, never read
 * @return 0, TRACE_E_NOOBJECT, TRACE_E_PARAM (null @p input) or TRACE_E_FILE */
QUORVENTAL_C_API int QUORVENTAL_C_CALL
qv_stream_start_with_context(int32_t handle, uint32_t startFlags, qv_input_fn input,
                             qv_output_fn output, qv_address_map_fn map, void* context);
/** @copydoc ClassQuorvental::StatusInputStream
 * @param handle the object's handle, from the matching create function.
 */
QUORVENTAL_C_API int QUORVENTAL_C_CALL qv_stream_status_input_stream(int32_t handle, int32_t kind,
                                                                     InputStreamProc unused);
/** @copydoc ClassQuorvental::StopInputStream
 * @param handle the object's handle, from the matching create function.
 */
QUORVENTAL_C_API int QUORVENTAL_C_CALL qv_stream_stop_input_stream(int32_t handle);
/** @copydoc ClassQuorvental::SetSyncValue
 * @param handle the object's handle, from the matching create function.
 */
QUORVENTAL_C_API int QUORVENTAL_C_CALL qv_stream_set_sync_value(int32_t handle, uint32_t* value);
/** @copydoc ClassQuorvental::GetSyncValue
 * @param handle the object's handle, from the matching create function.
 */
QUORVENTAL_C_API int QUORVENTAL_C_CALL qv_stream_get_sync_value(int32_t handle, uint32_t* value);
/** @copydoc ClassQuorvental::SetOutputFileName
 * @param handle the object's handle, from the matching create function.
 */
QUORVENTAL_C_API int QUORVENTAL_C_CALL qv_stream_set_output_file_name(int32_t handle,
                                                                      const char* fileName);
/** @copydoc ClassQuorvental::GetCurrentRange
 * @param handle the object's handle, from the matching create function.
 */
QUORVENTAL_C_API int QUORVENTAL_C_CALL qv_stream_get_current_range(int32_t handle, int32_t* first,
                                                                   int32_t* last);
/** @copydoc ClassQuorvental::GetRecords
 * @param handle the object's handle, from the matching create function.
 */
QUORVENTAL_C_API int QUORVENTAL_C_CALL qv_stream_get_records(int32_t handle, int32_t start,
                                                             int32_t count, void* buffer);
/** @copydoc ClassQuorvental::SetReadPacing
 * @param handle the object's handle, from the matching create function.
 */
QUORVENTAL_C_API int QUORVENTAL_C_CALL qv_stream_set_read_pacing(int32_t handle, int32_t mode);
/** @copydoc ClassQuorvental::Inform
 * @param handle the object's handle, from the matching create function.
 */
QUORVENTAL_C_API int QUORVENTAL_C_CALL qv_stream_inform(int32_t handle, int32_t type,
                                                        uint32_t value, uint32_t* result,
                                                        uint8_t* unused,
                                                        struct IUnknown* unusedUnknown);

/* Plain ring (ClassTraceBuffer). fileName may be null for the default name. */
/** @copydoc ClassTraceBuffer::ClassTraceBuffer(uint32_t,uint32_t,uint32_t,const char*)
 * @return the ring's handle, or -1 when it cannot be created.
 */
QUORVENTAL_C_API int32_t QUORVENTAL_C_CALL qv_buffer_create(uint32_t flags, uint32_t bufferSize,
                                                            uint32_t recordSize,
                                                            const char* fileName);
/** @copydoc ClassTraceBuffer::~ClassTraceBuffer
 * @param handle the object's handle, from the matching create function.
 */
QUORVENTAL_C_API void QUORVENTAL_C_CALL qv_buffer_destroy(int32_t handle);
/** @copydoc ClassTraceBuffer::GetVersion
 * @param handle not looked up: any number, -1 too.
 */
QUORVENTAL_C_API int QUORVENTAL_C_CALL qv_buffer_get_version(int32_t handle, char* text);
/** @copydoc ClassTraceBuffer::PutRecords
 * @param handle the object's handle, from the matching create function.
 */
QUORVENTAL_C_API int QUORVENTAL_C_CALL qv_buffer_put_records(int32_t handle, const void* records,
                                                             int32_t count);
/** @copydoc ClassTraceBuffer::GetCurrentRange
 * @param handle the object's handle, from the matching create function.
 */
QUORVENTAL_C_API int QUORVENTAL_C_CALL qv_buffer_get_current_range(int32_t handle, int32_t* first,
                                                                   int32_t* count);
/** @copydoc ClassTraceBuffer::GetTotalRange
 * @param handle the object's handle, from the matching create function.
 */
QUORVENTAL_C_API int QUORVENTAL_C_CALL qv_buffer_get_total_range(int32_t handle, int32_t* first,
                                                                 int32_t* count, uint32_t* total);
/** @copydoc ClassTraceBuffer::GetRecords
 * @param handle the object's handle, from the matching create function.
 */
QUORVENTAL_C_API int QUORVENTAL_C_CALL qv_buffer_get_records(int32_t handle, int32_t start,
                                                             int32_t count, void* buffer);
/** @copydoc ClassTraceBuffer::ResetBuffer
 * @param handle the object's handle, from the matching create function.
 */
QUORVENTAL_C_API int QUORVENTAL_C_CALL qv_buffer_reset_buffer(int32_t handle);
/** @copydoc ClassTraceBuffer::GetWrapCount
 * @param handle the object's handle, from the matching create function.
 */
QUORVENTAL_C_API int QUORVENTAL_C_CALL qv_buffer_get_wrap_count(int32_t handle);
/** @copydoc ClassTraceBuffer::LimitTrigger
 * @param handle the object's handle, from the matching create function.
 */
QUORVENTAL_C_API int QUORVENTAL_C_CALL qv_buffer_limit_trigger(int32_t handle, int32_t mode,
                                                               LimitTriggerProc proc);

/* Large ring (ClassTraceLargeBuffer). fileName may be null for the default name. */
/** @copydoc ClassTraceLargeBuffer::ClassTraceLargeBuffer(uint32_t,int64_t,uint32_t,const char*)
 * @return the ring's handle, or -1 when it cannot be created.
 */
QUORVENTAL_C_API int32_t QUORVENTAL_C_CALL qv_large_buffer_create(uint32_t flags,
                                                                  int64_t bufferSize,
                                                                  uint32_t recordSize,
                                                                  const char* fileName);
/** @copydoc ClassTraceLargeBuffer::~ClassTraceLargeBuffer
 * @param handle the object's handle, from the matching create function.
 */
QUORVENTAL_C_API void QUORVENTAL_C_CALL qv_large_buffer_destroy(int32_t handle);
/** @copydoc ClassTraceLargeBuffer::GetVersion
 * @param handle not looked up: any number, -1 too.
 */
QUORVENTAL_C_API int QUORVENTAL_C_CALL qv_large_buffer_get_version(int32_t handle, char* text);
/** @copydoc ClassTraceLargeBuffer::PutRecords
 * @param handle the object's handle, from the matching create function.
 */
QUORVENTAL_C_API int QUORVENTAL_C_CALL qv_large_buffer_put_records(int32_t handle,
                                                                   const void* records,
                                                                   uint32_t count);
/** @copydoc ClassTraceLargeBuffer::GetCurrentRange
 * @param handle the object's handle, from the matching create function.
 */
QUORVENTAL_C_API int QUORVENTAL_C_CALL qv_large_buffer_get_current_range(int32_t handle,
                                                                         int64_t* first,
                                                                         int64_t* count);
/** @copydoc ClassTraceLargeBuffer::GetTotalRange
 * @param handle the object's handle, from the matching create function.
 */
QUORVENTAL_C_API int QUORVENTAL_C_CALL qv_large_buffer_get_total_range(int32_t handle,
                                                                       int64_t* first,
                                                                       int64_t* count,
                                                                       int64_t* total);
/** @copydoc ClassTraceLargeBuffer::GetRecords
 * @param handle the object's handle, from the matching create function.
 */
QUORVENTAL_C_API int QUORVENTAL_C_CALL qv_large_buffer_get_records(int32_t handle, int64_t start,
                                                                   uint32_t count, void* buffer);
/** @copydoc ClassTraceLargeBuffer::ResetBuffer
 * @param handle the object's handle, from the matching create function.
 */
QUORVENTAL_C_API int QUORVENTAL_C_CALL qv_large_buffer_reset_buffer(int32_t handle);
/** @copydoc ClassTraceLargeBuffer::GetWrapCount
 * @param handle the object's handle, from the matching create function.
 */
QUORVENTAL_C_API int QUORVENTAL_C_CALL qv_large_buffer_get_wrap_count(int32_t handle);

#ifdef __cplusplus
}
#endif

#include <quorvental/capture_reader.h>

#endif /* QUORVENTAL_QUORVENTAL_C_H_ */
