/*
 * JSON is first written strictly, and written again with replacement characters only if that fails
 * on invalid UTF-8.
 */
#include "util/json_text.h"

#include <atomic>

#include "util/report.h"

namespace qv::cli {
namespace {

constexpr int kInvalidUtf8 = 316;  // nlohmann's type_error for such a string

std::atomic<bool> replacement_told{false};

}  // namespace

std::string JsonText(const nlohmann::json& value, int indent) {
  try {
    return value.dump(indent);
  } catch (const nlohmann::json::type_error& e) {
    // Any other type_error is passed on to the caller.
    if (e.id != kInvalidUtf8) throw;
  }
  // exchange gives the old value, so only the first caller warns, even among threads.
  if (!replacement_told.exchange(true)) {
    Warn("a name is not valid UTF-8; the JSON has U+FFFD in place of each byte that is not");
  }
  return value.dump(indent, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace qv::cli
