#include "report/batch_tally.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "report/message_scan.h"
#include "testing/fake_msg_base.h"

namespace kelmar::report {
namespace {

using kelmar::testing::FakeMessage;
using kelmar::testing::FakeMsgBase;
using util::FidoAddr;
using util::YmdDate;

FakeMessage Msg(std::string from, std::string to, std::string date,
                std::string text, std::string subject, std::string time) {
  FakeMessage m;
  m.from = std::move(from);
  m.to = std::move(to);
  m.dateText = std::move(date);
  m.text = std::move(text);
  m.subject = std::move(subject);
  m.timeText = std::move(time);
  return m;
}

// Every field of the run's counters and tables that a report shows.
void ExpectSameTables(const RunState& a, const RunState& b) {
  EXPECT_EQ(a.ProcessedMessages, b.ProcessedMessages);
  EXPECT_EQ(a.CoveredMessages, b.CoveredMessages);
  EXPECT_EQ(a.EarliestDate, b.EarliestDate);
  EXPECT_EQ(a.LatestDate, b.LatestDate);
  const Tables& x = a.tables;
  const Tables& y = b.tables;
  ASSERT_EQ(x.users.size(), y.users.size());
  for (std::size_t i = 0; i < x.users.size(); ++i) {
    SCOPED_TRACE(y.users[i].name);
    EXPECT_EQ(x.users[i].name, y.users[i].name);
    EXPECT_EQ(x.users[i].written, y.users[i].written);
    EXPECT_EQ(x.users[i].received, y.users[i].received);
    EXPECT_EQ(x.users[i].lines, y.users[i].lines);
    EXPECT_EQ(x.users[i].quotedLines, y.users[i].quotedLines);
    EXPECT_EQ(x.users[i].bytes, y.users[i].bytes);
    EXPECT_EQ(x.users[i].quotedBytes, y.users[i].quotedBytes);
    EXPECT_EQ(x.users[i].address, y.users[i].address);
  }
  ASSERT_EQ(x.subjects.size(), y.subjects.size());
  for (std::size_t i = 0; i < x.subjects.size(); ++i) {
    EXPECT_EQ(x.subjects[i].text, y.subjects[i].text);
    EXPECT_EQ(x.subjects[i].count, y.subjects[i].count);
  }
  ASSERT_EQ(x.tearlines.size(), y.tearlines.size());
  for (std::size_t i = 0; i < x.tearlines.size(); ++i) {
    EXPECT_EQ(x.tearlines[i].text, y.tearlines[i].text);
    EXPECT_EQ(x.tearlines[i].count, y.tearlines[i].count);
  }
  EXPECT_EQ(x.TearlineLines, y.TearlineLines);
  EXPECT_EQ(x.WeekdayCounts, y.WeekdayCounts);
  EXPECT_EQ(x.HourCounts, y.HourCounts);
  EXPECT_EQ(x.HourOfDayCounts, y.HourOfDayCounts);
  EXPECT_EQ(x.DayCounts, y.DayCounts);
}

// Records tallied in batches by one or several workers and merged in batch
// order leave the tables of ApplyMessage on each record, wherever the
// batches are cut: a name first met in one batch and again in another (in
// another case, by another worker), a writer whose address is given in
// two batches but not in the one between, subjects and tearlines that tie,
// messages not covered or deleted, dates and hours of every kind, and
// workers that number their texts afresh before nearly every batch.
TEST(BatchTallyTest, TalliedBatchesLeaveTheTablesOfOneRecordAtATime) {
  const std::string id1 = "\1MSGID: 2:280/1 1\rHi\r";
  const std::string id2 = "\1MSGID: 2:280/9 1\rHi\r> quoted\r--- Tosser\r";
  const std::string tear = "Text\r--- Editor 1.0\r--- tosser\r";
  std::vector<FakeMessage> messages = {
      Msg("Ann Lee", "All", "01-05-95", id1, "Hello", "08:10"),
      Msg("Bob", "Ann Lee", "03-01-94", id2, "Re: Hello", "23:59"),
      Msg("Early", "All", "01-13-80", "Hi\r", "Old", "10:00"),  // not covered
      Msg("ANN LEE", "Cid", "12-31-99", "Plain\r> q\r", "HELLO", "ab"),
      Msg("Cid", "Bob", "13-01-95", tear, "Re: Hello", "7:30"),  // no day
      Msg("", "Bob", "01-01-95", "Hi\r", "No writer", "12:00"),
      Msg("ann lee", "Dee", "06-15-95", id2, "Third", "24:00"),
      Msg("Dee", "Eve", "06-16-95", "Hi\r--- Editor 1.0\r", "Hello", "00:00"),
      Msg("Eve", "ann lee", "01-05-95", "Hi\r", "Third", "12:34"),
      // One key, 35 characters, for the writer and the receiver.
      Msg("A name longer than thirty-five characters, one",
          "A name longer than thirty-five characters, two", "02-02-96", id1,
          "Long", "13:00"),
  };
  messages[7].deleted = true;
  messages.push_back(messages[0]);  // Ann Lee's first address again
  messages.back().dateText = "02-03-96";
  // Bob's address stays the one of his first message.
  messages.push_back(Msg("Bob", "Eve", "03-02-96", tear, "Hello", "09:00"));

  RunState one;
  one.CutoffDate = YmdDate{1990, 1, 1};
  one.AreaString = "JAREA";
  const ScanSettings settings = SettingsOf(one);
  {
    FakeMsgBase area(messages);
    MessageRecord rec;
    for (area.GoFirst(1); area.IsFound(); area.GoNext()) {
      ReadMessage(area, settings, rec);
      ApplyMessage(one, rec);
    }
  }
  // What the cases rest on.
  ASSERT_EQ(one.tables.users.size(), 7u);
  EXPECT_EQ(one.tables.users[0].name, "Ann Lee");
  EXPECT_EQ(one.tables.users[0].written, 4u);
  EXPECT_EQ(one.tables.users[0].address, (FidoAddr{2, 280, 1, 0}));
  EXPECT_EQ(one.tables.users[2].name, "Bob");
  EXPECT_EQ(one.tables.users[2].address, (FidoAddr{2, 280, 9, 0}));
  EXPECT_EQ(one.ProcessedMessages, 11u);
  EXPECT_EQ(one.CoveredMessages, 9u);

  // Every cut into two batches (an empty one too), and batches of 1, 2, 3
  // and 4 records.
  std::vector<std::vector<std::size_t>> cuts;
  for (std::size_t at = 0; at <= messages.size(); ++at) cuts.push_back({at});
  for (std::size_t size = 1; size <= 4; ++size) {
    std::vector<std::size_t> every;
    for (std::size_t at = size; at < messages.size(); at += size) {
      every.push_back(at);
    }
    cuts.push_back(every);
  }
  for (const std::size_t workers : {1, 2, 3}) {
    for (const std::size_t limit : {TallyKeys::kDefaultLimit, std::size_t{1}}) {
      for (const std::vector<std::size_t>& cut : cuts) {
        SCOPED_TRACE(std::to_string(workers) + " workers, limit " +
                     std::to_string(limit) + ", first cut at " +
                     std::to_string(cut.front()) + " of " +
                     std::to_string(cut.size()));
        RunState many;
        many.CutoffDate = one.CutoffDate;
        FakeMsgBase area(messages);
        // Batch b goes to worker b % workers, as the working pass deals
        // them.
        std::vector<TallyKeys> keys(workers, TallyKeys(limit));
        std::vector<TallyEntries> entries(workers);
        std::vector<Tally> tallies(workers);
        std::size_t batch = 0;
        keys[0].Start(tallies[0]);
        MessageRecord rec;
        std::uint32_t counted = 0;
        const auto merge = [&] {
          const std::size_t w = batch % workers;
          MergeTally(many, entries[w], tallies[w], [&] {
            ++counted;
            EXPECT_EQ(many.ProcessedMessages, counted);
          });
          ++batch;
          keys[batch % workers].Start(tallies[batch % workers]);
        };
        std::size_t index = 0;
        for (area.GoFirst(1); area.IsFound(); area.GoNext(), ++index) {
          if (std::find(cut.begin(), cut.end(), index) != cut.end()) merge();
          ReadMessage(area, settings, rec);
          keys[batch % workers].Add(tallies[batch % workers], rec);
        }
        merge();
        EXPECT_EQ(counted, one.ProcessedMessages);
        ExpectSameTables(many, one);
      }
    }
  }
}

}  // namespace
}  // namespace kelmar::report
