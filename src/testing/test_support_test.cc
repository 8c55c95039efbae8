/*
 * Checks the test tools themselves, because the tests of the backends draw their conclusions from
 * them: the byte builder, the file helpers, the forked child and the step counter of FaultEnv. The
 * tests that touch files each work in a TempDir of their own, so none depends on what another left
 * behind.
 */
#include "testing/test_support.h"

#include <gtest/gtest.h>

#include <string>

#include "fileio/file_access.h"

namespace kelmar::testing {
namespace {

// Every backend's read tests trust these bytes, so they are checked here
// against literal values.
TEST(ByteBuilderTest, WritesLittleEndianFieldsAtOffsets) {
  ByteBuilder b(2, 0xEE);
  b.U16(0, 0x1234).U32(4, 0xA1B2C3D4).Str(8, "Joe", 5).Str(13, "toolong", 3);
  b.AppendU8(0x7F).AppendU16(0xBEEF).AppendStr("x", 2);
  // Bytes 2 and 3, which no call wrote, are zero and not the 0xEE given to the constructor. "Joe"
  // is padded with zeros to 5 bytes, while "toolong" is cut to its first 3.
  const Bytes expected = {0x34, 0x12, 0x00, 0x00, 0xD4, 0xC3, 0xB2, 0xA1,
                          'J',  'o',  'e',  0x00, 0x00, 't',  'o',  'o',
                          0x7F, 0xEF, 0xBE, 'x',  0x00};
  EXPECT_EQ(b.bytes(), expected);
}

TEST(FileHelperTest, PatchAndCutChangeFilesInPlace) {
  TempDir dir;
  const std::string path = dir.Join("f");
  ASSERT_TRUE(WriteFileBytes(path, "abcdef"));
  ASSERT_TRUE(PatchFile(path, 2, ToBytes("XY")));
  EXPECT_EQ(ReadFileBytes(path), ToBytes("abXYef"));
  ASSERT_TRUE(CutFile(path, 3));
  EXPECT_EQ(ReadFileBytes(path), ToBytes("abX"));
  EXPECT_FALSE(PatchFile(dir.Join("missing"), 0, ToBytes("x")));
}

TEST(FileHelperTest, ReadTreeFilesTakesSubdirectoriesAlong) {
  TempDir dir;
  ASSERT_TRUE(WriteFileBytes(dir.Join("MSGINFO.BBS"), "ab"));
  ASSERT_TRUE(fileio::MakeDirPath(dir.Join("AREA2/deeper")));
  ASSERT_TRUE(WriteFileBytes(dir.Join("AREA2/deeper/MSGH150.BBS"), "c"));
  AreaFiles files;
  // The names come back relative to the root, with '/' between the parts.
  ASSERT_TRUE(ReadTreeFiles(dir.path(), &files));
  EXPECT_EQ(files, (AreaFiles{{"AREA2/deeper/MSGH150.BBS", ToBytes("c")},
                              {"MSGINFO.BBS", ToBytes("ab")}}));
  EXPECT_FALSE(ReadTreeFiles(dir.Join("missing"), &files));
}

TEST(SecondProcessTest, ReportsReadyOrWhyNot) {
  SecondProcess ready([](SecondProcess::Child& child) { child.ReadyAndWait(); });
  EXPECT_TRUE(ready.ready());
  EXPECT_TRUE(ready.Release());

  SecondProcess failed(
      [](SecondProcess::Child& child) { child.Fail("no such file"); });
  EXPECT_FALSE(failed.ready());
  EXPECT_EQ(failed.failure(), "no such file");

  TempDir dir;
  // The child cannot lock a file that does not exist, so it ends without getting ready; the
  // constructor still returns, with the reason in failure().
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
  // The open is step 1 and the first write step 2. Size and Close are not in the list, so they
  // pass without moving the count.
  env.FailStep(2);
  ASSERT_EQ(env.Open(dir.Join("f"), fileio::Access::kReadWrite,
                     fileio::Disposition::kCreateTruncate, &fd),
            kOk);
  std::int64_t size = 0;
  EXPECT_EQ(env.Size(fd, &size), kOk);  // not counted
  // The failed write still leaves half its bytes, "abc", in the file, and "gh" lands straight
  // after them: hence "abcgh" below.
  EXPECT_EQ(env.Write(fd, "abcdef", 6), kShortWrite);
  EXPECT_EQ(env.failedStep(), EnvOp::kWrite);
  EXPECT_EQ(env.Write(fd, "gh", 2), kOk);
  EXPECT_EQ(env.steps(), 3);
  EXPECT_EQ(env.Close(fd), kOk);
  EXPECT_EQ(ReadFileBytes(dir.Join("f")), ToBytes("abcgh"));

  // Starts the count again and forgets the last failure, so the next open is step 1.
  env.FailStep(1);
  EXPECT_EQ(env.failedStep(), std::nullopt);
  EXPECT_EQ(env.Open(dir.Join("f"), fileio::Access::kRead,
                     fileio::Disposition::kOpenExisting, &fd),
            kTooManyOpenFiles);
  EXPECT_EQ(env.failedStep(), EnvOp::kOpen);
  env.FailStep(0);
  ASSERT_EQ(env.Open(dir.Join("f"), fileio::Access::kRead,
                     fileio::Disposition::kOpenExisting, &fd),
            kOk);
  EXPECT_EQ(env.Close(fd), kOk);
  EXPECT_EQ(env.failedStep(), std::nullopt);
}

}  // namespace
}  // namespace kelmar::testing
