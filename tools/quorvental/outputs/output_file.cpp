#include "outputs/output_file.h"

#include <fmt/core.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "platform/file_os.h"
#include "platform/system.h"

namespace qv::cli {
namespace {

namespace fs = std::filesystem;

// Temporary names tried before giving up: they clash only with the
// leftovers of killed runs of the same process id.
constexpr int kTemporaryNames = 100;

// As many links as the system follows in one name before it gives up.
constexpr int kMostLinks = 40;

std::string SystemMessage() {
  return std::strerror(errno);
}

// The file that a chain of links at `path` ends at (`path` itself when it is
// no link), whether that file exists or not; false with `error` set when the
// chain loops or cannot be read.
bool FollowLinks(const std::string& path, fs::path* target, std::string* error) {
  fs::path at = path;
  for (int hops = 0;; ++hops) {
    std::error_code ec;
    if (!fs::is_symlink(fs::symlink_status(at, ec))) break;
    if (hops == kMostLinks) {
      *error =
          fmt::format("{}: is a loop of links (or a chain of more than {}); name another output",
                      path, kMostLinks);
      return false;
    }
    fs::path next = fs::read_symlink(at, ec);
    if (ec) {
      *error = fmt::format("{}: cannot read the link: {}", path, ec.message());
      return false;
    }
    at = next.is_absolute() ? next : at.parent_path() / next;
  }
  *target = at;
  return true;
}

}  // namespace

std::string InputThatIs(const std::string& output, const std::vector<std::string>& inputs) {
  std::error_code ec;
  for (const std::string& input : inputs) {
    if (fs::equivalent(input, output, ec)) return input;
  }
  return {};
}

OutputFile::~OutputFile() {
  Discard();
}

bool OutputFile::Open(const std::string& path, const std::vector<std::string>& inputs,
                      std::string* error) {
  Discard();
  path_ = path;
  std::error_code ec;
  fs::file_status status = fs::status(path, ec);
  if (fs::is_directory(status)) {
    *error = fmt::format("{}: is a directory; name a file to write", path);
    return false;
  }
  if (std::string input = InputThatIs(path, inputs); !input.empty()) {
    *error = input == path ? fmt::format("{} is an input of this run; name another output", path)
                           : fmt::format("{} is the input {}; name another output", path, input);
    return false;
  }
  bool exists = fs::exists(status);
  if (exists && !fs::is_regular_file(status)) {
    fd_ = os::OpenForWriting(path.c_str());
    if (fd_ < 0) *error = fmt::format("{}: cannot write it: {}", path, SystemMessage());
    return fd_ >= 0;
  }
  // A link stays a link, even one whose file does not exist yet: the file it
  // ends at is what is replaced, or created.
  fs::path target;
  if (!FollowLinks(path, &target, error)) return false;
  target_ = target.string();
  fs::path folder = target.parent_path();
  std::string base = target.filename().string();
  for (int n = 0; n < kTemporaryNames && fd_ < 0; ++n) {
    temporary_ = (folder / fmt::format(".{}.{}-{}.tmp", base, os::ProcessId(), n)).string();
    fd_ = os::CreateNewFile(temporary_.c_str());
    if (fd_ < 0 && errno != EEXIST) break;
  }
  if (fd_ < 0) {
    *error = target_ == path ? fmt::format("{}: cannot create the file: {}", path, SystemMessage())
                             : fmt::format("{}: cannot create {}, where its link leads: {}", path,
                                           target_, SystemMessage());
    temporary_.clear();
    return false;
  }
  removed_on_stop_ = RemoveOnStop(temporary_);
  // The new file is as open to others as the old one was, no more.
  std::error_code mode_error;
  if (exists) fs::permissions(temporary_, status.permissions(), mode_error);
  if (mode_error) {
    *error = fmt::format("{}: cannot give the new file the old one's mode: {}", path,
                         mode_error.message());
    Discard();
    return false;
  }
  return true;
}

bool OutputFile::Write(std::string_view bytes) {
  if (failed_ || fd_ < 0) return false;
  failed_ = !os::WriteAll(fd_, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  if (failed_) failure_ = SystemMessage();
  return !failed_;
}

bool OutputFile::Overwrite(uint64_t offset, std::string_view bytes) {
  if (failed_ || fd_ < 0) return false;
  failed_ =
      !os::WriteAllAt(fd_, offset, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  if (failed_) failure_ = SystemMessage();
  return !failed_;
}

bool OutputFile::Commit(std::string* error) {
  if (fd_ < 0) {
    *error = fmt::format("{}: the file is not open", path_);
    return false;
  }
  bool written = !failed_ && (temporary_.empty() || os::SyncFile(fd_));
  if (!written && failure_.empty()) failure_ = SystemMessage();
  if (!os::CloseFile(fd_) && written) failure_ = SystemMessage(), written = false;
  fd_ = -1;
  if (!written) {
    *error = fmt::format("{}: cannot write the file: {}", path_, failure_);
    Discard();
    return false;
  }
  if (!temporary_.empty() && !os::RenameOver(temporary_.c_str(), target_.c_str())) {
    *error = fmt::format("{}: cannot put the file in place: {}", path_, SystemMessage());
    Discard();
    return false;
  }
  KeepOnStop(removed_on_stop_);
  removed_on_stop_ = -1;
  temporary_.clear();
  return true;
}

void OutputFile::Discard() {
  if (fd_ >= 0) os::CloseFile(fd_);
  fd_ = -1;
  if (!temporary_.empty()) os::RemoveFile(temporary_.c_str());
  KeepOnStop(removed_on_stop_);
  removed_on_stop_ = -1;
  temporary_.clear();
  failed_ = false;
  failure_.clear();
}

}  // namespace qv::cli
