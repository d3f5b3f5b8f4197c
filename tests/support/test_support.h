// Helpers shared by the test programs.
#ifndef QUORVENTAL_TESTS_SUPPORT_TEST_SUPPORT_H_
#define QUORVENTAL_TESTS_SUPPORT_TEST_SUPPORT_H_

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace qv::test {

// Makes a fresh directory under the system's temporary directory and makes it
// the current one, so default file names land there; removed at exit.
void EnterScratchDirectory();
// A name in the scratch directory that no earlier call gave out.
std::string UniqueName(const std::string& stem);

std::vector<uint8_t> ReadWholeFile(const std::string& path);
void WriteWholeFile(const std::string& path, const std::vector<uint8_t>& bytes);
bool FileExists(const std::string& path);
int64_t FileLength(const std::string& path);  // -1 when missing

bool RunningUnderWine();

// The handle an exported object holds, read without a getter: the object is
// only its handle.
template <class T>
int32_t HandleOf(const T& object) {
  static_assert(sizeof(T) == 4, "an exported object holds only its handle");
  int32_t handle;
  std::memcpy(&handle, &object, sizeof handle);
  return handle;
}

}  // namespace qv::test

#endif  // QUORVENTAL_TESTS_SUPPORT_TEST_SUPPORT_H_
