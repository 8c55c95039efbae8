// The sample generator: deterministic, realistic in the ways the report
// looks at, and stored intact through a backend.
#include "tools/sample_area.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <string>

#include "fidomsg/fido_msg_base.h"
#include "kelmar/msgbase/area_factory.h"
#include "kelmar/util/dates.h"
#include "testing/interop_tool.h"
#include "testing/test_support.h"
#include "util/calendar.h"
#include "util/strings.h"

namespace kelmar::sample {
namespace {

class SampleAreaTest : public ::testing::Test {
 protected:
  // The same count sets the date spacing and the number of calls, so the messages fill the whole
  // span.
  static std::vector<SampleMessage> Make(std::uint32_t seed, int count) {
    SampleGenerator generator(seed, static_cast<std::uint64_t>(count));
    std::vector<SampleMessage> messages(static_cast<std::size_t>(count));
    for (SampleMessage& m : messages) generator.Next(&m);
    return messages;
  }
  // Joins the three parts in the order WriteSampleMessage stores them, so the result can be
  // compared with text read back from a backend.
  static std::string Text(const SampleMessage& m) {
    std::string text;
    for (const auto& l : m.kludges) text += l + "\r";
    text += SampleBody(m);
    for (const auto& l : m.trailer) text += l + "\r";
    return text;
  }
};

TEST_F(SampleAreaTest, SameSeedGivesTheSameMessages) {
  const auto a = Make(5, 300);
  const auto b = Make(5, 300);
  const auto c = Make(6, 300);
  int differ = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    EXPECT_EQ(Text(a[i]), Text(b[i]));
    EXPECT_EQ(a[i].subject, b[i].subject);
    EXPECT_EQ(a[i].dateText + a[i].timeText, b[i].dateText + b[i].timeText);
    if (Text(a[i]) != Text(c[i])) ++differ;
  }
  // Every message must differ, even if its words happened to agree: Text includes the MSGID. The
  // serials of seeds 5 and 6 start over 16 million apart, while 299 steps of at most 977 move them
  // by less than 300,000.
  EXPECT_EQ(differ, 300);
}

// The seed is fixed, so the counts are the same on each run and the bounds can't fail by chance.
// They lie below the expected values: 92 percent of 2000 messages is 1840 tearlines, checked
// against 1700.
TEST_F(SampleAreaTest, LooksLikeARealEcho) {
  const auto messages = Make(1, 2000);
  std::set<int> weekdays, hours;
  std::set<std::string> writers, previous;
  int replies = 0, namedQuotes = 0, plainQuotes = 0, tearlines = 0, origins = 0,
      msgIds = 0, longLines = 0;
  util::DayNum lastDay = 0;
  for (const SampleMessage& m : messages) {
    const util::YmdDate date = util::ParseDateText(m.dateText);
    const util::DayNum day = util::DayNumber(date);
    ASSERT_NE(day, 0) << m.dateText;
    // Equal days are allowed, since 2000 messages over 730 days put two or three on each. Times
    // are not compared because the hour is drawn without regard to the message before.
    EXPECT_GE(day, lastDay);
    lastDay = day;
    EXPECT_GE(date.year, 2022);
    EXPECT_LE(date.year, 2023);
    weekdays.insert(util::WeekdayOf(day));
    hours.insert(std::stoi(m.timeText.substr(0, 2)));
    EXPECT_EQ(m.timeText.size(), 5u);
    writers.insert(m.from);
    if (m.subject.rfind("Re: ", 0) == 0) ++replies;
    for (const std::string& k : m.kludges) {
      if (k.rfind("\x01MSGID: 2:", 0) == 0) ++msgIds;
    }
    for (const std::string& line : m.lines) {
      // Position 3 fits a space and two initials, as in " HK> text"; each writer has a first and a
      // last name.
      if (line.size() > 3 && line[0] == ' ' && line.find("> ") == 3)
        ++namedQuotes;
      if (line.rfind("> ", 0) == 0) ++plainQuotes;
      if (line.rfind("---", 0) == 0) ++tearlines;
      if (line.rfind(" * Origin: ", 0) == 0 && line.back() == ')') ++origins;
      // Wrapping aims at 72 characters, so these are mainly the unwrapped paragraphs of 120 or
      // more, expected in about 6 percent of messages, and sometimes a single long sentence.
      if (line.size() > 80) ++longLines;
    }
  }
  EXPECT_EQ(weekdays.size(), 7u);
  EXPECT_EQ(hours.size(), 24u);
  EXPECT_GE(writers.size(), 120u);
  EXPECT_LE(writers.size(), static_cast<std::size_t>(kWriterCount));
  EXPECT_GT(replies, 600);
  EXPECT_GT(namedQuotes, 300);
  EXPECT_GT(plainQuotes, 100);
  EXPECT_GT(tearlines, 1700);
  EXPECT_GT(origins, 1800);
  EXPECT_EQ(msgIds, 2000);
  EXPECT_GT(longLines, 50);
  EXPECT_LT(longLines, 500);
}

TEST_F(SampleAreaTest, WrittenMessagesReadBackIntact) {
  testing::TempDir dir;
  fidomsg::FidoMsgBase area;
  area.SetArea(dir.path());
  const auto messages = Make(3, 40);
  for (const SampleMessage& m : messages) {
    ASSERT_EQ(WriteSampleMessage(area, m), kOk);
  }
  std::size_t i = 0;
  for (area.GoFirst(1); area.IsFound(); area.GoNext(), ++i) {
    ASSERT_LT(i, messages.size());
    const SampleMessage& m = messages[i];
    area.LoadHeader();
    EXPECT_EQ(area.FromName(), m.from);
    EXPECT_EQ(area.ToName(), m.to);
    // The cut allows for a backend that returns at most 71 characters; the generator's own
    // subjects are shorter, so it changes nothing for them.
    EXPECT_EQ(area.Subject(), m.subject.substr(0, 71));
    EXPECT_EQ(area.DateText(), m.dateText);
    EXPECT_EQ(area.TimeText(), m.timeText);
    util::FidoAddr orig;
    area.OrigAddr(orig);
    EXPECT_EQ(orig.net, m.orig.net);
    EXPECT_EQ(orig.node, m.orig.node);
    EXPECT_EQ(orig.point, m.orig.point);
    area.LoadText();
    std::string text;
    // The end is tested after each read, so the character returned on reaching the end is not
    // added.
    for (char c = area.NextChar(); !area.AtTextEnd(); c = area.NextChar()) {
      text.push_back(c);
    }
    // For a writer at a point the text is expected to start with an extra FMPT control line, such
    // as "FMPT 7", ahead of the generated ones. The literal is split because F is a hex digit and
    // would otherwise become part of the \x01 escape.
    const std::string point = m.orig.point == 0
                                  ? ""
                                  : "\x01"
                                    "FMPT " +
                                        std::to_string(m.orig.point) + "\r";
    EXPECT_EQ(text, point + Text(m));
  }
  // The check inside the loop catches surplus messages, this one catches missing ones.
  EXPECT_EQ(i, messages.size());
}

// The tool writes any area the factory knows: a JAM area is created when
// missing, and a second run adds to it.
TEST_F(SampleAreaTest, ToolCreatesAJamAreaAndAddsToIt) {
  testing::TempDir dir;
  // The environment variable takes precedence over the directory compiled in.
  const char* built = std::getenv("KELMAR_BINARY_DIR");
  const std::string tool =
      std::string(built != nullptr ? built : KELMAR_BINARY_DIR) +
      "/tools/kelmar-sample";
  const std::string area = "J" + dir.path() + "/general";
  for (int run = 0; run < 2; ++run) {
    // The arguments after the area are the count and then the seed, matching Make(9, 25) below.
    const testing::RunResult result =
        testing::RunProgram({tool, area, "25", "9"}, dir.path(), 60000);
    ASSERT_EQ(result.exitStatus, 0) << result.output;
  }
  msgbase::MsgBaseHandle jam;
  ASSERT_TRUE(msgbase::OpenMsgArea(jam, area));
  EXPECT_EQ(jam->MessageCount(), 50);
  const auto messages = Make(9, 25);
  std::size_t i = 0;
  for (jam->GoFirst(1); jam->IsFound(); jam->GoNext(), ++i) {
    ASSERT_LT(i, 50u);
    // Both runs use the same seed and count, so the second 25 messages repeat the first: message
    // 30 is compared with entry 5.
    const SampleMessage& m = messages[i % 25];
    jam->LoadHeader();
    EXPECT_EQ(jam->FromName(), m.from);
    EXPECT_EQ(jam->ToName(), m.to);
    EXPECT_EQ(jam->DateText(), m.dateText);
    // JAM gives the hour blank-filled.
    EXPECT_EQ(util::TextToNumber(jam->TimeText().substr(0, 2)),
              util::TextToNumber(m.timeText.substr(0, 2)));
    EXPECT_EQ(jam->TimeText().substr(2), m.timeText.substr(2, 3));
    jam->LoadText();
    std::string text;
    for (char c = jam->NextChar(); !jam->AtTextEnd(); c = jam->NextChar()) {
      text.push_back(c);
    }
    // Searches for the body instead of comparing the whole text, so the control lines around it
    // don't matter, but the body must be there unbroken.
    EXPECT_NE(text.find(SampleBody(m)), std::string::npos) << i;
  }
  EXPECT_EQ(i, 50u);
  EXPECT_TRUE(msgbase::CloseMsgArea(jam));
}

}  // namespace
}  // namespace kelmar::sample
