// The report on Ezycom boards, run as a sysop runs it: kelmar-sample makes
// the areas and kelmar reports on them.
#include <gtest/gtest.h>

#include <string>

#include "ezycom/ezycom_test_fixture.h"
#include "fileio/file_access.h"
#include "testing/sample_report.h"
#include "testing/test_support.h"

namespace kelmar::ezycom {
namespace {

using kelmar::testing::ReadFileBytes;

class EzyReportTest : public test::EzyBaseTest {};

TEST_F(EzyReportTest, SampleBoardReportsAsJamAreaOfTheSameSeed) {
  // Board 150 of a base that does not exist yet: the tool makes the base
  // and its AREA2 directory, the backend the board and side files.
  const std::string ezy = "E0150" + dir_.Join("ezy");
  const kelmar::testing::SampleReports reports =
      kelmar::testing::ReportsBesideJam(dir_.path(), ezy, 300, 11);
  EXPECT_TRUE(fileio::FileExists(dir_.Join("ezy/AREA2/MSGH150.BBS")));
  EXPECT_EQ(test::U16At(ReadFileBytes(dir_.Join("ezy/MSGCOUNT.BBS")), 298),
            300);
  ASSERT_FALSE(reports.area.empty());
  EXPECT_EQ(reports.area, reports.jam);

  // A second run adds to the board.
  ASSERT_TRUE(kelmar::testing::RunSample(dir_.path(), ezy, 25, 3));
  auto board = EzyMsgBase::Create();
  board->SetArea(ezy.substr(1));
  EXPECT_EQ(board->HighestNumber(), 325);
}

}  // namespace
}  // namespace kelmar::ezycom
