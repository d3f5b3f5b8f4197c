/* Quorvental's C interface: flat functions over the same objects as the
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
 * the classes' copy assignment does; destroy each object once.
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
#define QUORVENTAL_C_CALL
#define QUORVENTAL_C_API __attribute__((visibility("default")))
#endif

#ifndef __cplusplus
/* C forms of <quorvental/types.h>: same names, same values, same types. */

/* Result codes (0 is success). */
#define TRACE_E_NOOBJECT (-1) /* the handle is not registered */
#define TRACE_E_RANGE (-4)    /* the records asked for are not all on hand */
#define TRACE_E_FILE (-5)     /* a file cannot be opened, created, read or written */
#define TRACE_E_PARAM (-6)    /* a null pointer or an undefined request */

/* Input callback operations and results. */
#define TRACE_IN_FORMAT 0
#define TRACE_IN_READ 1
#define TRACE_INPUT_END (-3)

/* Output callback operations. */
#define TRACE_OUT_CAPACITY 0
#define TRACE_OUT_DELIVER 1
#define TRACE_OUT_END 2

/* Address map callback operation. */
#define TRACE_MAP_ADDRESS 0

/* Input formats. */
#define TRACE_FORMAT_RAW 0
#define TRACE_FORMAT_SERIAL 1
#define TRACE_FORMAT_PACKET 2
#define TRACE_FORMAT_PACKET_EXT 3

/* Start flags. */
#define TRACE_START_NEW_FILE 1u

/* qv_stream_status_input_stream kinds. */
#define TRACE_STATUS_RECORDS 0
#define TRACE_STATUS_INPUT 1
#define TRACE_STATUS_STATE 2

/* qv_stream_set_read_pacing modes. */
#define TRACE_PACING_EVERY_READ 0
#define TRACE_PACING_WHEN_IDLE 1

/* Capture states. */
#define STREAM_IDLE 0
#define STREAM_STARTING 1
#define STREAM_RUNNING 2
#define STREAM_STOPPING 3

/* qv_stream_inform types. */
#define TRACE_INFORM_SET 0
#define TRACE_INFORM_GET 1
#define TRACE_INFORM_DELETE_FILE 2

/* Limit callback reasons and qv_buffer_limit_trigger modes. */
#define TRACE_LIMIT_QUERY 0
#define TRACE_LIMIT_REACHED 1
#define TRACE_LIMIT_OFF 0
#define TRACE_LIMIT_ON 1

/* Ring constructor flags. */
#define TRACE_BUFFER_KEEP_FILE 1u

/* Host callbacks. The capture callbacks run on the capture's worker thread;
 * the limit callback runs on the host thread that stores the records. */
typedef int32_t (*InputStreamProc)(int32_t op, int32_t count, uint8_t* data, int32_t* out);
typedef int32_t (*OutputStreamProc)(int32_t op, int32_t count, uint8_t* data);
typedef int32_t (*AddressMapProc)(int32_t op, uint8_t* a, uint8_t* b);
typedef int32_t (*LimitTriggerProc)(int32_t reason, int32_t a, int32_t b, int32_t c);
#endif /* !__cplusplus */

struct IUnknown; /* never used; declared by Windows' COM headers */

#ifdef __cplusplus
extern "C" {
#endif

/* Capture stream (ClassQuorvental). */
QUORVENTAL_C_API int32_t QUORVENTAL_C_CALL qv_stream_create(uint32_t options, const char* fileName,
                                                            uint32_t recordSize,
                                                            AddressMapProc addressMapProc);
QUORVENTAL_C_API void QUORVENTAL_C_CALL qv_stream_destroy(int32_t handle);
/* The handle is not looked up, as with the member. */
QUORVENTAL_C_API int QUORVENTAL_C_CALL qv_stream_get_version(int32_t handle, char* text);
/* outputProc may be null: the records then go to the capture file. */
QUORVENTAL_C_API int QUORVENTAL_C_CALL qv_stream_start_input_stream(int32_t handle,
                                                                    uint32_t startFlags,
                                                                    InputStreamProc inputProc,
                                                                    OutputStreamProc outputProc);
QUORVENTAL_C_API int QUORVENTAL_C_CALL qv_stream_status_input_stream(int32_t handle, int32_t kind,
                                                                     InputStreamProc unused);
QUORVENTAL_C_API int QUORVENTAL_C_CALL qv_stream_stop_input_stream(int32_t handle);
QUORVENTAL_C_API int QUORVENTAL_C_CALL qv_stream_set_sync_value(int32_t handle, uint32_t* value);
QUORVENTAL_C_API int QUORVENTAL_C_CALL qv_stream_get_sync_value(int32_t handle, uint32_t* value);
QUORVENTAL_C_API int QUORVENTAL_C_CALL qv_stream_set_output_file_name(int32_t handle,
                                                                      const char* fileName);
QUORVENTAL_C_API int QUORVENTAL_C_CALL qv_stream_get_current_range(int32_t handle, int32_t* first,
                                                                   int32_t* last);
QUORVENTAL_C_API int QUORVENTAL_C_CALL qv_stream_get_records(int32_t handle, int32_t start,
                                                             int32_t count, void* buffer);
/* TRACE_PACING_EVERY_READ or TRACE_PACING_WHEN_IDLE; kept across captures. */
QUORVENTAL_C_API int QUORVENTAL_C_CALL qv_stream_set_read_pacing(int32_t handle, int32_t mode);
QUORVENTAL_C_API int QUORVENTAL_C_CALL qv_stream_inform(int32_t handle, int32_t type,
                                                        uint32_t value, uint32_t* result,
                                                        uint8_t* unused,
                                                        struct IUnknown* unusedUnknown);

/* Plain ring (ClassTraceBuffer). fileName may be null for the default name. */
QUORVENTAL_C_API int32_t QUORVENTAL_C_CALL qv_buffer_create(uint32_t flags, uint32_t bufferSize,
                                                            uint32_t recordSize,
                                                            const char* fileName);
QUORVENTAL_C_API void QUORVENTAL_C_CALL qv_buffer_destroy(int32_t handle);
QUORVENTAL_C_API int QUORVENTAL_C_CALL qv_buffer_get_version(int32_t handle, char* text);
QUORVENTAL_C_API int QUORVENTAL_C_CALL qv_buffer_put_records(int32_t handle, const void* records,
                                                             int32_t count);
QUORVENTAL_C_API int QUORVENTAL_C_CALL qv_buffer_get_current_range(int32_t handle, int32_t* first,
                                                                   int32_t* count);
QUORVENTAL_C_API int QUORVENTAL_C_CALL qv_buffer_get_total_range(int32_t handle, int32_t* first,
                                                                 int32_t* count, uint32_t* total);
QUORVENTAL_C_API int QUORVENTAL_C_CALL qv_buffer_get_records(int32_t handle, int32_t start,
                                                             int32_t count, void* buffer);
QUORVENTAL_C_API int QUORVENTAL_C_CALL qv_buffer_reset_buffer(int32_t handle);
QUORVENTAL_C_API int QUORVENTAL_C_CALL qv_buffer_get_wrap_count(int32_t handle);
QUORVENTAL_C_API int QUORVENTAL_C_CALL qv_buffer_limit_trigger(int32_t handle, int32_t mode,
                                                               LimitTriggerProc proc);

/* Large ring (ClassTraceLargeBuffer). fileName may be null for the default name. */
QUORVENTAL_C_API int32_t QUORVENTAL_C_CALL qv_large_buffer_create(uint32_t flags,
                                                                  int64_t bufferSize,
                                                                  uint32_t recordSize,
                                                                  const char* fileName);
QUORVENTAL_C_API void QUORVENTAL_C_CALL qv_large_buffer_destroy(int32_t handle);
QUORVENTAL_C_API int QUORVENTAL_C_CALL qv_large_buffer_get_version(int32_t handle, char* text);
QUORVENTAL_C_API int QUORVENTAL_C_CALL qv_large_buffer_put_records(int32_t handle,
                                                                   const void* records,
                                                                   uint32_t count);
QUORVENTAL_C_API int QUORVENTAL_C_CALL qv_large_buffer_get_current_range(int32_t handle,
                                                                         int64_t* first,
                                                                         int64_t* count);
QUORVENTAL_C_API int QUORVENTAL_C_CALL qv_large_buffer_get_total_range(int32_t handle,
                                                                       int64_t* first,
                                                                       int64_t* count,
                                                                       int64_t* total);
QUORVENTAL_C_API int QUORVENTAL_C_CALL qv_large_buffer_get_records(int32_t handle, int64_t start,
                                                                   uint32_t count, void* buffer);
QUORVENTAL_C_API int QUORVENTAL_C_CALL qv_large_buffer_reset_buffer(int32_t handle);
QUORVENTAL_C_API int QUORVENTAL_C_CALL qv_large_buffer_get_wrap_count(int32_t handle);

#ifdef __cplusplus
}
#endif

#include <quorvental/capture_reader.h>

#endif /* QUORVENTAL_QUORVENTAL_C_H_ */
