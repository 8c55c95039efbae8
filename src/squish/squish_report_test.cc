// The report on a Squish area equals the report on a JAM area holding the
// same messages: kelmar-sample writes the same messages into every format,
// and the programs are run as a sysop runs them.
#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "squish/squish_test_fixture.h"
#include "testing/interop_tool.h"
#include "testing/test_support.h"

namespace kelmar::squish {
namespace {

std::string Built(const std::string& program) {
  const char* built = std::getenv("KELMAR_BINARY_DIR");
  return std::string(built != nullptr ? built : KELMAR_BINARY_DIR) + "/" +
         program;
}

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
  const std::string sample = Built("tools/kelmar-sample");
  const std::string kelmar = Built("src/report/kelmar");
  std::string reports[2];
  const std::string areas[2] = {"S" + dir_.Join("squish/general"),
                                "J" + dir_.Join("jam/general")};
  for (int i = 0; i < 2; ++i) {
    const testing::RunResult made = testing::RunProgram(
        {sample, areas[i], "400", "11"}, dir_.path(), 120000);
    ASSERT_EQ(made.exitStatus, 0) << made.output;
    const std::string out = dir_.Join("report" + std::to_string(i) + ".txt");
    const testing::RunResult ran =
        testing::RunProgram({kelmar, out, areas[i]}, dir_.path(), 120000);
    ASSERT_EQ(ran.exitStatus, 0) << ran.output;
    const testing::Bytes bytes = testing::ReadFileBytes(out);
    reports[i].assign(bytes.begin(), bytes.end());
  }
  EXPECT_NE(reports[0].find("Total messages found in this area   :   400"),
            std::string::npos);
  // Line by line; only the rule that takes a writer's address from the
  // origin line alone in Squish areas may tell the two apart.
  const std::vector<std::string> squish = Split(reports[0], "\r\n");
  const std::vector<std::string> jam = Split(reports[1], "\r\n");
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

}  // namespace
}  // namespace kelmar::squish
