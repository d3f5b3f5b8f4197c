/*
 * Reads bytes from a file, or from standard input for the path "-", repeating calls that a signal
 * interrupted; Read needs a successful Open.
 */
#include <cerrno>
#include <cstring>

#include "platform/os.h"
#include "platform/system.h"

namespace qv::cli {

InputChannel::~InputChannel() {
  if (owned_) os::Close(fd_);
}

bool InputChannel::Open(const std::string& path, std::string* error) {
  if (path == "-") {
    fd_ = os::StandardInput();
    return true;
  }
  do {
    fd_ = os::OpenForReading(path.c_str());
  } while (fd_ < 0 && errno == EINTR);
  if (fd_ < 0) {
    *error = std::strerror(errno);
    return false;
  }
  // Marks the descriptor for the destructor to close; standard input is left open.
  owned_ = true;
  return true;
}

int64_t InputChannel::Read(uint8_t* buffer, size_t size, std::string* error) {
  int n = 0;
  do {
    n = os::ReadSome(fd_, buffer, size);
  } while (n < 0 && errno == EINTR);
  if (n < 0) *error = std::strerror(errno);
  return n;
}

bool InputChannel::IsRegularFile() const {
  return fd_ >= 0 && os::IsRegular(fd_);
}

}  // namespace qv::cli
