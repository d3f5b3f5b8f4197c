// The module frame: the version text, the one handle counter shared by all
// three classes, nothrow allocation, and the registries that find an
// implementation object by its handle.
//
// Thread safety: Registry is not locked. Constructions must not overlap one
// another, and a construction or destruction must not overlap any other call
// on an object of the same class; look-ups may overlap other look-ups.
// SharedRegistry is for a class whose objects may also be destroyed on a
// thread of their own while host threads look them up.
#ifndef QUORVENTAL_FRAME_FRAME_H_
#define QUORVENTAL_FRAME_FRAME_H_

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <new>
#include <utility>

namespace qv::frame {

using ObjectHandle = int32_t;
constexpr ObjectHandle kNoHandle = -1;
constexpr int32_t kHandleLimit = 2000000;  // handles run from 0 to 1999999

extern const char kVersionText[];  // 37 characters and the terminating zero
constexpr int kVersionBytes = 38;

// The shared GetVersion: 38 with a null text, else copies the text and gives 0.
int GetVersion(char* text);

// The handle counter: the last handle handed out, 0 at load.
extern int32_t handle_counter;
// Adds 1 to the handle counter, wrapping to 0 at kHandleLimit, and returns it.
ObjectHandle NextHandle();

// Allocation that never throws; a test can make allocations fail through the
// override table (platform/fault.h).
void* Allocate(size_t bytes);
void Free(void* block);

template <class T, class... Args>
T* New(Args&&... args) {
  void* block = Allocate(sizeof(T));
  return block ? new (block) T(std::forward<Args>(args)...) : nullptr;
}

template <class T>
void Delete(T* object) {
  if (object == nullptr) return;
  object->~T();
  Free(object);
}

// A heap copy of a zero-terminated text, or null when it cannot be allocated.
char* CopyText(const char* text);
// A heap copy of `pattern` with %d replaced by the handle, e.g. "qvst_%d.qvd".
char* FormatName(const char* pattern, ObjectHandle handle);

// Index from handle to object beside a registry, so a look-up costs the same
// with ten thousand live objects as with one. Open addressing with linear
// probing; each entry holds the object linked first for its handle and how many
// live objects carry that number (more than one only after the counter wrapped).
// When the table cannot grow (allocation failed) the index switches itself off
// for good and look-ups walk the list, which is always complete.
template <class T>
class HandleIndex {
 public:
  HandleIndex() = default;
  HandleIndex(const HandleIndex&) = delete;
  HandleIndex& operator=(const HandleIndex&) = delete;
  // A host may still destroy objects from its own static destructors after the
  // module's registries have been destroyed at exit: the index then switches
  // itself off, and the list, which owns nothing, keeps answering.
  ~HandleIndex() {
    Free(slots_);
    slots_ = nullptr;
    capacity_ = 0;
    size_ = 0;
    enabled_ = false;
  }

  bool enabled() const { return enabled_; }

  T* Find(ObjectHandle handle) const {
    if (capacity_ == 0) return nullptr;
    for (uint32_t i = Home(handle);; i = (i + 1) & (capacity_ - 1)) {
      const Slot& slot = slots_[i];
      if (slot.count == 0) return nullptr;
      if (slot.handle == handle) return slot.object;
    }
  }

  // Records a newly linked object; the first object of a handle stays indexed.
  void Add(T* object) {
    if (!enabled_) return;
    if ((size_ + 1) * 2 > capacity_ && !Grow()) {
      enabled_ = false;
      return;
    }
    Slot* slot = Probe(object->handle);
    if (slot->count == 0) {
      *slot = Slot{object->handle, 0, object};
      ++size_;
    }
    ++slot->count;
  }

  // Forgets an unlinked object; `head` is the registry after the unlink, walked
  // only when a second object with the same number takes the indexed place.
  void Remove(T* object, T* head) {
    if (!enabled_) return;
    Slot* slot = Probe(object->handle);
    if (slot->count == 0) return;
    if (--slot->count == 0) {
      Erase(slot);
      return;
    }
    if (slot->object != object) return;
    for (T* next = head; next != nullptr; next = next->next) {
      if (next->handle == object->handle) {
        slot->object = next;
        return;
      }
    }
  }

 private:
  struct Slot {
    ObjectHandle handle;
    int32_t count;  // 0 marks an empty slot
    T* object;
  };

  uint32_t Home(ObjectHandle handle) const {
    return (static_cast<uint32_t>(handle) * 2654435761u) & (capacity_ - 1);
  }

  Slot* Probe(ObjectHandle handle) {
    uint32_t i = Home(handle);
    while (slots_[i].count != 0 && slots_[i].handle != handle) i = (i + 1) & (capacity_ - 1);
    return &slots_[i];
  }

  // Backward-shift deletion keeps every probe chain unbroken without tombstones.
  void Erase(Slot* hole) {
    uint32_t mask = capacity_ - 1;
    uint32_t empty = static_cast<uint32_t>(hole - slots_);
    for (uint32_t i = (empty + 1) & mask; slots_[i].count != 0; i = (i + 1) & mask) {
      uint32_t home = Home(slots_[i].handle);
      bool movable = ((i - home) & mask) >= ((i - empty) & mask);
      if (movable) {
        slots_[empty] = slots_[i];
        empty = i;
      }
    }
    slots_[empty].count = 0;
    --size_;
  }

  bool Grow() {
    uint32_t capacity = capacity_ == 0 ? 64 : capacity_ * 2;
    auto* slots = static_cast<Slot*>(Allocate(sizeof(Slot) * capacity));
    if (slots == nullptr) return false;
    for (uint32_t i = 0; i < capacity; ++i) slots[i].count = 0;
    Slot* old = slots_;
    uint32_t old_capacity = capacity_;
    slots_ = slots;
    capacity_ = capacity;
    for (uint32_t i = 0; i < old_capacity; ++i) {
      if (old[i].count != 0) *Probe(old[i].handle) = old[i];
    }
    Free(old);
    return true;
  }

  Slot* slots_ = nullptr;
  uint32_t capacity_ = 0;  // a power of two, or 0
  uint32_t size_ = 0;
  bool enabled_ = true;
};

// Registry of one class: a doubly linked list through the objects' own `prev`
// and `next` fields, linked at the tail so it lists objects in the order of
// construction. For a handle number given out twice the object linked first
// wins. The list is the truth; the index beside it only makes look-ups fast.
template <class T>
class Registry {
 public:
  T* Find(ObjectHandle handle) const {
    if (index_.enabled()) return index_.Find(handle);
    for (T* object = head_; object != nullptr; object = object->next) {
      if (object->handle == handle) return object;
    }
    return nullptr;
  }

  void Link(T* object) {
    object->prev = tail_;
    object->next = nullptr;
    if (tail_ == nullptr) {
      head_ = object;
    } else {
      tail_->next = object;
    }
    tail_ = object;
    index_.Add(object);
  }

  void Unlink(T* object) {
    if (object->prev != nullptr) {
      object->prev->next = object->next;
    } else {
      head_ = object->next;
    }
    if (object->next != nullptr) {
      object->next->prev = object->prev;
    } else {
      tail_ = object->prev;
    }
    object->prev = nullptr;
    object->next = nullptr;
    index_.Remove(object, head_);
  }

 private:
  T* head_ = nullptr;
  T* tail_ = nullptr;
  HandleIndex<T> index_;
};

// A registry whose look-ups, links and unlinks may overlap: each object keeps
// a count of references (`refs`), one held by the registry while the object is
// linked and one by each Pin. The last reference to go frees the object, so a
// look-up that won the race with an unlink works on a live object, and one
// that lost it answers null.
template <class T>
class SharedRegistry {
 public:
  // A reference to an object; empty when the look-up found none.
  class Pin {
   public:
    Pin() = default;
    explicit Pin(T* object) : object_(object) {}
    Pin(Pin&& other) noexcept : object_(other.object_) { other.object_ = nullptr; }
    Pin(const Pin&) = delete;
    Pin& operator=(const Pin&) = delete;
    Pin& operator=(Pin&&) = delete;
    ~Pin() { Release(object_); }

    explicit operator bool() const { return object_ != nullptr; }
    T* get() const { return object_; }
    T* operator->() const { return object_; }
    T& operator*() const { return *object_; }

   private:
    T* object_ = nullptr;
  };

  // Takes one more reference for a holder that releases it with Release.
  static void Retain(T* object) { object->refs.fetch_add(1, std::memory_order_relaxed); }
  // Drops one reference; the last one frees the object.
  static void Release(T* object) {
    if (object != nullptr && object->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) {
      Delete(object);
    }
  }

  Pin Find(ObjectHandle handle) {
    std::lock_guard<std::mutex> lock(mutex_);
    T* object = list_.Find(handle);
    if (object != nullptr) Retain(object);
    return Pin(object);
  }

  // Links a new object; the registry holds its first reference.
  void Link(T* object) {
    object->refs.store(1, std::memory_order_relaxed);
    std::lock_guard<std::mutex> lock(mutex_);
    list_.Link(object);
  }

  // Finds and unlinks the object of `handle` at once, so that only one of two
  // racing destructions gets it; the registry's reference passes to the Pin.
  Pin Take(ObjectHandle handle) {
    std::lock_guard<std::mutex> lock(mutex_);
    T* object = list_.Find(handle);
    if (object != nullptr) list_.Unlink(object);
    return Pin(object);
  }

 private:
  std::mutex mutex_;
  Registry<T> list_;
};

}  // namespace qv::frame

#endif  // QUORVENTAL_FRAME_FRAME_H_
