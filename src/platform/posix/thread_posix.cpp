// POSIX backend of the thread seam.
#include <pthread.h>
#include <time.h>
#include <cerrno>
#include <new>

#include "platform/fault.h"
#include "platform/thread.h"

namespace qv::platform {
namespace {

struct Launch {
  Thread::Body body;
  void* arg;
};

void* Trampoline(void* raw) {
  Launch launch = *static_cast<Launch*>(raw);
  delete static_cast<Launch*>(raw);
  launch.body(launch.arg);
  return nullptr;
}

}  // namespace

Thread::~Thread() {
  Join();
}

bool Thread::Start(Body body, void* arg) {
  if (joinable() || fault::ThreadStartShouldFail()) return false;
  auto* launch = new (std::nothrow) Launch{body, arg};
  if (launch == nullptr) return false;
  pthread_t id;
  if (pthread_create(&id, nullptr, Trampoline, launch) != 0) {
    delete launch;
    return false;
  }
  static_assert(sizeof(pthread_t) <= sizeof(intptr_t), "pthread_t must fit a handle");
  native_ = static_cast<intptr_t>(id);
  return true;
}

void Thread::Join() {
  if (!joinable()) return;
  pthread_join(static_cast<pthread_t>(native_), nullptr);
  native_ = 0;
}

void SleepMs(uint32_t milliseconds) {
  milliseconds = fault::ScaleSleep(milliseconds);
  timespec wait{static_cast<time_t>(milliseconds / 1000),
                static_cast<long>(milliseconds % 1000) * 1000000L};
  while (nanosleep(&wait, &wait) != 0 && errno == EINTR) {
  }
}

}  // namespace qv::platform
