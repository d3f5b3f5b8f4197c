// export --folded: the stacks of the calls rebuilt from the program's code,
// one "outer;inner N" line per stack that ran code of its own.
#include "calls/call_exporters.h"
#include "outputs/call_exporter.h"

namespace qv::cli {
namespace {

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
