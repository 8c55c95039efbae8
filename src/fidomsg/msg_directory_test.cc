// The kept listing of a *.MSG directory: when a search may be trusted until
// the directory's stamp changes. The clock that tells when a search starts
// is the test's, the stamps are set on a real directory.
#include "fidomsg/msg_directory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "fileio/file_access.h"
#include "testing/test_support.h"

namespace kelmar::fidomsg {
namespace {

constexpr std::int64_t kMs = 1'000'000;
constexpr std::int64_t kSecond = 1'000 * kMs;
// A moment of 2026 in whole seconds.
constexpr std::int64_t kBase = 1'790'000'000 * kSecond;

std::int64_t fakeNow = 0;
std::int64_t FakeClock() { return fakeNow; }

class MsgDirectoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"2.msg", "4.msg"}) Touch(name);
  }
  void Touch(const std::string& name) {
    ASSERT_TRUE(testing::WriteFileBytes(dir_.Join(name), testing::Bytes{1}));
  }
  // Stamps the directory as a file system clock would have.
  void SetStamp(std::int64_t ns) {
    const std::chrono::sys_time<std::chrono::nanoseconds> at{
        std::chrono::nanoseconds(ns)};
    std::filesystem::last_write_time(dir_.path(),
                                     std::chrono::file_clock::from_sys(at));
  }
  std::int64_t Stamp() const {
    fileio::FileInfo info;
    EXPECT_EQ(fileio::StatPath(dir_.path(), &info), kOk);
    return info.mtimeNs;
  }
  static std::vector<std::int32_t> Numbers(
      const std::vector<MsgDirectory::Entry>& entries) {
    std::vector<std::int32_t> numbers;
    for (const MsgDirectory::Entry& e : entries) numbers.push_back(e.number);
    return numbers;
  }

  testing::TempDir dir_;
};

TEST_F(MsgDirectoryTest, ChangeInTheStampsOwnTickIsSeenUntilATickHasPassed) {
  struct Case {
    const char* what;
    std::int64_t stamp;  // the directory's stamp
    std::int64_t age;    // how long after it the search starts
    bool sameTickChangeSeen;
  };
  const std::int64_t fine = kBase + 123'456'789;
  const std::vector<Case> cases = {
      {"fine stamp, within its tick", fine, 5 * kMs, true},
      {"fine stamp, just short of the window", fine, 100 * kMs - 1, true},
      {"fine stamp, a window after it", fine, 100 * kMs, false},
      {"fine stamp in the future", fine, -kMs, true},
      {"whole seconds (ext3), 1.5 s after", kBase, 1'500 * kMs, true},
      {"even seconds (FAT), just short of 2 s", kBase, 2 * kSecond - 1, true},
      {"even seconds (FAT), 2 s after", kBase, 2 * kSecond, false},
      {"hundredths (exFAT), 150 ms after", kBase + 370 * kMs, 150 * kMs, true},
      {"milliseconds, 1 s after", kBase + 7 * kMs, kSecond, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(dir_.Join("3.msg"));
    SetStamp(c.stamp);
    if (Stamp() != c.stamp)
      GTEST_SKIP() << "stamps are cut on this file system";
    MsgDirectory directory(&FakeClock);
    directory.SetDir(dir_.path() + "/");
    fakeNow = c.stamp + c.age;
    ASSERT_EQ(Numbers(directory.Fresh()), std::vector<std::int32_t>({2, 4}));
    // Another program adds 3.msg in the same tick: the stamp stays.
    Touch("3.msg");
    SetStamp(c.stamp);
    const std::vector<std::int32_t> seen = Numbers(directory.Fresh());
    if (c.sameTickChangeSeen) {
      EXPECT_EQ(seen, std::vector<std::int32_t>({2, 3, 4}));
      EXPECT_EQ(directory.searches(), 2);
    } else {
      // Trusted: a real clock would have stamped the change with a later
      // tick, and the stamp alone decides.
      EXPECT_EQ(seen, std::vector<std::int32_t>({2, 4}));
      EXPECT_EQ(directory.searches(), 1);
    }
  }
}

TEST_F(MsgDirectoryTest, SearchesStopOnceATickHasPassedSinceTheLastChange) {
  const std::int64_t stamp = kBase + 987'654'321;
  SetStamp(stamp);
  if (Stamp() != stamp) GTEST_SKIP() << "stamps are cut on this file system";
  MsgDirectory directory(&FakeClock);
  directory.SetDir(dir_.path() + "/");
  // Right after the area was written every query searches ...
  fakeNow = stamp + kMs;
  for (int i = 0; i < 5; ++i) directory.Fresh();
  EXPECT_EQ(directory.searches(), 5);
  // ... and once a tick has passed, one more search is kept for good.
  fakeNow = stamp + MsgDirectory::kFineWindowNs;
  for (int i = 0; i < 5; ++i) directory.Fresh();
  EXPECT_EQ(directory.searches(), 6);
  // A change (a new stamp) is seen at the next query.
  Touch("6.msg");
  SetStamp(stamp + 2 * kMs);
  EXPECT_EQ(Numbers(directory.Fresh()), std::vector<std::int32_t>({2, 4, 6}));
  EXPECT_EQ(directory.searches(), 7);
}

// A directory another program keeps changing: no listing is trusted. A
// listing just made stands for FreshOrJustListed while the stamp is the one
// it recorded, and only until it is asked anything else; a moved stamp is
// listed again at once.
TEST_F(MsgDirectoryTest, ListingJustMadeStandsOnlyWhileTheStampDoes) {
  const std::int64_t stamp = kBase + 5 * kMs + 123;
  SetStamp(stamp);
  if (Stamp() != stamp) GTEST_SKIP() << "stamps are cut on this file system";
  fakeNow = stamp + 10 * kMs;
  MsgDirectory directory(&FakeClock);
  directory.SetDir(dir_.path() + "/");
  directory.Fresh();
  directory.Fresh();
  EXPECT_EQ(directory.searches(), 2);  // not trusted: each lists
  EXPECT_EQ(Numbers(directory.FreshOrJustListed()),
            (std::vector<std::int32_t>{2, 4}));
  EXPECT_EQ(directory.searches(), 2);
  // Asked once since the listing: listed again.
  directory.FreshOrJustListed();
  EXPECT_EQ(directory.searches(), 3);
  directory.Listed();
  directory.FreshOrJustListed();
  EXPECT_EQ(directory.searches(), 4);
  // Right after a listing, but the stamp moved: listed again.
  Touch("7.msg");
  SetStamp(stamp + kMs);
  EXPECT_EQ(Numbers(directory.FreshOrJustListed()),
            (std::vector<std::int32_t>{2, 4, 7}));
  EXPECT_EQ(directory.searches(), 5);
}

TEST_F(MsgDirectoryTest, EveryNameComesBackAsStored) {
  // Besides the usual spellings a directory may hold numbers with leading
  // zeros, mixed case, or one number spelt twice; each entry gives its own
  // name, the spellings of one number in name order. Numbers of ten
  // digits are read too, up to the largest a number holds.
  for (const char* name : {"0007.msg", "9.Msg", "5.MSG", "5.msg", "12.MSG",
                           "2147483647.msg", "2147483648.msg"}) {
    Touch(name);
  }
  MsgDirectory directory;
  directory.SetDir(dir_.path() + "/");
  const std::vector<MsgDirectory::Entry>& entries = directory.Fresh();
  std::vector<std::string> names;
  for (const MsgDirectory::Entry& e : entries) {
    names.push_back(std::to_string(e.number) + " " + directory.NameOf(e));
  }
  EXPECT_EQ(names, (std::vector<std::string>{
                       "2 2.msg", "4 4.msg", "5 5.MSG", "5 5.msg", "7 0007.msg",
                       "9 9.Msg", "12 12.MSG", "2147483647 2147483647.msg"}));
  // Forgetting one spelling keeps the other; a noted file takes its place
  // in the order.
  directory.Drop(5, "5.MSG");
  directory.NoteAdded(8, "08.msg");
  names.clear();
  for (const MsgDirectory::Entry& e : directory.Listed()) {
    names.push_back(directory.NameOf(e));
  }
  EXPECT_EQ(names, (std::vector<std::string>{"2.msg", "4.msg", "5.msg",
                                             "0007.msg", "08.msg", "9.Msg",
                                             "12.MSG", "2147483647.msg"}));
}

TEST_F(MsgDirectoryTest, BigListingComesBackInNumberOrder) {
  // Enough files that the numbers are sorted as a big directory's are, in
  // the file system's order, with numbers far apart and one spelt twice;
  // first all of them below 4,194,304 (sorted by fewer digits), then with
  // one far above.
  std::vector<std::int32_t> numbers;
  for (std::int32_t i = 1; i <= 700; ++i) {
    numbers.push_back(static_cast<std::int32_t>((i * 7919) % 1000003) + 1);
  }
  for (const std::int32_t n : numbers) Touch(std::to_string(n) + ".msg");
  Touch(std::to_string(numbers[3]) + ".MSG");
  // Besides the fixture's own two.
  numbers.push_back(2);
  numbers.push_back(4);
  for (const bool farAbove : {false, true}) {
    SCOPED_TRACE(farAbove ? "one far above" : "all below 4194304");
    if (farAbove) {
      numbers.push_back(2000000000);
      Touch("2000000000.msg");
    }
    MsgDirectory directory;
    directory.SetDir(dir_.path() + "/");
    const std::vector<MsgDirectory::Entry>& entries = directory.Fresh();
    std::sort(numbers.begin(), numbers.end());
    std::vector<std::int32_t> listed;
    for (std::size_t i = 0; i < entries.size(); ++i) {
      if (i > 0 && entries[i].number == entries[i - 1].number) {
        EXPECT_EQ(directory.NameOf(entries[i - 1]),
                  std::to_string(entries[i].number) + ".MSG");
        continue;
      }
      listed.push_back(entries[i].number);
    }
    EXPECT_EQ(entries.size(), numbers.size() + 1);
    EXPECT_EQ(listed, numbers);
  }
}

// A walk's lookups start where its last answer stood; wherever that is
// (before, on or past any entry, or past the end), they answer as the
// searches do: numbers with gaps, one of them under two spellings.
TEST(MsgDirectoryLookupTest, LookupsFromAnyPlaceAnswerAsTheSearches) {
  using Entry = MsgDirectory::Entry;
  const std::vector<Entry> entries = {
      {2, MsgDirectory::kLowerName}, {3, MsgDirectory::kLowerName},
      {3, MsgDirectory::kUpperName}, {7, MsgDirectory::kLowerName},
      {8, MsgDirectory::kLowerName}, {20, MsgDirectory::kUpperName}};
  const std::vector<Entry> none;
  for (const std::vector<Entry>* list : {&entries, &none}) {
    for (std::size_t from = 0; from <= list->size() + 2; ++from) {
      for (std::int32_t n = 0; n <= 22; ++n) {
        SCOPED_TRACE(::testing::Message() << "from " << from << " n " << n);
        std::size_t at = from;
        EXPECT_EQ(MsgDirectory::NextAtOrAfter(*list, n, &at),
                  MsgDirectory::NextAtOrAfter(*list, n));
        at = from;
        EXPECT_EQ(MsgDirectory::Find(*list, n, &at),
                  MsgDirectory::Find(*list, n));
      }
    }
  }
}

}  // namespace
}  // namespace kelmar::fidomsg
