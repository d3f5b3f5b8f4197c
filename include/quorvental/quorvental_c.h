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
 * Valid C99 and C++. The constants and callback types are those of
 * <quorvental/types.h>, which defines them once for both languages.
 */
#ifndef QUORVENTAL_QUORVENTAL_C_H_
#define QUORVENTAL_QUORVENTAL_C_H_

#include <quorvental/types.h>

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
