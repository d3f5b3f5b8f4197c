// Ctrl-C, SIGTERM (kill, timeout) and SIGHUP (a closed terminal) all ask a
// capture to stop cleanly.
#include <signal.h>

#include <atomic>

#include "platform/system.h"

namespace qv::cli {
namespace {

std::atomic<bool> interrupted{false};
static_assert(std::atomic<bool>::is_always_lock_free, "the signal handler needs a lock-free flag");

extern "C" void OnStopSignal(int) {
  interrupted.store(true);
}

}  // namespace

// SA_RESETHAND: a second signal of a kind ends the process the usual way,
// should the stop ever hang.
void CatchInterrupt() {
  struct sigaction action {};
  action.sa_handler = OnStopSignal;
  action.sa_flags = SA_RESETHAND | SA_RESTART;
  sigemptyset(&action.sa_mask);
  for (int signal_number : {SIGINT, SIGTERM, SIGHUP}) sigaction(signal_number, &action, nullptr);
}

bool Interrupted() {
  return interrupted.load();
}

void InterruptHandled() {}

}  // namespace qv::cli
