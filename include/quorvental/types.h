// Result codes, operation codes, callback types and the export macro shared by
// every public header of Quorvental.
#ifndef QUORVENTAL_TYPES_H_
#define QUORVENTAL_TYPES_H_

#include <cstdint>

#if defined(_WIN32)
#if defined(QUORVENTAL_STATIC)
#define QUORVENTAL_API
#elif defined(QUORVENTAL_BUILDING)
#define QUORVENTAL_API __declspec(dllexport)
#else
#define QUORVENTAL_API __declspec(dllimport)
#endif
#else
#define QUORVENTAL_API __attribute__((visibility("default")))
#endif

// Result codes of the members (0 is success).
constexpr int TRACE_E_NOOBJECT = -1;  // the handle is not registered
constexpr int TRACE_E_RANGE = -4;     // the records asked for are not all on hand
constexpr int TRACE_E_FILE = -5;      // a file cannot be opened, created, read or written
constexpr int TRACE_E_PARAM = -6;     // a null pointer or an undefined request

// Input callback operations and results.
constexpr int32_t TRACE_IN_FORMAT = 0;
constexpr int32_t TRACE_IN_READ = 1;
constexpr int32_t TRACE_INPUT_END = -3;

// Output callback operations.
constexpr int32_t TRACE_OUT_CAPACITY = 0;
constexpr int32_t TRACE_OUT_DELIVER = 1;
constexpr int32_t TRACE_OUT_END = 2;

// Address map callback operation.
constexpr int32_t TRACE_MAP_ADDRESS = 0;

// Input formats.
constexpr int32_t TRACE_FORMAT_RAW = 0;
constexpr int32_t TRACE_FORMAT_SERIAL = 1;
constexpr int32_t TRACE_FORMAT_PACKET = 2;
constexpr int32_t TRACE_FORMAT_PACKET_EXT = 3;

// Start flags.
constexpr uint32_t TRACE_START_NEW_FILE = 1;

// StatusInputStream kinds.
constexpr int32_t TRACE_STATUS_RECORDS = 0;
constexpr int32_t TRACE_STATUS_INPUT = 1;
constexpr int32_t TRACE_STATUS_STATE = 2;

// Read pacing modes of a capture stream.
constexpr int32_t TRACE_PACING_EVERY_READ = 0;  // pause 20 ms after every read (the default)
constexpr int32_t TRACE_PACING_WHEN_IDLE = 1;   // pause only after a read that delivered nothing

// Capture states.
constexpr int32_t STREAM_IDLE = 0;
constexpr int32_t STREAM_STARTING = 1;
constexpr int32_t STREAM_RUNNING = 2;
constexpr int32_t STREAM_STOPPING = 3;

// Inform types.
constexpr int32_t TRACE_INFORM_SET = 0;
constexpr int32_t TRACE_INFORM_GET = 1;
constexpr int32_t TRACE_INFORM_DELETE_FILE = 2;

// Limit callback reasons and LimitTrigger modes.
constexpr int32_t TRACE_LIMIT_QUERY = 0;
constexpr int32_t TRACE_LIMIT_REACHED = 1;
constexpr int32_t TRACE_LIMIT_OFF = 0;
constexpr int32_t TRACE_LIMIT_ON = 1;

// Buffer constructor flags.
constexpr uint32_t TRACE_BUFFER_KEEP_FILE = 1;

// Host callbacks. All capture callbacks run on the capture's worker thread;
// the limit callback runs on the host thread that stores the records.
typedef int32_t (*InputStreamProc)(int32_t op, int32_t count, uint8_t* data, int32_t* out);
typedef int32_t (*OutputStreamProc)(int32_t op, int32_t count, uint8_t* data);
typedef int32_t (*AddressMapProc)(int32_t op, uint8_t* a, uint8_t* b);
typedef int32_t (*LimitTriggerProc)(int32_t reason, int32_t a, int32_t b, int32_t c);

#endif  // QUORVENTAL_TYPES_H_
