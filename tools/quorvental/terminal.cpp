// The width of the terminal that standard output goes to.
#include <cstdlib>
#include <string>

#if !defined(_WIN32)
#include <sys/ioctl.h>
#include <unistd.h>
#endif

#include "system_io.h"

namespace qv::cli {

int OutputColumns() {
  constexpr int kDefault = 80;
  if (const char* text = std::getenv("COLUMNS")) {
    char* end = nullptr;
    long columns = std::strtol(text, &end, 10);
    // Takes the whole text or nothing: "120" gives 120, while "", "120x", "0" and "10000" fall
    // through to the steps below.
    if (end != text && *end == '\0' && columns > 0 && columns < 10000)
      return static_cast<int>(columns);
  }
#if !defined(_WIN32)
  winsize size{};
  // A terminal whose size was never set can report 0 columns, which leaves the default.
  if (isatty(1) && ioctl(1, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
#endif
  return kDefault;
}

}  // namespace qv::cli
