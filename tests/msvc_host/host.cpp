// A host built as Microsoft's compiler builds one (clang in Microsoft mode:
// Microsoft's decoration, __thiscall members, constructors that return `this`,
// a stack aligned to 4 bytes; on x64 Microsoft's x64 convention), linked
// through quorvental.lib. No Microsoft
// headers or runtime exist here, so it is freestanding: its own entry point,
// and kernel32 for output, files and waiting.
//
// It calls every member of the three classes, the way such a host writes them,
// and checks after each call that the callee popped exactly its arguments.
// The test asks for two traces made by `quorvental synth` beside it:
// msvc_serial.bin (3000 records) and msvc_packet.bin (500 records).
#include <quorvental/quorvental.h>
#include <quorvental/quorvental_c.h>

extern "C" {
// Declared by hand, since no Windows header is included. The signatures have to match kernel32
// exactly: under __stdcall the callee pops the arguments, so a wrong parameter list would move
// ESP.
__declspec(dllimport) void* __stdcall GetStdHandle(unsigned long which);
__declspec(dllimport) int __stdcall WriteFile(void* file, const void* data, unsigned long size,
                                              unsigned long* done, void* overlapped);
__declspec(dllimport) void* __stdcall CreateFileA(const char* name, unsigned long access,
                                                  unsigned long share, void* security,
                                                  unsigned long disposition, unsigned long flags,
                                                  void* templateFile);
__declspec(dllimport) int __stdcall ReadFile(void* file, void* data, unsigned long size,
                                             unsigned long* done, void* overlapped);
__declspec(dllimport) int __stdcall CloseHandle(void* file);
__declspec(dllimport) unsigned long __stdcall GetFileAttributesA(const char* name);
__declspec(dllimport) void* __stdcall GetModuleHandleA(const char* name);
__declspec(dllimport) void* __stdcall GetProcAddress(void* module, const char* name);
__declspec(dllimport) void __stdcall Sleep(unsigned long milliseconds);
__declspec(dllimport) __declspec(noreturn) void __stdcall ExitProcess(unsigned int code);

// The compiler may call these for copies and clears of its own.
void* memcpy(void* to, const void* from, decltype(sizeof 0) size) {
  // Writing through a volatile pointer keeps the optimizer from recognising the loop as a memory
  // copy and replacing it with a call to memcpy, which here would be a call to itself without end.
  auto* out = static_cast<volatile unsigned char*>(to);
  auto* in = static_cast<const unsigned char*>(from);
  for (decltype(size) i = 0; i < size; ++i) out[i] = in[i];
  return to;
}
void* memset(void* to, int value, decltype(sizeof 0) size) {
  // Volatile for the same reason as in memcpy: the loop must not be turned back into a memset
  // call.
  auto* out = static_cast<volatile unsigned char*>(to);
  for (decltype(size) i = 0; i < size; ++i) out[i] = static_cast<unsigned char>(value);
  return to;
}
}

// Placement new, which the standard header <new> would otherwise supply. Capture needs it to
// construct an object again in storage whose destructor it has already run.
inline void* operator new(decltype(sizeof 0), void* at) noexcept {
  return at;
}

namespace {

constexpr int kRecord = 13;
// Both record counts must match the traces loaded at the start; the range checks and the array
// sizes below are built on them.
constexpr int32_t kSerialRecords = 3000;
constexpr int32_t kPacketRecords = 500;
// 37 characters and the terminator make 38 bytes, the size that GetVersion(nullptr) is expected to
// answer and that the text buffers below have.
const char kVersion[] = "Quorvental.DLL, version 1.00.05 (000)";
// CreateFileA reports failure with this value, not with null, so a null test would miss a file
// that cannot be opened.
void* const kInvalidHandle = reinterpret_cast<void*>(-1);

// Plain counters are enough because Expect runs on the main thread alone. The capture callbacks do
// not call it; they leave their findings in volatile variables that are checked after the capture.
int passed = 0;
int failed = 0;

void Print(const char* text) {
  unsigned long done;
  int length = 0;
  while (text[length] != 0) ++length;
  // -11 is STD_OUTPUT_HANDLE. The length comes from the loop above, so the text must end in a zero
  // byte.
  WriteFile(GetStdHandle(static_cast<unsigned long>(-11)), text, length, &done, nullptr);
}

// Without a runtime there is no 64-bit division: a number past 32 bits shows
// in hexadecimal.
void PrintNumber(int64_t value) {
  // Filled from the back, so the digits come out in reading order without a reversal. The longest
  // case is 16 hexadecimal digits and the terminator, 17 bytes.
  char digits[24];
  int at = sizeof digits - 1;
  digits[at] = 0;
  // The decimal branch takes -2147483647 to 2147483647. An unsigned value such as 0xFFFFFFFF
  // arrives here as 4294967295 and therefore prints as 0x00000000ffffffff.
  if (value < -0x7FFFFFFF || value > 0x7FFFFFFF) {
    // Lowest four bits first, and 16 digits in each case, leading zeros included.
    for (int shift = 0; shift < 64; shift += 4)
      digits[--at] = "0123456789abcdef"[static_cast<uint64_t>(value) >> shift & 15];
    Print("0x");
    Print(digits + at);
    return;
  }
  auto small = static_cast<int32_t>(value);
  // The magnitude is taken in unsigned arithmetic: for -42, 0u - 0xFFFFFFD6 gives 42. The sign is
  // put in front after the digits.
  uint32_t rest = small < 0 ? 0u - static_cast<uint32_t>(small) : static_cast<uint32_t>(small);
  // The test comes after the first digit, so that 0 prints as "0" and not as an empty string.
  do {
    digits[--at] = static_cast<char>('0' + rest % 10);
    rest /= 10;
  } while (rest != 0);
  if (small < 0) digits[--at] = '-';
  Print(digits + at);
}

// A failed check is printed and counted but does not stop the run, so later code must cope with
// the state a failure leaves behind.
void Expect(bool good, const char* what) {
  if (good) {
    ++passed;
    return;
  }
  ++failed;
  Print("FAILED: ");
  Print(what);
  Print("\n");
}

// Both sides share one type T, so callers have to write matching literals such as 5u or
// int64_t{16}; a mix of int and uint32_t does not compile. Both values are widened to 64 bits for
// printing.
template <typename T>
void ExpectEqual(T got, T want, const char* what) {
  Expect(got == want, what);
  if (got != want) {
    Print("  got ");
    PrintNumber(static_cast<int64_t>(got));
    Print(", want ");
    PrintNumber(static_cast<int64_t>(want));
    Print("\n");
  }
}

// Stops at the first difference. A size of 0 compares as equal, so callers that may have nothing
// to compare test the count first.
bool SameBytes(const void* a, const void* b, int size) {
  auto* x = static_cast<const unsigned char*>(a);
  auto* y = static_cast<const unsigned char*>(b);
  for (int i = 0; i < size; ++i)
    if (x[i] != y[i]) return false;
  return true;
}

bool Exists(const char* name) {
  // All bits set is the failure answer of GetFileAttributesA. Any failure therefore reads as "does
  // not exist", and a directory of that name would read as existing.
  return GetFileAttributesA(name) != static_cast<unsigned long>(-1);
}

// A call whose callee does not pop exactly its arguments leaves the stack
// pointer moved (on x86, where the callee pops; on x64 the caller does).
uintptr_t StackPointer() __attribute__((always_inline));
inline uintptr_t StackPointer() {
  uintptr_t at;
#if defined(_M_X64)
  asm volatile("movq %%rsp, %0" : "=r"(at)::"memory");
#else
  asm volatile("movl %%esp, %0" : "=r"(at)::"memory");
#endif
  return at;
}
#define BALANCED(call)                                           \
  ({                                                             \
    uintptr_t before_ = StackPointer();                          \
    auto result_ = (call);                                       \
    Expect(StackPointer() == before_, "stack balanced: " #call); \
    result_;                                                     \
  })
#define BALANCED_VOID(call)                                      \
  do {                                                           \
    uintptr_t before_ = StackPointer();                          \
    call;                                                        \
    Expect(StackPointer() == before_, "stack balanced: " #call); \
  } while (0)

// Reads the first four bytes of the object as its handle, the same number that the qv_ functions
// take. It works on raw constructor storage too, as ConstructorsReturnThis uses it.
int32_t HandleOf(const void* object) {
  return *static_cast<const int32_t*>(object);
}

// --- input traces -------------------------------------------------------------

unsigned char serialTrace[1 << 20];
unsigned char packetTrace[1 << 20];
uint32_t serialBytes;
uint32_t packetBytes;

// Returns the number of bytes read, and 0 when the file cannot be opened or read; HostEntry turns
// a 0 into a failed check. A file longer than `room` is cut at `room`.
uint32_t Load(const char* name, unsigned char* into, uint32_t room) {
  void* file = CreateFileA(name, 0x80000000u /* GENERIC_READ */, 1, nullptr, 3 /* OPEN_EXISTING */,
                           0, nullptr);
  if (file == kInvalidHandle) return 0;
  unsigned long done = 0;
  ReadFile(file, into, room, &done, nullptr);
  CloseHandle(file);
  return done;
}

// The input callback hands one trace over in chunks; the capture's worker
// calls it, as it calls the output and address-map callbacks.
const unsigned char* inputData;
// These four variables are the position of the current trace. Feed sets them on the main thread
// and Input then advances them on the worker, with no lock between the two.
uint32_t inputSize;
uint32_t inputAt;
int32_t inputFormat;

// Call it while the stream is idle and before each StartInputStream. Input uses a trace up, so
// feeding the same packets a second time needs a second call to rewind to 0.
void Feed(const unsigned char* data, uint32_t size, int32_t format) {
  inputData = data;
  inputSize = size;
  inputAt = 0;
  inputFormat = format;
}

// Answers two kinds of question. For the format it fills *out; for any other op it copies the next
// piece and returns its amount, or TRACE_INPUT_END once nothing is left. The amount is counted in
// 8-byte units for a serial trace but in bytes for packets.
int32_t Input(int32_t op, int32_t count, uint8_t* data, int32_t* out) {
  if (op == TRACE_IN_FORMAT) {
    *out = inputFormat;
    return 0;
  }
  // The size that must not be split between two calls: 8 bytes for a serial trace, 32 for one
  // packet.
  uint32_t unit = inputFormat == TRACE_FORMAT_SERIAL ? 8 : 32;
  uint32_t take = inputSize - inputAt;
  if (take == 0) return TRACE_INPUT_END;
  // Half of the offered space, rounded down to whole units. With a count of 100 and a serial
  // trace, 100 / 2 = 50 and 50 / 8 * 8 = 48 bytes. The count has to cover at least two units, or
  // room becomes 0 and the trace does not advance.
  uint32_t room = static_cast<uint32_t>(count) / 2 / unit * unit;  // at least two chunks
  if (take > room) take = room;
  memcpy(data, inputData + inputAt, take);
  inputAt += take;
  return static_cast<int32_t>(inputFormat == TRACE_FORMAT_SERIAL ? take / 8 : take);
}

// Written by the callback on the worker and read by SerialCapture once the stream is idle.
volatile int32_t mapCalls;
volatile int32_t mapBadArguments;
// Both pointers are expected to name the same buffer. A wrong argument is only counted here,
// because Expect belongs to the main thread. The address bytes are left as they came.
int32_t MapAddress(int32_t op, uint8_t* a, uint8_t* b) {
  mapCalls = mapCalls + 1;
  if (op != TRACE_MAP_ADDRESS || a == nullptr || a != b) mapBadArguments = mapBadArguments + 1;
  return 0;
}

// Room for exactly the 500 expected records, 6500 bytes. PacketCaptures later compares the capture
// file with this copy.
unsigned char delivered[kPacketRecords * kRecord];
volatile int32_t deliveredBytes;
volatile int32_t outputEnds;
// The capacity answer of 65 bytes allows five records per delivery, so 500 records arrive in many
// calls and are joined here in order. Returning 0 accepts a batch.
int32_t Output(int32_t op, int32_t count, uint8_t* data) {
  if (op == TRACE_OUT_CAPACITY) return 5 * kRecord;
  if (op == TRACE_OUT_END) {
    outputEnds = outputEnds + 1;
    return 0;
  }
  // Bytes beyond the array are not stored but still counted below, so surplus records show up as a
  // wrong total instead of overwriting memory.
  if (deliveredBytes + count <= static_cast<int32_t>(sizeof delivered))
    memcpy(delivered + deliveredBytes, data, count);
  deliveredBytes = deliveredBytes + count;
  return 0;
}

// Polls up to 1000 times with 10 ms between, so a capture gets about 10 seconds before it counts
// as a failure. Each poll passes through BALANCED and adds a check, which is why the passed total
// can differ from run to run.
void WaitIdle(ClassQuorvental& stream) {
  for (int i = 0; i < 1000; ++i) {
    if (BALANCED(stream.StatusInputStream(TRACE_STATUS_STATE, nullptr)) == STREAM_IDLE) return;
    Sleep(10);
  }
  Expect(false, "the capture ends");
}

// --- the three classes ----------------------------------------------------------

void VersionOfEach(ClassQuorvental& stream, ClassTraceBuffer& ring, ClassTraceLargeBuffer& large) {
  char text[38];
  ExpectEqual(BALANCED(stream.GetVersion(nullptr)), 38, "ClassQuorvental::GetVersion(null)");
  ExpectEqual(BALANCED(ring.GetVersion(nullptr)), 38, "ClassTraceBuffer::GetVersion(null)");
  ExpectEqual(BALANCED(large.GetVersion(nullptr)), 38, "ClassTraceLargeBuffer::GetVersion(null)");
  for (int which = 0; which < 3; ++which) {
    // Cleared each round, so that the text left by the previous class cannot pass for an answer of
    // this one.
    memset(text, 0, sizeof text);
    int result = which == 0   ? BALANCED(stream.GetVersion(text))
                 : which == 1 ? BALANCED(ring.GetVersion(text))
                              : BALANCED(large.GetVersion(text));
    // sizeof kVersion takes in the terminator, so all 38 bytes are compared.
    Expect(result == 0 && SameBytes(text, kVersion, sizeof kVersion), "GetVersion text");
  }
}

// Must come first on a new stream, because it expects the initial sync value 0xFFFFFFFF and the
// initial inform value 0. It leaves 5 and 7 behind, and Capture looks for both again through the C
// interface.
void SyncAndInform(ClassQuorvental& stream) {
  // The variable works in both directions: 5 goes in, and the previous value comes back in its
  // place.
  uint32_t value = 5;
  ExpectEqual(BALANCED(stream.SetSyncValue(&value)), 0, "SetSyncValue");
  ExpectEqual(value, 0xFFFFFFFFu, "SetSyncValue gives back the previous value");
  ExpectEqual(BALANCED(stream.GetSyncValue(&value)), 0, "GetSyncValue");
  ExpectEqual(value, 5u, "GetSyncValue gives the value set");
  ExpectEqual(BALANCED(stream.SetSyncValue(nullptr)), TRACE_E_PARAM, "SetSyncValue(null)");

  // Starts at 99 so that the expected 0 can only come from the call having written it.
  uint32_t result = 99;
  ExpectEqual(BALANCED(stream.Inform(TRACE_INFORM_SET, 7, &result, nullptr, nullptr)), 0,
              "Inform SET");
  ExpectEqual(result, 0u, "Inform SET gives back the previous value");
  ExpectEqual(BALANCED(stream.Inform(TRACE_INFORM_GET, 0, &result, nullptr, nullptr)), 0,
              "Inform GET");
  ExpectEqual(result, 7u, "Inform GET gives the value set");
  ExpectEqual(BALANCED(stream.Inform(3, 0, &result, nullptr, nullptr)), TRACE_E_PARAM,
              "Inform with an undefined type");
}

// A serial trace into a file, through the input and address-map callbacks.
void SerialCapture(ClassQuorvental& stream) {
  Feed(serialTrace, serialBytes, TRACE_FORMAT_SERIAL);
  ExpectEqual(BALANCED(stream.StartInputStream(TRACE_START_NEW_FILE, Input)), 0,
              "StartInputStream (file)");
  // The start returns while the worker is still running, so the results may be read only after
  // this wait. The count that follows is worked out from the file size: 3000 * 13 + 32 = 39032
  // bytes, which holds 3002 whole units of 13.
  WaitIdle(stream);
  // It counts the whole file, its 32-byte header too: 2 records' worth of 13 bytes.
  ExpectEqual(BALANCED(stream.StatusInputStream(TRACE_STATUS_RECORDS, nullptr)), kSerialRecords + 2,
              "StatusInputStream counts the serial capture file");
  Expect(mapCalls > 0 && mapBadArguments == 0, "the address map is called with its arguments");
  int32_t first = -1, last = -1;
  ExpectEqual(BALANCED(stream.GetCurrentRange(&first, &last)), 0, "GetCurrentRange");
  // For a stream the second value is the last record, inclusive, hence the + 1. The rings below
  // return a count in that place.
  ExpectEqual(last - first + 1, kSerialRecords, "GetCurrentRange covers the serial capture");
  // Static because of its 39000 bytes: a stack frame above one page needs the stack probe helper,
  // which belongs to the runtime that is absent here.
  static unsigned char records[kSerialRecords * kRecord];
  ExpectEqual(BALANCED(stream.GetRecords(first, kSerialRecords, records)), 0, "GetRecords");
  ExpectEqual(BALANCED(stream.GetRecords(first, kSerialRecords + 1, records)), TRACE_E_RANGE,
              "GetRecords past the end");
}

// Packets to the output callback, then the same packets into a file under a
// new name: the file holds what the callback was given.
void PacketCaptures(ClassQuorvental& stream) {
  // Modes are checked in this order so that the refused one cannot be what the captures run with.
  ExpectEqual(BALANCED(stream.SetReadPacing(2)), TRACE_E_PARAM, "SetReadPacing, undefined mode");
  ExpectEqual(BALANCED(stream.SetReadPacing(TRACE_PACING_WHEN_IDLE)), 0, "SetReadPacing");
  Feed(packetTrace, packetBytes, TRACE_FORMAT_PACKET);
  ExpectEqual(BALANCED(stream.StartInputStream(TRACE_START_NEW_FILE, Input, Output)), 0,
              "StartInputStream (output callback)");
  WaitIdle(stream);
  // 500 * 13 = 6500 bytes. deliveredBytes is not reset anywhere, so the check holds for a single
  // capture with the output callback per run.
  ExpectEqual(static_cast<int32_t>(deliveredBytes), kPacketRecords * kRecord,
              "the output callback gets every record");
  ExpectEqual(static_cast<int32_t>(outputEnds), 1, "the output callback hears the end once");

  ExpectEqual(BALANCED(stream.SetOutputFileName("msvc_packet.qvd")), 0, "SetOutputFileName");
  Feed(packetTrace, packetBytes, TRACE_FORMAT_PACKET);
  ExpectEqual(BALANCED(stream.StartInputStream(TRACE_START_NEW_FILE, Input)), 0,
              "StartInputStream (file, new name)");
  // Follows the start at once, so the worker may have stored anything from no record to all 500.
  // The checks below therefore accept a whole range of counts.
  ExpectEqual(BALANCED(stream.StopInputStream()), 0, "StopInputStream");
  WaitIdle(stream);
  // A stop may come before the input's end: read what is on file.
  int32_t first = -1, last = -1;
  ExpectEqual(BALANCED(stream.GetCurrentRange(&first, &last)), 0, "GetCurrentRange (packets)");
  int32_t count = last - first + 1;
  Expect(count >= 0 && count <= kPacketRecords, "the packet file holds whole records");
  static unsigned char records[kPacketRecords * kRecord];
  // With an early stop the file may be empty, and then there is nothing to read or compare.
  if (count > 0) {
    ExpectEqual(BALANCED(stream.GetRecords(first, count, records)), 0, "GetRecords (packets)");
    // The file must match the beginning of what the callback got: with 120 records on file, the
    // first 1560 bytes.
    Expect(SameBytes(records, delivered, count * kRecord),
           "file and callback got the same records");
  }
  Expect(Exists("msvc_packet.qvd"), "the capture file is under its new name");
  ExpectEqual(BALANCED(stream.Inform(TRACE_INFORM_DELETE_FILE, 0, nullptr, nullptr, nullptr)), 0,
              "Inform DELETE_FILE");
  Expect(!Exists("msvc_packet.qvd"), "Inform DELETE_FILE deletes the capture file");
}

// The order matters. SyncAndInform needs a new stream, SerialCapture makes the file that is read
// again further down, and PacketCaptures switches to another file name and deletes that file. The
// C calls then check the state these three left.
void Capture() {
  ClassQuorvental stream(0, "msvc_serial.qvd", kRecord, MapAddress);
  int32_t handle = HandleOf(&stream);
  Expect(handle >= 0, "ClassQuorvental constructed");
  SyncAndInform(stream);
  SerialCapture(stream);
  PacketCaptures(stream);

  // The C interface answers on the same handle.
  uint32_t value = 0;
  ExpectEqual(qv_stream_get_sync_value(handle, &value), 0, "qv_stream_get_sync_value");
  ExpectEqual(value, 5u, "qv_stream_get_sync_value sees the class's value");
  ExpectEqual(qv_stream_status_input_stream(handle, TRACE_STATUS_STATE, nullptr), STREAM_IDLE,
              "qv_stream_status_input_stream");
  uint32_t informed = 0;
  ExpectEqual(qv_stream_inform(handle, TRACE_INFORM_GET, 0, &informed, nullptr, nullptr), 0,
              "qv_stream_inform");
  ExpectEqual(informed, 7u, "qv_stream_inform sees the class's value");
  ExpectEqual(qv_stream_set_read_pacing(handle, TRACE_PACING_EVERY_READ), 0,
              "qv_stream_set_read_pacing");
  // PacketCaptures left the stream on a deleted file. Going back to the first name must show the
  // 3000 serial records again, so the callback capture in between must not have replaced them.
  ExpectEqual(qv_stream_set_output_file_name(handle, "msvc_serial.qvd"), 0,
              "qv_stream_set_output_file_name");
  int32_t first = -1, last = -1;
  ExpectEqual(qv_stream_get_current_range(handle, &first, &last), 0, "qv_stream_get_current_range");
  ExpectEqual(last - first + 1, kSerialRecords, "qv_stream_get_current_range sees the capture");
  int32_t alone = qv_stream_create(0, "msvc_c_stream.qvd", kRecord, nullptr);
  Expect(alone >= 0 && alone != handle, "qv_stream_create");
  ExpectEqual(qv_stream_get_version(alone, nullptr), 38, "qv_stream_get_version");
  qv_stream_destroy(alone);
  // The stream is gone at this point; the dead handle must be answered with TRACE_E_NOOBJECT,
  // which is how the destruction is observed.
  ExpectEqual(qv_stream_stop_input_stream(alone), TRACE_E_NOOBJECT, "qv_stream_destroy");

  // Copy assignment copies the handle: the copy's own stream goes first.
  ClassQuorvental other(0, "msvc_other.qvd", kRecord, nullptr);
  // The assignment overwrites the handle, and after that nothing in this function could end the
  // stream that `other` was constructed with.
  qv_stream_destroy(HandleOf(&other));
  ClassQuorvental* assigned = BALANCED(&(other = stream));
  Expect(assigned == &other, "ClassQuorvental::operator= returns the object");
  ExpectEqual(HandleOf(&other), handle, "ClassQuorvental::operator= copies the handle");
  // Both objects now hold one handle, so this ends the stream of `stream` as well. Its own
  // destructor later runs on a handle that has already ended.
  BALANCED_VOID(other.~ClassQuorvental());
  ExpectEqual(qv_stream_stop_input_stream(handle), TRACE_E_NOOBJECT,
              "the destructor ends the stream");
  // The compiler still destroys `other` at the end of the scope, so its storage must hold a
  // constructed object again.
  new (&other) ClassQuorvental(0, "msvc_other.qvd", kRecord, nullptr);  // for its scope's end
}

// The answer to TRACE_LIMIT_QUERY: the callback is due once five records have been stored.
int32_t limitThreshold = 5;
int32_t limitCalls;
int32_t limitFirst, limitCount, limitTotal;
// Keeps the values of the latest call for the checks that come straight after PutRecords.
// limitCalls keeps growing until someone sets it to 0.
int32_t Limit(int32_t reason, int32_t a, int32_t b, int32_t c) {
  if (reason == TRACE_LIMIT_QUERY) return limitThreshold;
  ++limitCalls;
  limitFirst = a;
  limitCount = b;
  limitTotal = c;
  return 0;
}

// Each byte of record i holds from + i, so a record can be recognised by its contents and a
// shifted or mixed one does not compare equal.
void FillRecords(unsigned char* into, int count, int from) {
  for (int i = 0; i < count; ++i)
    for (int j = 0; j < kRecord; ++j) into[i * kRecord + j] = static_cast<unsigned char>(from + i);
}

void Ring() {
  unsigned char records[10 * kRecord];
  unsigned char back[10 * kRecord];
  FillRecords(records, 10, 0);
  int32_t handle;
  {
    // 8 * 13 = 104 bytes give eight slots. The inner scope makes the destructor run before the
    // checks that follow it, and the handle is kept outside for them.
    ClassTraceBuffer ring(0, 8 * kRecord, kRecord, "msvc_ring.qvd");
    handle = HandleOf(&ring);
    Expect(handle >= 0 && Exists("msvc_ring.qvd"), "ClassTraceBuffer made its work file");
    ExpectEqual(BALANCED(ring.LimitTrigger(TRACE_LIMIT_ON, Limit)), 0, "LimitTrigger on");
    ExpectEqual(BALANCED(ring.PutRecords(records, 7)), 0, "PutRecords");
    ExpectEqual(limitCalls, 1, "the limit callback is called at its threshold");
    Expect(limitFirst == 0 && limitCount == 7 && limitTotal == 7, "the limit callback's values");
    // Seven records are in, so these three go to slots 7, 0 and 1. Records 0 and 1 are
    // overwritten, the ring has wrapped once, and the oldest record left is number 2.
    ExpectEqual(BALANCED(ring.PutRecords(records + 7 * kRecord, 3)), 0, "PutRecords past the end");
    ExpectEqual(limitCalls, 2, "the limit callback is called again");
    ExpectEqual(BALANCED(ring.GetWrapCount()), 1, "GetWrapCount");
    int32_t first = -1, count = -1;
    uint32_t total = 0;
    ExpectEqual(BALANCED(ring.GetCurrentRange(&first, &count)), 0, "GetCurrentRange");
    ExpectEqual(count, 8, "the ring holds its capacity");
    ExpectEqual(BALANCED(ring.GetTotalRange(&first, &count, &total)), 0, "GetTotalRange");
    ExpectEqual(total, 10u, "GetTotalRange counts every store");
    ExpectEqual(BALANCED(ring.GetRecords(first, count, back)), 0, "GetRecords");
    Expect(SameBytes(back, records + 2 * kRecord, 8 * kRecord), "GetRecords gives the newest 8");
    ExpectEqual(BALANCED(ring.LimitTrigger(TRACE_LIMIT_OFF, nullptr)), 0, "LimitTrigger off");

    // The C interface on the class's handle; a start is a slot.
    ExpectEqual(qv_buffer_get_wrap_count(handle), 1, "qv_buffer_get_wrap_count");
    // With the oldest record in slot 2, (2 + 7) % 8 = 1 is the slot of the newest, record 9. The
    // remainder is needed because the range runs across the end of the ring.
    ExpectEqual(qv_buffer_get_records(handle, (first + 7) % 8, 1, back), 0,
                "qv_buffer_get_records");
    Expect(SameBytes(back, records + 9 * kRecord, kRecord), "qv_buffer_get_records' record");
    ExpectEqual(BALANCED(ring.ResetBuffer()), 0, "ResetBuffer");
    ExpectEqual(qv_buffer_get_current_range(handle, &first, &count), 0,
                "qv_buffer_get_current_range");
    ExpectEqual(count, 0, "ResetBuffer empties the ring");

    // The C interface ends a class's ring; the copy assignment then shares another.
    ClassTraceBuffer plain(0, 4 * kRecord, kRecord);
    int32_t shared = HandleOf(&plain);
    Expect(shared >= 0, "ClassTraceBuffer without a file name");
    ClassTraceBuffer view(0, 2 * kRecord, kRecord, "msvc_view.qvd");
    // Ends view's own ring before the assignment replaces its handle, and its work file must go
    // with it.
    qv_buffer_destroy(HandleOf(&view));
    Expect(!Exists("msvc_view.qvd"), "qv_buffer_destroy ends a class's ring");
    ClassTraceBuffer* assigned = BALANCED(&(view = plain));
    Expect(assigned == &view, "ClassTraceBuffer::operator= returns the object");
    ExpectEqual(HandleOf(&view), shared, "ClassTraceBuffer::operator= copies the handle");
    // Stored through `view` but counted below through plain's handle, which shows that both names
    // reach one ring.
    ExpectEqual(BALANCED(view.PutRecords(records, 2)), 0, "PutRecords on the shared ring");
    ExpectEqual(qv_buffer_get_total_range(shared, &first, &count, &total), 0,
                "qv_buffer_get_total_range");
    ExpectEqual(total, 2u, "the C interface sees the class's stores");
    // view's destructor ends the shared ring; plain's then finds nothing.
  }
  ExpectEqual(qv_buffer_get_wrap_count(handle), TRACE_E_NOOBJECT, "the destructor ends the ring");
  Expect(!Exists("msvc_ring.qvd"), "the destructor deletes the work file");

  // A ring of the C interface alone, with its limit callback.
  int32_t ring = qv_buffer_create(0, 4 * kRecord, kRecord, "msvc_c_ring.qvd");
  Expect(ring >= 0, "qv_buffer_create");
  char text[38];
  ExpectEqual(qv_buffer_get_version(ring, text), 0, "qv_buffer_get_version");
  // The class ring above already counted two calls; without the reset the check for exactly one
  // would fail.
  limitCalls = 0;
  ExpectEqual(qv_buffer_limit_trigger(ring, TRACE_LIMIT_ON, Limit), 0, "qv_buffer_limit_trigger");
  // Six records into four slots pass the threshold of five and wrap in a single call, yet the
  // callback must be heard once.
  ExpectEqual(qv_buffer_put_records(ring, records, 6), 0, "qv_buffer_put_records");
  ExpectEqual(limitCalls, 1, "the C interface's limit callback");
  ExpectEqual(qv_buffer_reset_buffer(ring), 0, "qv_buffer_reset_buffer");
  qv_buffer_destroy(ring);
  Expect(!Exists("msvc_c_ring.qvd"), "qv_buffer_destroy deletes the work file");
}

// 64-bit sizes, ranges and start slots travel whole in both directions.
void LargeRing() {
  constexpr int64_t kHigh = int64_t{1} << 32;
  unsigned char records[20 * kRecord];
  unsigned char back[16 * kRecord];
  FillRecords(records, 20, 100);
  int32_t handle;
  {
    ClassTraceLargeBuffer large(0, int64_t{16} * kRecord, kRecord, "msvc_large.qvd");
    handle = HandleOf(&large);
    Expect(handle >= 0, "ClassTraceLargeBuffer constructed");
    ExpectEqual(BALANCED(large.PutRecords(records, 20u)), 0, "large PutRecords");
    int64_t first = -1, count = -1, total = -1;
    ExpectEqual(BALANCED(large.GetCurrentRange(&first, &count)), 0, "large GetCurrentRange");
    ExpectEqual(count, int64_t{16}, "the 64-bit size gives 16 slots");
    ExpectEqual(BALANCED(large.GetTotalRange(&first, &count, &total)), 0, "large GetTotalRange");
    ExpectEqual(total, int64_t{20}, "large GetTotalRange's total");
    ExpectEqual(BALANCED(large.GetWrapCount()), 1, "large GetWrapCount");
    ExpectEqual(BALANCED(large.GetRecords(first, 16u, back)), 0, "large GetRecords");
    Expect(SameBytes(back, records + 4 * kRecord, 16 * kRecord), "large GetRecords' records");
    ExpectEqual(BALANCED(large.GetRecords(first + kHigh, 1u, back)), TRACE_E_RANGE,
                "large GetRecords reads the start's high word");
    ExpectEqual(qv_large_buffer_get_records(handle, (first + 15) & 15, 1, back), 0,
                "qv_large_buffer_get_records");
    Expect(SameBytes(back, records + 19 * kRecord, kRecord), "qv_large_buffer_get_records' record");
    ExpectEqual(qv_large_buffer_get_records(handle, first + kHigh, 1, back), TRACE_E_RANGE,
                "qv_large_buffer_get_records reads the start's high word");
    ExpectEqual(BALANCED(large.ResetBuffer()), 0, "large ResetBuffer");
    ExpectEqual(qv_large_buffer_get_current_range(handle, &first, &count), 0,
                "qv_large_buffer_get_current_range");
    ExpectEqual(count, int64_t{0}, "large ResetBuffer empties the ring");

    ClassTraceLargeBuffer unnamed(0, int64_t{4} * kRecord, kRecord);
    Expect(HandleOf(&unnamed) >= 0, "ClassTraceLargeBuffer without a file name");
    qv_large_buffer_destroy(HandleOf(&unnamed));
    ClassTraceLargeBuffer* assigned = BALANCED(&(unnamed = large));
    Expect(assigned == &unnamed, "ClassTraceLargeBuffer::operator= returns the object");
    ExpectEqual(HandleOf(&unnamed), handle, "ClassTraceLargeBuffer::operator= copies the handle");
  }
  ExpectEqual(qv_large_buffer_get_wrap_count(handle), TRACE_E_NOOBJECT,
              "the destructor ends the large ring");
  Expect(!Exists("msvc_large.qvd"), "the destructor deletes the large ring's file");

  // A large ring of the C interface alone.
  int32_t ring = qv_large_buffer_create(0, int64_t{4} * kRecord, kRecord, nullptr);
  Expect(ring >= 0, "qv_large_buffer_create");
  ExpectEqual(qv_large_buffer_put_records(ring, records, 5u), 0, "qv_large_buffer_put_records");
  int64_t first = -1, count = -1, total = -1;
  ExpectEqual(qv_large_buffer_get_total_range(ring, &first, &count, &total), 0,
              "qv_large_buffer_get_total_range");
  Expect(count == 4 && total == 5, "qv_large_buffer_get_total_range's values");
  ExpectEqual(qv_large_buffer_get_wrap_count(ring), 1, "qv_large_buffer_get_wrap_count");
  char text[38];
  ExpectEqual(qv_large_buffer_get_version(ring, text), 0, "qv_large_buffer_get_version");
  ExpectEqual(qv_large_buffer_reset_buffer(ring), 0, "qv_large_buffer_reset_buffer");
  qv_large_buffer_destroy(ring);
  ExpectEqual(qv_large_buffer_get_wrap_count(ring), TRACE_E_NOOBJECT, "qv_large_buffer_destroy");
}

// Microsoft's constructor returns `this` (in EAX, or RAX on x64); called
// through the DLL's export table, each one must.
#if defined(_M_X64)
#define MEMBER_CALL
#else
#define MEMBER_CALL __thiscall
#endif
void ConstructorsReturnThis() {
  void* dll = GetModuleHandleA("quorvental.dll");
  alignas(4) unsigned char storage[4];
  using RingCtor = void*(MEMBER_CALL*)(void*, uint32_t, uint32_t, uint32_t);
  using NamedRingCtor = void*(MEMBER_CALL*)(void*, uint32_t, uint32_t, uint32_t, const char*);
  using LargeCtor = void*(MEMBER_CALL*)(void*, uint32_t, int64_t, uint32_t);
  using NamedLargeCtor = void*(MEMBER_CALL*)(void*, uint32_t, int64_t, uint32_t, const char*);
  using StreamCtor = void*(MEMBER_CALL*)(void*, uint32_t, const char*, uint32_t, AddressMapProc);
  using Dtor = void(MEMBER_CALL*)(void*);
  struct Case {
    const char* ctor;
    const char* dtor;
  };
#if defined(_M_X64)
  const Case cases[] = {
      {"??0ClassTraceBuffer@@QEAA@III@Z", "??1ClassTraceBuffer@@QEAA@XZ"},
      {"??0ClassTraceBuffer@@QEAA@IIIPEBD@Z", "??1ClassTraceBuffer@@QEAA@XZ"},
      {"??0ClassTraceLargeBuffer@@QEAA@I_JI@Z", "??1ClassTraceLargeBuffer@@QEAA@XZ"},
      {"??0ClassTraceLargeBuffer@@QEAA@I_JIPEBD@Z", "??1ClassTraceLargeBuffer@@QEAA@XZ"},
      {"??0ClassQuorvental@@QEAA@IPEBDIP6AHHPEAE1@Z@Z", "??1ClassQuorvental@@QEAA@XZ"},
  };
#else
  const Case cases[] = {
      {"??0ClassTraceBuffer@@QAE@III@Z", "??1ClassTraceBuffer@@QAE@XZ"},
      {"??0ClassTraceBuffer@@QAE@IIIPBD@Z", "??1ClassTraceBuffer@@QAE@XZ"},
      {"??0ClassTraceLargeBuffer@@QAE@I_JI@Z", "??1ClassTraceLargeBuffer@@QAE@XZ"},
      {"??0ClassTraceLargeBuffer@@QAE@I_JIPBD@Z", "??1ClassTraceLargeBuffer@@QAE@XZ"},
      {"??0ClassQuorvental@@QAE@IPBDIP6AHHPAE1@Z@Z", "??1ClassQuorvental@@QAE@XZ"},
  };
#endif
  for (int i = 0; i < 5; ++i) {
    void* ctor = GetProcAddress(dll, cases[i].ctor);
    void* dtor = GetProcAddress(dll, cases[i].dtor);
    Expect(ctor != nullptr && dtor != nullptr, cases[i].ctor);
    if (ctor == nullptr || dtor == nullptr) continue;
    void* made = nullptr;
    switch (i) {
      case 0:
        made = BALANCED(reinterpret_cast<RingCtor>(ctor)(storage, 0, 2 * kRecord, kRecord));
        break;
      case 1:
        made = BALANCED(
            reinterpret_cast<NamedRingCtor>(ctor)(storage, 0, 2 * kRecord, kRecord, "msvc_c1.qvd"));
        break;
      case 2:
        made = BALANCED(reinterpret_cast<LargeCtor>(ctor)(storage, 0, 2 * kRecord, kRecord));
        break;
      case 3:
        made = BALANCED(reinterpret_cast<NamedLargeCtor>(ctor)(storage, 0, 2 * kRecord, kRecord,
                                                               "msvc_c3.qvd"));
        break;
      default:
        made = BALANCED(
            reinterpret_cast<StreamCtor>(ctor)(storage, 0, "msvc_c4.qvd", kRecord, nullptr));
        break;
    }
    Expect(made == storage, "the constructor returns this");
    Expect(HandleOf(storage) >= 0, "the constructor made an object");
    BALANCED_VOID(reinterpret_cast<Dtor>(dtor)(storage));
  }
}

}  // namespace

// The entry point of the program, with C linkage so that the linker can be given a plain name. The
// traces are loaded before Capture feeds them; if one is absent, a check fails but the run goes
// on. Each part is meant to run once, since counters such as deliveredBytes and limitCalls carry
// over.
extern "C" void HostEntry() {
  serialBytes = Load("msvc_serial.bin", serialTrace, sizeof serialTrace);
  packetBytes = Load("msvc_packet.bin", packetTrace, sizeof packetTrace);
  Expect(serialBytes > 0 && packetBytes > 0, "the traces msvc_serial.bin and msvc_packet.bin");
  {
    // These three serve only the version checks, and their scope ends them before Capture makes
    // its own stream.
    ClassQuorvental stream(0, nullptr, kRecord, nullptr);
    ClassTraceBuffer ring(0, 2 * kRecord, kRecord);
    ClassTraceLargeBuffer large(0, 2 * kRecord, kRecord);
    VersionOfEach(stream, ring, large);
  }
  Capture();
  Ring();
  LargeRing();
  ConstructorsReturnThis();
  Print("msvc_host: ");
  PrintNumber(passed);
  Print(" passed, ");
  PrintNumber(failed);
  Print(" failed\n");
  // The exit code tells the test the outcome: 0 if no check failed, otherwise 1. With no runtime
  // below the entry point, the process is ended here explicitly.
  ExitProcess(failed == 0 ? 0 : 1);
}
