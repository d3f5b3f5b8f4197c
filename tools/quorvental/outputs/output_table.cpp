#include "outputs/output_table.h"

#include <cstdlib>

namespace qv::cli {
namespace {

constexpr OutputKind kOutputs[] = {
    {.name = "text",
     .flag = nullptr,
     .help = "print text",
     .records = MakeTextRecords,
     .header = TextHeader,
     .hits = TextHits,
     .line_hits = TextLineHits,
     .calls = TextCalls},
    {.name = "csv", .flag = "--csv", .help = "print CSV", .records = MakeCsvRecords},
    {.name = "json",
     .flag = "--json",
     .help = "print JSON",
     .records = MakeJsonRecords,
     .header = JsonHeader,
     .hits = JsonHits,
     .line_hits = JsonLineHits,
     .calls = JsonCalls},
};

}  // namespace

std::span<const OutputKind> Outputs() {
  return kOutputs;
}

bool Shows(const OutputKind& output, Shown shown) {
  switch (shown) {
    case Shown::kRecords:
      return output.records != nullptr;
    case Shown::kHeader:
      return output.header != nullptr;
    case Shown::kProfile:
      return output.hits != nullptr && output.line_hits != nullptr && output.calls != nullptr;
  }
  return false;
}

const OutputKind& OutputNamed(std::string_view name) {
  for (const OutputKind& output : kOutputs) {
    if (name == output.name) return output;
  }
  std::abort();  // a name the command's own code gives
}

void AddOutputFlags(CLI::App& app, Shown shown, const OutputKind** chosen) {
  std::vector<CLI::Option*> added;
  for (const OutputKind& output : kOutputs) {
    if (!Shows(output, shown)) continue;
    if (output.flag == nullptr) {
      *chosen = &output;
      continue;
    }
    CLI::Option* flag = app.add_flag_callback(
        output.flag, [chosen, &output] { *chosen = &output; }, output.help);
    for (CLI::Option* other : added) flag->excludes(other);
    added.push_back(flag);
  }
}

}  // namespace qv::cli
