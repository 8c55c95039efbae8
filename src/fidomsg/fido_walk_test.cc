// Walking a *.MSG area while other programs change its directory: the walk
// steps through one listing and lists again only when it runs past its end,
// so its cost stays that of a quiet directory, and it still sees every
// message. Message files are laid out from the stored-message header: the
// sender name at offset 0 (36 bytes), the text from offset 190.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "fidomsg/fido_msg_base.h"
#include "testing/test_support.h"

namespace kelmar::fidomsg {
namespace {

constexpr std::size_t kFrom = 0;
constexpr std::size_t kText = 190;

testing::Bytes Message(const std::string& from) {
  testing::ByteBuilder b(kText);
  b.Str(kFrom, from, 36).AppendRaw(std::string("Hello\r")).AppendU8(0);
  return b.bytes();
}

class FidoWalkTest : public ::testing::Test {
 protected:
  void Put(std::int32_t n) {
    ASSERT_TRUE(testing::WriteFileBytes(dir_.Join(std::to_string(n) + ".msg"),
                                        Message("From " + std::to_string(n))));
  }
  std::unique_ptr<FidoMsgBase> Area() {
    auto area = FidoMsgBase::Create();
    EXPECT_TRUE(area != nullptr);
    area->SetArea(dir_.path());
    EXPECT_EQ(area->OpenArea(), kOk);
    return area;
  }

  testing::TempDir dir_;
};

TEST_F(FidoWalkTest,
       WalkOfABusyDirectorySeesEveryMessageWithoutListingPerStep) {
  constexpr std::int32_t kMessages = 20000;
  for (std::int32_t n = 1; n <= kMessages; ++n) Put(n);
  auto busy = testing::SecondProcess::KeepChanging(dir_.path());
  ASSERT_TRUE(busy->ready()) << busy->failure();
  auto area = Area();
  // A listing at the start, one when the walk runs past the end of it, and
  // one more when the directory's stamp was too fresh to be trusted.
  constexpr int kMostSearches = 3;
  std::int32_t expected = 1;
  for (area->GoFirst(1); area->IsFound(); area->GoNext()) {
    ASSERT_EQ(area->MsgNumber(), expected);
    area->LoadHeader();
    ASSERT_EQ(area->status(), kOk) << expected;
    ASSERT_EQ(area->FromName(), "From " + std::to_string(expected));
    ASSERT_LE(area->DirectorySearches(), kMostSearches)
        << "listed again at message " << expected;
    ++expected;
  }
  EXPECT_EQ(expected, kMessages + 1);
  EXPECT_TRUE(busy->Release());
}

TEST_F(FidoWalkTest, WalkSkipsMessagesDeletedAndSeesMessagesAddedMeanwhile) {
  // Others delete and add messages while the walk runs: every message that
  // stays is visited once, in order; one deleted before the walk reached it
  // is either not visited or fails to load (200); one added above the
  // highest number is visited. Each step costs no listing except when the
  // walk runs past the end of the one it has.
  std::mt19937 random(7);
  std::set<std::int32_t> stays;
  std::set<std::int32_t> deleted;
  for (std::int32_t n = 2; n <= 400; n += 2) Put(n);
  auto area = Area();
  std::vector<std::int32_t> visited;
  std::int32_t added = 400;
  for (area->GoFirst(1); area->IsFound(); area->GoNext()) {
    const std::int32_t at = area->MsgNumber();
    area->LoadHeader();
    if (deleted.count(at) != 0) {
      EXPECT_EQ(area->status(), kFidoMsgNotFound) << at;
      EXPECT_TRUE(area->IsDeleted()) << at;
    } else {
      ASSERT_EQ(area->status(), kOk) << at;
      EXPECT_EQ(area->FromName(), "From " + std::to_string(at));
      visited.push_back(at);
    }
    // Another program deletes a message further on now and then, and a
    // tosser adds one above the highest.
    const std::int32_t victim =
        at + 2 * static_cast<std::int32_t>(random() % 20 + 1);
    if (victim <= 400 && random() % 4 == 0 && deleted.insert(victim).second) {
      std::filesystem::remove(dir_.Join(std::to_string(victim) + ".msg"));
    }
    if (added < 420 && random() % 8 == 0) Put(++added);
  }
  for (std::int32_t n = 2; n <= 400; n += 2) {
    if (deleted.count(n) == 0) stays.insert(n);
  }
  for (std::int32_t n = 401; n <= added; ++n) stays.insert(n);
  EXPECT_EQ(visited, std::vector<std::int32_t>(stays.begin(), stays.end()));
  EXPECT_LE(area->DirectorySearches(), 2 + (added - 400));
}

// An object that takes over another's listing walks it as the other's walk
// goes on: however busy the directory, its GoFirst lists nothing, and it
// lists only when a walk runs past the end (where it meets what was saved
// meanwhile). A message deleted since is passed by on its failed load; the
// other object's listing stays as it was.
TEST_F(FidoWalkTest, AdoptedListingIsWalkedWithoutListingAgain) {
  for (std::int32_t n = 1; n <= 40; ++n) Put(n);
  auto busy = testing::SecondProcess::KeepChanging(dir_.path());
  ASSERT_TRUE(busy->ready()) << busy->failure();
  auto first = Area();
  first->GoFirst(1);
  ASSERT_EQ(first->MsgNumber(), 1);
  const int firstSearches = first->DirectorySearches();
  auto adopting = FidoMsgBase::Create();
  ASSERT_TRUE(adopting != nullptr);
  adopting->SetArea(dir_.path());
  adopting->AdoptWalkState(*first);
  ASSERT_EQ(adopting->OpenArea(), kOk);
  std::filesystem::remove(dir_.Join("7.msg"));
  for (std::int32_t from = 1; from <= 40; from += 3) {
    adopting->GoFirst(from);
    ASSERT_EQ(adopting->MsgNumber(), from);
    adopting->LoadHeader();
    if (from == 7) {
      EXPECT_EQ(adopting->status(), kFidoMsgNotFound);
    } else {
      EXPECT_EQ(adopting->FromName(), "From " + std::to_string(from));
    }
  }
  EXPECT_EQ(adopting->DirectorySearches(), 0);
  Put(41);
  adopting->GoFirst(40);
  adopting->GoNext();
  EXPECT_EQ(adopting->MsgNumber(), 41);
  EXPECT_EQ(adopting->DirectorySearches(), 1);
  adopting->GoFirst(6);
  adopting->GoNext();
  EXPECT_EQ(adopting->MsgNumber(), 8);
  // The first object's listing is its own: what the other dropped and
  // listed since is not in it.
  first->SetMsgPosition(6);
  first->GoNext();
  EXPECT_EQ(first->MsgNumber(), 7);
  first->SetMsgPosition(40);
  first->GoNext();
  EXPECT_EQ(first->MsgNumber(), 41);
  EXPECT_EQ(first->DirectorySearches(), firstSearches + 1);
  EXPECT_TRUE(busy->Release());
}

TEST_F(FidoWalkTest, ReadingWalkReadsEachFileOnceAndListsOnce) {
  // A walk that loads every header and reads every text, as the report
  // does, costs one read of each message file (header and text together)
  // and a listing of the directory with a stamp query when the walk starts
  // and when it runs past the end of its listing: never one a step.
  constexpr std::int32_t kMessages = 300;
  for (std::int32_t n = 1; n <= kMessages; ++n) Put(n);
  // Each file comes in one read of the system from its start, whose short
  // answer is its end: no second read and no size query to find it.
  class ReadSizes : public testing::FaultEnv {
   public:
    Status ReadOnceAt(int fd, std::int64_t offset, void* buf, std::size_t n,
                      std::size_t* got) override {
      const Status status = FaultEnv::ReadOnceAt(fd, offset, buf, n, got);
      asked.push_back(offset);
      answered.push_back(static_cast<std::int64_t>(*got));
      return status;
    }
    Status Size(int fd, std::int64_t* size) override {
      ++sizes;
      return FaultEnv::Size(fd, size);
    }
    std::vector<std::int64_t> asked;     // the offset of each read
    std::vector<std::int64_t> answered;  // the bytes it gave
    int sizes = 0;
  };
  ReadSizes counting;
  testing::EnvOverride installed(&counting);
  auto area = Area();
  const int statsBefore = counting.calls(testing::EnvOp::kStat);
  std::int32_t loaded = 0;
  for (area->GoFirst(1); area->IsFound(); area->GoNext()) {
    area->LoadHeader();
    ASSERT_EQ(area->status(), kOk);
    EXPECT_EQ(area->FromName(), "From " + std::to_string(area->MsgNumber()));
    area->LoadText();
    EXPECT_EQ(area->ReadLine(80), "Hello");
    EXPECT_EQ(area->ReadLine(80), "");
    EXPECT_TRUE(area->AtTextEnd());
    ++loaded;
  }
  EXPECT_EQ(loaded, kMessages);
  EXPECT_EQ(counting.calls(testing::EnvOp::kRead), kMessages);
  EXPECT_EQ(counting.calls(testing::EnvOp::kOpen), kMessages);
  const auto fileSize = static_cast<std::int64_t>(Message("From 1").size());
  for (std::int32_t n = 1; n <= kMessages; ++n) {
    const std::size_t at = static_cast<std::size_t>(n - 1);
    ASSERT_LT(at, counting.asked.size());
    EXPECT_EQ(counting.asked[at], 0) << n;
    // The sender field has a fixed width: every file is as long.
    EXPECT_EQ(counting.answered[at], fileSize) << n;
  }
  EXPECT_EQ(counting.sizes, 0);
  // The files were just made: the listing at the start is too fresh to be
  // trusted, so running past its end lists once more.
  EXPECT_LE(counting.calls(testing::EnvOp::kListDir), 2);
  EXPECT_LE(counting.calls(testing::EnvOp::kStat) - statsBefore, 3);
}

}  // namespace
}  // namespace kelmar::fidomsg
