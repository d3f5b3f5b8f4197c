#include "util/formats.h"

#include <fmt/format.h>
#include <quorvental/quorvental.h>
#include <quorvental/quorvental_c.h>

#include <algorithm>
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

bool IsAutoFormat(const std::string& text) {
  return text == "auto";
}

int32_t GuessFormat(const uint8_t* bytes, size_t count) {
  return qv_format_guess(bytes, static_cast<int32_t>(std::min<size_t>(count, INT32_MAX)));
}

namespace {

bool OfOneKind(int32_t a, int32_t b) {
  auto packets = [](int32_t f) { return f == TRACE_FORMAT_PACKET || f == TRACE_FORMAT_PACKET_EXT; };
  return a == b || (packets(a) && packets(b));
}

// A packet stream makes records from one packet in 20 or more (the rule of
// the library's guess); fewer is a stream of another kind.
constexpr uint64_t kPacketsPerRecordAtMost = 20;
// Bytes enough that a guess of none is no longer for want of them: a few
// hundred trace words or dozens of packets.
constexpr size_t kEnoughToTell = 1024;

}  // namespace

std::string FormatMismatch(int32_t format, const std::vector<uint8_t>& first_bytes, uint64_t bytes,
                           uint64_t records) {
  if (!IsDecodedFormat(format)) return {};
  uint64_t units = bytes / InputUnitOf(format);
  std::vector<std::string> clauses;
  if (units > 0 && records == 0) {
    clauses.push_back(format == TRACE_FORMAT_SERIAL
                          ? fmt::format("its {} never came into step, making no record",
                                        Counted(units, "trace word"))
                          : fmt::format("none of its {} makes a record", Counted(units, "packet")));
  } else if (format != TRACE_FORMAT_SERIAL && units >= kPacketsPerRecordAtMost &&
             records * kPacketsPerRecordAtMost < units) {
    clauses.push_back(fmt::format("only {} of its {} packets make a record", records, units));
  }
  int32_t fits = GuessFormat(first_bytes.data(), first_bytes.size());
  if (IsDecodedFormat(fits) && !OfOneKind(fits, format)) {
    clauses.push_back(fmt::format("its first bytes look like {} (--format {})", FormatName(fits),
                                  FormatName(fits)));
  } else if (!IsDecodedFormat(fits) && (!clauses.empty() || first_bytes.size() >= kEnoughToTell)) {
    clauses.push_back(
        fmt::format("its first {} fit no decoded format (--format raw keeps them as "
                    "they are)",
                    Counted(first_bytes.size(), "byte")));
  }
  std::string text;
  for (const std::string& clause : clauses) text += (text.empty() ? "" : "; ") + clause;
  return text;
}

}  // namespace qv::cli
