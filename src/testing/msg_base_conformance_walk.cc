// MsgBase conformance: walks, positions, the addressed-to scan, reading in
// threads.
#include "testing/msg_base_conformance_support.h"

namespace kelmar::testing {

using namespace conformance;

// An area with nothing in it, and then its first save. Like the tests below, this one makes its
// own area in a temporary directory, opens objects on it by the returned text, and takes what
// differs between formats from Traits(), so one test body can serve several formats. The save goes
// through the object that saw the area empty, which must show the message without being reopened.
TEST_P(MsgBaseConformanceTest, EmptyAreaHasNoMessages) {
  TempDir dir;
  std::string text = CreateArea(dir);
  auto area = Open(text);
  ASSERT_NE(area, nullptr);
  EXPECT_EQ(area->HighestNumber(), Traits().emptyHighestNumber);
  EXPECT_EQ(area->MessageCount(), 0);
  for (std::int32_t n : {0, 1}) {
    area->GoFirst(n);
    EXPECT_FALSE(area->IsFound()) << "GoFirst(" << n << ")";
  }
  EXPECT_EQ(area->LastRead(0), 0);

  ASSERT_EQ(Save(*area, Plain(1)), kOk);
  ExpectLastStatus(*area, kOk, "SaveMessage");
  area->GoFirst(1);
  ASSERT_TRUE(area->IsFound());
  EXPECT_GT(LoadedNumber(*area), Traits().emptyHighestNumber);
  EXPECT_EQ(area->HighestNumber(), LoadedNumber(*area));
  EXPECT_EQ(area->MessageCount(), 1);
}

TEST_P(MsgBaseConformanceTest, NextWalkSeesWhatAnotherObjectSaved) {
  TempDir dir;
  std::string text = CreateArea(dir);
  ASSERT_EQ(Fill(text, {Plain(1), Plain(2)}).size(), 2u);
  auto reader = Open(text);
  auto writer = Open(text);
  ASSERT_NE(reader, nullptr);
  ASSERT_NE(writer, nullptr);
  // This walk reads the area while it holds two messages, so anything the reader remembers of it
  // is out of date once the writer saves. The second walk must show all three all the same.
  ASSERT_EQ(WalkForward(*reader).size(), 2u);
  ASSERT_EQ(Save(*writer, Plain(3)), kOk);
  std::vector<WalkEntry> walk = WalkForward(*reader);
  ASSERT_EQ(walk.size(), 3u);
  EXPECT_EQ(walk[2].subject, "Subject 3");
}

TEST_P(MsgBaseConformanceTest, WalksBothWaysAndLandsOnTheFirstAtOrAbove) {
  TempDir dir;
  std::string text = CreateArea(dir);
  std::vector<std::int32_t> n =
      Fill(text, {Plain(1), Plain(2), Plain(3), Plain(4), Plain(5)});
  ASSERT_EQ(n.size(), 5u);
  // Numbers must rise but need not be 1 to 5 or free of gaps, which is why the test works with
  // n[i] and not with i + 1.
  for (std::size_t i = 1; i < n.size(); ++i) EXPECT_GT(n[i], n[i - 1]);
  {
    auto area = Open(text);
    ASSERT_NE(area, nullptr);
    area->GoFirst(n[2]);
    area->LoadHeader();
    area->DeleteMessage();
    ExpectLastStatus(*area, kOk, "DeleteMessage");
  }
  // What a walk shows: the deleted message only where the format keeps it
  // in the walk, and then marked.
  std::vector<WalkEntry> visible;
  for (std::size_t i = 0; i < n.size(); ++i) {
    if (i == 2 && !Traits().walkVisitsDeleted) continue;
    visible.push_back({n[i], "Subject " + std::to_string(i + 1), i == 2});
  }

  auto area = Open(text);
  ASSERT_NE(area, nullptr);
  EXPECT_EQ(WalkForward(*area), visible);
  EXPECT_FALSE(area->IsFound()) << "after running off the end";
  std::vector<WalkEntry> back(visible.rbegin(), visible.rend());
  EXPECT_EQ(WalkBackward(*area, n[4]), back);
  EXPECT_FALSE(area->IsFound()) << "after running off the start";

  // GoFirst(k) lands on the first visible message numbered k or more.
  std::vector<std::int32_t> targets = {0,    1,        n[0],      n[0] + 1,
                                       n[1], n[2],     n[2] + 1,  n[3],
                                       n[4], n[4] + 1, n[4] + 100};
  // If the numbers are 1 to 5, GoFirst(3) must land on 3 where the walk shows deleted messages and
  // on 4 where it does not; 6 and 105 are past the end and must find nothing.
  for (std::int32_t k : targets) {
    auto it = std::find_if(visible.begin(), visible.end(),
                           [k](const WalkEntry& e) { return e.number >= k; });
    area->GoFirst(k);
    if (it == visible.end()) {
      EXPECT_FALSE(area->IsFound()) << "GoFirst(" << k << ")";
    } else {
      ASSERT_TRUE(area->IsFound()) << "GoFirst(" << k << ")";
      EXPECT_EQ(LoadedNumber(*area), it->number) << "GoFirst(" << k << ")";
    }
  }

  // Positions bring the walk back to the same message, in any order, and
  // the walk goes on from there.
  std::vector<std::pair<std::int32_t, std::int32_t>> positions;
  area->GoFirst(1);
  for (int steps = 0; area->IsFound() && steps < kMaxSteps; ++steps) {
    positions.emplace_back(area->MsgPosition(), LoadedNumber(*area));
    area->GoNext();
  }
  ASSERT_EQ(positions.size(), visible.size());
  // Going last to first, no position can rely on the walk having just come up to it. The condition
  // compares before it counts down, so index 0 is still visited and the unsigned index is not used
  // after it wraps.
  for (std::size_t i = positions.size(); i-- > 0;) {
    area->SetMsgPosition(positions[i].first);
    ASSERT_TRUE(area->IsFound());
    EXPECT_EQ(LoadedNumber(*area), positions[i].second);
    area->LoadHeader();
    EXPECT_EQ(area->Subject(), visible[i].subject);
    area->GoNext();
    if (i + 1 < positions.size()) {
      EXPECT_TRUE(area->IsFound());
      EXPECT_EQ(LoadedNumber(*area), positions[i + 1].second);
    } else {
      EXPECT_FALSE(area->IsFound());
    }
  }
}

TEST_P(MsgBaseConformanceTest, AddressedToScanFindsUnreceivedMailOfEitherName) {
  TempDir dir;
  std::string text = CreateArea(dir);
  std::vector<ConformanceMessage> msgs = {
      Plain(1, "Joe User"), Plain(2, "Someone"), Plain(3, "JOE USER"),
      Plain(4, "sysop"), Plain(5, "joe user")};
  // The third message matches by name but is already received, so a format that keeps the flag
  // must leave it out. Some names differ in case from the ones scanned for and must match all the
  // same.
  msgs[2].flags = kFlagReceived;
  std::vector<std::int32_t> n = Fill(text, msgs);
  ASSERT_EQ(n.size(), 5u);

  auto area = Open(text);
  ASSERT_NE(area, nullptr);
  std::vector<std::int32_t> hits;
  area->FirstAddressedTo("joe user", "Sysop");
  for (int steps = 0; area->AddressedToFound() && steps < kMaxSteps; ++steps) {
    hits.push_back(LoadedNumber(*area));
    area->NextAddressedTo();
  }
  std::vector<std::int32_t> want = {n[0], n[3], n[4]};
  // Without a stored received flag the third message looks unreceived and becomes a hit between
  // n[0] and n[3]: four hits instead of three.
  if ((Traits().flagsKept & kFlagReceived) == 0)
    want.insert(want.begin() + 1, n[2]);
  EXPECT_EQ(hits, want);
  EXPECT_FALSE(area->AddressedToFound());

  if (!Traits().finishedScanStaysFinished) {
    GTEST_SKIP() << Traits().name
                 << ": a finished addressed-to scan has a hit again once "
                    "another program saves (known fault)";
  }
  auto other = Open(text);
  ASSERT_NE(other, nullptr);
  // The new message matches a scanned name, yet without a new FirstAddressedTo the scan must stay
  // at its end.
  ASSERT_EQ(Save(*other, Plain(6, "Joe User")), kOk);
  EXPECT_FALSE(area->AddressedToFound())
      << "the finished scan found something again";
}

TEST_P(MsgBaseConformanceTest, DeletingEveryMessageInsideAWalkLeavesNone) {
  TempDir dir;
  std::string text = CreateArea(dir);
  std::vector<ConformanceMessage> msgs;
  for (int i = 1; i <= 6; ++i) msgs.push_back(Plain(i));
  ASSERT_EQ(Fill(text, msgs).size(), 6u);
  auto area = Open(text);
  ASSERT_NE(area, nullptr);
  int deleted = 0;
  area->GoFirst(1);
  for (int steps = 0; area->IsFound() && steps < kMaxSteps; ++steps) {
    area->LoadHeader();
    if (!area->IsDeleted()) {
      area->DeleteMessage();
      ExpectLastStatus(*area, kOk, "DeleteMessage inside a walk");
      ++deleted;
    }
    // GoNext has to step from a message just deleted to the one after it. If it skipped one each
    // time, only messages 1, 3 and 5 would go and the count would be 3, not 6.
    area->GoNext();
  }
  EXPECT_EQ(deleted, 6) << Traits().name << ": the walk passed messages by";
  auto check = Open(text);
  ASSERT_NE(check, nullptr);
  for (const WalkEntry& e : WalkForward(*check)) {
    EXPECT_TRUE(Traits().walkVisitsDeleted && e.deleted)
        << Traits().name << ": '" << e.subject << "' is left";
  }
  if (Traits().countDropsOnDelete) {
    EXPECT_EQ(check->MessageCount(), 0);
  }
}

TEST_P(MsgBaseConformanceTest, PositionFindsItsMessageAfterAnEarlierIsDeleted) {
  TempDir dir;
  std::string text = CreateArea(dir);
  std::vector<std::int32_t> n =
      Fill(text, {Plain(1), Plain(2), Plain(3), Plain(4)});
  ASSERT_EQ(n.size(), 4u);
  auto area = Open(text);
  ASSERT_NE(area, nullptr);
  area->GoFirst(n[2]);
  ASSERT_TRUE(area->IsFound());
  // The position has to stand for the message, not for its place in the row: if it meant "the
  // third", deleting the first message would make it lead to the fourth.
  const std::int32_t position = area->MsgPosition();

  auto other = Open(text);
  ASSERT_NE(other, nullptr);
  other->GoFirst(n[0]);
  other->DeleteMessage();
  ExpectLastStatus(*other, kOk, "DeleteMessage");
  other.reset();

  // A walk in between reads the area as the files hold it now.
  EXPECT_EQ(WalkForward(*area).size(), Traits().walkVisitsDeleted ? 4u : 3u);
  area->SetMsgPosition(position);
  ASSERT_TRUE(area->IsFound());
  area->LoadHeader();
  EXPECT_EQ(area->Subject(), Plain(3).subject) << Traits().name;
  EXPECT_EQ(area->MsgNumber(), n[2]);
  area->GoNext();
  ASSERT_TRUE(area->IsFound());
  area->LoadHeader();
  EXPECT_EQ(area->Subject(), Plain(4).subject) << Traits().name;
}

TEST_P(MsgBaseConformanceTest, TwoAreasReadInTwoThreadsAtOnce) {
  // The real Env: FaultEnv counts its calls without a lock.
  EnvOverride posix(fileio::PosixEnv());
  TempDir dirs[2];
  std::string texts[2];
  std::vector<WalkEntry> expected[2];
  for (int a = 0; a < 2; ++a) {
    texts[a] = CreateArea(dirs[a]);
    std::vector<ConformanceMessage> msgs;
    // Area 0 gets messages 1 to 4 and area 1 gets 11 to 14, so an area that shows the other's
    // messages gives a different walk.
    for (int i = 1; i <= 4; ++i) msgs.push_back(Plain(10 * a + i));
    ASSERT_EQ(Fill(texts[a], msgs).size(), 4u);
    auto area = Open(texts[a]);
    ASSERT_NE(area, nullptr);
    // The expected walks are read before the threads start and are only compared against
    // afterwards, so the threads need no lock for them.
    expected[a] = WalkForward(*area);
  }
  std::atomic<int> mismatches[2] = {0, 0};
  // Each round makes, opens and closes its own object, so the threads share no MsgBase object;
  // what they could still disturb is state common to all objects. Failures are counted here and
  // checked once both threads are joined.
  auto reader = [&](int a) {
    for (int round = 0; round < 40; ++round) {
      std::unique_ptr<MsgBase> area = Make();
      if (area == nullptr) return;
      area->SetArea(texts[a]);
      if (area->OpenArea() != kOk) {
        ++mismatches[a];
        continue;
      }
      std::vector<WalkEntry> walk;
      area->GoFirst(1);
      for (int steps = 0; area->IsFound() && steps < kMaxSteps; ++steps) {
        area->LoadHeader();
        walk.push_back({area->MsgNumber(), area->Subject(), area->IsDeleted()});
        area->LoadText();
        std::string line;
        for (int l = 0; !area->AtTextEnd() && l < kMaxSteps; ++l) {
          area->ReadLineInto(80, line);
        }
        area->GoNext();
      }
      if (walk != expected[a]) ++mismatches[a];
      area->CloseArea();
    }
  };
  std::thread first(reader, 0);
  std::thread second(reader, 1);
  // The lambda holds references to local variables of this test, so both threads must end before
  // it returns.
  first.join();
  second.join();
  EXPECT_EQ(mismatches[0].load(), 0);
  EXPECT_EQ(mismatches[1].load(), 0);
}

}  // namespace kelmar::testing
