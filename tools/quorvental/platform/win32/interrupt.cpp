// Ctrl-C, Ctrl-Break and a closed console (or a log-off or shut-down) all ask
// a capture to stop cleanly.
#include <windows.h>

#include <atomic>

#include "platform/system.h"

namespace qv::cli {
namespace {

std::atomic<bool> interrupted{false};
HANDLE handled = nullptr;  // set once the command has finished its file

// Windows ends the process soon after a close event's handler returns (and
// at the latest some 5 s after the event), so the handler waits for the
// capture to finish its file first.
constexpr DWORD kCloseWaitMs = 4500;

BOOL WINAPI OnConsoleEvent(DWORD event) {
  bool again = interrupted.exchange(true);
  if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT) {
    return again ? FALSE : TRUE;  // a second one ends the process, should the stop hang
  }
  WaitForSingleObject(handled, kCloseWaitMs);
  return TRUE;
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

}  // namespace qv::cli
