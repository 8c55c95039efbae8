// MsgBase conformance: the update lock: nesting, another process, close and
// destroy while locked.
#include "testing/msg_base_conformance_support.h"

namespace kelmar::testing {

using namespace conformance;

// One object takes the lock twice and gives it back twice, while a second object on the same area
// probes after the steps that matter.
TEST_P(MsgBaseConformanceTest, LocksNestAndOnlyTheOutermostUnlockReleases) {
  TempDir dir;
  std::string text = CreateArea(dir);
  std::vector<std::int32_t> n = Fill(text, {Plain(1)});
  ASSERT_EQ(n.size(), 1u);
  auto area = Open(text);
  auto other = Open(text);
  ASSERT_NE(area, nullptr);
  ASSERT_NE(other, nullptr);
  // Without an update lock both calls must fail with kNoUpdateLock, yet saving still works.
  if (!Traits().hasUpdateLock) {
    EXPECT_FALSE(area->LockArea());
    EXPECT_EQ(area->LastStatus(), kNoUpdateLock);
    EXPECT_EQ(Save(*area, Plain(2)), kOk) << "saves need no lock";
    EXPECT_FALSE(area->UnlockArea());
    EXPECT_EQ(area->LastStatus(), kNoUpdateLock);
    return;
  }
  EXPECT_FALSE(area->UnlockArea()) << "unlocking what is not locked";
  ASSERT_TRUE(area->LockArea());
  ExpectLastStatus(*area, kOk, "LockArea");
  EXPECT_TRUE(area->LockArea());
  // The probe pairs its own LockArea with an UnlockArea, so it leaves no lock behind even when it
  // succeeds.
  EXPECT_FALSE(OtherCanLock(other));
  // Saves under the caller's lock; others see them once it is released.
  ASSERT_EQ(Save(*area, Plain(2)), kOk);
  ASSERT_EQ(Save(*area, Plain(3)), kOk);
  // The depth goes from 2 to 1. The saves ran in between, so the probe below also catches a save
  // that gave up the caller's lock.
  EXPECT_TRUE(area->UnlockArea());
  EXPECT_FALSE(OtherCanLock(other)) << "an inner UnlockArea released the lock";
  // The depth goes from 1 to 0, which must free the area; the extra UnlockArea further down has
  // nothing left to release and answers false.
  EXPECT_TRUE(area->UnlockArea());
  ExpectLastStatus(*area, kOk, "UnlockArea");
  EXPECT_TRUE(OtherCanLock(other)) << "the outermost UnlockArea kept the lock";
  EXPECT_FALSE(area->UnlockArea());

  auto check = Open(text);
  ASSERT_NE(check, nullptr);
  EXPECT_EQ(check->MessageCount(), 3);
  EXPECT_EQ(WalkForward(*check).size(), 3u);
}

// A second process holds the lock while this one tries each kind of change, and the files must
// stay byte for byte the same until it lets go.
TEST_P(MsgBaseConformanceTest, LockHeldByAnotherProcessKeepsChangesOut) {
  if (!Traits().hasUpdateLock) GTEST_SKIP() << "the format has no update lock";
  TempDir dir;
  std::string text = CreateArea(dir);
  std::vector<std::int32_t> n = Fill(text, {Plain(1), Plain(2)});
  ASSERT_EQ(n.size(), 2u);
  auto area = Open(text);
  ASSERT_NE(area, nullptr);
  area->GoFirst(n[0]);
  area->LoadHeader();

  // The child opens its own object and keeps the lock from ReadyAndWait until Release is called
  // below. A failure in the child leaves ready() false, which stops the test.
  SecondProcess holder([&](SecondProcess::Child& child) {
    auto theirs = Make();
    if (theirs == nullptr) return child.Fail("no object");
    theirs->SetArea(text);
    if (theirs->OpenArea() != kOk) return child.Fail("OpenArea failed");
    if (!theirs->LockArea()) return child.Fail("LockArea failed");
    child.ReadyAndWait();
    theirs->UnlockArea();
  });
  ASSERT_TRUE(holder.ready()) << holder.failure();
  // Taken once the child holds the lock, so whatever its opening and locking wrote is already
  // included.
  std::map<std::string, Bytes> before = Snapshot(dir.path());

  EXPECT_FALSE(area->LockArea());
  ExpectLastStatusFailed(*area, "a LockArea that failed");
  // Matches the failed LockArea. It must not free the other process's lock, which the denied save
  // below confirms.
  area->UnlockArea();
  EXPECT_EQ(Save(*area, Plain(3)), kAccessDenied);
  ExpectLastStatus(*area, kAccessDenied, "a SaveMessage without the lock");
  // The refused save built a draft in this object, so message 1 is loaded again before it is
  // changed.
  area->GoFirst(n[0]);
  area->LoadHeader();
  area->SetSentFlag(true);
  area->RewriteHeader();
  ExpectLastStatusFailed(*area, "a RewriteHeader without the lock");
  area->GoFirst(n[1]);
  area->LoadHeader();
  area->DeleteMessage();
  ExpectLastStatusFailed(*area, "a DeleteMessage without the lock");
  if (Traits().setLastReadTakesLock) {
    // User 5 has no last-read record yet, so this would have to add one to the area's files.
    area->SetLastRead(5, n[1]);
    ExpectLastStatusFailed(*area,
                           "a SetLastRead of a new user without the lock");
  }
  EXPECT_EQ(Differences(before, Snapshot(dir.path())), "")
      << "files changed while another process held the lock";

  ASSERT_TRUE(holder.Release());
  // The same object must recover once the lock is free. The walk of 3 also shows that the refused
  // delete removed nothing.
  EXPECT_EQ(Save(*area, Plain(3)), kOk);
  auto check = Open(text);
  ASSERT_NE(check, nullptr);
  EXPECT_EQ(WalkForward(*check).size(), 3u);
  check->GoFirst(n[0]);
  check->LoadHeader();
  // The refused sent flag must not have been written later along with the successful save.
  EXPECT_FALSE(check->IsSent());
  if (!Traits().setLastReadTakesLock) {
    GTEST_SKIP() << Traits().name
                 << ": SetLastRead adds a user's record without the lock "
                    "(known fault)";
  }
}

TEST_P(MsgBaseConformanceTest, CloseWhileLockedWritesBackAndReleases) {
  if (!Traits().hasUpdateLock) GTEST_SKIP() << "the format has no update lock";
  if (!Traits().closeWhileLockedWritesBack) {
    GTEST_SKIP() << Traits().name
                 << ": CloseArea while locked drops the pending counters "
                    "(known fault)";
  }
  TempDir dir;
  std::string text = CreateArea(dir);
  ASSERT_EQ(Fill(text, {Plain(1)}).size(), 1u);
  auto area = Open(text);
  auto other = Open(text);
  ASSERT_NE(area, nullptr);
  ASSERT_NE(other, nullptr);
  ASSERT_TRUE(area->LockArea());
  ASSERT_EQ(Save(*area, Plain(2)), kOk);
  // Closes without an UnlockArea first, so CloseArea itself has to write the pending state and
  // release the lock.
  EXPECT_EQ(area->CloseArea(), kOk);
  ExpectLastStatus(*area, kOk, "CloseArea");
  // The first object still exists here, so the release cannot be the work of its destructor.
  EXPECT_TRUE(OtherCanLock(other)) << "CloseArea kept the lock";
  auto check = Open(text);
  ASSERT_NE(check, nullptr);
  EXPECT_EQ(check->MessageCount(), 2);
  EXPECT_EQ(WalkForward(*check).size(), 2u);
}

// The object goes out of scope with neither UnlockArea nor CloseArea called, so its destructor has
// to store the counters and free the lock.
TEST_P(MsgBaseConformanceTest, SavesOfAnObjectDestroyedUnderTheLockAllCount) {
  TempDir dir;
  std::string text = CreateArea(dir);
  {
    auto area = Open(text);
    ASSERT_NE(area, nullptr);
    // The caller takes the lock and forgets to give it back.
    if (Traits().hasUpdateLock) {
      ASSERT_TRUE(area->LockArea());
    }
    for (int i = 1; i <= 4; ++i) ASSERT_EQ(Save(*area, Plain(i)), kOk);
  }
  auto check = Open(text);
  ASSERT_NE(check, nullptr);
  if (Traits().hasUpdateLock) {
    EXPECT_TRUE(OtherCanLock(check)) << "the lock outlived its object";
  }
  EXPECT_EQ(check->MessageCount(), 4) << Traits().name;
  // This save draws its number from what the destroyed object left behind. Had the highest number
  // been lost, numbers such as 1, 2, 3, 4, 4 would give a set of 4 against a walk of 5.
  ASSERT_EQ(Save(*check, Plain(5)), kOk);
  std::vector<WalkEntry> walk = WalkForward(*check);
  std::set<std::int32_t> numbers;
  for (const WalkEntry& e : walk) numbers.insert(e.number);
  EXPECT_EQ(walk.size(), 5u) << Traits().name;
  EXPECT_EQ(numbers.size(), walk.size())
      << Traits().name << ": a number was given twice";
  EXPECT_EQ(check->MessageCount(), 5) << Traits().name;
}

}  // namespace kelmar::testing
