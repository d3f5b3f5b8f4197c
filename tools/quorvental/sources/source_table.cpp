#include "sources/source.h"

namespace qv::cli {
namespace {

// In the order they are tried; the pipe takes whatever the others leave.
constexpr SourceKind kSources[] = {
    {"tcp", OpenTcpSource},
    {"serial", OpenSerialSource},
    {"file", OpenFileSource},
    {"pipe", OpenPipeSource},
};

}  // namespace

CaptureSource* OpenSource(const std::string& input, const SourceSettings& settings) {
  for (const SourceKind& kind : kSources) {
    if (std::unique_ptr<CaptureSource> source = kind.open(input, settings)) return source.release();
  }
  return nullptr;
}

bool IsAddressInput(const std::string& input, std::string* problem) {
  if (IsTcpInput(input)) {
    TcpAddress ignored;
    ParseTcpAddress(input, &ignored, problem);
    return true;
  }
  return IsDeviceName(input);
}

}  // namespace qv::cli
