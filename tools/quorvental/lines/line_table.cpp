/*
 * Turns the rows of line programs into a table that maps an address to a source file and line.
 * LineRows::AddUnit makes an address range of each usable row and the row after it, and
 * LineTable::Build sorts such ranges, clips their overlaps and replaces names and lines by
 * indexes. Find and Describe answer from what Build stored, so Build comes first. FunctionSpans
 * separately tells whether an address lies in a known function, and the message functions word the
 * errors.
 */
#include "line_table.h"

#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <tuple>

namespace qv::cli {
namespace {

// The indexes of `names` sorted and made unique: `sorted` gets the names,
// the result maps each old index to its new one.
std::vector<uint32_t> SortNames(const std::vector<std::string>& names,
                                std::vector<std::string>* sorted) {
  *sorted = names;
  std::sort(sorted->begin(), sorted->end());
  sorted->erase(std::unique(sorted->begin(), sorted->end()), sorted->end());
  std::vector<uint32_t> index(names.size());
  for (size_t i = 0; i < names.size(); ++i) {
    // The name is sure to be found, since the sorted list holds every one: "b", "a", "b" sort to
    // "a", "b" and give the indexes 1, 0, 1.
    index[i] = static_cast<uint32_t>(std::lower_bound(sorted->begin(), sorted->end(), names[i]) -
                                     sorted->begin());
  }
  return index;
}

}  // namespace

void LineTable::Build(const std::vector<std::string>& files, std::vector<LineEntry> entries) {
  std::vector<uint32_t> file_index = SortNames(files, &files_);
  // Must run before the files are renumbered, as an entry whose file is past the end would index
  // outside file_index.
  std::erase_if(entries, [&](const LineEntry& e) {
    return e.end <= e.start || e.number == 0 || e.file >= files.size();
  });
  for (LineEntry& e : entries) e.file = file_index[e.file];

  lines_.clear();
  for (const LineEntry& e : entries) lines_.push_back({e.file, e.number});
  auto by_file_and_number = [](const SourceLine& a, const SourceLine& b) {
    return std::tie(a.file, a.number) < std::tie(b.file, b.number);
  };
  std::sort(lines_.begin(), lines_.end(), by_file_and_number);
  lines_.erase(std::unique(lines_.begin(), lines_.end()), lines_.end());

  // Stable, so that of ranges alike the one read first comes first.
  std::stable_sort(entries.begin(), entries.end(), [](const LineEntry& a, const LineEntry& b) {
    return std::tie(a.start, a.end) < std::tie(b.start, b.end);
  });
  ranges_.clear();
  for (const LineEntry& e : entries) {
    // An exact match: lines_ was filled from these same entries and sorted by the same order.
    uint32_t line =
        static_cast<uint32_t>(std::lower_bound(lines_.begin(), lines_.end(),
                                               SourceLine{e.file, e.number}, by_file_and_number) -
                              lines_.begin());
    // Keeps the ranges disjoint, which Find relies on: the earlier range keeps its bytes and a
    // later one gets only what lies past it. After 0 to 10, an entry from 5 to 20 becomes 10 to
    // 20, and one from 5 to 8 is dropped below.
    uint64_t start = ranges_.empty() ? e.start : std::max(e.start, ranges_.back().end);
    if (start >= e.end) continue;
    // Neighbours of one line make one range.
    if (!ranges_.empty() && ranges_.back().end == start && ranges_.back().line == line) {
      ranges_.back().end = e.end;
    } else {
      ranges_.push_back({start, e.end, line});
    }
  }
}

FunctionSpans::FunctionSpans(std::vector<std::pair<uint64_t, uint64_t>> spans)
    : spans_(std::move(spans)) {
  std::sort(spans_.begin(), spans_.end());
  // Functions may overlap (aliases, nested symbols): each span's end becomes
  // the furthest end of it and those before it.
  for (size_t i = 1; i < spans_.size(); ++i) {
    // Lets Covers look at one span only. With 0 to 100 and 10 to 20, the second end becomes 100,
    // so address 50 is found through the span that starts at 10.
    spans_[i].second = std::max(spans_[i].second, spans_[i - 1].second);
  }
}

bool FunctionSpans::Covers(uint64_t address) const {
  // The largest possible end in the key makes a span that starts exactly at the address count as
  // before it, so the span to test is the one just before the result.
  auto after = std::upper_bound(spans_.begin(), spans_.end(), std::pair{address, ~uint64_t{0}});
  return after != spans_.begin() && address < std::prev(after)->second;
}

void LineRows::AddUnit(const std::vector<LineRow>& rows, uint64_t bias) {
  // The rows must be sorted by address, since a row reaches up to the next one's address. The last
  // row has no successor and gives no range.
  for (size_t i = 0; i + 1 < rows.size(); ++i) {
    const LineRow& row = rows[i];
    // The bytes from an end of sequence to the next row belong to no line, so they stay a gap.
    if (row.end_sequence || row.number <= 0 || row.file == nullptr) continue;
    // Different spellings of one file may each get an index here; SortNames later merges those
    // whose normalized text is equal.
    auto [at, added] = file_of_.try_emplace(row.file, static_cast<uint32_t>(files.size()));
    if (added) {
      // "dir/../a.c" and "./a.c" as "a.c", so that one file has one name; with
      // '/' on every system, as the program names it.
      files.push_back(std::filesystem::path(row.file).lexically_normal().generic_string());
    }
    entries.push_back({at->second, static_cast<uint32_t>(row.number), row.address + bias,
                       rows[i + 1].address + bias});
  }
}

std::string NoLinesMessage(const std::string& path) {
  return fmt::format(
      "{}: holds no line information (no DWARF line table; build it with -g, and do not strip "
      "it)",
      path);
}

std::string MalformedStringsMessage(const std::string& path, const std::string& section,
                                    const char* problem) {
  return fmt::format("{}: its section {} {}; the program is malformed, so its lines are not read",
                     path, section, problem);
}

std::string MalformedScopesMessage(const std::string& path, const char* section) {
  return fmt::format(
      "{}: its section {} is malformed, so its inline scopes (--inline) are not read", path,
      section);
}

std::optional<uint32_t> LineTable::Find(uint64_t address) const {
  auto after = std::upper_bound(ranges_.begin(), ranges_.end(), address,
                                [](uint64_t a, const LineRange& r) { return a < r.start; });
  // The address lies before the first range, or the table is empty.
  if (after == ranges_.begin()) return std::nullopt;
  const LineRange& range = *std::prev(after);
  // The address falls in a gap after the last range that starts at or before it; no earlier range
  // can reach it, as none overlap.
  if (address >= range.end) return std::nullopt;
  return range.line;
}

std::string LineTable::Describe(uint32_t line) const {
  // The index is not checked, so it must be one that Find returned since the last Build.
  const SourceLine& l = lines_[line];
  return fmt::format("{}:{}", files_[l.file], l.number);
}

}  // namespace qv::cli
