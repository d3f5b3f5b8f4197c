#include <algorithm>
#include <filesystem>
#include <system_error>
#include <vector>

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

  // Reads the first unit ahead; Take hands it over first.
  Readiness AwaitUnit(std::chrono::milliseconds) override {
    std::lock_guard lock(mutex_);
    if (!ahead_.empty()) return Readiness::kReady;
    if (ended_) return Readiness::kEnded;
    std::vector<uint8_t> unit(unit_);
    size_t got = Read(unit.data(), unit_, unit_);
    if (got < unit_) {
      leftover_ = got;
      return Readiness::kEnded;
    }
    ahead_ = std::move(unit);
    return Readiness::kReady;
  }

  int64_t Take(uint8_t* data, size_t capacity) override {
    std::lock_guard lock(mutex_);
    size_t got = ahead_.size();
    std::copy(ahead_.begin(), ahead_.end(), data);
    ahead_.clear();
    if (ended_) return got > 0 ? static_cast<int64_t>(got) : EndResultLocked();
    size_t want = WholeUnits(capacity);
    if (got < want) got += Read(data + got, want - got, got > 0 ? 0 : unit_);
    size_t whole = WholeUnits(got);
    leftover_ = got - whole;  // bytes past a whole unit remain only once the input ended
    return whole > 0 ? static_cast<int64_t>(whole) : EndResultLocked();
  }

 private:
  // Reads up to `room` bytes at `data`: one read, then on only to complete a
  // unit that a short read cut, or at least `least` bytes. Ends the input at
  // its end or on a failure. The bytes read.
  size_t Read(uint8_t* data, size_t room, size_t least) {
    size_t got = 0;
    std::string error;
    for (bool first = true; first || got < least || got % unit_ != 0; first = false) {
      int64_t n = source_.Read(data + got, room - got, &error);
      if (n <= 0) {
        EndLocked(n < 0, error);
        break;
      }
      CountRead(n);
      got += static_cast<size_t>(n);
    }
    return got;
  }

  InputChannel source_;
  std::vector<uint8_t> ahead_;  // the first unit, read ahead by AwaitUnit until Take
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
