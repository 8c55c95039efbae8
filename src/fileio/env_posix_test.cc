#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <string>

#include "fileio/env.h"
#include "fileio/file_access.h"
#include "testing/test_support.h"

namespace kelmar::fileio {
namespace {

using testing::TempDir;

TEST(StatusFromErrnoTest, MapsEverySystemErrorToADosStatus) {
  struct Case {
    int err;
    Status status;
  };
  const Case cases[] = {
      {0, kOk},
      {ENOENT, kFileNotFound},
      {ENOTDIR, kPathNotFound},
      {ENAMETOOLONG, kPathNotFound},
      {ELOOP, kPathNotFound},
      {EMFILE, kTooManyOpenFiles},
      {ENFILE, kTooManyOpenFiles},
      {EACCES, kAccessDenied},
      {EPERM, kAccessDenied},
      {EROFS, kAccessDenied},
      {EEXIST, kAccessDenied},  // renaming onto an existing name
      {EISDIR, kAccessDenied},
      {EWOULDBLOCK, kAccessDenied},  // flock conflict: a sharing violation
      {EBADF, kInvalidHandle},
      {ENOLCK, kInvalidFunction},  // no lock support: counted as success
      {EOPNOTSUPP, kInvalidFunction},
      {EINVAL, kInvalidFunction},
      {ENOSPC, kShortWrite},  // disk full
      {EDQUOT, kShortWrite},
      {ENOMEM, kNoBuffer},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(StatusFromErrno(c.err), c.status) << "errno " << c.err;
  }
  // Whatever the system adds, a failure never reads as success.
  for (int err : {EIO, EXDEV, ENXIO, 4095}) {
    // All four miss the named cases and take the default branch. Only "not kOk" is checked, so the
    // exact status for unknown errors can change without breaking this test.
    EXPECT_NE(StatusFromErrno(err), kOk) << "errno " << err;
  }
}

// PosixEnv() hands out one object for the whole process, so the fixture borrows env_ and must not
// delete it.
class PosixEnvTest : public ::testing::Test {
 protected:
  Env* env_ = PosixEnv();
  TempDir dir_;
};

TEST_F(PosixEnvTest, MissingFileIs2AndMissingDirectoryOnTheWayIs3) {
  int fd = -1;
  EXPECT_EQ(env_->Open(dir_.Join("none.dat"), Access::kRead,
                       Disposition::kOpenExisting, &fd),
            kFileNotFound);
  EXPECT_EQ(env_->Open(dir_.Join("nodir/none.dat"), Access::kRead,
                       Disposition::kOpenExisting, &fd),
            kPathNotFound);
  // O_CREAT creates the file but not its directory, so open still reports ENOENT and the parent
  // lookup turns it into 3.
  EXPECT_EQ(env_->Open(dir_.Join("nodir/none.dat"), Access::kReadWrite,
                       Disposition::kCreateOrOpen, &fd),
            kPathNotFound);
  FileInfo info;
  EXPECT_EQ(env_->Stat(dir_.Join("nodir/x"), &info), kPathNotFound);
}

TEST_F(PosixEnvTest, OpeningADirectoryOrAFifoIsRefusedWithoutBlocking) {
  ASSERT_EQ(::mkfifo(dir_.Join("pipe").c_str(), 0644), 0);
  int fd = -1;
  // A FIFO opened for reading would wait for a writer forever.
  EXPECT_EQ(env_->Open(dir_.Join("pipe"), Access::kRead,
                       Disposition::kOpenExisting, &fd),
            kAccessDenied);
  EXPECT_EQ(env_->Open(dir_.Join("pipe"), Access::kReadWrite,
                       Disposition::kCreateOrOpen, &fd),
            kAccessDenied);
  EXPECT_EQ(
      env_->Open(dir_.path(), Access::kRead, Disposition::kOpenExisting, &fd),
      kAccessDenied);
}

// The kinds a listing tells without looking at each file are those a
// look at each file gives: links by their target, no dangling link, FIFO
// or ".", "..".
TEST_F(PosixEnvTest, ListingByKindsFindsWhatAFullListingFinds) {
  ASSERT_TRUE(testing::WriteFileBytes(dir_.Join("1.msg"), {1, 2, 3}));
  ASSERT_EQ(::mkdir(dir_.Join("sub.msg").c_str(), 0755), 0);
  ASSERT_EQ(::symlink("1.msg", dir_.Join("2.msg").c_str()), 0);
  ASSERT_EQ(::symlink("sub.msg", dir_.Join("3.msg").c_str()), 0);
  ASSERT_EQ(::symlink("none", dir_.Join("4.msg").c_str()), 0);
  ASSERT_EQ(::mkfifo(dir_.Join("5.msg").c_str(), 0644), 0);
  using Kinds = std::map<std::string, std::pair<bool, bool>>;
  Kinds full;
  ASSERT_EQ(
      env_->ListDirEach(dir_.path(),
                        [&](DirEntry& e) {
                          full[e.name] = {e.info.isRegular, e.info.isDirectory};
                        }),
      kOk);
  Kinds kinds;
  ASSERT_EQ(env_->ListDirKindsEach(
                dir_.path(),
                [&](DirEntry& e) {
                  kinds[e.name] = {e.info.isRegular, e.info.isDirectory};
                }),
            kOk);
  const Kinds expected = {{"1.msg", {true, false}},
                          {"2.msg", {true, false}},
                          {"3.msg", {false, true}},
                          {"sub.msg", {false, true}}};
  // The listing by names alone, which makes no text of a name, tells
  // the same.
  Kinds names;
  ASSERT_EQ(
      fileio::ListDirNamesEach(dir_.path(),
                               [&](std::string_view name, bool isDir) {
                                 names[std::string(name)] = {!isDir, isDir};
                               }),
      kOk);
  EXPECT_EQ(full, expected);
  EXPECT_EQ(kinds, expected);
  EXPECT_EQ(names, expected);
  EXPECT_EQ(env_->ListDirKindsEach(dir_.Join("none"), [](DirEntry&) {}),
            kPathNotFound);
  EXPECT_EQ(fileio::ListDirNamesEach(dir_.Join("none"),
                                     [](std::string_view, bool) {}),
            kPathNotFound);
}

// A listed file is opened without a look at its kind; what took its
// place since the listing is refused or fails at the first read, never
// read as a file or waited on.
TEST_F(PosixEnvTest, ListedFileOpensAndWhatReplacedItFails) {
  ASSERT_TRUE(testing::WriteFileBytes(dir_.Join("1.msg"), {1, 2, 3}));
  int fd = -1;
  ASSERT_EQ(env_->OpenListed(dir_.Join("1.msg"), Access::kReadWrite, &fd), kOk);
  char buf[8] = {};
  std::size_t got = 0;
  EXPECT_EQ(env_->ReadOnceAt(fd, 0, buf, sizeof buf, &got), kOk);
  EXPECT_EQ(got, 3U);
  EXPECT_EQ(env_->Close(fd), kOk);
  EXPECT_EQ(env_->OpenListed(dir_.Join("2.msg"), Access::kReadWrite, &fd),
            kFileNotFound);
  EXPECT_EQ(env_->OpenListed(dir_.Join("no/2.msg"), Access::kReadWrite, &fd),
            kPathNotFound);
  ASSERT_EQ(::mkdir(dir_.Join("3.msg").c_str(), 0755), 0);
  EXPECT_EQ(env_->OpenListed(dir_.Join("3.msg"), Access::kReadWrite, &fd),
            kAccessDenied);
  ASSERT_EQ(env_->OpenListed(dir_.Join("3.msg"), Access::kRead, &fd), kOk);
  EXPECT_NE(env_->ReadOnceAt(fd, 0, buf, sizeof buf, &got), kOk);
  EXPECT_EQ(env_->Close(fd), kOk);
  ASSERT_EQ(::mkfifo(dir_.Join("4.msg").c_str(), 0644), 0);
  ASSERT_EQ(env_->OpenListed(dir_.Join("4.msg"), Access::kReadWrite, &fd), kOk);
  EXPECT_NE(env_->ReadOnceAt(fd, 0, buf, sizeof buf, &got), kOk);
  EXPECT_EQ(env_->Close(fd), kOk);
}

// A file of a directory held open is opened relative to it, read-only,
// even once the directory's path names something else; a second descriptor
// for writing reaches the same file whatever became of its name.
TEST_F(PosixEnvTest, FileOpensRelativeToItsDirectoryAndReopensForWriting) {
  const std::string area = dir_.Join("area");
  ASSERT_EQ(::mkdir(area.c_str(), 0755), 0);
  ASSERT_TRUE(testing::WriteFileBytes(area + "/1.msg", {1, 2, 3}));
  int dirFd = -1;
  ASSERT_EQ(env_->OpenDir(area, &dirFd), kOk);
  int none = -1;
  EXPECT_EQ(env_->OpenDir(dir_.Join("none"), &none), kPathNotFound);
  ASSERT_EQ(::rename(area.c_str(), dir_.Join("moved").c_str()), 0);
  int fd = -1;
  ASSERT_EQ(
      env_->OpenListedAt(dirFd, "1.msg", area + "/1.msg", Access::kRead, &fd),
      kOk);
  char buf[8] = {};
  std::size_t got = 0;
  EXPECT_EQ(env_->ReadOnceAt(fd, 0, buf, sizeof buf, &got), kOk);
  EXPECT_EQ(got, 3U);
  EXPECT_NE(env_->WriteAt(fd, 0, "x", 1), kOk);
  int missing = -1;
  EXPECT_EQ(env_->OpenListedAt(dirFd, "2.msg", dir_.Join("moved/2.msg"),
                               Access::kRead, &missing),
            kFileNotFound);
  // Renamed and then removed: the descriptor for writing is still the
  // file's, not whatever takes the name.
  ASSERT_EQ(::rename(dir_.Join("moved/1.msg").c_str(),
                     dir_.Join("moved/5.msg").c_str()),
            0);
  ASSERT_TRUE(testing::WriteFileBytes(dir_.Join("moved/1.msg"), {7}));
  int writable = -1;
  ASSERT_EQ(env_->ReopenForWriting(fd, dir_.Join("moved/1.msg"), &writable),
            kOk);
  EXPECT_EQ(env_->WriteAt(writable, 0, "x", 1), kOk);
  EXPECT_EQ(testing::ReadFileBytes(dir_.Join("moved/5.msg")),
            (testing::Bytes{'x', 2, 3}));
  EXPECT_EQ(testing::ReadFileBytes(dir_.Join("moved/1.msg")),
            testing::Bytes{7});
  EXPECT_EQ(env_->Close(writable), kOk);
  EXPECT_EQ(env_->Close(fd), kOk);
  EXPECT_EQ(env_->Close(dirFd), kOk);
}

TEST_F(PosixEnvTest, AnonymousTempFileReadsBackWhatWasWritten) {
  int fd = -1;
  ASSERT_EQ(env_->OpenAnonymousTemp(&fd), kOk);
  ASSERT_EQ(env_->Write(fd, "abcdef", 6), kOk);
  // The write leaves the position at 6. From 2 only four bytes remain of the eight asked for, and
  // reaching the end of the file still counts as kOk.
  ASSERT_EQ(env_->Seek(fd, 2), kOk);
  char buf[8] = {};
  std::size_t got = 0;
  ASSERT_EQ(env_->Read(fd, buf, sizeof buf, &got), kOk);
  EXPECT_EQ(std::string(buf, got), "cdef");
  EXPECT_EQ(env_->Close(fd), kOk);
}

TEST_F(PosixEnvTest, NowIsAPlausibleLocalTime) {
  LocalTime now = env_->Now();
  EXPECT_GE(now.year, 2020);
  EXPECT_GE(now.month, 1);
  EXPECT_LE(now.month, 12);
  EXPECT_GE(now.day, 1);
  EXPECT_LE(now.day, 31);
  EXPECT_LE(now.second, 59);
  EXPECT_LE(now.hundredths, 99);
}

}  // namespace
}  // namespace kelmar::fileio
