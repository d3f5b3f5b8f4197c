// export --folded: the stacks of the calls rebuilt from the program's code,
// one "outer;inner N" line per stack that ran code of its own; a stack whose
// outermost caller the trace does not show stands on "(unknown caller)".
#include <fmt/format.h>

#include <algorithm>

#include "calls/call_profile.h"
#include "calls/program_code.h"
#include "outputs/call_exporter.h"
#include "outputs/output_table.h"

namespace qv::cli {
namespace {

constexpr const char* kCollapseFlag = "--collapse-recursion";
constexpr ExportOption kFoldedOptions[] = {
    {kCollapseFlag, "--folded writes a function that calls itself as one frame, however deep",
     ExportOption::Type::kFlag}};

// Most instructions first, N the stack's own.
std::string FoldedStacks(const ProgramCode& code, const CallProfile& profile,
                         bool collapse_recursion) {
  std::vector<std::string> names(code.nodes().count());
  for (uint32_t n = 0; n < names.size(); ++n) {
    names[n] = code.NodeName(n);
    std::replace(names[n].begin(), names[n].end(), ';', ':');  // the frames' separator
  }
  std::string text;
  profile.ForEachStack(collapse_recursion, [&](const CallProfile::Stack& stack) {
    if (stack.partial) text += std::string(kUnknownCaller) + ';';
    for (size_t i = 0; i < stack.nodes.size(); ++i) {
      if (i > 0) text += ';';
      text += names[stack.nodes[i]];
    }
    text += fmt::format(" {}\n", stack.self.instructions);
  });
  return text;
}

class FoldedExporter final : public CallExporter {
 public:
  FoldedExporter(const ExportProgram& program, bool collapse_recursion)
      : CallExporter(program, profile_),
        profile_(program.calls->code->nodes()),
        collapse_recursion_(collapse_recursion) {}

  void End() override {
    if (!FinishWalk()) return;
    text_ += FoldedStacks(*program_.code, profile_, collapse_recursion_);
    WarnOfDeepStacks(profile_, collapse_recursion_);
  }

 private:
  CallProfile profile_;
  bool collapse_recursion_;
};

}  // namespace

std::span<const ExportOption> FoldedOptions() {
  return kFoldedOptions;
}

std::unique_ptr<Exporter> MakeFoldedExporter(const ExportProgram& program,
                                             const ExportValues& values) {
  return std::make_unique<FoldedExporter>(program, values.Flag(kCollapseFlag));
}

}  // namespace qv::cli
