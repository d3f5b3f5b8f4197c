// The terminal, standard input and Ctrl-C, over the calls of platform/os.h.
#include <atomic>
#include <csignal>
#include <cstdlib>

#include "platform/os.h"
#include "platform/system.h"

namespace qv::cli {
namespace {

std::atomic<bool> interrupted{false};
static_assert(std::atomic<bool>::is_always_lock_free, "the signal handler needs a lock-free flag");

// The first Ctrl-C asks for a clean stop; a second one ends the process the
// usual way, should the stop ever hang.
extern "C" void OnInterrupt(int) {
  interrupted.store(true);
  std::signal(SIGINT, SIG_DFL);
}

}  // namespace

bool StandardErrorIsTerminal() {
  return os::StandardErrorIsTerminal();
}

int OutputColumns() {
  constexpr int kDefault = 80;
  if (const char* text = std::getenv("COLUMNS")) {
    char* end = nullptr;
    long columns = std::strtol(text, &end, 10);
    if (end != text && *end == '\0' && columns > 0 && columns < 10000)
      return static_cast<int>(columns);
  }
  int columns = os::TerminalColumns();
  return columns > 0 ? columns : kDefault;
}

bool StandardInputIs(const std::string& path) {
  return os::StandardInputIsFile(path.c_str());
}

void CatchInterrupt() {
  std::signal(SIGINT, OnInterrupt);
}

bool Interrupted() {
  return interrupted.load();
}

}  // namespace qv::cli
