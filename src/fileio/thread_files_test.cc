#include "fileio/thread_files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "testing/test_support.h"

namespace kelmar::fileio {
namespace {

// A thread with a table of its own reaches what was open before, keeps
// what it opens to itself, and closes its copy of an older descriptor
// without closing it for the others.
TEST(ThreadFilesTest, ThreadWithItsOwnTableKeepsItsDescriptorsToItself) {
  testing::TempDir dir;
  ASSERT_TRUE(testing::WriteFileBytes(dir.Join("a"), {1}));
  ASSERT_TRUE(testing::WriteFileBytes(dir.Join("b"), {2}));
  const int before = ::open(dir.Join("a").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(before, 0);
  bool own = false;
  bool sawBefore = false;
  int opened = -1;
  std::thread worker([&] {
    own = OwnDescriptorTable();
    sawBefore = ::fcntl(before, F_GETFD) >= 0;
    opened = ::open(dir.Join("b").c_str(), O_RDONLY | O_CLOEXEC);
    ::close(before);
  });
  worker.join();
  if (!own) GTEST_SKIP() << "one descriptor table for every thread here";
  EXPECT_TRUE(sawBefore);
  ASSERT_GE(opened, 0);
  // Still open here; the worker's file went with the worker.
  char byte = 0;
  EXPECT_EQ(::pread(before, &byte, 1, 0), 1);
  EXPECT_EQ(byte, 1);
  EXPECT_LT(::fcntl(opened, F_GETFD), 0);
  EXPECT_EQ(::close(before), 0);
}

}  // namespace
}  // namespace kelmar::fileio
