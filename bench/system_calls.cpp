/*
 * Wraps POSIX file and process calls for the benchmarks. Descriptors belong to the caller, who
 * passes them back to Close. Transfers name their own offset, so they neither use nor move the
 * descriptor's file position, and they continue after a partial result.
 */
#include "system_calls.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace qv::bench::sys {

int CreateFile(const char* name) {
  return ::open(name, O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
}

int OpenForReading(const char* name) {
  return ::open(name, O_RDONLY | O_CLOEXEC);
}

void Close(int fd) {
  ::close(fd);
}

void Remove(const char* name) {
  ::unlink(name);
}

void WriteAt(int fd, const void* data, size_t length, int64_t offset) {
  const auto* bytes = static_cast<const char*>(data);
  for (size_t done = 0; done < length;) {
    // If 4 of 10 bytes go out, the next call sends the remaining 6 at offset + 4.
    ssize_t put = ::pwrite(fd, bytes + done, length - done, static_cast<off_t>(offset + done));
    if (put <= 0) return;
    done += static_cast<size_t>(put);
  }
}

void ReadAt(int fd, void* data, size_t length, int64_t offset) {
  auto* bytes = static_cast<char*>(data);
  for (size_t done = 0; done < length;) {
    ssize_t got = ::pread(fd, bytes + done, length - done, static_cast<off_t>(offset + done));
    // Zero means end of file; the rest of the buffer is left untouched.
    if (got <= 0) return;
    done += static_cast<size_t>(got);
  }
}

int RunProgram(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  // The spawned program finds the end of its arguments by this null pointer.
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid;
  int failed = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (failed != 0) return -1;
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid) return -1;
  // A child ended by a signal has no exit status and also yields -1.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace qv::bench::sys
