#include "sources/source.h"

namespace qv::cli {
namespace {

// In the order they are tried; the pipe takes whatever the others leave.
constexpr SourceKind kSources[] = {
    {"file", OpenFileSource},
    {"pipe", OpenPipeSource},
};

}  // namespace

CaptureSource* OpenSource(const std::string& input, size_t unit) {
  for (const SourceKind& kind : kSources) {
    if (std::unique_ptr<CaptureSource> source = kind.open(input, unit)) return source.release();
  }
  return nullptr;
}

}  // namespace qv::cli
