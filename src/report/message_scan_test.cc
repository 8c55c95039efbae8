#include "report/message_scan.h"

#include <gtest/gtest.h>

#include <memory>
#include <numeric>
#include <string>
#include <vector>

#include "testing/fake_msg_base.h"

namespace kelmar::report {
namespace {

using kelmar::testing::FakeMessage;
using kelmar::testing::FakeMsgBase;
using util::FidoAddr;
using util::YmdDate;

FakeMessage Msg(std::string from, std::string to, std::string date,
                std::string text = "Hello\r", std::string subject = "Subj",
                std::string time = "12:00") {
  FakeMessage m;
  m.from = std::move(from);
  m.to = std::move(to);
  m.dateText = std::move(date);
  m.text = std::move(text);
  m.subject = std::move(subject);
  m.timeText = std::move(time);
  return m;
}

class MessageScanTest : public ::testing::Test {
 protected:
  // Walks the whole area as the working pass does.
  void Scan(std::vector<FakeMessage> messages,
            const std::string& areaString = "JAREA") {
    auto area = std::make_unique<FakeMsgBase>(std::move(messages));
    fake_ = area.get();
    run_.AreaString = areaString;
    run_.Area = std::move(area);
    for (run_.Area->GoFirst(1); run_.Area->IsFound(); run_.Area->GoNext()) {
      ScanMessage(run_);
    }
  }

  const UserRec& User(const std::string& name) {
    for (const UserRec& u : run_.tables.users) {
      if (u.name == name) return u;
    }
    ADD_FAILURE() << "no user " << name;
    static const UserRec kNone;
    return kNone;
  }

  RunState run_;
  FakeMsgBase* fake_ = nullptr;
};

TEST_F(MessageScanTest, CoversMessagesFromTheCutoffWithARealSender) {
  run_.CutoffDate = YmdDate{1995, 1, 14};
  Scan({Msg("Early", "All", "01-13-95"),     // a day before the cut-off
        Msg("OnTheDay", "All", "01-14-95"),  // covered
        Msg("", "All", "02-01-95"),          // no sender
        Msg("2:280/1", "All", "02-01-95"),   // an address as the name
        Msg("9Lives", "All", "02-01-95"),
        Msg("Later", "2:280/1", "02-01-95")});  // receivers may be anything
  EXPECT_EQ(run_.ProcessedMessages, 6u);
  EXPECT_EQ(run_.CoveredMessages, 2u);
  ASSERT_EQ(run_.tables.users.size(), 4u);
  EXPECT_EQ(run_.tables.users[0].name, "OnTheDay");
  EXPECT_EQ(User("2:280/1").received, 1u);
  EXPECT_EQ(User("All").received, 1u);
  EXPECT_EQ(fake_->loadHeaderCalls(), 6);
  // The text of a message that is not covered is never read; that of a
  // covered one once, for the address and the counts together.
  EXPECT_EQ(fake_->loadTextCalls(), 2);
  EXPECT_EQ(run_.EarliestDate, (YmdDate{1995, 1, 14}));
  EXPECT_EQ(run_.LatestDate, (YmdDate{1995, 2, 1}));
}

TEST_F(MessageScanTest, NamesAreOneUserWhateverTheirCase) {
  const std::string longName(35, 'x');
  Scan({Msg("John Smith", "Only Receives", "01-01-95"),
        Msg("JOHN SMITH", "john smith", "01-02-95"),
        Msg(longName + "abc", "", "01-03-95"),
        Msg(longName + "XYZ", "", "01-04-95")});
  ASSERT_EQ(run_.tables.users.size(), 4u);
  EXPECT_EQ(User("John Smith").written, 2u);
  EXPECT_EQ(User("John Smith").received, 1u);
  EXPECT_EQ(User("Only Receives").written, 0u);
  EXPECT_EQ(User(longName).written, 2u);  // kept by its first 35
  EXPECT_EQ(User("").received, 2u);       // an empty recipient is a user
}

TEST_F(MessageScanTest, SubjectsAreKeptByTheirFirst60Characters) {
  const std::string sixty(60, 's');
  Scan({Msg("A", "B", "01-01-95", "", sixty + "one"),
        Msg("A", "B", "01-01-95", "", sixty + "TWO"),
        Msg("A", "B", "01-01-95", "", "re: hello"),
        Msg("A", "B", "01-01-95", "", "RE: HELLO"),
        Msg("A", "B", "01-01-95", "", "")});
  const auto& subjects = run_.tables.subjects;
  ASSERT_EQ(subjects.size(), 3u);
  EXPECT_EQ(subjects[0].text, sixty);
  EXPECT_EQ(subjects[0].count, 2u);
  EXPECT_EQ(subjects[1].text, "re: hello");
  EXPECT_EQ(subjects[1].count, 2u);
  EXPECT_EQ(subjects[2].text, "");
}

TEST_F(MessageScanTest, CountsTheHourOfTheTimeText) {
  struct Case {
    std::string time;
    int index;  // -1: not counted
  };
  const std::vector<Case> cases = {
      {"09:30", 4},  {" 9:30", 4},  {"9:30", 0},     {"00:00", 0}, {"01:59", 0},
      {"23:59", 11}, {"22:00", 11}, {"12:00:45", 6}, {"xx:yy", 0}, {"", 0},
      {"24:00", -1}, {"99:00", -1}, {"-1:00", -1},
  };
  for (const Case& c : cases) {
    Tables tables;
    CountHour(tables, c.time);
    const auto& hours = tables.HourCounts;
    EXPECT_EQ(std::accumulate(hours.begin(), hours.end(), 0u),
              c.index < 0 ? 0u : 1u)
        << c.time;
    if (c.index >= 0) {
      EXPECT_EQ(hours[static_cast<std::size_t>(c.index)], 1u) << c.time;
    }
  }
}

TEST_F(MessageScanTest, DatesWithoutADayNumberAreCoveredButNotCountedByDay) {
  // Dates come again right after themselves and later, with and without
  // a day number.
  Scan({Msg("A", "B", "01-01-95"),    // a Sunday
        Msg("A", "B", "01-01-95"),    // the same day again
        Msg("A", "B", "01-02-95"),    // the next day, a Monday
        Msg("A", "B", "02-30-95"),    // runs into March: 1995-03-02, Thursday
        Msg("A", "B", "13-01-95"),    // month 13
        Msg("A", "B", "13-01-95"),    // the same again
        Msg("A", "B", "00-10-95"),    // month 0
        Msg("A", "B", "06-06-79"),    // 2079-06-06, past the last day number
        Msg("A", "B", "01-01-95")});  // the Sunday once more
  EXPECT_EQ(run_.CoveredMessages, 9u);
  const auto& days = run_.tables.WeekdayCounts;
  EXPECT_EQ(days[0], 3u);
  EXPECT_EQ(days[1], 1u);
  EXPECT_EQ(days[4], 1u);
  EXPECT_EQ(std::accumulate(days.begin(), days.end(), 0u), 5u);
  const auto& byDay = run_.tables.DayCounts;
  EXPECT_EQ(std::accumulate(byDay.begin(), byDay.end(), 0u), 5u);
  EXPECT_EQ(User("A").written, 9u);
}

TEST_F(MessageScanTest, SquishAreasTakeTheOriginLineOverTheMessageId) {
  const std::string text =
      "\1MSGID: 2:280/1 12345678\rHi\r * Origin: Somewhere (2:280/2)\r";
  Scan({Msg("Writer", "All", "01-01-95", text)}, "JAREA");
  EXPECT_EQ(User("Writer").address, (FidoAddr{2, 280, 1, 0}));
  run_ = RunState{};
  Scan({Msg("Writer", "All", "01-01-95", text)}, "SAREA");
  EXPECT_EQ(User("Writer").address, (FidoAddr{2, 280, 2, 0}));
}

TEST_F(MessageScanTest, TheLastMessageThatYieldsAnAddressWins) {
  Scan({Msg("W", "All", "01-01-95", "\1MSGID: 2:280/1 1\rHi\r"),
        Msg("W", "All", "01-02-95", "\1MSGID: <x@y> 1\rHi\r"),
        Msg("W", "All", "01-03-95", "Hi\r * Origin: (no address)\r"),
        Msg("W", "All", "01-04-95", "Hi\r")});
  EXPECT_EQ(User("W").address, (FidoAddr{2, 280, 1, 0}));
  run_ = RunState{};
  Scan({Msg("W", "All", "01-01-95", "\1MSGID: 2:280/1 1\rHi\r"),
        Msg("W", "All", "01-02-95", "Hi\r * Origin: Home (1:2/3.4)\r")});
  EXPECT_EQ(User("W").address, (FidoAddr{1, 2, 3, 4}));
}

TEST_F(MessageScanTest, CountsTheLinesOfTheWholeTextForTheWriter) {
  // The last line has no carriage return: it comes back together with
  // the end of the text and is not looked at, like the empty line after
  // a final carriage return.
  Scan({Msg("W", "R", "01-01-95",
            "\1MSGID: 1:2/3 4\rFirst line\rAB> quoted\r\rSEEN-BY: 1/2\r"
            "--- Tool 1\r * Origin: x (1:2/3)\rnot seen")});
  const UserRec& w = User("W");
  EXPECT_EQ(w.lines, 2u);
  EXPECT_EQ(w.bytes, 10u + 10u);
  EXPECT_EQ(w.quotedLines, 1u);
  EXPECT_EQ(w.quotedBytes, 10u);
  EXPECT_EQ(User("R").lines, 0u);
  EXPECT_EQ(run_.tables.TearlineLines, 1u);
}

// Control, short, seen-by and origin lines count for nobody; tearlines go to
// their table; every other line counts for the writer, quoted or not by its
// first columns.
TEST_F(MessageScanTest, CountsOnlyTextLinesForTheWriter) {
  Scan({Msg("W", "R", "01-01-95",
            "\1MSGID: 2:280/1 1\rHello there\rAB> quoted text\r"
            "SEEN-BY: 280/1\r * Origin: x\r--- Tool\rx\r---\r"
            "      > not quoted\r")});
  const UserRec& w = User("W");
  EXPECT_EQ(w.lines, 4u);
  EXPECT_EQ(w.bytes, 11u + 15u + 3u + 18u);
  EXPECT_EQ(w.quotedLines, 1u);
  EXPECT_EQ(w.quotedBytes, 15u);
  EXPECT_EQ(User("R").lines, 0u);
  EXPECT_EQ(run_.tables.TearlineLines, 1u);
  ASSERT_EQ(run_.tables.tearlines.size(), 1u);
  EXPECT_EQ(run_.tables.tearlines[0].text, "--- Tool");
}

// Long PATH and SEEN-BY lines come back from ReadLine in pieces; the pieces
// after the first belong to the same line and are ignored with it.
TEST_F(MessageScanTest, IgnoresTheContinuationPiecesOfLongControlLines) {
  std::string path = "\1PATH:";
  std::string seenBy = "SEEN-BY:";
  for (int i = 0; i < 30; ++i) {
    path += " 280/" + std::to_string(1000 + i);
    seenBy += " 280/" + std::to_string(1000 + i);
  }
  std::string unbroken = "\1SPLIT:" + std::string(170, 'x');  // no blank
  // Pieces that would pass for a quote or a tearline if counted.
  std::string tearlike = "\1NOTE:" + std::string(74, 'y') + " --- x";
  std::string quotelike = "\1NOTE:" + std::string(74, 'y') + " > quote";
  const std::string text = "Real text\r" + path + "\r" + seenBy + "\r" +
                           unbroken + "\r" + tearlike + "\r" + quotelike +
                           "\r" + "More text\r";
  Scan({Msg("W", "R", "01-01-95", text)});
  const UserRec& w = User("W");
  EXPECT_EQ(w.lines, 2u);
  EXPECT_EQ(w.bytes, 9u + 9u);
  EXPECT_EQ(w.quotedLines, 0u);
  EXPECT_EQ(run_.tables.TearlineLines, 0u);

  // An ordinary long line still counts as the lines it is shown as.
  run_ = RunState{};
  std::string para;
  for (int i = 0; i < 20; ++i) para += "word" + std::to_string(i) + " ";
  Scan({Msg("W", "R", "01-01-95", para + "\r")});
  EXPECT_EQ(User("W").lines, 2u);
}

// Nothing in the scan limits the size of an area: the counts do not wrap
// at 65,535 and the tables take any number of entries.
TEST_F(MessageScanTest, CountsAHundredThousandWritersAndOneProlificWriter) {
  std::vector<FakeMessage> messages;
  messages.reserve(100000);
  for (int i = 0; i < 100000; ++i) {
    messages.push_back(Msg("Writer " + std::to_string(i), "All", "01-01-95",
                           "Hello\r", "Subject " + std::to_string(i % 1000)));
  }
  Scan(std::move(messages));
  EXPECT_EQ(run_.CoveredMessages, 100000u);
  ASSERT_EQ(run_.tables.users.size(), 100001u);
  EXPECT_EQ(run_.tables.users[1].name, "All");
  EXPECT_EQ(run_.tables.users[1].received, 100000u);
  EXPECT_EQ(run_.tables.users[100000].name, "Writer 99999");
  EXPECT_EQ(run_.tables.users[100000].written, 1u);
  EXPECT_EQ(run_.tables.subjects.size(), 1000u);
  EXPECT_EQ(run_.tables.subjects[999].count, 100u);

  run_ = RunState{};
  messages.clear();
  for (int i = 0; i < 70000; ++i) {
    messages.push_back(Msg("Prolific", "Reader " + std::to_string(i % 7),
                           "01-01-95", "One line\rAB> two\r"));
  }
  Scan(std::move(messages));
  EXPECT_EQ(run_.CoveredMessages, 70000u);
  ASSERT_EQ(run_.tables.users.size(), 8u);
  const UserRec& w = User("Prolific");
  EXPECT_EQ(w.written, 70000u);
  EXPECT_EQ(w.lines, 140000u);
  EXPECT_EQ(w.quotedLines, 70000u);
  EXPECT_EQ(w.bytes, 70000u * 15u);
  EXPECT_EQ(User("Reader 3").received, 10000u);
  EXPECT_EQ(run_.tables.WeekdayCounts[0], 70000u);
  EXPECT_EQ(run_.tables.HourCounts[6], 70000u);
  EXPECT_EQ(run_.tables.subjects[0].count, 70000u);
}

}  // namespace
}  // namespace kelmar::report
