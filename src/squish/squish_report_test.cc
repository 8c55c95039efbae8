// The report on a Squish area equals the report on a JAM area holding the
// same messages: kelmar-sample writes the same messages into every format,
// and the programs are run as a sysop runs them.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "report/console.h"
#include "report/driver.h"
#include "report/parallel_scan.h"
#include "squish/squish_test_fixture.h"
#include "testing/sample_report.h"
#include "testing/test_support.h"

namespace kelmar::squish {
namespace {

std::vector<std::string> Split(const std::string& text,
                               const std::string& sep) {
  std::vector<std::string> parts;
  std::size_t at = 0;
  for (std::size_t end; (end = text.find(sep, at)) != std::string::npos;
       at = end + sep.size()) {
    parts.push_back(text.substr(at, end - at));
  }
  parts.push_back(text.substr(at));
  return parts;
}

// A quoter's row where the Squish report shows "Invalid Origin" in place
// of the address the JAM report took from the message identifier: the
// writer's messages had no origin line, which in Squish areas is the only
// source of the address. Everything else in the row is the same.
bool OnlyTheOriginRuleDiffers(const std::string& squish,
                              const std::string& jam) {
  std::vector<std::string> s, j;
  std::istringstream ss(squish), js(jam);
  for (std::string w; ss >> w;) s.push_back(w);
  for (std::string w; js >> w;) j.push_back(w);
  for (std::size_t i = 0; i + 1 < s.size() && i < j.size(); ++i) {
    if (s[i] != "Invalid" || s[i + 1] != "Origin") continue;
    s.erase(s.begin() + static_cast<std::ptrdiff_t>(i));
    s[i] = j[i] = "*";
    return s == j;
  }
  return false;
}

class SquishReportTest : public test::SquishAreaTest {};

TEST_F(SquishReportTest, ReportEqualsTheReportOnAJamAreaOfTheSameMessages) {
  const testing::SampleReports reports = testing::ReportsBesideJam(
      dir_.path(), "S" + dir_.Join("squish/general"), 400, 11);
  EXPECT_NE(reports.area.find("Total messages found in this area   :   400"),
            std::string::npos);
  // Line by line; only the rule that takes a writer's address from the
  // origin line alone in Squish areas may tell the two apart.
  const std::vector<std::string> squish = Split(reports.area, "\r\n");
  const std::vector<std::string> jam = Split(reports.jam, "\r\n");
  ASSERT_EQ(squish.size(), jam.size());
  ASSERT_GT(squish.size(), 100u);
  for (std::size_t i = 0; i < squish.size(); ++i) {
    if (squish[i] == jam[i]) continue;
    EXPECT_TRUE(OnlyTheOriginRuleDiffers(squish[i], jam[i]))
        << "line " << i + 1 << "\n  Squish: " << squish[i]
        << "\n  JAM:    " << jam[i];
  }
  EXPECT_EQ(test::Problems(dir_.Join("squish/general")), "");
}

// The report (console, text and JSON) of a run read as `plan` says.
std::string ReportOf(const std::string& dir, const std::string& area,
                     const report::ScanPlan& plan) {
  const std::string out = dir + "/report.txt";
  const std::string json = dir + "/report.json";
  std::string shown;
  report::PlainConsole console(
      [&shown](std::string_view bytes) { shown.append(bytes); });
  const int code = report::RunKelmar({out, area, "/J" + json}, console,
                                     msgbase::CreateMsgBase, plan);
  const testing::Bytes text = testing::ReadFileBytes(out);
  const testing::Bytes doc = testing::ReadFileBytes(json);
  return std::to_string(code) + "\n" + shown + "\n" +
         std::string(text.begin(), text.end()) + "\n" +
         std::string(doc.begin(), doc.end());
}

// Records another program reserved (frame offset 0) and messages deleted
// inside a walk are no messages of the report: the counting and working
// passes of one thread and of several leave them out alike.
TEST_F(SquishReportTest, ReservedAndDeletedRecordsAreLeftOutByEveryScan) {
  const std::string base = dir_.Join("squish/general");
  ASSERT_TRUE(testing::RunSample(dir_.path(), "S" + base, 350, 5));
  {
    // Every tenth message deleted inside one walk.
    auto sq = test::OpenSquish(base);
    int step = 0;
    for (sq->GoFirst(1); sq->IsFound(); sq->GoNext()) {
      if (step++ % 10 != 3) continue;
      sq->DeleteMessage();
      ASSERT_EQ(sq->LastStatus(), kOk);
    }
  }
  // Every ninth record left reserved.
  const testing::Bytes sqi = testing::ReadFileBytes(base + ".sqi");
  int reserved = 0;
  for (std::size_t at = 4 * 12; at + 12 <= sqi.size(); at += 9 * 12) {
    ASSERT_TRUE(testing::PatchFile(base + ".sqi", static_cast<std::int64_t>(at),
                                   testing::Bytes{0, 0, 0, 0}));
    ++reserved;
  }
  ASSERT_EQ(sqi.size() / 12, 315u);
  const std::string one =
      ReportOf(dir_.path(), "S" + base, report::ScanPlan{1, 1024, 4096});
  const std::string found = "Total messages found in this area   :   " +
                            std::to_string(315 - reserved);
  EXPECT_NE(one.find(found), std::string::npos) << one;
  for (const report::ScanPlan& plan :
       {report::ScanPlan{2, 1, 0}, report::ScanPlan{3, 7, 0},
        report::ScanPlan{5, 16, 0}}) {
    EXPECT_EQ(ReportOf(dir_.path(), "S" + base, plan), one)
        << plan.threads << " threads, batches of " << plan.batchMessages;
  }
}

}  // namespace
}  // namespace kelmar::squish
