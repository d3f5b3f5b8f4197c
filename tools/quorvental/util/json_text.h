// The one way the command writes JSON. nlohmann's writer refuses a string that
// is not valid UTF-8, and names come from outside: a file name, a program's
// symbols. Such a name is written with U+FFFD in place of each byte that is
// not UTF-8, and standard error says so once a run.
#ifndef QUORVENTAL_TOOLS_QUORVENTAL_UTIL_JSON_TEXT_H_
#define QUORVENTAL_TOOLS_QUORVENTAL_UTIL_JSON_TEXT_H_

#include <nlohmann/json.hpp>

#include <string>

namespace qv::cli {

// `value` as JSON text, on one line, or with `indent` spaces a level.
std::string JsonText(const nlohmann::json& value, int indent = -1);

}  // namespace qv::cli

#endif  // QUORVENTAL_TOOLS_QUORVENTAL_UTIL_JSON_TEXT_H_
