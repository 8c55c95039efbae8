// Two processes saving on one base at once: on the same board the deny-write
// open of its text file keeps them apart, side files included; on two boards
// they run side by side and the shared side files still lose nothing.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "ezycom/ezycom_format.h"
#include "ezycom/ezycom_msg_base.h"
#include "ezycom/ezycom_test_fixture.h"
#include "fileio/file_access.h"
#include "testing/test_support.h"

namespace kelmar::ezycom {
namespace {

using kelmar::testing::Bytes;
using kelmar::testing::ReadFileBytes;
using test::AllChars;
using test::U16At;
using test::U32At;

constexpr int kPerWriter = 500;
// The fast-index CRC of "ALL".
constexpr std::uint32_t kAllCrc = 0x5240CCA8u;

std::string BodyOf(char tag, int k) {
  std::string body;
  for (int i = 0; i <= k % 7; ++i) {
    body += "Writer " + std::string(1, tag) + " message " + std::to_string(k) +
            " line " + std::to_string(i) + "\r";
  }
  return body;
}

std::string SubjectOf(char tag, int k) {
  return std::string(1, tag) + "-" + std::to_string(k);
}

// Saves kPerWriter messages on `board`; false at the first failure. A save
// refused because the other writer holds the text file (its 150 immediate
// tries all met the other's save) is tried again, as programs do.
bool WriteMessages(const std::string& areaText, char tag) {
  auto ezy = EzyMsgBase::Create();
  ezy->SetArea(areaText);
  if (ezy->OpenArea() != kOk) return false;
  for (int k = 0; k < kPerWriter; ++k) {
    Status s = kAccessDenied;
    for (int tries = 0; s == kAccessDenied && tries < 10000; ++tries) {
      s = test::SaveText(*ezy, std::string("Writer ") + tag, "All",
                         BodyOf(tag, k), SubjectOf(tag, k));
      if (s == kAccessDenied) std::this_thread::yield();
    }
    if (s != kOk) return false;
  }
  return ezy->CloseArea() == kOk;
}

// Every message of the board, checked against what its writer saved: the
// (tag, k) of each, or ('?', -1) for one that is not whole.
std::vector<std::pair<char, int>> ReadBoard(const std::string& areaText) {
  std::vector<std::pair<char, int>> found;
  auto ezy = EzyMsgBase::Create();
  ezy->SetArea(areaText);
  if (ezy->OpenArea() != kOk) return found;
  for (ezy->GoFirst(1); ezy->IsFound(); ezy->GoNext()) {
    ezy->LoadHeader();
    const std::string subject = ezy->Subject();
    const char tag = subject.empty() ? '?' : subject[0];
    const int k = subject.size() > 2 ? std::atoi(subject.c_str() + 2) : -1;
    ezy->LoadText();
    if (ezy->FromName() != std::string("Writer ") + tag ||
        ezy->ToName() != "All" || AllChars(*ezy) != BodyOf(tag, k)) {
      found.emplace_back('?', -1);
    } else {
      found.emplace_back(tag, k);
    }
  }
  return found;
}

class EzyConcurrencyTest : public test::EzyBaseTest {
 protected:
  // Real files and real sharing locks.
  EzyConcurrencyTest() : posix_(fileio::PosixEnv()) {}

  // This process writes on `ours` while a second one writes on `theirs`,
  // both released at once.
  static void WriteTogether(const std::string& ours,
                            const std::string& theirs) {
    kelmar::testing::RunTogether([&] { return WriteMessages(ours, 'A'); },
                                 [&] { return WriteMessages(theirs, 'B'); });
  }

  // MSGFAST.BBS entries by board: the numbers of each.
  std::map<int, std::multiset<int>> FastEntries() const {
    const Bytes fast = ReadFileBytes(dir_.Join("MSGFAST.BBS"));
    EXPECT_EQ(fast.size() % 8, 0u);
    std::map<int, std::multiset<int>> entries;
    for (std::size_t at = 0; at + 8 <= fast.size(); at += 8) {
      EXPECT_EQ(U32At(fast, at), kAllCrc) << "entry at " << at;
      entries[U16At(fast, at + 4)].insert(U16At(fast, at + 6));
    }
    return entries;
  }

  static std::multiset<int> OneTo(int n) {
    std::multiset<int> all;
    for (int i = 1; i <= n; ++i) all.insert(i);
    return all;
  }

  kelmar::testing::EnvOverride posix_;
};

TEST_F(EzyConcurrencyTest, TwoWritersOnOneBoardLoseNothing) {
  ASSERT_TRUE(fileio::MakeDirPath(Area1()));
  ASSERT_EQ(Open(5)->CloseArea(), kOk);
  WriteTogether(AreaText(5), AreaText(5));

  const auto found = ReadBoard(AreaText(5));
  ASSERT_EQ(found.size(), 2u * kPerWriter);
  std::set<std::pair<char, int>> distinct(found.begin(), found.end());
  EXPECT_EQ(distinct.size(), 2u * kPerWriter);
  EXPECT_EQ(distinct.count({'?', -1}), 0u);
  // Each writer's messages in the order it saved them.
  int nextA = 0, nextB = 0;
  for (const auto& [tag, k] : found) {
    EXPECT_EQ(k, tag == 'A' ? nextA++ : nextB++);
  }
  EXPECT_EQ(U16At(ReadFileBytes(dir_.Join("MSGCOUNT.BBS")), 8), 2 * kPerWriter);
  const auto fast = FastEntries();
  ASSERT_EQ(fast.size(), 1u);
  EXPECT_EQ(fast.at(5), OneTo(2 * kPerWriter));
  // No text is shared or lost: the texts follow each other without gaps.
  const Bytes headers = ReadFileBytes(Area1() + "/MSGH005.BBS");
  std::uint32_t expected = 0;
  for (std::size_t at = 0; at < headers.size(); at += 186) {
    EXPECT_EQ(U32At(headers, at + 4), expected);
    expected += U32At(headers, at + 8);
  }
  EXPECT_EQ(expected, ReadFileBytes(Area1() + "/MSGT005.BBS").size());
}

TEST_F(EzyConcurrencyTest, TwoWritersOnTwoBoardsKeepTheSideFilesRight) {
  ASSERT_TRUE(fileio::MakeDirPath(Area1()));
  ASSERT_TRUE(fileio::MakeDirPath(dir_.Join("AREA2")));
  ASSERT_EQ(Open(5)->CloseArea(), kOk);
  ASSERT_EQ(Open(150)->CloseArea(), kOk);
  WriteTogether(AreaText(5), AreaText(150));

  for (const auto& [board, tag] : {std::pair{5, 'A'}, std::pair{150, 'B'}}) {
    const auto found = ReadBoard(AreaText(board));
    ASSERT_EQ(found.size(), static_cast<std::size_t>(kPerWriter));
    for (int k = 0; k < kPerWriter; ++k) {
      EXPECT_EQ(found[static_cast<std::size_t>(k)], std::pair(tag, k));
    }
  }
  const Bytes count = ReadFileBytes(dir_.Join("MSGCOUNT.BBS"));
  EXPECT_EQ(U16At(count, 2 * 4), kPerWriter);
  EXPECT_EQ(U16At(count, 2 * 149), kPerWriter);
  // Appended at the end as it was at each moment: no entry overwrote
  // another's.
  const auto fast = FastEntries();
  ASSERT_EQ(fast.size(), 2u);
  EXPECT_EQ(fast.at(5), OneTo(kPerWriter));
  EXPECT_EQ(fast.at(150), OneTo(kPerWriter));
}

}  // namespace
}  // namespace kelmar::ezycom
