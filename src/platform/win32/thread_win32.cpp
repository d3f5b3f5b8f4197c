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
  HMODULE module;  // the thread's reference on this module, or null
};

unsigned __stdcall Trampoline(void* raw);

// A reference on the module that holds this code, so a host that frees the
// library while a thread still runs in it (a disowned worker finishing its
// capture) does not unmap the code under it.
HMODULE ReferenceThisModule() {
  HMODULE module = nullptr;
  if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                          reinterpret_cast<LPCWSTR>(&Trampoline), &module)) {
    return nullptr;
  }
  return module;
}

unsigned __stdcall Trampoline(void* raw) {
  Launch launch = *static_cast<Launch*>(raw);
  delete static_cast<Launch*>(raw);
  launch.body(launch.arg);
  // Releases the reference and ends the thread in one call, which never
  // returns into the module it may just have unloaded.
  if (launch.module != nullptr) FreeLibraryAndExitThread(launch.module, 0);
  return 0;
}

}  // namespace

Thread::~Thread() {
  Join();
}

bool Thread::Start(Body body, void* arg) {
  if (joinable() || fault::ThreadStartShouldFail()) return false;
  auto* launch = new (std::nothrow) Launch{body, arg, ReferenceThisModule()};
  if (launch == nullptr) return false;
  // _beginthreadex sets the C runtime up for the new thread, as CreateThread does not.
  uintptr_t handle = _beginthreadex(nullptr, 0, Trampoline, launch, 0, nullptr);
  if (handle == 0) {
    if (launch->module != nullptr) FreeLibrary(launch->module);
    delete launch;
    return false;
  }
  native_ = static_cast<intptr_t>(handle);
  return true;
}

void Thread::Join() {
  if (!joinable()) return;
  HANDLE handle = reinterpret_cast<HANDLE>(native_);
  if (!disowned_) WaitForSingleObject(handle, INFINITE);
  CloseHandle(handle);  // a running thread goes on; the system frees it as it ends
  native_ = 0;
  disowned_ = false;
}

// The thread's module reference already keeps the code in place until it ends.
void Thread::Disown() {
  disowned_ = true;
}

void SleepMs(uint32_t milliseconds) {
  Sleep(fault::ScaleSleep(milliseconds));
}

}  // namespace qv::platform
