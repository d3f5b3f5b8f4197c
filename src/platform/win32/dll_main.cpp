// The module's entry point: loading and unloading do no work, and thread
// attach and detach notifications are not acted on.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) {
  return TRUE;
}
