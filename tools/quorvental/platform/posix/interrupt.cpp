// Ctrl-C, SIGTERM (kill, timeout) and SIGHUP (a closed terminal) all ask a
// capture to stop cleanly; elsewhere they end the process as usual, once the
// temporary file of an output being written is removed.
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "platform/stop_removals.h"
#include "platform/stop_wakes.h"
#include "platform/system.h"

namespace qv::cli {
namespace {

std::atomic<bool> interrupted{false};
static_assert(std::atomic<bool>::is_always_lock_free, "the signal handler needs a lock-free flag");

extern "C" void OnStopSignal(int) {
  interrupted.store(true);
  int saved = errno;
  for (size_t slot = 0; slot < kStopWakeSlots; ++slot) {
    intptr_t fd = StopWakeAt(slot);
    if (fd >= 0) (void)!write(static_cast<int>(fd), "", 1);
  }
  errno = saved;
}

constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};

StopRemovals removals;

// SA_RESETHAND has put back the default action, so the signal raised again
// ends the process as it would have, once the files are gone.
extern "C" void OnStopRemove(int signal_number) {
  removals.RemoveAll([](const char* path) { unlink(path); });
  raise(signal_number);
}

// Takes the stop signals that nothing else takes: one that is ignored
// (nohup) stays ignored, one that CatchInterrupt takes stays its.
void CatchStopsToRemove() {
  struct sigaction action {};
  action.sa_handler = OnStopRemove;
  action.sa_flags = SA_RESETHAND | SA_RESTART;
  sigemptyset(&action.sa_mask);
  for (int signal_number : kStopSignals) sigaddset(&action.sa_mask, signal_number);
  for (int signal_number : kStopSignals) {
    struct sigaction now {};
    if (sigaction(signal_number, nullptr, &now) == 0 && now.sa_handler == SIG_DFL) {
      sigaction(signal_number, &action, nullptr);
    }
  }
}

}  // namespace

// SA_RESETHAND: a second signal of a kind ends the process the usual way,
// should the stop ever hang.
void CatchInterrupt() {
  struct sigaction action {};
  action.sa_handler = OnStopSignal;
  action.sa_flags = SA_RESETHAND | SA_RESTART;
  sigemptyset(&action.sa_mask);
  for (int signal_number : kStopSignals) sigaction(signal_number, &action, nullptr);
}

bool Interrupted() {
  return interrupted.load();
}

void InterruptHandled() {}

void IgnoreBrokenPipe() {
  struct sigaction action {};
  action.sa_handler = SIG_IGN;
  sigemptyset(&action.sa_mask);
  sigaction(SIGPIPE, &action, nullptr);
}

int RemoveOnStop(const std::string& path) {
  int slot = removals.Add(path);
  if (slot >= 0) CatchStopsToRemove();
  return slot;
}

void KeepOnStop(int slot) {
  removals.Drop(slot);
}

}  // namespace qv::cli
