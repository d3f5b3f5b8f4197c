// Threads and sleeping, as the capture worker needs them.
#ifndef QUORVENTAL_PLATFORM_THREAD_H_
#define QUORVENTAL_PLATFORM_THREAD_H_

#include <cstdint>

namespace qv::platform {

// A joinable thread running one function. Start and Join are called by one
// owner at a time.
//
// A thread may also outlive its owner: when its body destroys the object that
// holds its Thread (a host that destroys its stream from one of the worker's
// callbacks), the body calls Disown first. The module then reclaims the thread
// once the body has returned, and the code the thread runs stays in place
// until it has ended: on POSIX the module joins such threads at the next Start
// and, at the latest, as it unloads or the process exits; on Windows every
// thread holds a reference to the module that it releases as it exits, and a
// disowned thread's handle is closed without waiting.
class Thread {
 public:
  using Body = void (*)(void* arg);

  Thread() = default;
  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;
  ~Thread();  // joins a thread that is still joinable

  // Starts `body(arg)` on a new thread with the default stack size; false when
  // the system cannot create one.
  bool Start(Body body, void* arg);
  // Waits for the thread to end; does nothing when none was started. After
  // Disown it only lets go of the thread, without waiting.
  void Join();
  bool joinable() const { return native_ != 0; }

  // Called by the running thread itself, on its own Thread, when no owner will
  // join it. Join (and so the destructor) may then run on the thread itself,
  // once the thread that started it has returned from Start.
  void Disown();

 private:
  intptr_t native_ = 0;
  void* launch_ = nullptr;  // POSIX: the thread's own block, set before the thread exists
  bool disowned_ = false;   // set by the thread itself, which alone joins it from then on
};

void SleepMs(uint32_t milliseconds);

}  // namespace qv::platform

#endif  // QUORVENTAL_PLATFORM_THREAD_H_
