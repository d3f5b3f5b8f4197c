#include "util/version.h"

#include <fmt/core.h>
#include <quorvental/quorvental_c.h>

#include <vector>

#ifndef QV_COMMAND_VERSION
#error "the build names the command's version in QV_COMMAND_VERSION"
#endif

namespace qv::cli {
namespace {

// The library says how long its text is when asked with none; the version
// needs no object, so any handle serves.
std::string LibraryVersion() {
  int length = qv_stream_get_version(-1, nullptr);
  std::vector<char> text(static_cast<size_t>(length > 0 ? length : 0) + 1, '\0');
  if (qv_stream_get_version(-1, text.data()) != 0) return "library version unknown";
  return text.data();
}

}  // namespace

std::string VersionText() {
  return fmt::format("quorvental {}\nlibrary: {}", QV_COMMAND_VERSION, LibraryVersion());
}

}  // namespace qv::cli
