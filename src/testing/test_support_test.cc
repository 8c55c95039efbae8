/*
 * Checks the byte builder, the file helpers, the second process and the fault-injecting Env
 * against real files in a fresh TempDir. Where an operation changes a file, the kit's helpers read
 * it back, so the result is judged by the bytes on disk. The fault Envs are called directly and
 * never installed with EnvOverride, so the helpers' own file work adds nothing to their counts.
 * The last test takes its expected answers from the POSIX Env, then runs the same table of calls
 * on a FaultEnv.
 */
#include "testing/test_support.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "fileio/file_access.h"

namespace kelmar::testing {
namespace {

// Every backend's read tests trust these bytes, so they are checked here
// against literal values.
TEST(ByteBuilderTest, WritesLittleEndianFieldsAtOffsets) {
  ByteBuilder b(2, 0xEE);
  // The U32 at 4 leaves a gap at offsets 2 and 3, which must read 0, not 0xEE. "Joe" is padded
  // with zeros to 5 bytes (8 to 12), and "toolong" is cut to "too" (13 to 15), with no terminator.
  // The appended values then start at 16, for 21 bytes in all.
  b.U16(0, 0x1234).U32(4, 0xA1B2C3D4).Str(8, "Joe", 5).Str(13, "toolong", 3);
  b.AppendU8(0x7F).AppendU16(0xBEEF).AppendStr("x", 2);
  const Bytes expected = {0x34, 0x12, 0x00, 0x00, 0xD4, 0xC3, 0xB2,
                          0xA1, 'J',  'o',  'e',  0x00, 0x00, 't',
                          'o',  'o',  0x7F, 0xEF, 0xBE, 'x',  0x00};
  EXPECT_EQ(b.bytes(), expected);
}

TEST(FileHelperTest, PatchAndCutChangeFilesInPlace) {
  TempDir dir;
  const std::string path = dir.Join("f");
  ASSERT_TRUE(WriteFileBytes(path, "abcdef"));
  // Overwrites offsets 2 and 3 only: the length stays 6 and "ef" survives.
  ASSERT_TRUE(PatchFile(path, 2, ToBytes("XY")));
  EXPECT_EQ(ReadFileBytes(path), ToBytes("abXYef"));
  ASSERT_TRUE(CutFile(path, 3));
  EXPECT_EQ(ReadFileBytes(path), ToBytes("abX"));
  // Patching a missing file has to be reported as a failure.
  EXPECT_FALSE(PatchFile(dir.Join("missing"), 0, ToBytes("x")));
}

TEST(FileHelperTest, ReadTreeFilesTakesSubdirectoriesAlong) {
  TempDir dir;
  ASSERT_TRUE(WriteFileBytes(dir.Join("MSGINFO.BBS"), "ab"));
  // Neither level exists yet, so one call has to make both AREA2 and AREA2/deeper.
  ASSERT_TRUE(fileio::MakeDirPath(dir.Join("AREA2/deeper")));
  ASSERT_TRUE(WriteFileBytes(dir.Join("AREA2/deeper/MSGH150.BBS"), "c"));
  AreaFiles files;
  ASSERT_TRUE(ReadTreeFiles(dir.path(), &files));
  // Names are relative to the root that was passed in, and the directories themselves get no
  // entry.
  EXPECT_EQ(files, (AreaFiles{{"AREA2/deeper/MSGH150.BBS", ToBytes("c")},
                              {"MSGINFO.BBS", ToBytes("ab")}}));
  EXPECT_FALSE(ReadTreeFiles(dir.Join("missing"), &files));
}

TEST(SecondProcessTest, ReportsReadyOrWhyNot) {
  SecondProcess ready(
      [](SecondProcess::Child& child) { child.ReadyAndWait(); });
  EXPECT_TRUE(ready.ready());
  // True only when the child's body returned and the child exited with status 0.
  EXPECT_TRUE(ready.Release());

  // This body returns without ever calling ReadyAndWait, so the constructor comes back because the
  // child ended, with the reason it sent.
  SecondProcess failed(
      [](SecondProcess::Child& child) { child.Fail("no such file"); });
  EXPECT_FALSE(failed.ready());
  EXPECT_EQ(failed.failure(), "no such file");

  TempDir dir;
  // The open fails inside the child, so its status can reach this process only as text; the test
  // looks for the number and leaves the rest of the wording free.
  auto holder = SecondProcess::HoldLock(dir.Join("missing"), 0, 1);
  EXPECT_FALSE(holder->ready());
  EXPECT_NE(holder->failure().find("status 2"), std::string::npos)
      << holder->failure();
}

// The step count the save-at-every-step tests rest on: only the ops named
// count, together, and only the n-th of them fails, once.
TEST(FaultEnvTest, FailStepFailsTheNthCountedCallOnce) {
  TempDir dir;
  FaultEnv env;
  env.CountSteps({{EnvOp::kOpen, kTooManyOpenFiles},
                  {EnvOp::kWrite, kShortWrite, /*halfWritten=*/true}});
  int fd = -1;
  // Step 1 is the open and step 2 the first write, so the write is the one to fail.
  env.FailStep(2);
  ASSERT_EQ(env.Open(dir.Join("f"), fileio::Access::kReadWrite,
                     fileio::Disposition::kCreateTruncate, &fd),
            kOk);
  std::int64_t size = 0;
  EXPECT_EQ(env.Size(fd, &size), kOk);  // not counted
  // Half of the 6 bytes, "abc", still reach the file and move its position to 3. The next write
  // puts "gh" there, which gives the "abcgh" read back below.
  EXPECT_EQ(env.Write(fd, "abcdef", 6), kShortWrite);
  EXPECT_EQ(env.failedStep(), EnvOp::kWrite);
  EXPECT_EQ(env.Write(fd, "gh", 2), kOk);
  // The open, the failed write and the good write; Size is not among the counted ops.
  EXPECT_EQ(env.steps(), 3);
  EXPECT_EQ(env.Close(fd), kOk);
  EXPECT_EQ(ReadFileBytes(dir.Join("f")), ToBytes("abcgh"));

  // Starting a new count also forgets the step that failed before.
  env.FailStep(1);
  EXPECT_EQ(env.failedStep(), std::nullopt);
  EXPECT_EQ(env.Open(dir.Join("f"), fileio::Access::kRead,
                     fileio::Disposition::kOpenExisting, &fd),
            kTooManyOpenFiles);
  EXPECT_EQ(env.failedStep(), EnvOp::kOpen);
  // With 0 the open is still counted but nothing fails, so failedStep stays empty.
  env.FailStep(0);
  ASSERT_EQ(env.Open(dir.Join("f"), fileio::Access::kRead,
                     fileio::Disposition::kOpenExisting, &fd),
            kOk);
  EXPECT_EQ(env.Close(fd), kOk);
  EXPECT_EQ(env.failedStep(), std::nullopt);
}

// Every call of the Env can be counted and failed, alone (FailNext) and as a
// step (FailStep): the failed call answers the status it was given, and the
// next one reaches the base Env and answers what the POSIX Env answers.
TEST(FaultEnvTest, EveryEnvCallCanBeCountedAndFailed) {
  using fileio::Access;
  using fileio::Disposition;
  TempDir dir;
  const std::string file = dir.Join("f");
  ASSERT_TRUE(WriteFileBytes(file, "abcdef"));
  fileio::Env* posix = fileio::PosixEnv();
  int fd = -1;
  // Opened on the POSIX Env, so it is counted nowhere; the table's calls on both Envs share this
  // descriptor.
  ASSERT_EQ(
      posix->Open(file, Access::kReadWrite, Disposition::kOpenExisting, &fd),
      kOk);
  // A status none of these calls gives of itself.
  constexpr Status kFailed = kTooManyOpenFiles;
  int fresh = 0;
  // Each table entry runs five times, so a call that makes a name needs a new one each time, or it
  // would meet its own earlier result.
  const auto freshName = [&] {
    return dir.Join("n" + std::to_string(++fresh));
  };
  const auto madeFile = [&] {
    const std::string name = freshName();
    EXPECT_TRUE(WriteFileBytes(name, "x"));
    return name;
  };
  // Closes a descriptor the call made.
  const auto closing = [posix](Status status, int made) {
    if (status == kOk) posix->Close(made);
    return status;
  };
  char buf[4];
  std::size_t got = 0;
  std::int64_t number = 0;
  fileio::FileInfo info;
  std::vector<fileio::DirEntry> entries;
  std::string path;
  // Taking the Env as an argument lets one closure serve both for the expected answer and for the
  // faults. CurrentDir answers a string, so its entry turns "" into kFailed to fit.
  struct Call {
    const char* name;
    EnvOp op;
    std::function<Status(fileio::Env&)> run;
  };
  const std::vector<Call> calls = {
      {"Open", EnvOp::kOpen,
       [&](fileio::Env& e) {
         int made = -1;
         return closing(
             e.Open(file, Access::kRead, Disposition::kOpenExisting, &made),
             made);
       }},
      {"OpenAnonymousTemp", EnvOp::kOpenAnonymousTemp,
       [&](fileio::Env& e) {
         int made = -1;
         return closing(e.OpenAnonymousTemp(&made), made);
       }},
      {"OpenUnnamedIn", EnvOp::kOpenUnnamed,
       [&](fileio::Env& e) {
         int made = -1;
         return closing(e.OpenUnnamedIn(dir.path(), &made), made);
       }},
      {"LinkNoReplace", EnvOp::kLink,
       [&](fileio::Env& e) { return e.LinkNoReplace(fd, freshName()); }},
      {"Close", EnvOp::kClose,
       [&](fileio::Env& e) {
         int made = -1;
         // Opened past the Env under test, so that only the close is counted or failed.
         EXPECT_EQ(posix->Open(file, Access::kRead, Disposition::kOpenExisting,
                               &made),
                   kOk);
         return e.Close(made);
       }},
      {"Read", EnvOp::kRead,
       [&](fileio::Env& e) { return e.Read(fd, buf, sizeof buf, &got); }},
      {"ReadAt", EnvOp::kRead,
       [&](fileio::Env& e) { return e.ReadAt(fd, 1, buf, sizeof buf, &got); }},
      {"Write", EnvOp::kWrite,
       [&](fileio::Env& e) { return e.Write(fd, "ab", 2); }},
      {"WriteAt", EnvOp::kWrite,
       [&](fileio::Env& e) { return e.WriteAt(fd, 2, "cd", 2); }},
      {"Seek", EnvOp::kSeek, [&](fileio::Env& e) { return e.Seek(fd, 1); }},
      {"Tell", EnvOp::kTell,
       [&](fileio::Env& e) { return e.Tell(fd, &number); }},
      {"Size", EnvOp::kSize,
       [&](fileio::Env& e) { return e.Size(fd, &number); }},
      {"Truncate", EnvOp::kTruncate,
       [&](fileio::Env& e) { return e.Truncate(fd, 6); }},
      {"Sync", EnvOp::kSync, [&](fileio::Env& e) { return e.Sync(fd); }},
      {"DenyWrite", EnvOp::kDenyWrite,
       [&](fileio::Env& e) { return e.DenyWrite(fd); }},
      {"LockRange", EnvOp::kLockRange,
       [&](fileio::Env& e) { return e.LockRange(fd, 0, 1); }},
      {"UnlockRange", EnvOp::kUnlockRange,
       [&](fileio::Env& e) { return e.UnlockRange(fd, 0, 1); }},
      {"Stat", EnvOp::kStat,
       [&](fileio::Env& e) { return e.Stat(file, &info); }},
      {"Remove", EnvOp::kRemove,
       [&](fileio::Env& e) { return e.Remove(madeFile()); }},
      {"RenameNoReplace", EnvOp::kRename,
       [&](fileio::Env& e) {
         return e.RenameNoReplace(madeFile(), freshName());
       }},
      {"RenameReplacing", EnvOp::kRenameReplacing,
       [&](fileio::Env& e) {
         return e.RenameReplacing(madeFile(), madeFile());
       }},
      {"MakeDir", EnvOp::kMakeDir,
       [&](fileio::Env& e) { return e.MakeDir(freshName()); }},
      {"ListDir", EnvOp::kListDir,
       [&](fileio::Env& e) { return e.ListDir(dir.path(), &entries); }},
      {"ListDirEach", EnvOp::kListDir,
       [&](fileio::Env& e) {
         return e.ListDirEach(dir.path(), [](fileio::DirEntry&) {});
       }},
      {"MakeTempName", EnvOp::kMakeTempName,
       [&](fileio::Env& e) { return e.MakeTempName(dir.path(), &path); }},
      {"CreateUnique", EnvOp::kCreateUnique,
       [&](fileio::Env& e) {
         int made = -1;
         return closing(e.CreateUnique(dir.Join("u."), file, &path, &made),
                        made);
       }},
      {"CurrentDir", EnvOp::kCurrentDir,
       [&](fileio::Env& e) { return e.CurrentDir().empty() ? kFailed : kOk; }},
  };

  std::set<EnvOp> covered;
  for (const Call& call : calls) {
    SCOPED_TRACE(call.name);
    covered.insert(call.op);
    const Status expected = call.run(*posix);
    // Otherwise an injected failure could not be told from the call's own answer.
    EXPECT_NE(expected, kFailed);

    // A new one for each entry, because Read and ReadAt, Write and WriteAt, and ListDir and
    // ListDirEach share an op and the counts below start from 0.
    FaultEnv env(posix);
    // Without this the FaultEnv acts as a file system without unnamed files, and its answer could
    // differ from the POSIX one.
    env.UseUnnamedFiles(true);
    env.FailNext(call.op, 1, kFailed);
    EXPECT_EQ(call.run(env), kFailed);
    EXPECT_EQ(env.calls(call.op), 1);
    EXPECT_EQ(call.run(env), expected);
    EXPECT_EQ(env.calls(call.op), 2);

    // halfWritten stays false, so a failed write also answers kFailed here, not kShortWrite.
    env.CountSteps({{call.op, kFailed}});
    env.FailStep(1);
    EXPECT_EQ(call.run(env), kFailed);
    EXPECT_EQ(env.failedStep(), call.op);
    EXPECT_EQ(call.run(env), expected);
    EXPECT_EQ(env.steps(), 2);
  }
  // The set drops the shared ops, so an EnvOp added without an entry in the table fails here.
  EXPECT_EQ(covered.size(), static_cast<std::size_t>(EnvOp::kCount));
  EXPECT_EQ(posix->Close(fd), kOk);

  // ListDirEach reaches the base's own ListDirEach, which hands out the
  // entries as it reads them, not its ListDir.
  class WholeListsRefused : public FaultEnv {
   public:
    Status ListDir(const std::string&,
                   std::vector<fileio::DirEntry>*) override {
      return kInvalidFunction;
    }
  };
  WholeListsRefused streamingOnly;
  // Were the listing built on the base's ListDir, it would answer kInvalidFunction.
  FaultEnv over(&streamingOnly);
  int listed = 0;
  EXPECT_EQ(over.ListDirEach(dir.path(), [&](fileio::DirEntry&) { ++listed; }),
            kOk);
  EXPECT_GT(listed, 0);

  // The clock and the pause cannot fail: the one can be fixed, the other
  // is only counted.
  FaultEnv env(posix);
  fileio::LocalTime now;
  now.year = 1994;
  env.SetNow(now);
  EXPECT_EQ(env.Now().year, 1994);
  // An hour's pause has to return at once, adding 3,600,000 ms to the total.
  env.SleepMs(3600 * 1000);
  EXPECT_EQ(env.sleepCalls(), 1);
  EXPECT_EQ(env.sleptMs(), 3600u * 1000);
}

}  // namespace
}  // namespace kelmar::testing
