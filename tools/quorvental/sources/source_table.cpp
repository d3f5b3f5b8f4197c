#include <mutex>
#include <vector>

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

// Every source opened, never freed: a reading thread may still sit in a read
// as the process ends. Held from a global so that a leak checker sees them
// kept on purpose.
CaptureSource* Keep(std::unique_ptr<CaptureSource> source) {
  static std::mutex* const mutex = new std::mutex;
  static std::vector<CaptureSource*>* const kept = new std::vector<CaptureSource*>;
  std::lock_guard lock(*mutex);
  kept->push_back(source.get());
  return source.release();
}

}  // namespace

CaptureSource* OpenSource(const std::string& input, const SourceSettings& settings) {
  for (const SourceKind& kind : kSources) {
    if (std::unique_ptr<CaptureSource> source = kind.open(input, settings)) {
      return Keep(std::move(source));
    }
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
