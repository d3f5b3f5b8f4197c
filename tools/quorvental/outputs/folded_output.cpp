// export --folded: the stacks of the calls rebuilt from the program's code,
// one "outer;inner N" line per stack that ran code of its own.
#include <fmt/format.h>

#include <algorithm>

#include "calls/call_profile.h"
#include "calls/program_code.h"
#include "outputs/call_exporter.h"

namespace qv::cli {
namespace {

// Most instructions first, N the stack's own.
std::string FoldedStacks(const ProgramCode& code, const CallProfile& profile) {
  std::vector<CallProfile::Stack> stacks = profile.Stacks();
  std::stable_sort(stacks.begin(), stacks.end(), [](const auto& a, const auto& b) {
    return a.self.instructions > b.self.instructions;
  });
  std::string text;
  for (const CallProfile::Stack& stack : stacks) {
    for (size_t i = 0; i < stack.nodes.size(); ++i) {
      std::string name = code.NodeName(stack.nodes[i]);
      std::replace(name.begin(), name.end(), ';', ':');  // the frames' separator
      if (i > 0) text += ';';
      text += name;
    }
    text += fmt::format(" {}\n", stack.self.instructions);
  }
  return text;
}

class FoldedExporter final : public CallExporter {
 public:
  explicit FoldedExporter(const ExportSettings& settings)
      : CallExporter(settings, profile_), profile_(settings.calls->code->nodes().count()) {}

  void End() override {
    if (FinishWalk()) text_ += FoldedStacks(*program_.code, profile_);
  }

 private:
  CallProfile profile_;
};

}  // namespace

std::unique_ptr<Exporter> MakeFoldedExporter(const ExportSettings& settings) {
  return std::make_unique<FoldedExporter>(settings);
}

}  // namespace qv::cli
