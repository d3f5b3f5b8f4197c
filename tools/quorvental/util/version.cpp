#include "util/version.h"

#include <fmt/core.h>
#include <quorvental/quorvental.h>

#include <vector>

#ifndef QV_COMMAND_VERSION
#error "the build names the command's version in QV_COMMAND_VERSION"
#endif

namespace qv::cli {
namespace {

// The library says how long its text is when asked with none.
std::string LibraryVersion() {
  ClassQuorvental stream(0, nullptr, 13, nullptr);
  int length = stream.GetVersion(nullptr);
  std::vector<char> text(static_cast<size_t>(length > 0 ? length : 0) + 1, '\0');
  if (stream.GetVersion(text.data()) != 0) return "library version unknown";
  return text.data();
}

}  // namespace

std::string VersionText() {
  return fmt::format("quorvental {} ({})", QV_COMMAND_VERSION, LibraryVersion());
}

}  // namespace qv::cli
