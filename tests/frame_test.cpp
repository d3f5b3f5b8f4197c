// The module frame: handles, the shared counter, registries, GetVersion and
// construction that never throws.
#include <cstring>

#include <gtest/gtest.h>
#include <quorvental/quorvental.h>

#include "frame/frame.h"
#include "support/seams.h"
#include "support/test_support.h"

namespace {

using qv::test::FailAllocations;
using qv::test::SetHandleCounter;

using qv::test::HandleOf;

// Carries just what these tests need the registry to work with: the number it looks up and the two
// links it threads through the object. The nodes stay owned by the test, and the handle is set
// before Link.
struct Node {
  int32_t handle;
  Node* prev = nullptr;
  Node* next = nullptr;
};

TEST(Frame, HandlesCountAcrossClassesFromOne) {
  SetHandleCounter(0);
  ClassQuorvental stream(0, nullptr, 13, nullptr);
  ClassTraceBuffer ring(0, 1024, 13);
  ClassTraceLargeBuffer large(0, 1024, 13);
  // The counter was set to 0 and the next handle is one more, so three different classes built in
  // a row get 1, 2 and 3.
  EXPECT_EQ(HandleOf(stream), 1);
  EXPECT_EQ(HandleOf(ring), 2);
  EXPECT_EQ(HandleOf(large), 3);
}

TEST(Frame, CounterWrapsToZeroAfterTheLastHandle) {
  SetHandleCounter(1999998);
  EXPECT_EQ(qv::frame::NextHandle(), 1999999);
  EXPECT_EQ(qv::frame::NextHandle(), 0);
  EXPECT_EQ(qv::frame::NextHandle(), 1);
}

TEST(Frame, VersionTextWithAndWithoutBuffer) {
  ClassTraceBuffer ring(0, 64, 4);
  // A null buffer asks for the size: 37 characters and the terminating zero make 38.
  EXPECT_EQ(ring.GetVersion(nullptr), 38);
  char text[40];
  std::memset(text, 'x', sizeof text);
  EXPECT_EQ(ring.GetVersion(text), 0);
  EXPECT_STREQ(text, "Quorvental.DLL, version 1.00.05 (000)");
  EXPECT_EQ(text[38], 'x');  // exactly 38 bytes written
}

TEST(Frame, FailedAllocationGivesNoHandleAndKeepsTheCounter) {
  SetHandleCounter(40);
  FailAllocations(1);
  ClassQuorvental failed(0, nullptr, 13, nullptr);
  // Allocations are restored before the checks, so that the second ring below can be built.
  FailAllocations(0);
  EXPECT_EQ(HandleOf(failed), -1);
  uint32_t value = 0;
  EXPECT_EQ(failed.GetSyncValue(&value), TRACE_E_NOOBJECT);
  EXPECT_EQ(failed.StatusInputStream(TRACE_STATUS_STATE, nullptr), TRACE_E_NOOBJECT);
  char text[38];
  EXPECT_EQ(failed.GetVersion(text), 0);  // needs no object

  ClassTraceBuffer next(0, 64, 4);
  EXPECT_EQ(HandleOf(next), 41);  // the number the failed one would have had
}

TEST(Frame, CopyAssignmentSharesTheObjectUntilOneIsDestroyed) {
  auto* original = new ClassTraceBuffer(0, 64, 4);
  ClassTraceBuffer copy(0, 64, 4);
  int32_t own = HandleOf(copy);
  copy = *original;
  EXPECT_EQ(HandleOf(copy), HandleOf(*original));
  EXPECT_NE(copy.GetWrapCount(), TRACE_E_NOOBJECT);
  // Assignment copied only the handle, so deleting the original takes away the one object both
  // named. It lives on the heap so that its destructor can run in mid-test.
  delete original;
  EXPECT_EQ(copy.GetWrapCount(), TRACE_E_NOOBJECT);
  EXPECT_NE(own, HandleOf(copy));
  // The object copy used to name was never destroyed by it; the copy's own
  // destructor now finds nothing and does nothing.
  ClassTraceBuffer lost(0, 64, 4);
  lost = copy;
  (void)lost;
}

TEST(Registry, UnlinkKeepsTheOthersReachableInOrder) {
  struct Case {
    int remove;
    std::vector<int32_t> left;
  };
  // Removes the first, middle and last node in turn. The index counts from 0 and the handles from
  // 1, so removing index 0 leaves 2 and 3.
  for (const Case& c : {Case{0, {2, 3}}, Case{1, {1, 3}}, Case{2, {1, 2}}}) {
    qv::frame::Registry<Node> registry;
    Node nodes[3] = {{1}, {2}, {3}};
    for (Node& n : nodes) registry.Link(&n);
    registry.Unlink(&nodes[c.remove]);
    // The list runs from the one linked node without a predecessor.
    Node* first = nullptr;
    for (Node& n : nodes) {
      // The removed node is skipped because its own prev may be null as well, which would make it
      // look like the head.
      if (&n != &nodes[c.remove] && n.prev == nullptr) first = &n;
    }
    std::vector<int32_t> seen;
    Node* last = nullptr;
    for (Node* n = first; n != nullptr; n = n->next) {
      EXPECT_EQ(n->prev, last);
      seen.push_back(n->handle);
      last = n;
    }
    EXPECT_EQ(seen, c.left) << "removing node " << c.remove;
    EXPECT_EQ(registry.Find(nodes[c.remove].handle), nullptr);
  }
}

TEST(Registry, TheObjectLinkedFirstWinsForAReusedNumber) {
  qv::frame::Registry<Node> registry;
  Node older{7}, newer{7};
  registry.Link(&older);
  registry.Link(&newer);
  EXPECT_EQ(registry.Find(7), &older);
  registry.Unlink(&older);
  EXPECT_EQ(registry.Find(7), &newer);
}

TEST(Registry, IndexFollowsManyObjectsAndReusedNumbers) {
  qv::frame::Registry<Node> registry;
  // Sized once and never grown, since the registry holds pointers to the elements.
  std::vector<Node> nodes(3000);
  for (size_t i = 0; i < nodes.size(); ++i) {
    nodes[i].handle = static_cast<int32_t>(i % 1000);  // each number given out three times
    registry.Link(&nodes[i]);
  }
  EXPECT_EQ(registry.Find(5), &nodes[5]);
  registry.Unlink(&nodes[5]);
  EXPECT_EQ(registry.Find(5), &nodes[1005]);  // the next one linked takes its place
  // Number 5 belonged to nodes 5, 1005 and 2005. Taking out the youngest must not disturb 1005,
  // which now answers for it.
  registry.Unlink(&nodes[2005]);
  EXPECT_EQ(registry.Find(5), &nodes[1005]);
  registry.Unlink(&nodes[1005]);
  EXPECT_EQ(registry.Find(5), nullptr);
  // Node 5 is already unlinked, so that turn removes 1006 instead. Number 6 thus loses nodes 6 and
  // 1006 and falls to 2006, while 999 loses only its first holder and falls to 1999.
  for (size_t i = 0; i < 1000; ++i) registry.Unlink(&nodes[i == 5 ? 1006 : i]);
  EXPECT_EQ(registry.Find(6), &nodes[2006]);
  EXPECT_EQ(registry.Find(999), &nodes[1999]);
}

TEST(Registry, LookUpsStayRightWhenTheIndexCannotGrow) {
  qv::frame::Registry<Node> registry;
  std::vector<Node> nodes(100);
  for (size_t i = 0; i < 40; ++i) {
    nodes[i].handle = static_cast<int32_t>(i + 1);
    registry.Link(&nodes[i]);
  }
  FailAllocations(1);  // the next growth of the index fails
  for (size_t i = 40; i < 100; ++i) {
    nodes[i].handle = static_cast<int32_t>(i + 1);
    registry.Link(&nodes[i]);
  }
  FailAllocations(0);
  // Covers nodes linked before and after the failed allocation; both must still be found.
  for (size_t i = 0; i < 100; ++i) EXPECT_EQ(registry.Find(static_cast<int32_t>(i + 1)), &nodes[i]);
  registry.Unlink(&nodes[0]);
  EXPECT_EQ(registry.Find(1), nullptr);
}

TEST(Frame, DefaultNamesCarryTheHandle) {
  // The highest handle gives the longest number, seven digits. The caller releases the name with
  // Free from the same namespace.
  char* name = qv::frame::FormatName("qvst_%d.qvd", 1999999);
  ASSERT_NE(name, nullptr);
  EXPECT_STREQ(name, "qvst_1999999.qvd");
  qv::frame::Free(name);
  name = qv::frame::FormatName("qvtb_%d.qvd", 0);
  EXPECT_STREQ(name, "qvtb_0.qvd");
  qv::frame::Free(name);
}

}  // namespace
