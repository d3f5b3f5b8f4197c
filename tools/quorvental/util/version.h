// The text --version prints: the command's own version, which is the
// project's, and the version text of the library it runs on.
#ifndef QUORVENTAL_TOOLS_QUORVENTAL_UTIL_VERSION_H_
#define QUORVENTAL_TOOLS_QUORVENTAL_UTIL_VERSION_H_

#include <string>

namespace qv::cli {

// "quorvental 1.0.5 (<the library's version text>)".
std::string VersionText();

}  // namespace qv::cli

#endif  // QUORVENTAL_TOOLS_QUORVENTAL_UTIL_VERSION_H_
