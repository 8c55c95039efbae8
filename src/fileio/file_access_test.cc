/*
 * Exercises the file layer on real files in a fresh temporary directory, checking returned
 * statuses, the bytes left on disk and how often the system was asked. Where sharing or locks
 * matter, a second process holds or tries the range, so the answers are those another program
 * would get. Where failures matter, a FaultEnv made current by an EnvOverride answers chosen calls
 * with a given status, passes the others on to the real files, and counts calls and pauses. Faults
 * are armed just before the call under test, because each one is spent on the next call of its
 * kind.
 */
#include "fileio/file_access.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "testing/test_support.h"

namespace kelmar::fileio {
namespace {

using testing::Bytes;
using testing::EnvOp;
using testing::EnvOverride;
using testing::FaultEnv;
using testing::ReadFileBytes;
using testing::SecondProcess;
using testing::TempDir;
using testing::ToBytes;
using testing::WriteFileBytes;

// Each test gets its own directory and its own ten-byte file. The content is the digits in order,
// so a byte's value is its offset: reading "6789" proves that the read began at byte 6.
class FileAccessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = dir_.Join("area.dat");
    ASSERT_TRUE(WriteFileBytes(path_, "0123456789"));
  }

  // The status a second process gets when it locks [offset, offset+length)
  // of the file, as text.
  std::string LockInOtherProcess(std::int64_t offset, std::int64_t length) {
    // The text goes out through Fail even when the lock was had, so callers compare it with
    // std::to_string(kOk) and do not look for an empty string. A failed open is reported the same
    // way, in place of the lock's status.
    SecondProcess child([&](SecondProcess::Child& c) {
      DataFile mine;
      mine.Bind(path_);
      Status status = mine.OpenExisting(ReadWriteDenyNone, 1);
      if (status == kOk) status = LockRange(mine, offset, length);
      c.Fail(std::to_string(status));
    });
    return child.failure();
  }

  TempDir dir_;
  std::string path_;
};

// --- Sharing and locks against a second process ---

TEST_F(FileAccessTest, DenyWriteHolderKeepsDenyWriteOpenersOutButNotReaders) {
  // The hold must stand before the first open below; otherwise that open would succeed and nothing
  // would be retried.
  auto other = SecondProcess::HoldDenyWrite(path_);
  ASSERT_TRUE(other->ready()) << other->failure();
  FaultEnv env;
  EnvOverride use(&env);

  DataFile file;
  ASSERT_TRUE(AssignFileName(file, path_));
  EXPECT_FALSE(OpenExistingRetry(file, ReadWriteDenyWrite, 1));
  EXPECT_EQ(file.failure().status, kAccessDenied);
  EXPECT_FALSE(file.isOpen());
  // Every one of the 150 tries reached the deny-write step, so none was given up early.
  EXPECT_EQ(env.calls(EnvOp::kDenyWrite), FileRetries);
  // Paced between tries (only counted here), none after the last.
  EXPECT_EQ(env.sleepCalls(), FileRetries - 1);

  // The read-only fallback does not get round a sharing conflict.
  EXPECT_FALSE(OpenExistingReadable(file, ReadWriteDenyWrite, 1));
  // The conflict has the same status as write access refused by the system, so the fallback cannot
  // be decided by the status alone; sharingConflict() tells the two apart.
  EXPECT_EQ(file.failure().status, kAccessDenied);

  // Readers take no lock and are never kept out.
  ASSERT_TRUE(OpenExistingRetry(file, ReadDenyNone, 1));
  char buf[4] = {};
  std::uint32_t got = 0;
  EXPECT_TRUE(ReadBlockRetry(file, buf, 4, &got));
  EXPECT_EQ(std::string(buf, got), "0123");
  file.Close();

  // With the holder gone the same open succeeds, which shows that the hold alone caused the
  // refusals above.
  ASSERT_TRUE(other->Release());
  EXPECT_TRUE(OpenExistingRetry(file, ReadWriteDenyWrite, 1));
}

TEST_F(FileAccessTest, DenyWriteOpenWaitsForTheHolderToCloseTheFile) {
  auto other = SecondProcess::HoldDenyWrite(path_);
  ASSERT_TRUE(other->ready()) << other->failure();
  FaultEnv env;
  EnvOverride use(&env);
  // The other program finishes its save during our fifth pause.
  env.OnSleep([&](int pauses) {
    if (pauses == 5) other->Release();
  });

  DataFile file;
  ASSERT_TRUE(AssignFileName(file, path_));
  EXPECT_TRUE(OpenExistingRetry(file, ReadWriteDenyWrite, 1));
  // Tries 1 to 5 meet the hold and each is followed by a pause. The release comes within the fifth
  // pause, so try 6 gets the file.
  EXPECT_EQ(env.calls(EnvOp::kDenyWrite), 6);
}

TEST_F(FileAccessTest, WriteAccessTheSystemRefusesIsNotPaced) {
  FaultEnv env;
  EnvOverride use(&env);
  // The fault is put on the open itself and not on the deny-write step. The status is the same
  // kAccessDenied as a sharing conflict gives, but here waiting would not help, so the 150 tries
  // follow each other at once.
  env.FailNext(EnvOp::kOpen, FileRetries, kAccessDenied);
  DataFile file;
  ASSERT_TRUE(AssignFileName(file, path_));
  EXPECT_FALSE(OpenExistingRetry(file, ReadWriteDenyWrite, 1));
  EXPECT_EQ(file.failure().status, kAccessDenied);
  EXPECT_EQ(env.sleepCalls(), 0);
}

TEST_F(FileAccessTest, LockRangeRetryGivesUpWith33AfterPacedRetries) {
  // The other process holds bytes 2, 3 and 4, that is [2, 5).
  auto other = SecondProcess::HoldLock(path_, 2, 3);
  ASSERT_TRUE(other->ready()) << other->failure();
  FaultEnv env;
  EnvOverride use(&env);

  DataFile file;
  AssignFileName(file, path_);
  ASSERT_TRUE(OpenExistingRetry(file, ReadWriteDenyNone, 1));
  // The range asked for is [4, 14), which meets the other's range in byte 4 alone; one shared byte
  // is enough for a conflict.
  EXPECT_EQ(LockRangeRetry(file, 4, 10), kLockViolation);
  EXPECT_EQ(env.calls(EnvOp::kLockRange), FileRetries);
  EXPECT_EQ(env.sleepCalls(), FileRetries);  // also after the last try
  // 150 pauses of 100 ms make 15000 ms, the longest a caller can be kept waiting by the pauses of
  // one LockRangeRetry.
  EXPECT_EQ(env.sleptMs(), std::uint64_t{FileRetries} * LockRetryDelay);

  // Exactly the other's range is taken: bytes on either side are free.
  EXPECT_EQ(LockRange(file, 0, 2), kOk);
  // The range [5, 105) starts right behind the other's last byte and runs far past the end of the
  // ten-byte file: a lock may cover bytes that do not exist yet.
  EXPECT_EQ(LockRange(file, 5, 100), kOk);
}

TEST_F(FileAccessTest, LockReleasedByTheOtherProcessMidRetryIsTaken) {
  auto other = SecondProcess::HoldLock(path_, 0, 1);
  ASSERT_TRUE(other->ready()) << other->failure();
  FaultEnv env;
  env.OnSleep([&](int pauses) {
    if (pauses == 3) other->Release();
  });
  EnvOverride use(&env);

  DataFile file;
  AssignFileName(file, path_);
  ASSERT_TRUE(OpenExistingRetry(file, ReadWriteDenyNone, 1));
  EXPECT_EQ(LockRangeRetry(file, 0, 1), kOk);
  // Three conflicts, each followed by a pause, then the try that succeeds; no pause follows a
  // success, so there is one call more than there are pauses.
  EXPECT_EQ(env.calls(EnvOp::kLockRange), 4);
  EXPECT_EQ(env.sleepCalls(), 3);
}

// Another descriptor of the same file in this process is opened and closed
// while the range is locked (as backends do); the lock must survive that.
TEST_F(FileAccessTest, LockSurvivesClosingAnotherDescriptorUntilUnlocked) {
  DataFile file;
  AssignFileName(file, path_);
  ASSERT_TRUE(OpenExistingRetry(file, ReadWriteDenyNone, 1));
  ASSERT_EQ(LockRange(file, 0, 1), kOk);
  {
    // The inner scope ends with the destructor closing this second descriptor. Classic POSIX
    // record locks are dropped when the process closes any descriptor of the file, so a lock of
    // that kind would be lost here without notice.
    DataFile again;
    AssignFileName(again, path_);
    ASSERT_TRUE(OpenExistingRetry(again, ReadWriteDenyNone, 1));
  }
  // Asked from another process, since what matters is whether other programs are still shut out.
  EXPECT_EQ(LockInOtherProcess(0, 1), std::to_string(kLockViolation));
  EXPECT_EQ(UnlockRange(file, 0, 1), kOk);
  // The same question after the unlock gets kOk, so the violation before came from our lock and
  // from nothing else.
  EXPECT_EQ(LockInOtherProcess(0, 1), std::to_string(kOk));
}

// A lock of length 0 locks nothing: the system's own reading of length 0
// ("to the end of the file and beyond") would shut everyone out.
TEST_F(FileAccessTest, EmptyRangeLocksNothing) {
  DataFile file;
  AssignFileName(file, path_);
  ASSERT_TRUE(OpenExistingRetry(file, ReadWriteDenyNone, 1));
  ASSERT_EQ(LockRange(file, 4, 0), kOk);
  // The other process asks for [4, 1004) while our empty lock at 4 stands. Had length 0 reached
  // the system as it is, our lock would cover all of that and the answer would be a violation.
  EXPECT_EQ(LockInOtherProcess(4, 1000), std::to_string(kOk));
  EXPECT_EQ(UnlockRange(file, 4, 0), kOk);
}

TEST_F(FileAccessTest, LockWithoutLockSupportCountsAsSuccess) {
  FaultEnv env;
  EnvOverride use(&env);
  DataFile file;
  AssignFileName(file, path_);
  ASSERT_TRUE(OpenExistingRetry(file, OpenMode::kCompatibility, 1));
  // Two faults, one for each of the next two calls. LockRangeRetry has to take this answer as
  // final success too and not as a conflict to wait for, hence no pauses.
  env.FailNext(EnvOp::kLockRange, 2, kInvalidFunction);
  EXPECT_EQ(LockRange(file, 0, 1), kOk);
  EXPECT_EQ(LockRangeRetry(file, 0, 1), kOk);
  EXPECT_EQ(env.sleepCalls(), 0);
  env.FailNext(EnvOp::kUnlockRange, 1, kInvalidFunction);
  EXPECT_EQ(UnlockRange(file, 0, 1), kOk);
  // A lock on a closed file is an invalid handle, not success.
  file.Close();
  // Only kInvalidFunction is turned into kOk; other statuses must come through, or a caller would
  // believe it holds a lock on a file that is not open.
  EXPECT_EQ(LockRange(file, 0, 1), kInvalidHandle);
}

// --- Retries with injected faults ---

struct RetryCase {
  // Becomes the last part of the test's name, so it has to be unique among the cases and made of
  // letters, digits and underscores only.
  const char* name;
  EnvOp op;
  // How many calls in a row are answered with `answer` before the real file is reached again.
  int failures;
  Status answer;
  bool succeeds;
  // Calls of `op` that the one retrying operation makes, the successful one included: 149 failures
  // and a success are 150.
  int calls;
};
// Test names show the case's name instead of its bytes.
void PrintTo(const RetryCase& c, std::ostream* os) { *os << c.name; }

// FileAccessTest brings the file and the gtest base class, so the parameter comes from
// WithParamInterface; TestWithParam would bring in a second Test base.
class FileRetryTest : public FileAccessTest,
                      public ::testing::WithParamInterface<RetryCase> {};

TEST_P(FileRetryTest, RetriesAccessDeniedOnlyAndAtMostFileRetriesTimes) {
  const RetryCase& c = GetParam();
  FaultEnv env;
  EnvOverride use(&env);
  DataFile file;
  AssignFileName(file, path_);
  // Reads and writes need an open file, and it is opened before the faults are armed. For kOpen
  // the open is itself the operation under test, so nothing is opened in advance.
  if (c.op != EnvOp::kOpen) {
    ASSERT_TRUE(OpenExistingRetry(file, ReadWriteDenyNone, 1));
  }
  // Calls are counted from here, so that whatever the preparation did is not charged to the
  // operation under test.
  const int before = env.calls(c.op);
  env.FailNext(c.op, c.failures, c.answer);
  bool ok = false;
  char buf[4] = {};
  std::uint32_t got = 0;
  switch (c.op) {
    case EnvOp::kOpen:
      ok = OpenExistingRetry(file, ReadWriteDenyNone, 1);
      break;
    case EnvOp::kRead:
      ok = ReadBlockRetry(file, buf, 4, &got);
      break;
    case EnvOp::kWrite:
      ok = WriteBlockRetry(file, "abcd", 4);
      break;
    default:
      // A case with another operation needs a branch of its own above; without this it would run
      // nothing and be judged on `ok` being false.
      FAIL();
  }
  EXPECT_EQ(ok, c.succeeds);
  if (!c.succeeds) {
    // Asked only after a failure: a success does not clear failure(), so after 149 refusals and a
    // success it still tells of a refusal.
    EXPECT_EQ(file.failure().status, c.answer);
  }
  EXPECT_EQ(env.calls(c.op) - before, c.calls);
  // Read, write and open refusals are retried without a pause; only sharing and lock conflicts are
  // paced.
  EXPECT_EQ(env.sleepCalls(), 0);
}

// The pairs with 149 and 150 failures stand on either side of FileRetries: with 149 the last
// permitted try succeeds, with 150 it is refused as well. The cases with another status stop after
// one call. A change of FileRetries has to be carried into these numbers, which are written out.
INSTANTIATE_TEST_SUITE_P(
    Cases, FileRetryTest,
    ::testing::Values(
        RetryCase{"OpenDenied149", EnvOp::kOpen, 149, kAccessDenied, true, 150},
        RetryCase{"OpenDenied150", EnvOp::kOpen, 150, kAccessDenied, false,
                  150},
        RetryCase{"OpenNoPath", EnvOp::kOpen, 1, kPathNotFound, false, 1},
        RetryCase{"OpenNoHandles", EnvOp::kOpen, 1, kTooManyOpenFiles, false,
                  1},
        RetryCase{"ReadDenied149", EnvOp::kRead, 149, kAccessDenied, true, 150},
        RetryCase{"ReadDenied150", EnvOp::kRead, 150, kAccessDenied, false,
                  150},
        RetryCase{"ReadBadHandle", EnvOp::kRead, 1, kInvalidHandle, false, 1},
        RetryCase{"WriteDenied149", EnvOp::kWrite, 149, kAccessDenied, true,
                  150},
        RetryCase{"WriteDenied150", EnvOp::kWrite, 150, kAccessDenied, false,
                  150},
        RetryCase{"WriteDiskFull", EnvOp::kWrite, 1, kShortWrite, false, 1}),
    [](const ::testing::TestParamInfo<RetryCase>& caseInfo) {
      return std::string(caseInfo.param.name);
    });

TEST_F(FileAccessTest, LockViolationAnswersArePacedAndRetried) {
  FaultEnv env;
  EnvOverride use(&env);
  DataFile file;
  AssignFileName(file, path_);
  ASSERT_TRUE(OpenExistingRetry(file, OpenMode::kCompatibility, 1));
  env.FailNext(EnvOp::kLockRange, 149, kLockViolation);
  EXPECT_EQ(LockRangeRetry(file, 0, 1), kOk);
  EXPECT_EQ(env.calls(EnvOp::kLockRange), 150);
  // One pause for each of the 149 violations. If all 150 tries had failed there would be 150,
  // since the pause also follows the last failed try.
  EXPECT_EQ(env.sleepCalls(), 149);
  // Any other answer ends the retries at once.
  env.FailNext(EnvOp::kLockRange, 1, kAccessDenied);
  // Lock retries wait for kLockViolation alone, whereas kAccessDenied, which open, read and write
  // retry, is final here.
  EXPECT_EQ(LockRangeRetry(file, 0, 1), kAccessDenied);
  EXPECT_EQ(env.calls(EnvOp::kLockRange), 151);
}

// What failed stays with the file that failed, and reaches the record its
// owner gave it; the system's error number only where the system gave one.
TEST_F(FileAccessTest, EachFailureIsKeptByItsFileAndPassedToItsOwner) {
  struct Expected {
    // Only a label for the trace; it is not compared.
    const char* name;
    Status status;
    FileOperation operation;
    std::string path;
    int systemError;
  };
  const auto check = [](const Failure& got, const Expected& want) {
    // All checks share the lines below, so the trace is what tells which expectation a failed
    // comparison belongs to.
    SCOPED_TRACE(want.name);
    EXPECT_EQ(got.status, want.status);
    EXPECT_EQ(got.operation, want.operation);
    EXPECT_EQ(got.path, want.path);
    EXPECT_EQ(got.systemError, want.systemError);
  };
  Failure owner;
  DataFile missing;
  missing.ReportFailuresTo(&owner);
  missing.Bind(dir_.Join("missing.dat"));
  EXPECT_EQ(missing.OpenExisting(ReadDenyNone, 1), kFileNotFound);
  const Expected notFound{"missing file", kFileNotFound, FileOperation::kOpen,
                          dir_.Join("missing.dat"), ENOENT};
  check(missing.failure(), notFound);
  check(owner, notFound);

  DataFile nowhere;
  nowhere.ReportFailuresTo(&owner);
  nowhere.Bind(dir_.Join("nodir/new.dat"));
  // The system gives ENOENT here just as for the missing file above, yet the status differs: a
  // missing directory is kPathNotFound, a missing file kFileNotFound.
  EXPECT_EQ(nowhere.Create(1), kPathNotFound);
  const Expected noDir{"missing directory", kPathNotFound,
                       FileOperation::kCreate, dir_.Join("nodir/new.dat"),
                       ENOENT};
  check(nowhere.failure(), noDir);
  // Both files report to one record, which holds the latest failure of either, so the earlier one
  // of `missing` has been overwritten there.
  check(owner, noDir);
  // The other file keeps its own.
  check(missing.failure(), notFound);

  FaultEnv env;
  EnvOverride use(&env);
  DataFile file;
  file.ReportFailuresTo(&owner);
  file.Bind(path_);
  env.FailNext(EnvOp::kOpen, 1, kAccessDenied);
  // The single fault is spent on the read/write open, and the read-only open that follows
  // succeeds. The file is now open but not writable, which the next step relies on.
  ASSERT_TRUE(OpenExistingReadable(file, ReadWriteDenyNone, 1));
  // A refusal the file layer finds itself carries no system error.
  EXPECT_FALSE(WriteBlockRetry(file, "x", 1));
  const Expected refused{"write to a read-only open", kAccessDenied,
                         FileOperation::kWrite, path_, 0};
  check(file.failure(), refused);
  check(owner, refused);
  // Nor does one a test's Env makes up.
  env.FailNext(EnvOp::kRead, 1, kShortRead);
  char buf[2] = {};
  std::size_t got = 0;
  EXPECT_EQ(file.ReadAt(0, buf, 2, &got), kShortRead);
  const Expected injected{"failed read", kShortRead, FileOperation::kRead,
                          path_, 0};
  check(file.failure(), injected);
  // A later success leaves the last failure as it was.
  EXPECT_EQ(file.ReadAt(0, buf, 2, &got), kOk);
  check(file.failure(), injected);
  check(owner, injected);
}

TEST_F(FileAccessTest, ShortWriteIs101) {
  FaultEnv env;
  EnvOverride use(&env);
  DataFile file;
  AssignFileName(file, path_);
  ASSERT_TRUE(OpenExistingRetry(file, OpenMode::kCompatibility, 1));
  env.ShortWriteNext(1);
  EXPECT_FALSE(WriteBlockRetry(file, "abcdefgh", 8));
  EXPECT_EQ(file.failure().status, kShortWrite);
  // A short write is not tried again: one call, and the status goes straight to the caller.
  EXPECT_EQ(env.calls(EnvOp::kWrite), 1);
  file.Close();
  env.ShortWriteNext(1);
  EXPECT_EQ(WriteFileBlockAt(path_, "abcdefgh", 8, 0), kShortWrite);
}

// --- DataFile ---

TEST_F(FileAccessTest, RecordsCountInRecordSizeUnits) {
  DataFile file;
  AssignFileName(file, path_);
  ASSERT_TRUE(OpenExistingRetry(file, OpenMode::kCompatibility, 4));
  std::int64_t records = 0;
  ASSERT_EQ(file.Size(&records), kOk);
  EXPECT_EQ(records, 2);  // 10 bytes: two whole records of 4
  ASSERT_TRUE(SeekRecord(file, 1));
  char buf[8] = {};
  // Preset to a value the read cannot give, so the check below proves that it was set.
  std::uint32_t got = 9;
  ASSERT_TRUE(ReadBlockRetry(file, buf, 2, &got));
  EXPECT_EQ(got, 1u);  // "4567" and a partial "89"
  // The read asks for 8 bytes from byte 4 and gets the 6 that are left. All 6 are in the buffer,
  // though only one whole record is counted: 6 / 4 = 1.
  EXPECT_EQ(std::string(buf, 6), "456789");
  // The read moved the position, and Truncate cuts wherever the position is; record 1 is byte 4,
  // so "0123" remains.
  ASSERT_TRUE(SeekRecord(file, 1));
  ASSERT_EQ(file.Truncate(), kOk);
  EXPECT_TRUE(file.AtEof());
  file.Close();
  EXPECT_EQ(ReadFileBytes(path_), ToBytes("0123"));

  // Without a record size nothing can be counted: the open is refused.
  EXPECT_EQ(file.OpenExisting(OpenMode::kCompatibility, 0), kInvalidFunction);
  // Create would normally empty the file. The record size must be refused before the file is
  // touched, as the unchanged content below confirms.
  EXPECT_EQ(file.Create(0), kInvalidFunction);
  EXPECT_FALSE(file.isOpen());
  EXPECT_EQ(ReadFileBytes(path_), ToBytes("0123"));
}

TEST_F(FileAccessTest, AppendingWritesLandAtTheEndAsItIsThen) {
  // Two openers of one file, as two programs: each write goes behind what
  // the other appended meanwhile, wherever the writer last sought.
  DataFile first, second;
  first.Bind(path_);
  second.Bind(path_);
  ASSERT_EQ(first.OpenForAppend(2), kOk);
  ASSERT_EQ(second.OpenForAppend(2), kOk);
  // With an ordinary open these two positions would make the writes overwrite bytes 0 and 2; in
  // append mode they have no effect on where the data goes.
  ASSERT_EQ(first.Seek(0), kOk);
  ASSERT_EQ(second.Seek(1), kOk);
  ASSERT_EQ(first.WriteRecords("ab", 1), kOk);
  ASSERT_EQ(second.WriteRecords("cd", 1), kOk);
  ASSERT_EQ(first.WriteRecords("ef", 1), kOk);
  std::int64_t records = 0;
  ASSERT_EQ(second.Size(&records), kOk);
  // 10 bytes and three appended records of 2 make 16 bytes, which is 8 records, seen also by the
  // opener that wrote only one of them.
  EXPECT_EQ(records, 8);
  first.Close();
  second.Close();
  EXPECT_EQ(ReadFileBytes(path_), ToBytes("0123456789abcdef"));
  DataFile missing;
  missing.Bind(dir_.Join("none.dat"));
  // Opening for append needs an existing file and does not create one.
  EXPECT_EQ(missing.OpenForAppend(2), kFileNotFound);
  EXPECT_FALSE(FileExists(dir_.Join("none.dat")));
}

TEST_F(FileAccessTest, ReadOnlyFallbackReadsAndRefusesWrites) {
  FaultEnv env;
  EnvOverride use(&env);
  DataFile file;
  AssignFileName(file, path_);
  // The system refuses write access (a base owned by another user).
  env.FailNext(EnvOp::kOpen, 1, kAccessDenied);
  ASSERT_TRUE(OpenExistingReadable(file, ReadWriteDenyNone, 1));
  EXPECT_TRUE(file.readOnly());
  char buf[3] = {};
  std::uint32_t got = 0;
  ASSERT_TRUE(ReadBlockRetry(file, buf, 3, &got));
  EXPECT_EQ(std::string(buf, got), "012");
  EXPECT_FALSE(WriteBlockRetry(file, "x", 1));
  EXPECT_EQ(file.failure().status, kAccessDenied);
  // Truncating counts as writing and is refused as well.
  EXPECT_EQ(file.Truncate(), kAccessDenied);
  file.Close();
  // The plain open does not fall back.
  env.FailNext(EnvOp::kOpen, 150, kAccessDenied);
  // All 150 tries have to be refused; with 149 faults the last try would open the file read/write.
  EXPECT_FALSE(OpenExistingRetry(file, ReadWriteDenyNone, 1));
  EXPECT_EQ(ReadFileBytes(path_), ToBytes("0123456789"));
}

TEST_F(FileAccessTest, PathsLongerThanDosLimitsAreUsedWhole) {
  std::string deep = dir_.path();
  // Each step adds 31 characters, so six add 186, which is past the 130 asserted below wherever
  // the temporary directory lies.
  for (int i = 0; i < 6; ++i)
    deep += "/a_rather_long_directory_name_" + std::to_string(i);
  ASSERT_TRUE(MakeDirPath(deep));
  const std::string path = deep + "/MSGHDR.BBS";
  ASSERT_GT(path.size(), 130u);
  ASSERT_EQ(WriteFileBlock(path, "hdr", 3), kOk);
  DataFile file;
  ASSERT_TRUE(AssignFileName(file, path));
  EXPECT_EQ(file.path(), path);
  EXPECT_TRUE(OpenExistingRetry(file, OpenMode::kCompatibility, 1));
  EXPECT_EQ(FileSizeByName(path), 3);
  // A zero character still ends a bound name.
  file.Bind(std::string("abc\0def", 7));
  // The string is built with its length, 7, because a plain literal would already end at the zero
  // and the test would show nothing about Bind.
  EXPECT_EQ(file.path(), "abc");
}

TEST_F(FileAccessTest, AnonymousFileIsNeverNamedInTheDirectory) {
  DataFile file;
  ASSERT_EQ(file.OpenAnonymous(1), kOk);
  ASSERT_TRUE(WriteBlockRetry(file, "temp", 4));
  // The write left the position behind its four bytes; without the seek the read would start at
  // the end and get nothing.
  ASSERT_TRUE(SeekRecord(file, 0));
  char buf[4] = {};
  std::uint32_t got = 0;
  ASSERT_TRUE(ReadBlockRetry(file, buf, 4, &got));
  EXPECT_EQ(std::string(buf, got), "temp");
  CommitFile(file);
  EXPECT_EQ(file.Close(), kOk);
  // Closing twice is harmless but not silent: the second call finds no open file and says so.
  EXPECT_EQ(file.Close(), kInvalidHandle);
}

// --- Whole-file helpers ---

TEST_F(FileAccessTest, ReadFileBlockAtMissingFileIs8888AndCreatesNothing) {
  const std::string missing = dir_.Join("missing.dat");
  char buf[4] = {'a', 'b', 'c', 'd'};
  EXPECT_EQ(ReadFileBlockAt(missing, buf, 4, 0), kNoFileStatus);
  EXPECT_EQ(ReadFileBlock(missing, buf, 4), kNoFileStatus);
  // A directory is answered like a missing file, so callers have one status for "no file to read
  // here".
  EXPECT_EQ(ReadFileBlock(dir_.path(), buf, 4), kNoFileStatus);  // a directory
  EXPECT_FALSE(FileExists(missing));
  EXPECT_EQ(std::string(buf, 4), "abcd");
}

TEST_F(FileAccessTest, ReadFileBlockAtShortReadKeepsTheBufferTail) {
  char buf[8];
  std::fill(buf, buf + 8, 'x');
  // Only 4 bytes lie behind offset 6, and that is still kOk with no count given. A caller that
  // needs all it asked for must prepare the buffer or use DataFile::ReadExactAt, which answers
  // kShortRead.
  EXPECT_EQ(ReadFileBlockAt(path_, buf, 8, 6), kOk);
  EXPECT_EQ(std::string(buf, 8), "6789xxxx");
}

TEST_F(FileAccessTest, WriteFileBlockAtCountZeroCreatesAnEmptyFile) {
  const std::string fresh = dir_.Join("fresh.dat");
  // With a count of 0 the buffer may be null, but the file is still created.
  EXPECT_EQ(WriteFileBlockAt(fresh, nullptr, 0, 0), kOk);
  EXPECT_EQ(FileSizeByName(fresh), 0);
  // On an existing file it changes nothing.
  EXPECT_EQ(WriteFileBlockAt(path_, nullptr, 0, 3), kOk);
  EXPECT_EQ(ReadFileBytes(path_), ToBytes("0123456789"));
  // The file is created when missing, its directory is not.
  EXPECT_EQ(WriteFileBlockAt(dir_.Join("nodir/x.dat"), "x", 1, 0),
            kPathNotFound);
}

TEST_F(FileAccessTest, WriteFileBlockAtOverwritesInPlaceAndExtendsPastTheEnd) {
  EXPECT_EQ(WriteFileBlockAt(path_, "ab", 2, 3), kOk);
  EXPECT_EQ(ReadFileBytes(path_), ToBytes("012ab56789"));
  // Offset 12 lies two bytes behind the end of the ten-byte file; bytes 10 and 11 come into being
  // as zeros.
  EXPECT_EQ(WriteFileBlockAt(path_, "Z", 1, 12), kOk);
  EXPECT_EQ(ReadFileBytes(path_), ToBytes(std::string("012ab56789\0\0Z", 13)));
}

// The file is created by another program between the existence test and
// the creation: it is opened, not truncated.
TEST_F(FileAccessTest, CreatingNeverTruncatesAFileThatAppearedMeanwhile) {
  FaultEnv env;
  EnvOverride use(&env);
  // The file exists, but the existence test is told that it does not, which sends the helper down
  // the path for a new file.
  env.FailNext(EnvOp::kStat, 1, kFileNotFound);
  EXPECT_EQ(WriteFileBlockAt(path_, "ab", 2, 0), kOk);
  EXPECT_EQ(ReadFileBytes(path_), ToBytes("ab23456789"));
  env.FailNext(EnvOp::kStat, 1, kFileNotFound);
  EXPECT_EQ(ExtendFile(path_, 4), kOk);
  EXPECT_EQ(ReadFileBytes(path_), ToBytes("ab23456789"));
}

TEST_F(FileAccessTest, ExtendFileWritesZerosInBufferSizedPieces) {
  FaultEnv env;
  EnvOverride use(&env);
  const std::string fresh = dir_.Join("fresh.dat");
  EXPECT_EQ(ExtendFile(fresh, 20000), kOk);
  // 20000 is 8000 + 8000 + 4000. The list is never cleared, so the sizes of the next call are
  // appended to these three.
  EXPECT_EQ(env.writeSizes(), (std::vector<std::size_t>{8000, 8000, 4000}));
  EXPECT_EQ(ReadFileBytes(fresh), Bytes(20000, 0));

  // From 10 bytes to 9000: 8000 while that leaves more than 8000 to go,
  // then the rest.
  EXPECT_EQ(ExtendFile(path_, 9000), kOk);
  EXPECT_EQ(env.writeSizes(),
            (std::vector<std::size_t>{8000, 8000, 4000, 8000, 990}));
  Bytes expected = ToBytes("0123456789");
  expected.resize(9000, 0);
  EXPECT_EQ(ReadFileBytes(path_), expected);
}

TEST_F(FileAccessTest, ExtendFileNeverShrinks) {
  FaultEnv env;
  EnvOverride use(&env);
  EXPECT_EQ(ExtendFile(path_, 4), kOk);
  EXPECT_EQ(ExtendFile(path_, 10), kOk);
  // A size below, equal to or less than zero is a success with nothing to do, not an error.
  EXPECT_EQ(ExtendFile(path_, -1), kOk);
  EXPECT_TRUE(env.writeSizes().empty());
  EXPECT_EQ(ReadFileBytes(path_), ToBytes("0123456789"));
}

TEST_F(FileAccessTest, FileSizeAndExistenceByName) {
  ASSERT_TRUE(WriteFileBytes(dir_.Join(".hidden"), "h"));
  ASSERT_TRUE(WriteFileBytes(dir_.Join("empty"), ""));
  ASSERT_EQ(::mkdir(dir_.Join("sub").c_str(), 0755), 0);
  ASSERT_EQ(::mkfifo(dir_.Join("fifo").c_str(), 0644), 0);
  // A relative target is resolved from the directory of the link, so it works whatever the current
  // directory is. The checks below follow the link: it exists and has the size of area.dat.
  ASSERT_EQ(::symlink("area.dat", dir_.Join("link").c_str()), 0);
  struct Case {
    const char* name;
    bool exists;
    std::int64_t size;
  };
  // "sub" and "fifo" show where the two calls differ: neither is a regular file, so neither exists
  // for FileExists, but the directory has a size (0) and the fifo has none (-1). "*.DAT" finds
  // area.dat, so FileExists takes wildcards and ignores case in them.
  const Case cases[] = {
      {"area.dat", true, 10}, {".hidden", true, 1}, {"empty", true, 0},
      {"missing", false, -1}, {"sub", false, 0},    {"fifo", false, -1},
      {"link", true, 10},     {"*.DAT", true, -1},  {"*.jhr", false, -1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FileExists(dir_.Join(c.name)), c.exists) << c.name;
    // The size is asked only for plain names; the sizes given with the patterns are not checked.
    if (std::string(c.name).find('*') == std::string::npos) {
      EXPECT_EQ(FileSizeByName(dir_.Join(c.name)), c.size) << c.name;
    }
  }
  EXPECT_TRUE(DirExists(dir_.Join("sub")));
  EXPECT_FALSE(DirExists(path_));
  EXPECT_FALSE(DirExists(dir_.Join("missing")));
}

TEST_F(FileAccessTest, MakeDirPathCreatesMissingParents) {
  const std::string deep = dir_.Join("a/b/c");
  EXPECT_TRUE(MakeDirPath(deep));
  EXPECT_TRUE(DirExists(dir_.Join("a/b")));
  EXPECT_TRUE(DirExists(deep));
  // A directory that is there already is success, with or without a trailing slash, so callers
  // need not test for it first.
  EXPECT_TRUE(MakeDirPath(deep + "/"));
  EXPECT_TRUE(MakeDirPath(dir_.path()));
  // A file in the way: the directory cannot exist.
  EXPECT_FALSE(MakeDirPath(path_ + "/x"));
  EXPECT_FALSE(DirExists(path_ + "/x"));
}

TEST_F(FileAccessTest, MakeTempNameGivesAFreeNameInTheDirectory) {
  const std::string name = MakeTempName(dir_.path());
  ASSERT_FALSE(name.empty());
  // rfind with position 0 can match only at the start, so this reads as "begins with the directory
  // and a slash".
  EXPECT_EQ(name.rfind(dir_.path() + "/", 0), 0u) << name;
  EXPECT_FALSE(FileExists(name));
  const std::string slashed = MakeTempName(dir_.path() + "/");
  EXPECT_EQ(slashed.rfind(dir_.path() + "/", 0), 0u) << slashed;
  EXPECT_EQ(slashed.find("//"), std::string::npos) << slashed;
  // The directory has to exist; it is not created for the name.
  EXPECT_EQ(MakeTempName(dir_.Join("missing")), "");

  // "" is the current directory: a bare name that is free there.
  char* old = ::getcwd(nullptr, 0);
  // The current directory belongs to the whole process and must be put back before other tests
  // run. The checks up to that point are therefore EXPECT, which carries on after a failure, and
  // not ASSERT, which would leave the test before the way back.
  ASSERT_EQ(::chdir(dir_.path().c_str()), 0);
  const std::string here = MakeTempName("");
  EXPECT_FALSE(here.empty());
  EXPECT_EQ(here.find('/'), std::string::npos) << here;
  EXPECT_FALSE(FileExists(here));
  ASSERT_EQ(::chdir(old), 0);
  ::free(old);
}

TEST_F(FileAccessTest, RenameFileNeverReplaces) {
  const std::string other = dir_.Join("other.dat");
  ASSERT_TRUE(WriteFileBytes(other, "keep"));
  // POSIX rename replaces an existing target silently, so the refusal has to come from this layer;
  // both files must keep their content.
  EXPECT_EQ(RenameFile(path_, other), kAccessDenied);
  EXPECT_EQ(ReadFileBytes(other), ToBytes("keep"));
  EXPECT_EQ(ReadFileBytes(path_), ToBytes("0123456789"));

  const std::string moved = dir_.Join("moved.dat");
  EXPECT_EQ(RenameFile(path_, moved), kOk);
  EXPECT_FALSE(FileExists(path_));
  EXPECT_EQ(ReadFileBytes(moved), ToBytes("0123456789"));
  EXPECT_EQ(RenameFile(path_, dir_.Join("again.dat")), kFileNotFound);
  EXPECT_EQ(RemoveFile(moved), kOk);
  EXPECT_EQ(RemoveFile(moved), kFileNotFound);
}

// --- Names ---

TEST(WildcardTest, MatchesDosPatternsWithoutRegardToCase) {
  struct Case {
    const char* pattern;
    const char* name;
    bool match;
  };
  // A pattern ending in ".*" also matches a name without a dot, so "*.*" takes "LastRead", while
  // "*.MSG" does need its dot and rejects "msg". A star may run over dots, as in "5.bak.Msg", and
  // over nothing, as in ".msg"; a question mark stands for exactly one character.
  const Case cases[] = {
      {"*.MSG", "12.msg", true},
      {"*.MSG", "12.MSG", true},
      {"*.MSG", "12.msgx", false},
      {"*.MSG", "msg", false},
      {"*.MSG", ".msg", true},
      {"*.MSG", "5.bak.Msg", true},
      {"*.MSG", "5.msg.bak", false},
      {"*.*", "LastRead", true},
      {"*.*", "a.b.c", true},
      {"*", "", true},
      {"?.msg", "1.msg", true},
      {"?.msg", "12.msg", false},
      {"MsgH0??.BBS", "msgh005.bbs", true},
      {"LASTREAD.*", "lastread", true},
      {"a*b*c", "aXXbYYc", true},
      {"a*b*c", "aXXbYY", false},
      {"", "x", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(WildcardMatchNoCase(c.pattern, c.name), c.match)
        << c.pattern << " / " << c.name;
  }
}

TEST_F(FileAccessTest, FindFilesMatchesWithoutCaseAndListsOnlyFilesAndDirs) {
  ASSERT_TRUE(WriteFileBytes(dir_.Join("1.msg"), "a"));
  ASSERT_TRUE(WriteFileBytes(dir_.Join("2.MSG"), "bb"));
  ASSERT_TRUE(WriteFileBytes(dir_.Join(".3.msg"), "ccc"));
  // A fifo whose name fits the pattern; it must not turn up under any mask used below.
  ASSERT_EQ(::mkfifo(dir_.Join("4.msg").c_str(), 0644), 0);
  ASSERT_EQ(::mkdir(dir_.Join("5.msg").c_str(), 0755), 0);
  ASSERT_EQ(::chmod(dir_.Join("2.MSG").c_str(), 0444), 0);

  // Turns each entry into one line of text, such as "2.MSG ro 2", so that name, flags and size are
  // compared together.
  auto names = [&](std::uint8_t mask) {
    std::vector<FoundFile> found;
    EXPECT_EQ(FindFiles(dir_.path(), "*.Msg", mask, &found), kOk);
    std::vector<std::string> out;
    for (const FoundFile& f : found) {
      out.push_back(f.name + (f.isDirectory ? "/" : "") +
                    (f.isHidden ? " hidden" : "") +
                    (f.isReadOnly ? " ro" : "") + " " + std::to_string(f.size));
    }
    // The search promises no order, so the lines are sorted before they are compared.
    std::sort(out.begin(), out.end());
    return out;
  };
  EXPECT_EQ(names(0x00), (std::vector<std::string>{"1.msg 1", "2.MSG ro 2"}));
  // The mask adds to the result: 0x02 gives the hidden file besides the ordinary ones and does not
  // restrict the search to hidden files.
  EXPECT_EQ(names(0x02), (std::vector<std::string>{".3.msg hidden 3", "1.msg 1",
                                                   "2.MSG ro 2"}));
  EXPECT_EQ(names(0x10),
            (std::vector<std::string>{"1.msg 1", "2.MSG ro 2", "5.msg/ 0"}));
  std::vector<FoundFile> found;
  // The mask includes both the directory and the hidden bit, and still the missing directory is an
  // error and not an empty result.
  EXPECT_EQ(FindFiles(dir_.Join("missing"), "*", 0x3F, &found), kPathNotFound);
}

TEST_F(FileAccessTest, ResolveNameNoCaseFindsTheOneOtherSpelling) {
  ASSERT_TRUE(WriteFileBytes(dir_.Join("msginfo.bbs"), ""));
  ASSERT_TRUE(WriteFileBytes(dir_.Join("Twice.jhr"), ""));
  // Two files whose names differ only in case, which needs a file system that tells case apart.
  ASSERT_TRUE(WriteFileBytes(dir_.Join("TWICE.JHR"), ""));
  ASSERT_TRUE(MakeDirPath(dir_.Join("area1")));
  ASSERT_TRUE(WriteFileBytes(dir_.Join("area1/msgh005.bbs"), ""));
  struct Case {
    const char* asked;
    const char* found;
  };
  const Case cases[] = {
      {"MSGINFO.BBS", "msginfo.bbs"},  // the one other spelling
      {"area.dat", "area.dat"},        // the exact spelling exists
      {"MSGHDR.BBS", "MSGHDR.BBS"},    // nothing: the asked spelling
      {"twice.jhr", "twice.jhr"},      // two candidates: none chosen
      {"Twice.jhr", "Twice.jhr"},
      {"AREA1/MsgH005.BBS", "area1/msgh005.bbs"},  // below the user's path
      {"AREA1/MsgH006.BBS", "area1/MsgH006.BBS"},
  };
  for (const Case& c : cases) {
    // The expected value is the full path: the directory as it was given, then the resolved name.
    EXPECT_EQ(ResolveNameNoCase(dir_.path(), c.asked), dir_.Join(c.found))
        << c.asked;
  }
}

TEST(NameTest, DosSeparatorsBecomeSlashes) {
  // Slashes that are already there stay, and a trailing separator is converted but not removed.
  EXPECT_EQ(NormalizeSeparators("\\var\\fido/hudson\\"), "/var/fido/hudson/");
}

}  // namespace
}  // namespace kelmar::fileio
