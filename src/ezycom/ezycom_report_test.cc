// The report on Ezycom boards, run as a sysop runs it: kelmar-sample makes
// the areas and kelmar reports on them.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "ezycom/ezycom_test_fixture.h"
#include "fileio/file_access.h"
#include "testing/interop_tool.h"
#include "testing/test_support.h"

namespace kelmar::ezycom {
namespace {

using kelmar::testing::ReadFileBytes;
using kelmar::testing::RunProgram;
using kelmar::testing::RunResult;

std::string Built(const std::string& program) {
  const char* bin = std::getenv("KELMAR_BINARY_DIR");
  return std::string(bin != nullptr ? bin : KELMAR_BINARY_DIR) + "/" + program;
}

class EzyReportTest : public test::EzyBaseTest {
 protected:
  // kelmar-sample's exit status on `area`.
  int Sample(const std::string& area, const char* count, const char* seed) {
    const RunResult r = RunProgram(
        {Built("tools/kelmar-sample"), area, count, seed}, dir_.path(), 120000);
    EXPECT_EQ(r.exitStatus, 0) << area << "\n" << r.output;
    return r.exitStatus;
  }
  // The report file of kelmar on `area`, or "" after a failure.
  std::string Report(const std::string& area, const std::string& name) {
    const std::string out = dir_.Join(name);
    const RunResult r = RunProgram({Built("src/report/kelmar"), out, area},
                                   dir_.path(), 120000);
    EXPECT_EQ(r.exitStatus, 0) << area << "\n" << r.output;
    const kelmar::testing::Bytes bytes = ReadFileBytes(out);
    return std::string(bytes.begin(), bytes.end());
  }
};

TEST_F(EzyReportTest, SampleBoardReportsAsJamAreaOfTheSameSeed) {
  // Board 150 of a base that does not exist yet: the tool makes the base
  // and its AREA2 directory, the backend the board and side files.
  const std::string ezy = "E0150" + dir_.Join("ezy");
  const std::string jam = "J" + dir_.Join("jam/general");
  ASSERT_EQ(Sample(ezy, "300", "11"), 0);
  ASSERT_EQ(Sample(jam, "300", "11"), 0);
  EXPECT_TRUE(fileio::FileExists(dir_.Join("ezy/AREA2/MSGH150.BBS")));
  EXPECT_EQ(test::U16At(ReadFileBytes(dir_.Join("ezy/MSGCOUNT.BBS")), 298),
            300);
  const std::string fromEzy = Report(ezy, "ezy.txt");
  ASSERT_FALSE(fromEzy.empty());
  EXPECT_EQ(fromEzy, Report(jam, "jam.txt"));

  // A second run adds to the board.
  ASSERT_EQ(Sample(ezy, "25", "3"), 0);
  auto board = EzyMsgBase::Create();
  board->SetArea(ezy.substr(1));
  EXPECT_EQ(board->HighestNumber(), 325);
}

}  // namespace
}  // namespace kelmar::ezycom
