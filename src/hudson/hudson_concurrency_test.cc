// Several processes on one Hudson base at once: the update lock keeps two
// writers on two boards apart, and a reader that takes no lock sees only
// whole messages.
#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <string>
#include <utility>

#include "hudson/hudson_msg_base.h"
#include "hudson/hudson_test_fixture.h"
#include "testing/test_support.h"

namespace kelmar::hudson {
namespace {

using kelmar::testing::Bytes;
using kelmar::testing::ReadFileBytes;
using kelmar::testing::RunTogether;
using test::AllChars;
using test::U16At;

constexpr int kPerWriter = 500;

// The text of message `k` of board `board`: a few lines, now and then
// longer than one block.
std::string BodyOf(int board, int k) {
  std::string body;
  const int lines = k % 25 == 7 ? 12 : 1 + k % 4;
  for (int i = 0; i < lines; ++i) {
    body += "Board " + std::to_string(board) + " message " + std::to_string(k) +
            " line " + std::to_string(i) + " of a text that says something\r";
  }
  return body;
}

std::string SubjectOf(int board, int k) {
  return std::to_string(board) + "-" + std::to_string(k);
}

// With the default settings: each save forced to disk, as on a sysop's
// system, which also keeps each writer at it long enough to meet the other.
std::unique_ptr<HudsonMsgBase> OpenBoard(const std::string& dir, int board) {
  auto base = HudsonMsgBase::Create();
  base->SetArea((board == 1 ? "001" : "002") + dir);
  if (base->OpenArea() != kOk) return nullptr;
  return base;
}

bool WriteMessages(const std::string& dir, int board) {
  auto base = OpenBoard(dir, board);
  if (!base) return false;
  for (int k = 0; k < kPerWriter; ++k) {
    if (test::SaveText(*base, "Writer " + std::to_string(board), "All",
                       SubjectOf(board, k), BodyOf(board, k)) != kOk) {
      return false;
    }
  }
  return base->CloseArea() == kOk;
}

// Checks the loaded message against what its writer saved; gives its k, or
// -1 when it is not whole.
int CheckLoaded(HudsonMsgBase& base, int board) {
  const std::string subject = base.Subject();
  const std::string prefix = std::to_string(board) + "-";
  if (base.LastStatus() != kOk || subject.rfind(prefix, 0) != 0) return -1;
  const int k = std::atoi(subject.c_str() + prefix.size());
  base.LoadText();
  if (base.FromName() != "Writer " + std::to_string(board) ||
      base.AreaNumber() != board || AllChars(base) != BodyOf(board, k) ||
      base.LastStatus() != kOk) {
    return -1;
  }
  return k;
}

class HudsonConcurrencyTest : public test::HudsonBaseTest {
 protected:
  HudsonConcurrencyTest() { ShortenLockPauses(); }
};

TEST_F(HudsonConcurrencyTest, TwoWritersOnTwoBoardsAndAReader) {
  ASSERT_EQ(Open(1)->CloseArea(), kOk);  // the empty base
  const std::string dir = Dir();
  ASSERT_NO_FATAL_FAILURE(RunTogether(
      [&] { return WriteMessages(dir, 1); },
      [&] { return WriteMessages(dir, 2); },
      [&] {
        // Walks both boards again and again until one round sees every
        // message; every message seen must be whole.
        for (int round = 0; round < 100000; ++round) {
          int seen = 0;
          for (int board : {1, 2}) {
            auto base = OpenBoard(dir, board);
            if (!base) return false;
            for (base->GoFirst(1); base->IsFound(); base->GoNext()) {
              base->LoadHeader();
              if (CheckLoaded(*base, board) < 0) return false;
              ++seen;
            }
          }
          if (seen == 2 * kPerWriter) return true;
        }
        return false;
      }));

  // The parallel files of one length each, the counters right for both
  // boards.
  const std::size_t n = 2 * kPerWriter;
  EXPECT_EQ(ReadFileBytes(File("msghdr.bbs")).size(), n * 187);
  EXPECT_EQ(ReadFileBytes(File("msgidx.bbs")).size(), n * 3);
  EXPECT_EQ(ReadFileBytes(File("msgtoidx.bbs")).size(), n * 36);
  const Bytes info = ReadFileBytes(File("msginfo.bbs"));
  ASSERT_EQ(info.size(), 406u);
  EXPECT_EQ(U16At(info, 2), n);
  EXPECT_EQ(U16At(info, 4), n);
  EXPECT_EQ(U16At(info, 6), kPerWriter);
  EXPECT_EQ(U16At(info, 8), kPerWriter);

  // Numbers 1..1000, one each, in file order; every message whole; the
  // texts tile the text file.
  const Bytes idx = ReadFileBytes(File("msgidx.bbs"));
  const Bytes hdr = ReadFileBytes(File("msghdr.bbs"));
  // How often the writers took turns: shown, not required (a busy machine
  // may run them one after the other).
  int turns = 0;
  for (std::size_t p = 1; p < n; ++p) turns += idx[p * 3 + 2] != idx[p * 3 - 1];
  RecordProperty("writer_turns", turns);
  std::size_t nextBlock = 0;
  for (std::size_t p = 0; p < n; ++p) {
    EXPECT_EQ(U16At(idx, p * 3), p + 1);
    EXPECT_EQ(U16At(hdr, p * 187), p + 1);
    EXPECT_EQ(U16At(hdr, p * 187 + 8), nextBlock);
    nextBlock += U16At(hdr, p * 187 + 10);
  }
  EXPECT_EQ(ReadFileBytes(File("msgtxt.bbs")).size(), nextBlock * 256);
  for (int board : {1, 2}) {
    auto base = OpenBoard(dir, board);
    ASSERT_NE(base, nullptr);
    std::set<int> got;
    for (base->GoFirst(1); base->IsFound(); base->GoNext()) {
      base->LoadHeader();
      const int k = CheckLoaded(*base, board);
      EXPECT_GE(k, 0) << "message " << base->MsgNumber() << " is not whole";
      got.insert(k);
    }
    EXPECT_EQ(got.size(), static_cast<std::size_t>(kPerWriter));
  }
}

// Two programs set one user's last-read numbers at once, each on its own
// board: every write of each is kept, and at the end both words hold the
// last numbers set. (Rewriting the whole record would put the other's old
// word back.)
bool SetLastReads(const std::string& dir, int board, int count) {
  auto base = OpenBoard(dir, board);
  if (!base) return false;
  for (int k = 1; k <= count; ++k) {
    for (std::int32_t user : {0, 3}) {
      base->SetLastRead(user, k);
      if (base->LastStatus() != kOk || base->LastRead(user) != k) return false;
    }
  }
  return base->CloseArea() == kOk;
}

TEST_F(HudsonConcurrencyTest, TwoProgramsSetOneUsersLastReadOnTwoBoards) {
  ASSERT_EQ(Open(1)->CloseArea(), kOk);  // the empty base, no lastread.bbs
  const std::string dir = Dir();
  constexpr int kSets = 300;
  ASSERT_NO_FATAL_FAILURE(
      RunTogether([&] { return SetLastReads(dir, 1, kSets); },
                  [&] { return SetLastReads(dir, 2, kSets); }));
  const Bytes raw = ReadFileBytes(File("lastread.bbs"));
  ASSERT_EQ(raw.size(), 4u * 400u);
  // User 0 at 0, user 3 at 1200; board b's word at 2 (b - 1).
  for (std::size_t user : {0u, 3u}) {
    EXPECT_EQ(U16At(raw, user * 400 + 0), kSets);
    EXPECT_EQ(U16At(raw, user * 400 + 2), kSets);
  }
}

}  // namespace
}  // namespace kelmar::hudson
