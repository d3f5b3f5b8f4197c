/*
 * Runs every test from inside a scratch directory entered beforehand.
 */
#include <gtest/gtest.h>

#include "support/test_support.h"

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  qv::test::EnterScratchDirectory();
  return RUN_ALL_TESTS();
}
