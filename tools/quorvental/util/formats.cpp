/*
 * Answers questions about trace formats from the library's own table, so that no name, size or
 * unit is repeated here. Lists and name lookups walk the cached table of Formats, while questions
 * about one code go through InfoOf, which falls back to the raw entry. FormatMismatch builds on
 * both: it weighs the record count against the input and compares the format with a guess from the
 * first bytes.
 */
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
  // Filled once, on first use: the call with a null buffer gives the count, the second fills a
  // vector of that size.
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
  // The first pass takes the decoded formats and the second the copied ones, which a record_size
  // of 0 marks. Within a pass the table's order stands.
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
  // Base 0 lets stoll read 0x10 as 16 and 010 as 8. It stops quietly at the first character that
  // does not fit, so the check of used is what refuses 3x. Text without a number, or one past long
  // long, makes it throw, which ends in nullopt too.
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
  return QV_RECORD_SIZE;
}

size_t InputUnitOf(int32_t format) {
  return InfoOf(format).input_unit;
}

std::string UnitNameOf(int32_t format) {
  return InfoOf(format).unit_name;
}

int64_t ReadResultOf(int32_t format, int64_t bytes) {
  qv_format_info info = InfoOf(format);
  // With units of 32 bytes, 96 bytes give 3 where the format counts units and 96 where it does
  // not.
  return info.counts_units != 0 ? bytes / info.input_unit : bytes;
}

std::vector<std::string> SameInputFormats(int32_t format) {
  qv_format_info info = InfoOf(format);
  std::vector<std::string> names;
  for (const qv_format_info& entry : Formats()) {
    if (entry.family == info.family && entry.code != info.code) names.emplace_back(entry.name);
  }
  return names;
}

void WarnOfUnnamedFormat(int32_t format) {
  // InfoOf sets this to whether the code has an entry of its own; the entry alone would not tell,
  // since raw's is given otherwise.
  bool named = false;
  InfoOf(format, &named);
  if (named) return;
  std::vector<std::string> names;
  for (const qv_format_info& entry : Formats()) {
    names.push_back(fmt::format("{} ({})", entry.name, entry.code));
  }
  Warn("format {} is none of {}: the input is taken as raw bytes and {} is kept in the header",
       format, Listed(names), format);
}

bool IsAutoFormat(const std::string& text) {
  return text == "auto";
}

int32_t GuessFormat(const uint8_t* bytes, size_t count) {
  // The library takes a 32-bit count, so a larger one is cut to INT32_MAX instead of wrapping.
  return qv_format_guess(bytes, static_cast<int32_t>(std::min<size_t>(count, INT32_MAX)));
}

namespace {

// Bytes enough that a guess of none is no longer for want of them: a few
// hundred units of any format.
constexpr size_t kEnoughToTell = 1024;

// Why the capture's records are too few for its format: none made, or fewer
// than the share of units that make records in a trace of it.
std::string TooFewRecords(const qv_format_info& info, uint64_t units, uint64_t records) {
  // Input shorter than one unit could not have made a record, so nothing is held against it.
  if (units == 0) return {};
  if (records == 0) {
    return fmt::format("none of its {} makes a record", Counted(units, info.unit_name));
  }
  // guess_share is used as a percentage. At a share of 25, 4 units are the fewest that should make
  // a record; of 1000 units, 200 records are too few (20000 < 25000) and 250 are enough.
  bool expected_some = units * info.guess_share >= 100;
  if (info.one_record_per_fit != 0 && expected_some && records * 100 < units * info.guess_share) {
    return fmt::format("only {} of its {} make a record", records, Counted(units, info.unit_name));
  }
  return {};
}

}  // namespace

std::string FormatMismatch(int32_t format, const std::vector<uint8_t>& first_bytes, uint64_t bytes,
                           uint64_t records) {
  qv_format_info info = InfoOf(format);
  // A copied format takes any bytes, so there is nothing for it to mismatch.
  if (info.record_size == 0) return {};
  std::vector<std::string> clauses;
  if (std::string few = TooFewRecords(info, bytes / info.input_unit, records); !few.empty()) {
    clauses.push_back(few);
  }
  int32_t fits = GuessFormat(first_bytes.data(), first_bytes.size());
  // Families are compared, not codes, because formats that read the same input cannot be told
  // apart by its bytes.
  if (IsDecodedFormat(fits) && InfoOf(fits).family != info.family) {
    clauses.push_back(fmt::format("its first bytes look like {} (--format {})", FormatName(fits),
                                  FormatName(fits)));
  } else if (!IsDecodedFormat(fits) && (!clauses.empty() || first_bytes.size() >= kEnoughToTell)) {
    // A sample under kEnoughToTell gets here only when the record count already looked wrong. So
    // 200 bytes that fit no format, but made their records, raise no complaint.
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
