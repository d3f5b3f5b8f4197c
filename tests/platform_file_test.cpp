// The file seam: a file that the module holds open is not removed, on either
// platform, through however many handles it is open; the removal goes through
// once the last of them is closed.
#include <string>

#include <gtest/gtest.h>

#include "platform/file.h"
#include "support/test_support.h"

namespace {

namespace platform = qv::platform;
using platform::Disposition;

TEST(PlatformFile, FileHeldOpenIsNotRemoved) {
  std::string name = qv::test::UniqueName("held");
  platform::FileHandle writer = platform::OpenFile(name.c_str(), Disposition::kCreateAlways);
  platform::FileHandle reader = platform::OpenFile(name.c_str(), Disposition::kOpenExisting);
  ASSERT_NE(writer, platform::kNoFile);
  ASSERT_NE(reader, platform::kNoFile);
  EXPECT_FALSE(platform::RemoveFile(name.c_str()));
  EXPECT_TRUE(platform::CloseFile(writer));
  EXPECT_FALSE(platform::RemoveFile(name.c_str()));  // the reader still holds it
  EXPECT_TRUE(qv::test::FileExists(name));
  EXPECT_TRUE(platform::CloseFile(reader));
  EXPECT_TRUE(platform::RemoveFile(name.c_str()));
  EXPECT_FALSE(qv::test::FileExists(name));
  EXPECT_FALSE(platform::RemoveFile(name.c_str()));  // nothing left to remove
}

// A closed file is removable although the module has opened others since,
// possibly under the handle it had; the other stays protected.
TEST(PlatformFile, ClosedFileIsRemovableWhileAnotherIsOpen) {
  std::string closed = qv::test::UniqueName("closed");
  std::string open = qv::test::UniqueName("open");
  platform::FileHandle first = platform::OpenFile(closed.c_str(), Disposition::kCreateAlways);
  ASSERT_NE(first, platform::kNoFile);
  EXPECT_TRUE(platform::CloseFile(first));
  platform::FileHandle second = platform::OpenFile(open.c_str(), Disposition::kOpenAlways);
  ASSERT_NE(second, platform::kNoFile);
  EXPECT_TRUE(platform::RemoveFile(closed.c_str()));
  EXPECT_FALSE(platform::RemoveFile(open.c_str()));
  EXPECT_TRUE(platform::CloseFile(second));
  EXPECT_TRUE(platform::RemoveFile(open.c_str()));
}

}  // namespace
