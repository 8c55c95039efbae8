#include "fileio/thread_files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <future>
#include <string>
#include <thread>

#include "fileio/env.h"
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

// A descriptor of a thread with a table of its own, reopened for writing,
// is the thread's file, not the file of the same number in the process's
// table.
TEST(ThreadFilesTest, ReopenForWritingReachesTheThreadsOwnFile) {
  testing::TempDir dir;
  ASSERT_TRUE(testing::WriteFileBytes(dir.Join("ours"), {1, 2}));
  ASSERT_TRUE(testing::WriteFileBytes(dir.Join("theirs"), {3, 4}));
  std::promise<bool> unshared;
  std::promise<void> opened;
  Status reopened = kInvalidFunction;
  std::thread worker([&] {
    unshared.set_value(OwnDescriptorTable());
    opened.get_future().wait();
    // The lowest free number: the one the other thread has just taken in
    // its own table.
    const int fd = ::open(dir.Join("ours").c_str(), O_RDONLY | O_CLOEXEC);
    int writable = -1;
    reopened = PosixEnv()->ReopenForWriting(fd, dir.Join("ours"), &writable);
    if (reopened == kOk) {
      EXPECT_EQ(::pwrite(writable, "z", 1, 0), 1);
      ::close(writable);
    }
    ::close(fd);
  });
  const bool own = unshared.get_future().get();
  const int theirs = ::open(dir.Join("theirs").c_str(), O_RDONLY | O_CLOEXEC);
  opened.set_value();
  worker.join();
  ::close(theirs);
  if (!own) GTEST_SKIP() << "one descriptor table for every thread here";
  EXPECT_EQ(reopened, kOk);
  EXPECT_EQ(testing::ReadFileBytes(dir.Join("ours")), (testing::Bytes{'z', 2}));
  EXPECT_EQ(testing::ReadFileBytes(dir.Join("theirs")), (testing::Bytes{3, 4}));
}

}  // namespace
}  // namespace kelmar::fileio
