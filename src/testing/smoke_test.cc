/*
 * Passes whenever the test executable can be built and started.
 */
#include <gtest/gtest.h>

TEST(BuildTest, TestExecutableRuns) { SUCCEED(); }
