// Threads and sleeping, as the capture worker needs them.
#ifndef QUORVENTAL_PLATFORM_THREAD_H_
#define QUORVENTAL_PLATFORM_THREAD_H_

#include <cstdint>

namespace qv::platform {

// A joinable thread running one function. Start and Join are called by one
// owner at a time.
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
  // Waits for the thread to end; does nothing when none was started.
  void Join();
  bool joinable() const { return native_ != 0; }

 private:
  intptr_t native_ = 0;
};

void SleepMs(uint32_t milliseconds);

}  // namespace qv::platform

#endif  // QUORVENTAL_PLATFORM_THREAD_H_
