// Several processes on one Squish area at once: the update lock keeps
// writers apart, and a reader that takes no lock sees only whole messages.
#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <string>
#include <utility>

#include "squish/squish_msg_base.h"
#include "squish/squish_test_fixture.h"
#include "testing/test_support.h"

namespace kelmar::squish {
namespace {

using kelmar::testing::RunTogether;

constexpr int kPerWriter = 500;

// The text of message `k` of writer `tag`: a few lines, every 50th one long.
std::string BodyOf(char tag, int k) {
  std::string body;
  const int lines = k % 50 == 7 ? 400 : 1 + k % 5;
  for (int i = 0; i < lines; ++i) {
    body += "Writer " + std::string(1, tag) + " message " + std::to_string(k) +
            " line " + std::to_string(i) + " of a text that says something\r";
  }
  return body;
}

std::string SubjectOf(char tag, int k) {
  return std::string(1, tag) + "-" + std::to_string(k);
}

// Saves kPerWriter messages; false at the first failure.
bool WriteMessages(const std::string& base, char tag) {
  auto sq = SquishMsgBase::Create();
  sq->SetArea(base);
  if (sq->OpenArea() != kOk) return false;
  for (int k = 0; k < kPerWriter; ++k) {
    sq->BeginNewMessage();
    sq->SetFromName(std::string("Writer ") + tag);
    sq->SetToName("All");
    sq->SetSubject(SubjectOf(tag, k));
    sq->PutKludgeLine("\x01MSGID: 2:280/1 " + SubjectOf(tag, k));
    sq->PutText(BodyOf(tag, k));
    if (sq->SaveMessage() != kOk) return false;
  }
  return sq->CloseArea() == kOk;
}

// Checks the loaded message against what its writer saved; gives its
// (tag, k) or ('?', -1) when it is not whole.
std::pair<char, int> CheckLoaded(SquishMsgBase& sq) {
  const std::string subject = sq.Subject();
  if (sq.LastStatus() != kOk || subject.size() < 3 || subject[1] != '-') {
    return {'?', -1};
  }
  const char tag = subject[0];
  const int k = std::atoi(subject.c_str() + 2);
  const std::string want =
      "\x01MSGID: 2:280/1 " + subject + "\r" + BodyOf(tag, k);
  if (sq.FromName() != std::string("Writer ") + tag || sq.ToName() != "All" ||
      test::TextOf(sq) != want || sq.LastStatus() != kOk) {
    return {'?', -1};
  }
  return {tag, k};
}

class SquishConcurrencyTest : public test::SquishAreaTest {
 protected:
  // Real files and real locks, with short pauses between lock tries.
  SquishConcurrencyTest() { ShortenLockPauses(); }
};

TEST_F(SquishConcurrencyTest, TwoWritersAndAReaderAtOnce) {
  {
    auto sq = SquishMsgBase::Create();
    sq->SetArea(Base());
    ASSERT_EQ(sq->CreateArea(0, 0), kOk);
  }
  const std::string base = Base();
  ASSERT_NO_FATAL_FAILURE(
      RunTogether([&] { return WriteMessages(base, 'A'); },
                  [&] { return WriteMessages(base, 'B'); },
                  [&] {
                    // Walks again and again until one walk sees every message.
                    // Every message seen must be whole.
                    auto sq = SquishMsgBase::Create();
                    sq->SetArea(base);
                    if (sq->OpenArea() != kOk) return false;
                    for (int walk = 0; walk < 100000; ++walk) {
                      int seen = 0;
                      for (sq->GoFirst(1); sq->IsFound(); sq->GoNext()) {
                        sq->LoadHeader();
                        if (CheckLoaded(*sq).second < 0) return false;
                        ++seen;
                      }
                      if (seen == 2 * kPerWriter) return true;
                    }
                    return false;
                  }));

  EXPECT_EQ(test::Problems(base), "");
  auto sq = test::OpenSquish(base);
  EXPECT_EQ(sq->MessageCount(), 2 * kPerWriter);
  EXPECT_EQ(sq->HighestNumber(), 2 * kPerWriter);
  std::set<std::pair<char, int>> got;
  std::string order;  // the writers' tags in number order
  int number = 0;
  for (sq->GoFirst(1); sq->IsFound(); sq->GoNext()) {
    EXPECT_EQ(sq->MsgNumber(), ++number);
    sq->LoadHeader();
    const auto id = CheckLoaded(*sq);
    EXPECT_GE(id.second, 0) << "message " << number << " is not whole";
    got.insert(id);
    order += id.first;
  }
  // How often the writers took turns: shown, not required (a busy machine
  // may run them one after the other).
  int turns = 0;
  for (std::size_t i = 1; i < order.size(); ++i) {
    turns += order[i] != order[i - 1];
  }
  RecordProperty("writer_turns", turns);
  EXPECT_EQ(number, 2 * kPerWriter);
  EXPECT_EQ(got.size(), static_cast<std::size_t>(2 * kPerWriter));
}

}  // namespace
}  // namespace kelmar::squish
