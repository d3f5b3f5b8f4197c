// The direct system calls that the benchmarks' baselines make: the least the
// job of each benchmark needs, without the library in between. Linux only, as
// the benchmarks are.
#ifndef QUORVENTAL_BENCH_SYSTEM_CALLS_H_
#define QUORVENTAL_BENCH_SYSTEM_CALLS_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace qv::bench::sys {

// open(2) for reading and writing, created empty; -1 when it fails.
int CreateFile(const char* name);
// open(2) for reading; -1 when it fails.
int OpenForReading(const char* name);
void Close(int fd);
void Remove(const char* name);
// pwrite(2) / pread(2) of the whole range, or as far as they get.
void WriteAt(int fd, const void* data, size_t length, int64_t offset);
void ReadAt(int fd, void* data, size_t length, int64_t offset);

// Runs the program `argv[0]` (looked up on PATH) with the arguments, its
// standard output and error discarded, and waits for it; its exit status, or
// -1 when it cannot be run.
int RunProgram(const std::vector<std::string>& argv);

}  // namespace qv::bench::sys

#endif  // QUORVENTAL_BENCH_SYSTEM_CALLS_H_
