#include "frame/frame.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "frame/version.h"
#include "platform/fault.h"

namespace qv::frame {

int32_t handle_counter = 0;

const char kVersionText[] = "Quorvental.DLL, version " QV_VERSION_TEXT " (000)";
static_assert(sizeof(kVersionText) == kVersionBytes, "the version text is 37 characters");

int GetVersion(char* text) {
  if (text == nullptr) return kVersionBytes;
  // The caller's buffer needs room for all 38 bytes, terminating zero included.
  std::memcpy(text, kVersionText, kVersionBytes);
  return 0;
}

ObjectHandle NextHandle() {
  handle_counter += 1;
  if (handle_counter >= kHandleLimit) handle_counter = 0;
  return handle_counter;
}

void* Allocate(size_t bytes) {
  if (platform::fault::AllocationShouldFail()) return nullptr;
  return ::operator new(bytes, std::nothrow);
}

void Free(void* block) {
  ::operator delete(block);
}

char* CopyText(const char* text) {
  size_t length = std::strlen(text) + 1;
  auto* copy = static_cast<char*>(Allocate(length));
  if (copy != nullptr) std::memcpy(copy, text, length);
  return copy;
}

char* FormatName(const char* pattern, ObjectHandle handle) {
  const char* mark = std::strstr(pattern, "%d");
  if (mark == nullptr) return CopyText(pattern);
  char digits[12];
  int length = 0;
  // Unsigned negation also covers the lowest int32_t, whose magnitude 2147483648 no int32_t can
  // hold.
  uint32_t magnitude = handle < 0 ? 0u - static_cast<uint32_t>(handle) : handle;
  do {
    digits[length++] = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  if (handle < 0) digits[length++] = '-';
  size_t prefix = static_cast<size_t>(mark - pattern);
  size_t suffix = std::strlen(mark + 2);
  // With "qvst_%d.qvd" and handle 120 this is 5 + 3 + 4 + 1 = 13 bytes.
  auto* name = static_cast<char*>(Allocate(prefix + length + suffix + 1));
  if (name == nullptr) return nullptr;
  std::memcpy(name, pattern, prefix);
  // The digits were produced lowest first, so 120 sits there as "021" and is copied backwards.
  for (int i = 0; i < length; ++i) name[prefix + i] = digits[length - 1 - i];
  std::memcpy(name + prefix + length, mark + 2, suffix + 1);
  return name;
}

}  // namespace qv::frame
