// A host that links the shared library (the DLL on Windows) and uses only the
// public header: the three classes construct, answer and destroy.
#include <cstring>

#include <gtest/gtest.h>
#include <quorvental/quorvental.h>

TEST(HostLoad, ThreeClassesConstructThroughTheSharedLibrary) {
  static_assert(sizeof(ClassQuorvental) == 4 && sizeof(ClassTraceBuffer) == 4 &&
                    sizeof(ClassTraceLargeBuffer) == 4,
                "exported objects are handles");
  ClassQuorvental stream(0, "host_load.qvd", 13, nullptr);
  ClassTraceBuffer ring(0, 1300, 13, "host_load_ring.qvd");
  ClassTraceLargeBuffer large(0, 1300, 13, "host_load_large.qvd");
  char text[38];
  ASSERT_EQ(stream.GetVersion(text), 0);
  EXPECT_STREQ(text, "Quorvental.DLL, version 1.00.05 (000)");
  EXPECT_EQ(ring.GetVersion(nullptr), 38);
  EXPECT_EQ(large.GetWrapCount(), 0);
  EXPECT_EQ(stream.StatusInputStream(TRACE_STATUS_STATE, nullptr), STREAM_IDLE);
}

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
