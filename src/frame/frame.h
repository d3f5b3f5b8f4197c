// The module frame: the version text, the one handle counter shared by all
// three classes, nothrow allocation, and the registries that find an
// implementation object by its handle.
//
// Thread safety: none of this is locked. Constructions must not overlap one
// another, and a construction or destruction must not overlap any other call
// on an object of the same class; look-ups may overlap other look-ups.
#ifndef QUORVENTAL_FRAME_FRAME_H_
#define QUORVENTAL_FRAME_FRAME_H_

#include <cstddef>
#include <cstdint>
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

// Adds 1 to the handle counter, wrapping to 0 at kHandleLimit, and returns it.
ObjectHandle NextHandle();
// For tests: sets the last handle handed out.
void SetHandleCounterForTest(int32_t value);

// Allocation that never throws. Tests can make the next allocations fail.
void* Allocate(size_t bytes);
void Free(void* block);
void FailAllocationsForTest(int32_t count);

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

// Registry of one class: a doubly linked list through the objects' own `prev`
// and `next` fields, linked at the tail so it lists objects in the order of
// construction. A look-up walks from the head, so for a handle number given out
// twice the object linked first wins.
template <class T>
class Registry {
 public:
  T* Find(ObjectHandle handle) const {
    for (T* object = head_; object != nullptr; object = object->next) {
      if (object->handle == handle) return object;
    }
    return nullptr;
  }

  void Link(T* object) {
    object->prev = nullptr;
    object->next = nullptr;
    if (head_ == nullptr) {
      head_ = object;
      return;
    }
    T* last = head_;
    while (last->next != nullptr) last = last->next;
    last->next = object;
    object->prev = last;
  }

  void Unlink(T* object) {
    if (object->prev != nullptr) {
      object->prev->next = object->next;
    } else {
      head_ = object->next;
    }
    if (object->next != nullptr) object->next->prev = object->prev;
    object->prev = nullptr;
    object->next = nullptr;
  }

  T* head() const { return head_; }

 private:
  T* head_ = nullptr;
};

}  // namespace qv::frame

#endif  // QUORVENTAL_FRAME_FRAME_H_
