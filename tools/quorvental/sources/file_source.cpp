#include <filesystem>
#include <system_error>

#include "platform/system.h"
#include "sources/source.h"

namespace qv::cli {
namespace {

// A regular file, read on the capture's own thread straight into its work
// buffer: such a read never waits for a writer, so it cannot hold up a stop.
class FileSource final : public CaptureSource {
 public:
  FileSource(const std::string& path, size_t unit) : CaptureSource(unit) {
    std::string error;
    if (!source_.Open(path, &error)) End(true, "cannot open it: " + error);
  }

  bool is_regular_file() const { return source_.IsRegularFile(); }

  int64_t Take(uint8_t* data, size_t capacity) override {
    std::lock_guard lock(mutex_);
    if (ended_) return EndResultLocked();
    size_t want = WholeUnits(capacity);
    size_t got = 0;
    std::string error;
    // Reading on only completes a unit that a short read cut.
    while (got == 0 || got % unit_ != 0) {
      int64_t n = source_.Read(data + got, want - got, &error);
      if (n <= 0) {
        EndLocked(n < 0, error);
        break;
      }
      CountRead(n);
      got += static_cast<size_t>(n);
    }
    size_t whole = WholeUnits(got);
    leftover_ = got - whole;  // bytes past a whole unit remain only once the input ended
    return whole > 0 ? static_cast<int64_t>(whole) : EndResultLocked();
  }

 private:
  InputChannel source_;
};

}  // namespace

std::unique_ptr<CaptureSource> OpenFileSource(const std::string& input,
                                              const SourceSettings& settings) {
  std::error_code ec;
  if (input != "-" && !std::filesystem::is_regular_file(input, ec)) return nullptr;
  auto file = std::make_unique<FileSource>(input, settings.unit);
  if (!file->is_regular_file()) return nullptr;
  return file;
}

}  // namespace qv::cli
