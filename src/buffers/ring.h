// The record ring shared by ClassTraceBuffer and ClassTraceLargeBuffer: one
// algorithm, parameterised by the width of its slots and total. Records live in
// a work file of fixed length, slot k at byte k x recordSize; they go straight
// from the host's array to the file and from the file to the host's buffer.
//
// Contents are Empty (lastIndex -1), Filling (firstIndex 0, slots 0..lastIndex)
// or Full (firstIndex == writePos, age order from firstIndex round to
// lastIndex). All arithmetic is done in 64 bits, so no sum overflows at either
// width; the fields keep the width of their ring.
//
// Thread safety: none; calls on one ring must not overlap.
#ifndef QUORVENTAL_BUFFERS_RING_H_
#define QUORVENTAL_BUFFERS_RING_H_

#include <quorvental/types.h>

#include <cstddef>
#include <cstdint>
#include <limits>

#include "frame/frame.h"
#include "platform/file.h"

namespace qv::buffers {

// The plain ring: 32-bit slots, a total that wraps modulo 2^32, and no
// transfer of 2^31 bytes or more.
struct PlainWidth {
  using Slot = int32_t;
  using Total = uint32_t;
  static constexpr int64_t kMaxBufferSize = std::numeric_limits<int32_t>::max();
  static constexpr uint64_t kMaxStoreBytes = std::numeric_limits<int32_t>::max();
  static constexpr const char* kDefaultName = "qvtb_%d.qvd";
};

// The large ring: 64-bit signed slots, sizes and total.
struct LargeWidth {
  using Slot = int64_t;
  using Total = int64_t;
  static constexpr int64_t kMaxBufferSize = std::numeric_limits<int64_t>::max();
  static constexpr uint64_t kMaxStoreBytes = std::numeric_limits<uint64_t>::max();
  static constexpr const char* kDefaultName = "qvrl_%d.qvd";
};

// The most one platform call can move.
constexpr uint64_t kMaxCallBytes = std::numeric_limits<size_t>::max();

// Moves `bytes` through as many calls of `call` (ReadAt or WriteAt) as the
// length needs, so nothing is truncated to what size_t holds. Stops at the
// first call that comes up short; gives the bytes moved.
template <class Call, class Byte>
uint64_t TransferAll(Call call, platform::FileHandle file, int64_t offset, Byte* data,
                     uint64_t bytes, uint64_t maxCall = kMaxCallBytes) {
  uint64_t done = 0;
  while (done < bytes) {
    uint64_t part = bytes - done < maxCall ? bytes - done : maxCall;
    int64_t moved =
        call(file, offset + static_cast<int64_t>(done), data + done, static_cast<size_t>(part));
    if (moved > 0) done += static_cast<uint64_t>(moved);
    if (moved != static_cast<int64_t>(part)) break;
  }
  return done;
}

template <class Width>
struct Ring {
  using Slot = typename Width::Slot;
  using Total = typename Width::Total;

  Ring() = default;
  Ring(const Ring&) = delete;
  Ring& operator=(const Ring&) = delete;
  ~Ring();

  // Creates the work file, exactly `size` bytes and sparse, with a write and a
  // read handle on it: 0, or TRACE_E_FILE (the destructor then cleans up).
  int SetUp(frame::ObjectHandle handle, uint32_t flags, int64_t size, uint32_t record,
            const char* name);

  // 0, TRACE_E_PARAM (nothing changed) or TRACE_E_FILE (a write came up short;
  // the ring advanced over the whole records that reached the file). `stored`
  // receives how many records the ring took.
  int Store(const void* records, int64_t count, int64_t* stored);
  // 0, TRACE_E_PARAM, TRACE_E_RANGE (buffer untouched) or TRACE_E_FILE.
  int Read(int64_t start, int64_t count, void* buffer) const;
  void Range(Slot* first, Slot* count) const;
  void TotalRange(Slot* first, Slot* count, Total* total) const;
  void Reset();
  int32_t WrapCount() const;

  int64_t Capacity() const { return recordSize == 0 ? 0 : bufferSize / int64_t{recordSize}; }
  bool Wraps() const { return lastIndex != -1 && firstIndex > lastIndex; }

  // The state is open so that tests can place a ring at slots that no quick
  // store reaches (beyond 4 GiB).
  char* fileName = nullptr;
  bool ownsFile = false;  // only a file this ring created is ever removed
  uint32_t flags = 0;
  uint32_t recordSize = 1;
  Slot bufferSize = 0;
  platform::FileHandle readHandle = platform::kNoFile;
  platform::FileHandle writeHandle = platform::kNoFile;
  Slot writePos = 0;
  Slot lastIndex = -1;
  Slot firstIndex = 0;
  Total totalRecords = 0;

 private:
  bool SizeFile() const;
  int64_t WriteSlots(int64_t slot, const uint8_t* data, int64_t count) const;
  int ReadSlots(int64_t slot, int64_t count, uint8_t* data) const;
  void Advance(int64_t count);
};

template <class Width>
Ring<Width>::~Ring() {
  if (writeHandle != platform::kNoFile) platform::CloseFile(writeHandle);
  if (readHandle != platform::kNoFile) platform::CloseFile(readHandle);
  if (fileName == nullptr) return;
  if (ownsFile && (flags & TRACE_BUFFER_KEEP_FILE) == 0) platform::RemoveFile(fileName);
  frame::Free(fileName);
}

template <class Width>
int Ring<Width>::SetUp(frame::ObjectHandle handle, uint32_t newFlags, int64_t size, uint32_t record,
                       const char* name) {
  flags = newFlags;
  recordSize = record;
  // Refused before any name is taken, so no file is made or removed.
  if (size < 0 || size > Width::kMaxBufferSize) return TRACE_E_FILE;
  bufferSize = static_cast<Slot>(size);
  fileName =
      name != nullptr ? frame::CopyText(name) : frame::FormatName(Width::kDefaultName, handle);
  if (fileName == nullptr) return TRACE_E_FILE;
  writeHandle = platform::OpenFile(fileName, platform::Disposition::kCreateAlways);
  if (writeHandle == platform::kNoFile) return TRACE_E_FILE;
  ownsFile = true;
  if (!SizeFile()) return TRACE_E_FILE;
  readHandle = platform::OpenFile(fileName, platform::Disposition::kOpenExisting);
  return readHandle == platform::kNoFile ? TRACE_E_FILE : 0;
}

// Writing only the last bytes sets the length once and leaves the file sparse.
template <class Width>
bool Ring<Width>::SizeFile() const {
  static const uint8_t kZeros[2] = {0, 0};
  int64_t tail = bufferSize < 2 ? bufferSize : 2;
  if (tail == 0) return true;
  return platform::WriteAt(writeHandle, bufferSize - tail, kZeros, static_cast<size_t>(tail)) ==
         tail;
}

template <class Width>
int Ring<Width>::Store(const void* records, int64_t count, int64_t* stored) {
  *stored = 0;
  if (records == nullptr || count < 0) return TRACE_E_PARAM;
  if (static_cast<uint64_t>(count) * recordSize > Width::kMaxStoreBytes) return TRACE_E_PARAM;
  const int64_t capacity = Capacity();
  if (count > 0 && capacity == 0) return TRACE_E_PARAM;
  const auto* next = static_cast<const uint8_t*>(records);
  int result = 0;
  // One write per contiguous stretch of slots; a store larger than the ring
  // passes its end as often as needed and leaves the newest records.
  for (int64_t left = count; left > 0;) {
    int64_t stretch = left < capacity - writePos ? left : capacity - writePos;
    int64_t written = WriteSlots(writePos, next, stretch);
    Advance(written);
    *stored += written;
    if (written < stretch) {
      result = TRACE_E_FILE;
      break;
    }
    left -= stretch;
    next += static_cast<uint64_t>(stretch) * recordSize;
  }
  totalRecords = static_cast<Total>(totalRecords + static_cast<Total>(*stored));
  return result;
}

// Moves the ring on over `count` records just written at writePos, with
// 0 <= count <= capacity - writePos.
template <class Width>
void Ring<Width>::Advance(int64_t count) {
  if (count == 0) return;
  const int64_t capacity = Capacity();
  // Evaluated before the move: once full, the oldest record moves with writePos.
  bool full = writePos == firstIndex && firstIndex != lastIndex && lastIndex != -1;
  writePos = static_cast<Slot>((writePos + count) % capacity);
  lastIndex = static_cast<Slot>((writePos == 0 ? capacity : writePos) - 1);
  if (full) firstIndex = writePos;
}

// Gives the whole records that reached the file.
template <class Width>
int64_t Ring<Width>::WriteSlots(int64_t slot, const uint8_t* data, int64_t count) const {
  uint64_t bytes = static_cast<uint64_t>(count) * recordSize;
  uint64_t moved = TransferAll(platform::WriteAt, writeHandle, slot * recordSize, data, bytes);
  return static_cast<int64_t>(moved / recordSize);
}

template <class Width>
int Ring<Width>::ReadSlots(int64_t slot, int64_t count, uint8_t* data) const {
  uint64_t bytes = static_cast<uint64_t>(count) * recordSize;
  uint64_t moved = TransferAll(platform::ReadAt, readHandle, slot * recordSize, data, bytes);
  return moved == bytes ? 0 : TRACE_E_FILE;
}

// Any request that passes the checks reads at most the capacity, so its byte
// length never exceeds the buffer size of its width.
template <class Width>
int Ring<Width>::Read(int64_t start, int64_t count, void* buffer) const {
  if (buffer == nullptr) return TRACE_E_PARAM;
  auto* out = static_cast<uint8_t*>(buffer);
  if (!Wraps()) {
    int64_t valid = int64_t{lastIndex} - firstIndex + 1;  // 0 when empty
    if (start < 0 || start >= valid || count < 1 || count > valid - start) return TRACE_E_RANGE;
    return ReadSlots(start, count, out);
  }
  // Wrapped: any slot may start, and the read runs on across the end to slot 0.
  const int64_t capacity = Capacity();
  if (start < 0 || start >= capacity || count < 1 || count > capacity) return TRACE_E_RANGE;
  int64_t head = count < capacity - start ? count : capacity - start;
  int result = ReadSlots(start, head, out);
  if (result != 0 || head == count) return result;
  return ReadSlots(0, count - head, out + static_cast<uint64_t>(head) * recordSize);
}

template <class Width>
void Ring<Width>::Range(Slot* first, Slot* count) const {
  if (first != nullptr) *first = firstIndex;
  if (count == nullptr) return;
  if (lastIndex == -1) {
    *count = 0;
  } else {
    *count = firstIndex == writePos ? static_cast<Slot>(Capacity()) : writePos;
  }
}

template <class Width>
void Ring<Width>::TotalRange(Slot* first, Slot* count, Total* total) const {
  Range(first, count);
  if (total != nullptr) *total = totalRecords;
}

// The old records stay in the file; they only stop being valid.
template <class Width>
void Ring<Width>::Reset() {
  writePos = 0;
  lastIndex = -1;
  firstIndex = 0;
  totalRecords = 0;
}

// How often storing has run past the end of the ring, in the low 32 bits.
template <class Width>
int32_t Ring<Width>::WrapCount() const {
  if (totalRecords == 0) return 0;  // a ring that holds records has a capacity
  Total laps = static_cast<Total>((totalRecords - 1) / static_cast<Total>(Capacity()));
  return static_cast<int32_t>(static_cast<uint32_t>(laps));
}

// Construction, destruction and the handle look-up, the same for both rings.
// `Impl` holds `handle`, `prev`, `next` and a `ring`.
template <class Impl>
frame::ObjectHandle CreateRing(frame::Registry<Impl>& registry, uint32_t flags, int64_t size,
                               uint32_t record, const char* name) {
  Impl* impl = frame::New<Impl>();
  if (impl == nullptr) return frame::kNoHandle;
  impl->handle = frame::NextHandle();
  if (impl->ring.SetUp(impl->handle, flags, size, record, name) != 0) {
    frame::Delete(impl);  // the handle number stays used
    return frame::kNoHandle;
  }
  registry.Link(impl);
  return impl->handle;
}

template <class Impl>
void DestroyRing(frame::Registry<Impl>& registry, frame::ObjectHandle handle) {
  Impl* impl = registry.Find(handle);
  if (impl == nullptr) return;
  registry.Unlink(impl);
  frame::Delete(impl);
}

// Runs `member` on the object registered under `handle`; TRACE_E_NOOBJECT when
// there is none, before any argument is looked at.
template <class Impl, class Member>
int OnRing(const frame::Registry<Impl>& registry, frame::ObjectHandle handle, Member member) {
  Impl* impl = registry.Find(handle);
  return impl == nullptr ? TRACE_E_NOOBJECT : member(*impl);
}

// The members that both rings answer alike, by handle.
template <class Impl, class Slot>
int RingRange(const frame::Registry<Impl>& registry, frame::ObjectHandle handle, Slot* first,
              Slot* count) {
  return OnRing(registry, handle, [&](Impl& impl) {
    impl.ring.Range(first, count);
    return 0;
  });
}

template <class Impl, class Slot, class Total>
int RingTotalRange(const frame::Registry<Impl>& registry, frame::ObjectHandle handle, Slot* first,
                   Slot* count, Total* total) {
  return OnRing(registry, handle, [&](Impl& impl) {
    impl.ring.TotalRange(first, count, total);
    return 0;
  });
}

template <class Impl>
int RingRead(const frame::Registry<Impl>& registry, frame::ObjectHandle handle, int64_t start,
             int64_t count, void* buffer) {
  return OnRing(registry, handle, [&](Impl& impl) { return impl.ring.Read(start, count, buffer); });
}

template <class Impl>
int RingWrapCount(const frame::Registry<Impl>& registry, frame::ObjectHandle handle) {
  return OnRing(registry, handle, [](Impl& impl) { return impl.ring.WrapCount(); });
}

}  // namespace qv::buffers

#endif  // QUORVENTAL_BUFFERS_RING_H_
