// Several processes on one JAM area at once: the area lock keeps writers
// apart, and a reader that takes no lock sees only whole messages.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "jam/jam_msg_base.h"
#include "jam/jam_test_fixture.h"
#include "testing/test_support.h"

namespace kelmar::jam {
namespace {

using kelmar::testing::Bytes;
using kelmar::testing::ReadFileBytes;
using kelmar::testing::RunTogether;
using test::AllChars;
using test::U32At;

constexpr int kPerWriter = 500;

// The text of message `k` of writer `tag`: a few lines, every 50th one
// longer than the 4000 bytes held in memory while building.
std::string BodyOf(char tag, int k) {
  std::string body;
  const int lines = k % 50 == 7 ? 120 : 1 + k % 5;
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
  JamMsgBase jam;
  jam.SetArea(base);
  if (jam.OpenArea() != kOk) return false;
  for (int k = 0; k < kPerWriter; ++k) {
    if (test::SaveText(jam, std::string("Writer ") + tag, "All",
                       SubjectOf(tag, k), BodyOf(tag, k),
                       {"\x01MSGID: 2:280/1 " + SubjectOf(tag, k)}) != kOk) {
      return false;
    }
  }
  return jam.CloseArea() == kOk;
}

// Checks the loaded message against what its writer saved; gives its
// (tag, k) or ('?', -1) when it is not whole.
std::pair<char, int> CheckLoaded(JamMsgBase& jam) {
  const std::string subject = jam.Subject();
  if (jam.status() != kOk || subject.size() < 3 || subject[1] != '-') {
    return {'?', -1};
  }
  const char tag = subject[0];
  const int k = std::atoi(subject.c_str() + 2);
  jam.LoadText();
  const std::string want =
      "\x01MSGID: 2:280/1 " + subject + "\r" + BodyOf(tag, k);
  if (jam.FromName() != std::string("Writer ") + tag || jam.ToName() != "All" ||
      AllChars(jam) != want || jam.status() != kOk) {
    return {'?', -1};
  }
  return {tag, k};
}

class JamConcurrencyTest : public test::JamAreaTest {
 protected:
  // Real files and real locks, with short pauses between lock tries.
  JamConcurrencyTest() { ShortenLockPauses(); }
};

TEST_F(JamConcurrencyTest, TwoWritersAndAReaderAtOnce) {
  ASSERT_EQ(test::CreateJam(Base())->CloseArea(), kOk);
  const std::string base = Base();
  ASSERT_NO_FATAL_FAILURE(
      RunTogether([&] { return WriteMessages(base, 'A'); },
                  [&] { return WriteMessages(base, 'B'); },
                  [&] {
                    // Walks again and again until one walk sees every message.
                    // Every message seen must be whole.
                    for (int walk = 0; walk < 100000; ++walk) {
                      JamMsgBase jam;
                      jam.SetArea(base);
                      if (jam.OpenArea() != kOk) return false;
                      int seen = 0;
                      for (jam.GoFirst(1); jam.IsFound(); jam.GoNext()) {
                        jam.LoadHeader();
                        if (CheckLoaded(jam).second < 0) return false;
                        ++seen;
                      }
                      if (seen == 2 * kPerWriter) return true;
                    }
                    return false;
                  }));

  auto jam = test::OpenJam(base);
  EXPECT_EQ(jam->MessageCount(), 2 * kPerWriter);
  EXPECT_EQ(jam->HighestNumber(), 2 * kPerWriter);
  std::set<std::pair<char, int>> got;
  std::string order;  // the writers' tags in number order
  int number = 0;
  for (jam->GoFirst(1); jam->IsFound(); jam->GoNext()) {
    jam->LoadHeader();
    EXPECT_EQ(jam->MsgNumber(), ++number);
    const auto id = CheckLoaded(*jam);
    EXPECT_GE(id.second, 0) << "message " << number << " is not whole";
    got.insert(id);
    order += id.first;
  }
  // How often the writers took turns: shown, not required (a busy machine
  // may run them one after the other).
  int turns = 0;
  for (std::size_t i = 1; i < order.size(); ++i)
    turns += order[i] != order[i - 1];
  RecordProperty("writer_turns", turns);
  EXPECT_EQ(number, 2 * kPerWriter);
  EXPECT_EQ(got.size(), static_cast<std::size_t>(2 * kPerWriter));

  // The index: one record per message, headers in the order saved, and
  // texts that tile the text file without a gap or an overlap.
  const Bytes jdx = ReadFileBytes(base + ".jdx");
  const Bytes jhr = ReadFileBytes(base + ".jhr");
  ASSERT_EQ(jdx.size(), 8u * 2 * kPerWriter);
  EXPECT_EQ(U32At(jhr, 12), static_cast<std::uint32_t>(2 * kPerWriter));
  std::vector<std::pair<std::uint32_t, std::uint32_t>> texts;
  std::uint32_t lastHeader = 0;
  for (int k = 0; k < 2 * kPerWriter; ++k) {
    const std::uint32_t h = U32At(jdx, k * 8 + 4);
    EXPECT_GT(h, lastHeader);
    lastHeader = h;
    EXPECT_EQ(U32At(jhr, h + 48), static_cast<std::uint32_t>(k + 1));
    texts.emplace_back(U32At(jhr, h + 60), U32At(jhr, h + 64));
  }
  std::sort(texts.begin(), texts.end());
  std::uint64_t end = 0;
  for (const auto& [offset, length] : texts) {
    EXPECT_EQ(offset, end);
    end = std::uint64_t{offset} + length;
  }
  EXPECT_EQ(end, ReadFileBytes(base + ".jdt").size());
}

}  // namespace
}  // namespace kelmar::jam
