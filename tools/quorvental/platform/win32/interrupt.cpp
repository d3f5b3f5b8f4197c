// Ctrl-C, Ctrl-Break and a closed console (or a log-off or shut-down) all ask
// a capture to stop cleanly; elsewhere they end the process as usual, once the
// temporary file of an output being written is removed.

// winsock2.h before windows.h, which would otherwise bring the old winsock.h.
#include <winsock2.h>

#include <windows.h>

#include <atomic>

#include "platform/stop_removals.h"
#include "platform/stop_wakes.h"
#include "platform/system.h"

namespace qv::cli {
namespace {

std::atomic<bool> interrupted{false};
HANDLE handled = nullptr;  // set once the command has finished its file

// Windows ends the process soon after a close event's handler returns (and
// at the latest some 5 s after the event), so the handler waits for the
// capture to finish its file first.
constexpr DWORD kCloseWaitMs = 4500;

// The handler runs on a thread of its own, where a send is as from any other.
void WakeWaits() {
  for (size_t slot = 0; slot < kStopWakeSlots; ++slot) {
    intptr_t s = StopWakeAt(slot);
    if (s != -1) send(static_cast<SOCKET>(s), "", 1, 0);
  }
}

BOOL WINAPI OnConsoleEvent(DWORD event) {
  bool again = interrupted.exchange(true);
  WakeWaits();
  if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT) {
    return again ? FALSE : TRUE;  // a second one ends the process, should the stop hang
  }
  WaitForSingleObject(handled, kCloseWaitMs);
  return TRUE;
}

StopRemovals removals;
std::atomic<bool> removing{false};  // OnStopRemove is registered

// Runs on a thread of its own; the file is open, but shares deletion
// (os::CreateNewFile), so it goes once the process has ended. FALSE: the
// next handler, in the end the system's, ends the process as it would have.
BOOL WINAPI OnStopRemove(DWORD) {
  removals.RemoveAll([](const char* path) { DeleteFileA(path); });
  return FALSE;
}

}  // namespace

void CatchInterrupt() {
  if (handled == nullptr) handled = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
}

bool Interrupted() {
  return interrupted.load();
}

void InterruptHandled() {
  if (handled != nullptr) SetEvent(handled);
}

void IgnoreBrokenPipe() {}

int RemoveOnStop(const std::string& path) {
  int slot = removals.Add(path);
  if (slot >= 0 && !removing.exchange(true)) SetConsoleCtrlHandler(OnStopRemove, TRUE);
  return slot;
}

void KeepOnStop(int slot) {
  removals.Drop(slot);
}

}  // namespace qv::cli
