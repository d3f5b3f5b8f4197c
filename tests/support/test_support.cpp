/*
 * Gives the tests a private current directory and small file helpers. EnterScratchDirectory stores
 * the path that RemoveScratch deletes at exit, and UniqueName returns relative names, so they land
 * there once that call has been made.
 */
#include "support/test_support.h"

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <system_error>

namespace fs = std::filesystem;

namespace qv::test {
namespace {

fs::path scratch;

void RemoveScratch() {
  std::error_code ignored;
  // Steps out first, since some systems refuse to delete the current directory.
  fs::current_path(fs::temp_directory_path(), ignored);
  if (!scratch.empty() && std::getenv("QV_KEEP_SCRATCH") == nullptr)
    fs::remove_all(scratch, ignored);
}

}  // namespace

void EnterScratchDirectory() {
  std::random_device seed;
  scratch =
      fs::temp_directory_path() / ("qvtest-" + std::to_string(seed()) + std::to_string(seed()));
  fs::create_directories(scratch);
  fs::current_path(scratch);
  std::atexit(RemoveScratch);
}

std::string UniqueName(const std::string& stem) {
  // One counter serves all stems: "a" then "b" give a_0.qvd and b_1.qvd, unique within this
  // process only.
  static std::atomic<int> serial{0};
  return stem + "_" + std::to_string(serial.fetch_add(1)) + ".qvd";
}

std::vector<uint8_t> ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // A file that cannot be opened reads as empty, just like one of no bytes.
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

void WriteWholeFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

bool FileExists(const std::string& path) {
  std::error_code error;
  return fs::exists(path, error);
}

int64_t FileLength(const std::string& path) {
  std::error_code error;
  auto size = fs::file_size(path, error);
  // Tested before the cast, as file_size reports failure with a huge unsigned value.
  return error ? -1 : static_cast<int64_t>(size);
}

bool RunningUnderWine() {
#if defined(_WIN32)
  return std::getenv("WINEPREFIX") != nullptr || std::getenv("WINELOADERNOEXEC") != nullptr ||
         fs::exists("Z:\\proc\\self");
#else
  return false;
#endif
}

}  // namespace qv::test
