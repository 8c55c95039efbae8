// Positioned reads and writes, the read window, and the naming of a new
// file of an area whose files share a base path.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fileio/file_access.h"
#include "testing/test_support.h"

namespace kelmar::fileio {
namespace {

using testing::EnvOp;
using testing::EnvOverride;
using testing::FaultEnv;
using testing::ReadFileBytes;
using testing::TempDir;
using testing::ToBytes;
using testing::WriteFileBytes;

class PositionedIoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = dir_.Join("area.dat");
    ASSERT_TRUE(WriteFileBytes(path_, "0123456789"));
    ASSERT_EQ(file_.Bind(path_), kOk);
    ASSERT_EQ(file_.OpenExisting(ReadWriteDenyNone, 2), kOk);
  }

  std::string ReadAtText(std::int64_t offset, std::size_t length) {
    std::string out(length, '\0');
    std::size_t got = 99;
    EXPECT_EQ(file_.ReadAt(offset, out.data(), length, &got), kOk);
    out.resize(got);
    return out;
  }

  TempDir dir_;
  std::string path_;
  DataFile file_;
};

TEST_F(PositionedIoTest, TransfersAtByteOffsetsLeaveTheRecordPositionAlone) {
  ASSERT_EQ(file_.Seek(1), kOk);  // record 1 of size 2: byte 2
  EXPECT_EQ(ReadAtText(5, 3), "567");
  ASSERT_EQ(file_.WriteAt(8, "XY", 2), kOk);
  // Past the end: a gap of zeros, as a seek and write would leave.
  ASSERT_EQ(file_.WriteAt(12, "Z", 1), kOk);
  char two[2];
  std::uint32_t got = 0;
  ASSERT_EQ(file_.ReadRecords(two, 1, &got), kOk);
  EXPECT_EQ(std::string(two, 2), "23");
  std::int64_t record = 0;
  ASSERT_EQ(file_.Position(&record), kOk);
  EXPECT_EQ(record, 2);
  EXPECT_EQ(ReadFileBytes(path_), ToBytes(std::string("01234567XY\0\0Z", 13)));
  ASSERT_EQ(file_.TruncateAt(9), kOk);
  ASSERT_EQ(file_.Position(&record), kOk);
  EXPECT_EQ(record, 2);
  EXPECT_EQ(ReadFileBytes(path_), ToBytes("01234567X"));
  EXPECT_EQ(file_.TruncateAt(-1), kInvalidFunction);
}

TEST_F(PositionedIoTest, ShortReadsAndRefusalsHaveTheirStatuses) {
  char buf[4] = {'.', '.', '.', '.'};
  // Up to the end is no failure; an exact read that meets it is 100.
  EXPECT_EQ(ReadAtText(8, 4), "89");
  EXPECT_EQ(ReadAtText(10, 4), "");
  EXPECT_EQ(ReadAtText(50, 4), "");
  EXPECT_EQ(file_.ReadExactAt(8, buf, 4), kShortRead);
  EXPECT_EQ(std::string(buf, 2), "89");
  EXPECT_EQ(file_.ReadExactAt(10, buf, 4), kShortRead);
  EXPECT_EQ(file_.ReadExactAt(6, buf, 4), kOk);
  EXPECT_EQ(std::string(buf, 4), "6789");
  EXPECT_EQ(file_.ReadExactAt(3, buf, 0), kOk);
  std::size_t got = 0;
  EXPECT_EQ(file_.ReadAt(-1, buf, 1, &got), kInvalidFunction);
  EXPECT_EQ(file_.WriteAt(-1, buf, 1), kInvalidFunction);

  // A read-only open refuses writes as the shared disk would.
  DataFile reader;
  reader.Bind(path_);
  ASSERT_EQ(reader.OpenExisting(ReadDenyNone, 1), kOk);
  EXPECT_EQ(reader.WriteAt(0, "x", 1), kAccessDenied);
  ASSERT_EQ(reader.Close(), kOk);
  EXPECT_EQ(reader.ReadAt(0, buf, 1, &got), kInvalidHandle);
  EXPECT_EQ(reader.ReadExactAt(0, buf, 1), kInvalidHandle);
  EXPECT_EQ(reader.WriteAt(0, "x", 1), kInvalidHandle);
  EXPECT_EQ(ReadFileBytes(path_), ToBytes("0123456789"));
}

TEST_F(PositionedIoTest, FaultEnvCountsAndFailsPositionedTransfers) {
  FaultEnv env;
  EnvOverride use(&env);
  char buf[4];
  env.FailNext(EnvOp::kRead, 1, kAccessDenied);
  EXPECT_EQ(file_.ReadExactAt(0, buf, 4), kAccessDenied);
  EXPECT_EQ(file_.ReadExactAt(0, buf, 4), kOk);
  EXPECT_EQ(env.calls(EnvOp::kRead), 2);
  env.ShortWriteNext(1);
  EXPECT_EQ(file_.WriteAt(0, "abcd", 4), kShortWrite);
  env.FailNext(EnvOp::kWrite, 1, kShortWrite);
  EXPECT_EQ(file_.WriteAt(4, "efgh", 4), kShortWrite);
  EXPECT_EQ(env.calls(EnvOp::kWrite), 2);
  EXPECT_EQ(env.writeSizes(), (std::vector<std::size_t>{4, 4}));
  EXPECT_EQ(env.calls(EnvOp::kSeek), 0);
  EXPECT_EQ(ReadFileBytes(path_), ToBytes("ab23456789"));
}

TEST_F(PositionedIoTest, WindowServesWhatItCoversFromOneRead) {
  FaultEnv env;
  EnvOverride use(&env);
  ReadWindow window(4);
  EXPECT_FALSE(window.Covers(0, 0));
  EXPECT_TRUE(window.RunFrom(0).empty());
  ASSERT_EQ(window.Fill(file_, 3), kOk);
  EXPECT_EQ(window.start(), 3);
  EXPECT_EQ(window.size(), 4u);
  EXPECT_TRUE(window.Covers(3, 4));
  EXPECT_TRUE(window.Covers(7, 0));
  EXPECT_FALSE(window.Covers(2, 1));
  EXPECT_FALSE(window.Covers(5, 3));
  EXPECT_EQ(*window.Data(4), '4');
  const auto run = window.RunFrom(5);
  EXPECT_EQ(std::string(run.begin(), run.end()), "56");

  char out[8] = {};
  std::size_t got = 0;
  ASSERT_EQ(window.Read(file_, 4, out, 3, &got), kOk);
  EXPECT_EQ(std::string(out, got), "456");
  EXPECT_EQ(env.calls(EnvOp::kRead), 1);  // served by the fill
  // Not covered: filled again at the offset; the end of the file is short.
  ASSERT_EQ(window.Read(file_, 8, out, 3, &got), kOk);
  EXPECT_EQ(std::string(out, got), "89");
  EXPECT_EQ(window.start(), 8);
  EXPECT_EQ(env.calls(EnvOp::kRead), 2);
  // Longer than the window: read on its own, the window kept.
  ASSERT_EQ(window.Read(file_, 0, out, 6, &got), kOk);
  EXPECT_EQ(std::string(out, got), "012345");
  EXPECT_EQ(window.start(), 8);

  // The window keeps what the file held until it is invalidated.
  ASSERT_TRUE(WriteFileBytes(path_, "0123456789AB"));
  ASSERT_EQ(window.Read(file_, 8, out, 2, &got), kOk);
  EXPECT_EQ(std::string(out, got), "89");
  window.Invalidate();
  EXPECT_FALSE(window.Covers(8, 1));
  ASSERT_EQ(window.Read(file_, 8, out, 4, &got), kOk);
  EXPECT_EQ(std::string(out, got), "89AB");

  env.FailNext(EnvOp::kRead, 1, kAccessDenied);
  EXPECT_EQ(window.Fill(file_, 0), kAccessDenied);
  EXPECT_EQ(window.size(), 0u);
  EXPECT_FALSE(window.Covers(8, 1));
}

// A new file of an area takes the case of the files the area already has.
TEST(AreaFileNameTest, NewFilesFollowTheCaseOfTheirSiblings) {
  const std::vector<std::string> jam = {".JHR", ".JDT", ".JDX", ".JLR"};
  const std::vector<std::string> squish = {".sqd", ".sqi", ".sql"};
  struct Case {
    std::vector<std::string> present;  // names in the directory
    std::string ext;
    const std::vector<std::string>* extensions;
    std::string expected;  // the new name's last component
  } cases[] = {
      {{}, ".JHR", &jam, "general.jhr"},
      {{"general.jhr"}, ".JDT", &jam, "general.jdt"},
      {{"GENERAL.JHR"}, ".JDT", &jam, "general.JDT"},
      // The first sibling in the list's order decides.
      {{"general.JDT", "general.jhr"}, ".JDX", &jam, "general.jdx"},
      {{"general.Jhr"}, ".JDX", &jam, "general.JDX"},
      {{"General.Jhr"}, ".jdx", &jam, "general.jdx"},
      {{"GENERAL.JDT"}, ".JDT", &jam, "GENERAL.JDT"},
      {{"general.SQD"}, ".sqi", &squish, "general.SQI"},
      {{"general.dat"}, ".sqi", &squish, "general.sqi"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    for (const std::string& name : c.present) {
      ASSERT_TRUE(WriteFileBytes(dir.Join(name), "x"));
    }
    const std::string base = dir.Join("general");
    EXPECT_EQ(NewAreaFileName(base, c.ext, *c.extensions), dir.Join(c.expected))
        << c.ext << " beside " << (c.present.empty() ? "" : c.present[0]);
  }
}

TEST(AreaFileNameTest, ExistingFileIsFoundInAnyCase) {
  TempDir dir;
  ASSERT_TRUE(WriteFileBytes(dir.Join("Echo.JHR"), "x"));
  EXPECT_EQ(ExistingAreaFileName(dir.Join("echo"), ".jhr"),
            dir.Join("Echo.JHR"));
  // None there: the asked spelling, where a new one would be made.
  EXPECT_EQ(ExistingAreaFileName(dir.Join("echo"), ".jdt"),
            dir.Join("echo.jdt"));
}

}  // namespace
}  // namespace kelmar::fileio
