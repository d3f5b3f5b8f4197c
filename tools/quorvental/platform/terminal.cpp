// The terminal, standard input and files' identities, over the calls of
// platform/os.h.
#include <cstdlib>

#include "platform/os.h"
#include "platform/system.h"

namespace qv::cli {

bool StandardErrorIsTerminal() {
  return os::StandardErrorIsTerminal();
}

void WriteBinaryOutput() {
  os::BinaryStandardOutput();
}

bool StandardOutputIsTerminal() {
  return os::StandardOutputIsTerminal();
}

bool StandardInputIsTerminal() {
  return os::StandardInputIsTerminal();
}

int OutputColumns() {
  constexpr int kDefault = 80;
  if (const char* text = std::getenv("COLUMNS")) {
    char* end = nullptr;
    // The whole text must be a decimal number from 1 to 9999: "120" gives 120, while "0", "120x"
    // and "10000" are passed over for the terminal's own width.
    long columns = std::strtol(text, &end, 10);
    if (end != text && *end == '\0' && columns > 0 && columns < 10000)
      return static_cast<int>(columns);
  }
  // 0 stands for an unknown width, as when output goes to a file, and becomes 80; the Windows
  // backend returns 0 at every call.
  int columns = os::TerminalColumns();
  return columns > 0 ? columns : kDefault;
}

bool OutputTerminalSize(int* rows, int* columns) {
  return os::TerminalSize(rows, columns);
}

bool StandardInputIs(const std::string& path) {
  return os::StandardInputIsFile(path.c_str());
}

}  // namespace qv::cli
