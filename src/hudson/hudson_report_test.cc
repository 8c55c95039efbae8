// The report on Hudson boards, run as a sysop runs it: kelmar-sample makes
// the areas and kelmar reports on them.
//
// Hudson texts are read with Hudson's own line reader. Over what the report
// sees it changes two things only: the last line of a text that does not
// end in a carriage return is analysed like any other (the shared reader
// hands it over together with the end of the text, and the report does not
// look at the line in hand at the end), and a 0 byte inside a line is a
// character of that line. kelmar-sample's texts end in a carriage return and
// hold no 0 byte, so a Hudson board and a JAM area made from one seed give
// the same report.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "hudson/hudson_test_fixture.h"
#include "msgbase/line_reader.h"
#include "testing/sample_report.h"
#include "testing/test_support.h"

namespace kelmar::hudson {
namespace {

class HudsonReportTest : public test::HudsonBaseTest {
 protected:
  // The report file of kelmar on `area`, or "" after a failure.
  std::string Report(const std::string& area, const std::string& name) {
    return kelmar::testing::RunReport(dir_.path(), area, name);
  }
};

TEST_F(HudsonReportTest, SampleBoardReportsAsJamAreaOfTheSameSeed) {
  const std::string hudson = "H007" + dir_.Join("hudson");
  const kelmar::testing::SampleReports reports =
      kelmar::testing::ReportsBesideJam(dir_.path(), hudson, 300, 11);
  // The new base in lower-case names.
  EXPECT_TRUE(fileio::FileExists(dir_.Join("hudson/msginfo.bbs")));
  ASSERT_FALSE(reports.area.empty());
  EXPECT_EQ(reports.area, reports.jam);
}

// The lines a reader that stops when AtTextEnd turns true looks at, as the
// report's scan reads: through Hudson's reader.
std::vector<std::string> LinesLookedAt(HudsonMsgBase& base) {
  std::vector<std::string> seen;
  base.LoadText();
  std::string_view line = base.ReadLineView(80);
  while (!base.AtTextEnd()) {
    seen.emplace_back(line);
    line = base.ReadLineView(80);
  }
  return seen;
}

// The same, by the common rules over `text`.
std::vector<std::string> CommonLinesLookedAt(std::string_view text) {
  msgbase::WholeText runs(text);
  msgbase::TextCursor cursor;
  bool wrapped = false;
  std::string buffer;
  std::vector<std::string> seen;
  const auto read = [&] {
    return msgbase::ReadTextLine(runs, msgbase::LineRules{}, 80, cursor,
                                 wrapped, buffer);
  };
  std::string_view line = read();
  while (!cursor.atEnd) {
    seen.emplace_back(line);
    line = read();
  }
  return seen;
}

TEST_F(HudsonReportTest, LastLineWithoutCarriageReturnIsAnalysed) {
  // The same messages twice, their texts without and with the final
  // carriage return. Each text ends in an origin line, the only place these
  // writers' addresses are given.
  const std::vector<std::string> writers = {"Anna Writer", "Bob Writer",
                                            "Carl Writer"};
  auto body = [](int k) {
    return "Hello number " + std::to_string(k) +
           "\r> a quoted line\r--- Tosser 1.0\r * Origin: Somewhere (2:280/" +
           std::to_string(10 + k) + ")";
  };
  for (bool finalCr : {false, true}) {
    test::BaseBytes b;
    for (int k = 0; k < 6; ++k) {
      test::FixtureMsg m;
      m.number = static_cast<std::uint16_t>(k + 1);
      m.from = writers[static_cast<std::size_t>(k) % writers.size()];
      m.to = "All";
      m.date = "12-0" + std::to_string(1 + k) + "-26";
      m.text = body(k) + (finalCr ? "\r" : "");
      b.Add(m);
    }
    const std::string dir = dir_.Join(finalCr ? "with" : "without");
    ASSERT_TRUE(fileio::MakeDirPath(dir));
    b.Write(dir);
  }
  const std::string without = Report("H001" + dir_.Join("without"), "a.txt");
  ASSERT_FALSE(without.empty());
  // On Hudson the missing carriage return changes nothing: the origin lines
  // give the writers' addresses.
  EXPECT_EQ(without, Report("H001" + dir_.Join("with"), "b.txt"));
  EXPECT_NE(without.find("2:280/15"), std::string::npos) << without;

  // The common rules would hand the origin line over with the end of the
  // text, where the scan no longer looks.
  auto base = HudsonMsgBase::Create();
  base->SetArea("001" + dir_.Join("without"));
  ASSERT_EQ(base->OpenArea(), kOk);
  base->GoFirst(1);
  base->LoadHeader();
  const std::vector<std::string> hudson = {"Hello number 0", "> a quoted line",
                                           "--- Tosser 1.0",
                                           " * Origin: Somewhere (2:280/10)"};
  EXPECT_EQ(LinesLookedAt(*base), hudson);
  EXPECT_EQ(CommonLinesLookedAt(body(0)),
            std::vector<std::string>(hudson.begin(), hudson.end() - 1));
}

// The origin line of a text far longer than the 64 blocks DOS programs
// read gives its writer's address (shown with the quoters); a cut text
// would lose it.
TEST_F(HudsonReportTest, OriginLineOfLongTextIsAnalysed) {
  test::BaseBytes b;
  for (int k = 0; k < 2; ++k) {
    test::FixtureMsg m;
    m.number = static_cast<std::uint16_t>(k + 1);
    m.from = k == 0 ? "Long Writer" : "Short Writer";
    m.to = "All";
    std::string text;
    while (k == 0 && text.size() < 43000) {
      text += "A line of a long message that goes on and on\r";
    }
    m.text =
        text +
        "Hello\r> a quoted line\r--- Editor 1.0\r * Origin: Far end (2:280/" +
        std::to_string(77 + k) + ")";
    b.Add(m);
  }
  b.Write(Dir());
  const std::string report = Report("H001" + Dir(), "long.txt");
  ASSERT_FALSE(report.empty());
  EXPECT_NE(report.find("2:280/77"), std::string::npos) << report;
  EXPECT_NE(report.find("2:280/78"), std::string::npos) << report;
}

}  // namespace
}  // namespace kelmar::hudson
