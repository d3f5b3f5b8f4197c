// profile: where a trace's records fall, counted per function of a program (or
// per address range where no function lies), most first. The capture is read
// a block at a time; the counts grow with the functions and ranges the values
// fall in, not with the number of records.
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <unordered_map>

#include "cli.h"
#include "lines_cli.h"
#include "record_blocks.h"
#include "records.h"
#include "symbols.h"
#include "system_io.h"

namespace qv::cli {
namespace {

// One line of the result: a function or an address range that at least one record fell in.
struct Row {
  std::optional<uint32_t> function;  // none for an address range
  uint64_t start;
  uint64_t end;  // one past the last address
  uint64_t records;
};

// Counts each value exactly once, under the function that holds it or else under its address
// range, so the two sets of counts add up to total().
class Profile {
 public:
  // A null `symbols` sends every value to the ranges. The table is not copied and must outlive the
  // profile; `range_size` is a divisor and must not be 0.
  Profile(const SymbolTable* symbols, uint64_t range_size)
      : symbols_(symbols), range_size_(range_size) {
    // One counter per function, at the index that Find returns.
    if (symbols_ != nullptr) per_function_.assign(symbols_->functions().size(), 0);
  }

  void Add(uint32_t value) {
    ++total_;
    if (symbols_ != nullptr) {
      if (std::optional<uint32_t> f = symbols_->Find(value)) {
        ++per_function_[*f];
        return;
      }
    }
    // The key is the range's number, not its address: with ranges of 256 bytes, 0x1234 counts
    // under 0x12, which Rows turns back into 0x1200 to 0x1300.
    ++per_range_[value / range_size_];
  }

  uint64_t total() const { return total_; }
  // An entry appears with its first value, so empty ranges are not counted.
  size_t ranges() const { return per_range_.size(); }
  size_t functions() const {
    // The predicate returns the count itself, so any function with a record passes.
    return std::count_if(per_function_.begin(), per_function_.end(), [](uint64_t n) { return n; });
  }

  // Most records first; of equal counts, the lower address first.
  std::vector<Row> Rows() const {
    std::vector<Row> rows;
    for (uint32_t f = 0; f < per_function_.size(); ++f) {
      if (per_function_[f] == 0) continue;
      const FunctionSymbol& symbol = symbols_->function(f);
      rows.push_back({f, symbol.start, symbol.end(), per_function_[f]});
    }
    for (const auto& [range, records] : per_range_) {
      uint64_t start = range * range_size_;
      // The last range may reach past the 32-bit addresses and is cut there: in steps of 3000 it
      // starts at 4294965000 and ends at 4294967296, not 4294968000.
      rows.push_back(
          {std::nullopt, start, std::min(start + range_size_, uint64_t{1} << 32), records});
    }
    std::sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) {
      // The map has no fixed order, so the address breaks ties to keep the output the same from
      // run to run.
      return a.records != b.records ? a.records > b.records : a.start < b.start;
    });
    return rows;
  }

 private:
  const SymbolTable* symbols_;
  uint64_t range_size_;
  uint64_t total_ = 0;
  std::vector<uint64_t> per_function_;
  std::unordered_map<uint64_t, uint64_t> per_range_;
};

double Share(uint64_t part, uint64_t total) {
  // An empty trace gives 0 instead of a division by zero, whose NaN JSON cannot hold.
  return total == 0 ? 0.0 : static_cast<double>(part) / static_cast<double>(total);
}

std::string FunctionName(const Row& row, const SymbolTable* symbols) {
  // `symbols` may be null: it is read only for function rows, and those exist only when there is a
  // table.
  return row.function ? symbols->function(*row.function).name : "(no function)";
}

// `text` cut to `width` characters, marked with "..." where it was cut.
std::string Fit(const std::string& text, size_t width) {
  if (text.size() <= width) return text;
  // No room for text and dots together, so the cut goes unmarked. A width of 6 turns "checksum"
  // into "che...".
  if (width <= 3) return text.substr(0, width);
  return text.substr(0, width - 3) + "...";
}

struct Shown {
  std::vector<Row> rows;   // the rows shown
  size_t hidden_rows = 0;  // and what --top left out
  uint64_t hidden_records = 0;
};

// Expects rows already sorted, so that what it drops has the fewest records. Counts of 50, 30 and
// 20 with a `top` of 1 leave one row, 2 hidden rows and 50 hidden records; a `top` of 0 keeps
// everything.
Shown Select(std::vector<Row> rows, uint32_t top) {
  Shown shown;
  if (top != 0 && rows.size() > top) {
    shown.hidden_rows = rows.size() - top;
    // Has to be summed before resize discards these rows.
    for (size_t i = top; i < rows.size(); ++i) shown.hidden_records += rows[i].records;
    rows.resize(top);
  }
  shown.rows = std::move(rows);
  return shown;
}

std::string Plural(size_t n, const char* one, const char* many) {
  return fmt::format("{} {}", n, n == 1 ? one : many);
}

// Two lines: the capture, then what the rows count in.
std::vector<std::string> Describe(const ProfileOptions& o, const RecordReader& reader,
                                  const Profile& profile) {
  std::string capture =
      fmt::format("{}: {}, format {}", o.file, Plural(profile.total(), "record", "records"),
                  FormatName(reader.file().header.format));
  std::string ranges =
      fmt::format("{} of {} bytes", Plural(profile.ranges(), "range", "ranges"), o.range_size);
  if (!o.elf) return {capture, ranges};
  std::string what =
      fmt::format("{} of {}", Plural(profile.functions(), "function", "functions"), *o.elf);
  // With a program given, ranges are mentioned only if some value lay outside its functions.
  if (profile.ranges() > 0) what += ", " + ranges + " outside them";
  return {capture, what};
}

void PrintTable(const ProfileOptions& o, const RecordReader& reader, const Profile& profile,
                const SymbolTable* symbols) {
  Shown shown = Select(profile.Rows(), o.top);
  uint64_t highest = 0;
  // `end` is one past the last address, so a range that ends at 2^32 still fits in 8 digits.
  for (const Row& row : shown.rows) highest = std::max(highest, row.end - 1);
  // All addresses share one width, at least 8 digits, so the columns line up.
  size_t digits = std::max<size_t>(8, fmt::format("{:X}", highest).size());
  // Two addresses with their "0x" and the dash between them: 2 * (8 + 2) + 1 = 21 for 8 digits.
  size_t range_width = 2 * (digits + 2) + 1;
  size_t columns = static_cast<size_t>(OutputColumns());
  std::string text;
  for (const std::string& line : Describe(o, reader, profile)) text += Fit(line, columns) + '\n';
  auto out = std::back_inserter(text);
  fmt::format_to(out, "{:>10}  {:>7}  {}\n", "records", "share",
                 o.elf ? fmt::format("{:<{}}  function", "range", range_width) : "range");
  // The function's name takes what is left of the line.
  size_t used = 10 + 2 + 7 + 2 + range_width + 2;
  // With 8 digits, 44 columns are taken, so an 80-column line leaves 36 for the name. A name gets
  // at least 8 columns, even if the line then runs past the terminal's width.
  size_t name_width = columns > used + 8 ? columns - used : 8;
  for (const Row& row : shown.rows) {
    // Shows the last address inside the row, while the JSON output gives `end` as one past it.
    fmt::format_to(out, "{:>10}  {:>6.2f}%  0x{:0{}X}-0x{:0{}X}", row.records,
                   100 * Share(row.records, profile.total()), row.start, digits, row.end - 1,
                   digits);
    if (o.elf) fmt::format_to(out, "  {}", Fit(FunctionName(row, symbols), name_width));
    text += '\n';
  }
  // Together with the rows above, this line brings the records up to the whole total.
  if (shown.hidden_rows > 0) {
    fmt::format_to(out, "{:>10}  {:>6.2f}%  in {} more rows (--top 0 shows them all)\n",
                   shown.hidden_records, 100 * Share(shown.hidden_records, profile.total()),
                   shown.hidden_rows);
  }
  fmt::print("{}", text);
}

void PrintJson(const ProfileOptions& o, const RecordReader& reader, const Profile& profile,
               const SymbolTable* symbols) {
  Shown shown = Select(profile.Rows(), o.top);
  nlohmann::json rows = nlohmann::json::array();
  for (const Row& row : shown.rows) {
    // An address range gets null here, so it cannot be mistaken for a function that has the
    // placeholder as its name.
    rows.push_back({{"function", row.function ? nlohmann::json(FunctionName(row, symbols))
                                              : nlohmann::json(nullptr)},
                    {"start", row.start},
                    {"end", row.end},
                    {"records", row.records},
                    {"share", Share(row.records, profile.total())}});
  }
  // The totals cover the whole profile, including rows that --top left out; "omitted" says how
  // much that was and is all zeros when nothing was. Shares are fractions from 0 to 1, not
  // percentages as in the table.
  nlohmann::json out = {{"file", o.file},
                        {"format", reader.file().header.format},
                        {"formatName", FormatName(reader.file().header.format)},
                        {"program", o.elf ? nlohmann::json(*o.elf) : nlohmann::json(nullptr)},
                        {"rangeSize", o.range_size},
                        {"records", profile.total()},
                        {"functions", profile.functions()},
                        {"ranges", profile.ranges()},
                        {"rows", rows},
                        {"omitted",
                         {{"rows", shown.hidden_rows},
                          {"records", shown.hidden_records},
                          {"share", Share(shown.hidden_records, profile.total())}}}};
  fmt::print("{}\n", out.dump(2));
}

}  // namespace

int RunProfile(const ProfileOptions& options) {
  // Counting by source line is handled entirely by RunProfileLines; nothing below applies to it.
  if (options.lines) return RunProfileLines(options);
  SymbolTable table;
  std::string error;
  if (options.elf && !table.Load(*options.elf, &error, options.load_base)) {
    return Fail("{}", error);
  }
  // Null is how the rest of the code learns that no program was given. `table` lives until the
  // function returns, which covers every use by `profile` and the printing.
  const SymbolTable* symbols = options.elf ? &table : nullptr;

  RecordReader reader(options.file);
  if (!reader.Open(&error)) return Fail("{}", error);
  uint32_t size = reader.record_size();
  // Such formats are still counted after the warning, by the leading bytes of each record.
  if (!IsDecodedFormat(reader.file().header.format)) {
    Warn("{}: records of format {} carry no value field; counting their first {} bytes as one",
         options.file, FormatName(reader.file().header.format), size < 4 ? size : 4);
  }
  Profile profile(symbols, options.range_size);
  bool read =
      ForEachRecord(reader, 0, reader.available(), &error, [&](uint64_t, const uint8_t* record) {
        profile.Add(LeadingValue(record, size));
        return true;
      });
  // Checked before anything is printed, so a failed read never leaves a partial result on standard
  // output.
  if (!read) return Fail("{}", error);
  if (options.json) {
    PrintJson(options, reader, profile, symbols);
  } else {
    PrintTable(options, reader, profile, symbols);
  }
  // Printed text may still sit in the stdio buffer; flushing here lets a failed write change the
  // exit code.
  if (std::fflush(stdout) != 0) return Fail("cannot write to standard output");
  return kExitOk;
}

}  // namespace qv::cli
