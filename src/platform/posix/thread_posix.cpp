// POSIX backend of the thread seam.
#include <pthread.h>
#include <time.h>
#include <cerrno>
#include <mutex>
#include <new>

#include "platform/fault.h"
#include "platform/thread.h"

namespace qv::platform {
namespace {

// The thread's own block: made by Start, freed by the thread as it ends, or,
// for a disowned thread, by whoever joins it.
struct Launch {
  Thread::Body body;
  void* arg;
  bool disowned = false;   // written and read by the thread itself
  pthread_t id{};          // of a disowned thread
  bool finished = false;   // its body has returned; guarded by the orphans' lock
  Launch* next = nullptr;  // in the orphans' list
};

// Disowned threads. Each is joined by the first Start after its body has
// returned, and every one that is left when the module unloads or the process
// exits is joined then, so none runs the module's code once it is gone.
class Orphans {
 public:
  constexpr Orphans() = default;
  Orphans(const Orphans&) = delete;
  Orphans& operator=(const Orphans&) = delete;
  ~Orphans() { JoinAll(Take(false)); }

  void Add(Launch* launch) {
    std::lock_guard<std::mutex> lock(mutex_);
    launch->next = head_;
    head_ = launch;
  }
  void MarkFinished(Launch* launch) {
    std::lock_guard<std::mutex> lock(mutex_);
    launch->finished = true;
  }
  void JoinFinished() { JoinAll(Take(true)); }

 private:
  // Unlinks the finished orphans (or all of them) and returns them as a list.
  Launch* Take(bool finishedOnly) {
    std::lock_guard<std::mutex> lock(mutex_);
    Launch* taken = nullptr;
    for (Launch** link = &head_; *link != nullptr;) {
      Launch* launch = *link;
      if (finishedOnly && !launch->finished) {
        link = &launch->next;
        continue;
      }
      *link = launch->next;
      launch->next = taken;
      taken = launch;
    }
    return taken;
  }
  // Outside the lock: a thread that is still running takes it as it finishes.
  static void JoinAll(Launch* list) {
    while (list != nullptr) {
      Launch* next = list->next;
      pthread_join(list->id, nullptr);
      delete list;
      list = next;
    }
  }

  std::mutex mutex_;
  Launch* head_ = nullptr;
};

Orphans orphans;

void* Trampoline(void* raw) {
  auto* launch = static_cast<Launch*>(raw);
  launch->body(launch->arg);
  if (launch->disowned) {
    orphans.MarkFinished(launch);  // from here on the orphans' list owns the block
  } else {
    delete launch;
  }
  return nullptr;
}

}  // namespace

Thread::~Thread() {
  Join();
}

bool Thread::Start(Body body, void* arg) {
  orphans.JoinFinished();
  if (joinable() || fault::ThreadStartShouldFail()) return false;
  auto* launch = new (std::nothrow) Launch{body, arg};
  if (launch == nullptr) return false;
  launch_ = launch;  // before the thread exists, so the thread may read it
  pthread_t id;
  if (pthread_create(&id, nullptr, Trampoline, launch) != 0) {
    launch_ = nullptr;
    delete launch;
    return false;
  }
  static_assert(sizeof(pthread_t) <= sizeof(intptr_t), "pthread_t must fit a handle");
  native_ = static_cast<intptr_t>(id);
  return true;
}

void Thread::Join() {
  if (!joinable()) return;
  if (!disowned_) pthread_join(static_cast<pthread_t>(native_), nullptr);
  native_ = 0;
  launch_ = nullptr;
  disowned_ = false;
}

void Thread::Disown() {
  auto* launch = static_cast<Launch*>(launch_);
  launch->id = pthread_self();
  launch->disowned = true;
  orphans.Add(launch);
  disowned_ = true;
}

void SleepMs(uint32_t milliseconds) {
  milliseconds = fault::ScaleSleep(milliseconds);
  timespec wait{static_cast<time_t>(milliseconds / 1000),
                static_cast<long>(milliseconds % 1000) * 1000000L};
  while (nanosleep(&wait, &wait) != 0 && errno == EINTR) {
  }
}

}  // namespace qv::platform
