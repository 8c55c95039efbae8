// The driver's /E (the last day covered) and /A (further areas read as one
// with the first), in-process with the MsgBase test double and real report
// files.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "fileio/env.h"
#include "report/console.h"
#include "report/driver.h"
#include "testing/fake_msg_base.h"
#include "testing/test_support.h"

namespace kelmar::report {
namespace {

using testing::FakeMessage;
using testing::FakeMsgBase;

FakeMessage Msg(const std::string& from, const std::string& to,
                const std::string& date, const std::string& text = "Hi\r") {
  FakeMessage m;
  m.from = from;
  m.to = to;
  m.subject = "About " + to;
  m.dateText = date;
  m.timeText = "12:00";
  m.text = text;
  return m;
}

struct Result {
  int code = -1;
  std::string out;
  std::string err;
};

class DriverAreasTest : public ::testing::Test {
 protected:
  DriverAreasTest() : override_(&env_) { SetToday(1995, 1, 8); }

  void SetToday(int year, int month, int day) {
    fileio::LocalTime now;
    now.year = year;
    now.month = month;
    now.day = day;
    env_.SetNow(now);
  }

  // Serves each area string of `areas` as a test double of its messages;
  // any other string has no object.
  static AreaCreator Serve(
      std::map<std::string, std::vector<FakeMessage>> areas) {
    return [areas](msgbase::MsgBaseHandle& h, const std::string& area) {
      const auto it = areas.find(area);
      if (it == areas.end()) return false;
      h = std::make_unique<FakeMsgBase>(it->second);
      return true;
    };
  }

  Result Run(const std::vector<std::string>& args, const AreaCreator& c) {
    Result r;
    ConsoleOptions options;
    options.errors = [&r](std::string_view b) { r.err.append(b); };
    PlainConsole console([&r](std::string_view b) { r.out.append(b); },
                         std::move(options));
    r.code = RunKelmar(args, console, c);
    return r;
  }

  static std::string Contents(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // The report line that starts with `start`, "" when there is none.
  static std::string ReportLine(const std::string& report,
                                const std::string& start) {
    const std::size_t at = report.find(start);
    if (at == std::string::npos) return "";
    return report.substr(at, report.find("\r\n", at) - at);
  }

  testing::FaultEnv env_;
  testing::EnvOverride override_;
  testing::TempDir dir_;
};

// Dates around month and year ends; /E alone, and with /D and /B, where
// the cut-off and the last day are the same day too.
TEST_F(DriverAreasTest, EndDateCoversUpToAndWithItsDay) {
  const std::vector<FakeMessage> messages = {
      Msg("Ann", "All", "12-30-94"), Msg("Bob", "All", "12-31-94"),
      Msg("Cid", "All", "01-01-95"), Msg("Dan", "All", "01-07-95"),
      Msg("Eve", "All", "01-08-95"), Msg("Fay", "All", "01-31-95"),
      Msg("Gus", "All", "02-01-95"), Msg("Hal", "All", "02-28-96"),
      Msg("Ida", "All", "02-29-96"), Msg("Jon", "All", "03-01-96"),
  };
  struct Case {
    std::vector<std::string> options;
    int covered;
    std::string period;
  };
  const std::vector<Case> cases = {
      {{"/E311294"}, 2, "30-12-1994  to  31-12-1994"},
      {{"/D311294", "/E311294"}, 1, "31-12-1994  to  31-12-1994"},
      {{"/D010195", "-e310195"}, 4, "1-1-1995  to  31-1-1995"},
      {{"/D010195", "/E070195"}, 2, "1-1-1995  to  7-1-1995"},
      // Today is 8-1-1995: a week back without today, and across the
      // year's end.
      {{"/B7", "/E070195"}, 2, "1-1-1995  to  7-1-1995"},
      {{"/B8", "/E311294"}, 1, "31-12-1994  to  31-12-1994"},
      {{"/E290296", "/D010296"}, 2, "28-2-1996  to  29-2-1996"},
      {{"/E280296", "/D280296"}, 1, "28-2-1996  to  28-2-1996"},
  };
  const std::string out = dir_.Join("out.txt");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options[0] + " " + c.options.back());
    std::vector<std::string> args = {out, "JECHO"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const Result r = Run(args, Serve({{"JECHO", messages}}));
    ASSERT_EQ(r.code, kExitOk) << r.err;
    const std::string report = Contents(out);
    EXPECT_EQ(ReportLine(report, "Number of messages covered"),
              "Number of messages covered in report:     " +
                  std::to_string(c.covered));
    EXPECT_EQ(ReportLine(report, "Processed period"),
              "Processed period from: " + c.period);
    EXPECT_EQ(ReportLine(report, "Total messages found"),
              "Total messages found in this area   :    10");
  }
}

TEST_F(DriverAreasTest, EndDateOptionMessageAndErrors) {
  const std::string out = dir_.Join("out.txt");
  const AreaCreator serve = Serve({{"JECHO", {Msg("Ann", "All", "01-05-95")}}});
  Result r = Run({out, "JECHO", "/E311294"}, serve);
  EXPECT_EQ(r.code, kExitOk);
  EXPECT_NE(r.out.find("\n-E parameter given, taking all msgs up to and with "
                       "31-12-1994.\n"),
            std::string::npos)
      << r.out;
  // Nothing after the cut-off is before the last day: nothing covered.
  EXPECT_NE(r.out.find("No messages found after given date."),
            std::string::npos);
  EXPECT_EQ(Contents(out), "");

  for (const char* option : {"/E3112", "/E3112941", "/E"}) {
    SCOPED_TRACE(option);
    r = Run({out, "JECHO", option}, serve);
    EXPECT_EQ(r.code, kExitBadOption);
    EXPECT_EQ(r.err,
              std::string("Length of \"-E\" date parameter incorrect\n"
                          "example: -E070294 = up to and with 7 Feb 1994\n\"") +
                  option + "\" has " +
                  std::to_string(std::string(option).size()) +
                  " characters, 8 are needed.\n");
  }
}

// Ties, first appearances and address captures depend on the order in
// which messages come: two areas give what one area holding both in that
// order gives, byte for byte, and the other order gives another report.
TEST_F(DriverAreasTest, SeveralAreasReportAsOneAreaInTheirOrder) {
  const std::vector<FakeMessage> first = {
      Msg("Ann", "Bob", "01-02-95", "\x01MSGID: 2:280/1 00000001\rHi\r"),
      Msg("Bob", "Ann", "01-03-95", "> quoted\rreply\r"),
  };
  const std::vector<FakeMessage> second = {
      Msg("Cid", "Ann", "01-04-95",
          "Yo\r--- Tosser\r * Origin: second (2:280/3)\r"),
      Msg("Ann", "Cid", "01-05-95", "\x01MSGID: 2:280/9 00000002\rAgain\r"),
      Msg("Dan", "Bob", "01-06-95", "x\r"),
  };
  std::vector<FakeMessage> both = first;
  both.insert(both.end(), second.begin(), second.end());
  std::vector<FakeMessage> reversed = second;
  reversed.insert(reversed.end(), first.begin(), first.end());
  const AreaCreator serve = Serve({{"JONE", first},
                                   {"FTWO", second},
                                   {"JBOTH", both},
                                   {"JREVERSED", reversed}});

  const std::string combined = dir_.Join("combined.txt");
  const std::string single = dir_.Join("single.txt");
  const std::string other = dir_.Join("other.txt");
  Result r = Run({combined, "JONE", "/AFTWO", "/T3"}, serve);
  ASSERT_EQ(r.code, kExitOk) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_NE(r.out.find("-A parameter given, also scanning area FTWO\n"),
            std::string::npos);
  ASSERT_EQ(Run({single, "JBOTH", "/T3"}, serve).code, kExitOk);
  ASSERT_EQ(Run({other, "JREVERSED", "/T3"}, serve).code, kExitOk);
  EXPECT_NE(Contents(combined), "");
  EXPECT_EQ(Contents(combined), Contents(single));
  EXPECT_NE(Contents(combined), Contents(other));

  // The other order of the areas is the other order of the messages.
  r = Run({combined, "FTWO", "-aJONE", "/T3"}, serve);
  ASSERT_EQ(r.code, kExitOk) << r.err;
  EXPECT_EQ(Contents(combined), Contents(other));
}

// Squish messages give their writer's address by the origin line alone,
// the others by the MSGID first: each message by the format of its area.
TEST_F(DriverAreasTest, EachAreaCapturesAddressesByItsFormat) {
  const std::string text =
      "\x01MSGID: 2:280/1 00000001\r> quoted\rHi\r * Origin: x (2:280/2)\r";
  const AreaCreator serve =
      Serve({{"JONE", {Msg("Ann", "All", "01-02-95", text)}},
             {"STWO", {Msg("Bob", "All", "01-03-95", text)}}});
  const std::string out = dir_.Join("out.txt");
  ASSERT_EQ(Run({out, "JONE", "/ASTWO"}, serve).code, kExitOk);
  const std::string report = Contents(out);
  EXPECT_NE(ReportLine(report, "Ann......").find(" 2:280/1 "),
            std::string::npos)
      << report;
  EXPECT_NE(ReportLine(report, "Bob......").find(" 2:280/2 "),
            std::string::npos)
      << report;
}

TEST_F(DriverAreasTest, AreasThatDoNotOpenAreNamedAndSkipped) {
  const std::vector<FakeMessage> messages = {Msg("Ann", "All", "01-02-95"),
                                             Msg("Bob", "All", "01-03-95")};
  const AreaCreator serve = Serve({{"JONE", messages}, {"JEMPTY", {}}});
  const std::string out = dir_.Join("out.txt");
  const std::string alone = dir_.Join("alone.txt");
  ASSERT_EQ(Run({alone, "JONE"}, serve).code, kExitOk);

  // An unknown area first, a real one, a missing JAM area of the factory's.
  const std::string missing = "J" + dir_.Join("nothere");
  Result r = Run({out, "Qfirst", "/AJONE", "/A" + missing}, serve);
  EXPECT_EQ(r.code, kExitOk);
  EXPECT_EQ(Contents(out), Contents(alone));
  EXPECT_NE(r.err.find("Area \"Qfirst\": unknown type letter \"Q\""),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("Area \"" + missing + "\":"), std::string::npos)
      << r.err;
  EXPECT_EQ(r.err.find("parameter(s) not correct"), std::string::npos);

  // None opens: exit 4 after naming each.
  r = Run({out, "Qfirst", "/AQsecond"}, serve);
  EXPECT_EQ(r.code, kExitArea);
  EXPECT_NE(r.err.find("Area \"Qfirst\""), std::string::npos);
  EXPECT_NE(r.err.find("Area \"Qsecond\""), std::string::npos);
  EXPECT_NE(r.err.find("Unable to open message base, parameter(s) not "
                       "correct?\n"),
            std::string::npos);

  // Nothing covered: the cause line names the first area and the rest.
  r = Run({out, "JEMPTY", "/AJONE", "/AJEMPTY", "/D010199"}, serve);
  EXPECT_EQ(r.code, kExitOk);
  EXPECT_NE(r.out.find("   -MsgBase <JEMPTY and 2 more areas> Does not "
                       "exist or is empty.\n"),
            std::string::npos)
      << r.out;
}

}  // namespace
}  // namespace kelmar::report
