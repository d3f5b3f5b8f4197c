#include "util/formats.h"

#include <quorvental/quorvental.h>

#include <array>
#include <exception>
#include <utility>

#include "util/report.h"

namespace qv::cli {
namespace {

struct FormatEntry {
  const char* name;
  int32_t code;
  size_t input_unit;
};

constexpr std::array<FormatEntry, 4> kFormats = {{
    {"raw", TRACE_FORMAT_RAW, 1},
    {"serial", TRACE_FORMAT_SERIAL, 8},
    {"packet", TRACE_FORMAT_PACKET, 32},
    {"packet-ext", TRACE_FORMAT_PACKET_EXT, 32},
}};

const FormatEntry* FindFormat(int32_t code) {
  for (const FormatEntry& entry : kFormats) {
    if (entry.code == code) return &entry;
  }
  return nullptr;
}

}  // namespace

std::optional<int32_t> FormatByName(const std::string& text) {
  for (const FormatEntry& entry : kFormats) {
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
  const FormatEntry* entry = FindFormat(format);
  return entry != nullptr ? entry->name : "raw";
}

bool IsDecodedFormat(int32_t format) {
  return format != TRACE_FORMAT_RAW && FindFormat(format) != nullptr;
}

size_t InputUnitOf(int32_t format) {
  const FormatEntry* entry = FindFormat(format);
  return entry != nullptr ? entry->input_unit : 1;
}

void WarnOfUnnamedFormat(int32_t format) {
  if (FindFormat(format) != nullptr) return;
  Warn(
      "format {} is none of raw (0), serial (1), packet (2) or packet-ext (3): the input is "
      "taken as raw bytes and {} is kept in the header",
      format, format);
}

}  // namespace qv::cli
