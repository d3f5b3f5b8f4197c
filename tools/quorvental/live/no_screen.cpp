// A build without a terminal library (the Windows build) has no screen for
// top; its text and JSON output work all the same.
#include "live/top_screen.h"

namespace qv::cli {

std::unique_ptr<TopScreen> OpenTopScreen(std::string* error) {
  *error =
      "this build of quorvental has no terminal screen for top; --json, or standard output "
      "redirected to a file or pipe, gives its text";
  return nullptr;
}

}  // namespace qv::cli
