// Two processes saving on one base at once: on the same board the deny-write
// open of its text file keeps them apart, side files included; on two boards
// they run side by side and the shared side files still lose nothing.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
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

// What an editor that writes Ezycom bases on Linux does, with raw system
// calls: it waits while EZYMSG.NOW is there, makes it (without making sure
// that nobody made it in between), takes its message number from the
// header file's size, appends its text, writes its header at that number,
// adds one to its count word under a POSIX record lock, appends its fast
// entry and removes EZYMSG.NOW. No sharing modes, none of our locks.
bool EditorWrites(const std::string& base, char tag) {
  const std::string semaphore = base + "/EZYMSG.NOW";
  const std::string headers = base + "/AREA1/MSGH005.BBS";
  const std::string texts = base + "/AREA1/MSGT005.BBS";
  for (int k = 0; k < kPerWriter; ++k) {
    const int hfd = ::open(headers.c_str(), O_RDWR);
    const int tfd = ::open(texts.c_str(), O_RDWR);
    if (hfd < 0 || tfd < 0) return false;
    while (::access(semaphore.c_str(), F_OK) == 0) std::this_thread::yield();
    const int sfd =
        ::open(semaphore.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
    const char zero = 0;
    if (sfd < 0 || ::write(sfd, &zero, 1) != 1 || ::close(sfd) != 0) {
      return false;
    }
    struct stat st {};
    if (::fstat(hfd, &st) != 0) return false;
    const long number = st.st_size / 186 + 1;
    if (::fstat(tfd, &st) != 0) return false;
    const std::string text = BodyOf(tag, k) + std::string(1, '\0');
    test::FixtureMsg m;
    m.from = std::string("Writer ") + tag;
    m.to = "All";
    m.subject = SubjectOf(tag, k);
    const Bytes header =
        test::HeaderRecord(m, static_cast<std::int32_t>(st.st_size),
                           static_cast<std::int32_t>(text.size()));
    if (::pwrite(tfd, text.data(), text.size(), st.st_size) !=
            static_cast<ssize_t>(text.size()) ||
        ::pwrite(hfd, header.data(), header.size(), (number - 1) * 186) !=
            186) {
      return false;
    }
    const int cfd = ::open((base + "/MSGCOUNT.BBS").c_str(), O_RDWR);
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = 8;
    lock.l_len = 2;
    std::uint8_t word[2] = {};
    if (cfd < 0 || ::fcntl(cfd, F_SETLKW, &lock) != 0 ||
        ::pread(cfd, word, 2, 8) < 0) {
      return false;
    }
    const int count = (word[0] | word[1] << 8) + 1;
    word[0] = static_cast<std::uint8_t>(count);
    word[1] = static_cast<std::uint8_t>(count >> 8);
    if (::pwrite(cfd, word, 2, 8) != 2) return false;
    lock.l_type = F_UNLCK;
    ::fcntl(cfd, F_SETLK, &lock);
    ::close(cfd);
    const int ffd =
        ::open((base + "/MSGFAST.BBS").c_str(), O_WRONLY | O_APPEND);
    kelmar::testing::ByteBuilder entry;
    entry.AppendU32(kAllCrc).AppendU16(5).AppendU16(
        static_cast<std::uint16_t>(number));
    if (ffd < 0 || ::write(ffd, entry.bytes().data(), 8) != 8 ||
        ::close(ffd) != 0) {
      return false;
    }
    ::close(hfd);
    ::close(tfd);
    ::unlink(semaphore.c_str());
  }
  return true;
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

// Our saves and that editor's at once, on one board: none of ours is lost
// or damaged, also when both take EZYMSG.NOW at the same moment.
TEST_F(EzyConcurrencyTest, SavesBesideAnEditorWithoutOurLocksLoseNoneOfOurs) {
  ASSERT_TRUE(fileio::MakeDirPath(Area1()));
  ASSERT_EQ(Open(5)->CloseArea(), kOk);
  WriteSideFiles();
  const std::string base = Base();
  kelmar::testing::RunTogether([&] { return WriteMessages(AreaText(5), 'A'); },
                               [&] { return EditorWrites(base, 'B'); });
  std::set<int> ours;
  int theirs = 0;
  for (const auto& [tag, k] : ReadBoard(AreaText(5))) {
    if (tag == 'A') ours.insert(k);
    if (tag == 'B') ++theirs;
  }
  EXPECT_EQ(ours.size(), static_cast<std::size_t>(kPerWriter));
  // What remains of the editor's own race is its concern; nearly all of
  // its messages are there too.
  EXPECT_GT(theirs, kPerWriter * 9 / 10);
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
