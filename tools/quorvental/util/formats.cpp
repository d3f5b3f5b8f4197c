#include "util/formats.h"

#include <fmt/format.h>
#include <quorvental/quorvental.h>
#include <quorvental/quorvental_c.h>

#include <exception>
#include <vector>

#include "util/report.h"

namespace qv::cli {
namespace {

const std::vector<qv_format_info>& Formats() {
  static const std::vector<qv_format_info> formats = [] {
    std::vector<qv_format_info> all(static_cast<size_t>(qv_format_list(nullptr, 0)));
    qv_format_list(all.data(), static_cast<int32_t>(all.size()));
    return all;
  }();
  return formats;
}

// The library's entry of `code`: its own, or the raw format's for a code without one.
qv_format_info InfoOf(int32_t code, bool* named = nullptr) {
  qv_format_info info{};
  bool own = qv_format_get_info(code, &info) == 0;
  if (named != nullptr) *named = own;
  return info;
}

}  // namespace

std::vector<std::string> FormatNames(bool decoded_only) {
  std::vector<std::string> names;
  for (bool decoded : {true, false}) {
    if (!decoded && decoded_only) break;
    for (const qv_format_info& entry : Formats()) {
      if ((entry.record_size != 0) == decoded) names.emplace_back(entry.name);
    }
  }
  return names;
}

std::optional<int32_t> FormatByName(const std::string& text) {
  for (const qv_format_info& entry : Formats()) {
    if (text == entry.name) return entry.code;
  }
  return std::nullopt;
}

std::optional<int32_t> ParseFormat(const std::string& text) {
  if (std::optional<int32_t> code = FormatByName(text)) return code;
  try {
    size_t used = 0;
    long long code = std::stoll(text, &used, 0);
    if (used == text.size() && code >= INT32_MIN && code <= INT32_MAX) {
      return static_cast<int32_t>(code);
    }
  } catch (const std::exception&) {
  }
  return std::nullopt;
}

std::string FormatName(int32_t format) {
  return InfoOf(format).name;
}

bool IsDecodedFormat(int32_t format) {
  return RecordSizeOf(format) != 0;
}

uint32_t RecordSizeOf(int32_t format) {
  return InfoOf(format).record_size;
}

uint32_t DecodedRecordSize() {
  return RecordSizeOf(TRACE_FORMAT_SERIAL);
}

size_t InputUnitOf(int32_t format) {
  return InfoOf(format).input_unit;
}

void WarnOfUnnamedFormat(int32_t format) {
  bool named = false;
  InfoOf(format, &named);
  if (named) return;
  std::string names;
  const std::vector<qv_format_info>& all = Formats();
  for (size_t i = 0; i < all.size(); ++i) {
    names += fmt::format("{}{} ({})",
                         i == 0                ? ""
                         : i + 1 == all.size() ? " or "
                                               : ", ",
                         all[i].name, all[i].code);
  }
  Warn("format {} is none of {}: the input is taken as raw bytes and {} is kept in the header",
       format, names, format);
}

}  // namespace qv::cli
