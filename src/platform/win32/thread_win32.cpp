// Win32 backend of the thread seam.
#define WIN32_LEAN_AND_MEAN
#include <process.h>
#include <windows.h>
#include <new>

#include "platform/fault.h"
#include "platform/thread.h"

namespace qv::platform {
namespace {

struct Launch {
  Thread::Body body;
  void* arg;
};

unsigned __stdcall Trampoline(void* raw) {
  Launch launch = *static_cast<Launch*>(raw);
  delete static_cast<Launch*>(raw);
  launch.body(launch.arg);
  return 0;
}

}  // namespace

Thread::~Thread() {
  Join();
}

bool Thread::Start(Body body, void* arg) {
  if (joinable() || fault::ThreadStartShouldFail()) return false;
  auto* launch = new (std::nothrow) Launch{body, arg};
  if (launch == nullptr) return false;
  // _beginthreadex sets the C runtime up for the new thread, as CreateThread does not.
  uintptr_t handle = _beginthreadex(nullptr, 0, Trampoline, launch, 0, nullptr);
  if (handle == 0) {
    delete launch;
    return false;
  }
  native_ = static_cast<intptr_t>(handle);
  return true;
}

void Thread::Join() {
  if (!joinable()) return;
  HANDLE handle = reinterpret_cast<HANDLE>(native_);
  WaitForSingleObject(handle, INFINITE);
  CloseHandle(handle);
  native_ = 0;
}

void SleepMs(uint32_t milliseconds) {
  Sleep(fault::ScaleSleep(milliseconds));
}

}  // namespace qv::platform
