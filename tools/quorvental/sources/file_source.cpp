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
    ReadAhead(unit_);
    if (Ahead() >= unit_) return Readiness::kReady;
    leftover_ = Ahead();
    ahead_taken_ = ahead_.size();
    return Readiness::kEnded;
  }

  // Reads the first bytes ahead, all at once: a regular file has them.
  size_t Peek(uint8_t* data, size_t count, std::chrono::milliseconds) override {
    std::lock_guard lock(mutex_);
    ReadAhead(count);
    size_t got = std::min(count, Ahead());
    std::copy_n(ahead_.data() + ahead_taken_, got, data);
    return got;
  }

  int64_t Take(uint8_t* data, size_t capacity) override {
    std::lock_guard lock(mutex_);
    size_t want = WholeUnits(capacity);
    // The bytes read ahead go first.
    size_t got = std::min(want, Ahead());
    std::copy_n(ahead_.data() + ahead_taken_, got, data);
    ahead_taken_ += got;
    std::string error;
    // One read for the room the bytes read ahead leave, and on only to
    // complete a unit that a short read, or the read ahead, cut.
    for (bool first = true; !ended_ && got < want && (first || got % unit_ != 0); first = false) {
      int64_t n = source_.Read(data + got, want - got, &error);
      if (n <= 0) {
        EndLocked(n < 0, error);
        break;
      }
      CountRead(n);
      got += static_cast<size_t>(n);
    }
    size_t whole = WholeUnits(got);
    leftover_ += got - whole;  // bytes past a whole unit remain only once the input ended
    return whole > 0 ? static_cast<int64_t>(whole) : EndResultLocked();
  }

 private:
  size_t Ahead() const { return ahead_.size() - ahead_taken_; }

  // Reads on until `count` bytes wait ahead, or the file has ended.
  void ReadAhead(size_t count) {
    std::string error;
    while (Ahead() < count && !ended_) {
      size_t had = ahead_.size();
      ahead_.resize(ahead_taken_ + count);
      int64_t n = source_.Read(ahead_.data() + had, ahead_.size() - had, &error);
      ahead_.resize(had + static_cast<size_t>(n > 0 ? n : 0));
      if (n <= 0) EndLocked(n < 0, error);
      if (n > 0) CountRead(n);
    }
  }

  InputChannel source_;
  std::vector<uint8_t> ahead_;  // bytes read ahead (AwaitUnit, Peek), and how many Take handed over
  size_t ahead_taken_ = 0;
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
