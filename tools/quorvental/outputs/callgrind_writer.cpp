#include "outputs/callgrind_writer.h"

#include <fmt/format.h>

#include <algorithm>
#include <iterator>
#include <map>

namespace qv::cli {
namespace {

constexpr const char* kNoFile = "???";

// Gives each name a number at its first use: "(n) name" then, later, "(n)".
class NameNumbers {
 public:
  // The number is the map's size before the insertion plus one: the first name, "main", gives "(1)
  // main" and after that "(1)".
  std::string Use(const std::string& name) {
    auto [it, added] = numbers_.try_emplace(name, numbers_.size() + 1);
    return added ? fmt::format("({}) {}", it->second, name) : fmt::format("({})", it->second);
  }

 private:
  std::map<std::string, size_t> numbers_;
};

}  // namespace

std::string WriteCallgrind(const std::string& command,
                           const std::vector<CallgrindFunction>& functions, bool instructions) {
  // The summary adds up self costs only. The inclusive costs of calls would count the same records
  // again.
  CallgrindCost total;
  for (const CallgrindFunction& f : functions) {
    for (const CallgrindCost& cost : f.costs) {
      total.records += cost.records;
      total.instructions += cost.instructions;
    }
  }
  // The order of the numbers must match the "events:" line, for the summary, the cost lines and
  // the call lines alike.
  auto costs = [&](const CallgrindCost& c) {
    return instructions ? fmt::format("{} {}", c.records, c.instructions)
                        : fmt::format("{}", c.records);
  };
  std::string text;
  auto out = std::back_inserter(text);
  fmt::format_to(out,
                 "# callgrind format\nversion: 1\ncreator: quorvental\ncmd: {}\npositions: line\n"
                 "events: {}\nsummary: {}\n",
                 command, instructions ? "Records Instructions" : "Records", costs(total));
  // Files and functions are numbered apart, so "(1)" can be one of each. It also makes the order
  // in which one format call evaluates its two Use arguments irrelevant.
  NameNumbers files, names;
  for (const CallgrindFunction& f : functions) {
    fmt::format_to(out, "\nfl={}\nfn={}\n", files.Use(f.file), names.Use(f.name));
    // Points into `functions`, which does not change here. It starts afresh with each function, as
    // the "fl=" line does.
    const std::string* current = &f.file;
    // Code of another file within the function (inlined): "fi=", and "fe="
    // for the function's own file again.
    auto in_file = [&](const std::string& file) {
      if (file == *current) return;
      fmt::format_to(out, "{}={}\n", file == f.file ? "fe" : "fi", files.Use(file));
      current = &file;
    };
    for (const CallgrindCost& cost : f.costs) {
      in_file(cost.file);
      fmt::format_to(out, "{} {}\n", cost.line, costs(cost));
    }
    // The current file carries over from the costs: if the last cost was in b.h and the call is in
    // the function's own a.c, an "fe=" line comes first.
    for (const CallgrindCall& call : f.calls) {
      in_file(call.site.file);
      fmt::format_to(out, "cfi={}\ncfn={}\ncalls={} {}\n{} {}\n", files.Use(call.callee_file),
                     names.Use(call.callee), call.calls, call.callee_line, call.site.line,
                     costs(call.site));
    }
  }
  return text;
}

std::vector<CallgrindFunction> CallgrindFunctions(const SourceProfile& profile,
                                                  const LineTable& table,
                                                  const std::vector<ProgramFunction>& functions) {
  // Index functions.size() stands for the records of no function.
  std::vector<CallgrindFunction> out(functions.size() + 1);
  // The records of each function that found a line, to be compared with its full count below.
  std::vector<uint64_t> at_lines(out.size(), 0);
  for (size_t f = 0; f < functions.size(); ++f) {
    out[f].name = functions[f].name;
    std::optional<uint32_t> first = table.Find(functions[f].start);
    out[f].file = first ? table.files()[table.lines()[*first].file] : kNoFile;
  }
  out.back() = {"(no function)", kNoFile, {}, {}};
  for (const LineCount& count : profile.lines) {
    if (count.records == 0) continue;
    size_t f = count.function.value_or(functions.size());
    const SourceLine& line = table.lines()[count.line];
    out[f].costs.push_back({table.files()[line.file], line.number, count.records});
    at_lines[f] += count.records;
  }
  for (size_t f = 0; f < out.size(); ++f) {
    uint64_t all = f < functions.size() ? profile.function_records[f] : profile.without_function;
    if (all > at_lines[f]) out[f].costs.push_back({out[f].file, 0, all - at_lines[f]});
    // The function's own file first, so that most of its costs need no "fi=".
    std::stable_partition(out[f].costs.begin(), out[f].costs.end(),
                          [&](const CallgrindCost& c) { return c.file == out[f].file; });
  }
  // Only now may entries go, since the loops above use the profile's function indexes.
  std::erase_if(out, [](const CallgrindFunction& f) { return f.costs.empty(); });
  return out;
}

}  // namespace qv::cli
