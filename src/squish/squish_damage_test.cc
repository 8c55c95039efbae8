// Damaged Squish areas: every read stays inside its buffers and ends; a cut
// file keeps every message its remaining bytes hold, each read as a prefix
// of what was written; damage to one message leaves the others as they
// were; changes to a damaged area end.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "squish/squish_format.h"
#include "squish/squish_msg_base.h"
#include "squish/squish_test_fixture.h"
#include "testing/test_support.h"

namespace kelmar::squish {
namespace {

using kelmar::testing::AreaDamage;
using kelmar::testing::AreaFiles;
using kelmar::testing::Bytes;
using kelmar::testing::CutSweep;
using kelmar::testing::FieldsMismatch;
using kelmar::testing::MessageFields;
using kelmar::testing::U32At;
using kelmar::testing::WalkSummary;
using test::AreaBytes;
using test::FixtureMsg;

class SquishDamageTest : public test::SquishAreaTest {
 protected:
  // Three messages with control areas (one not closed by a 0) and texts
  // (one without a 0), with a free frame between the second and third.
  static AreaBytes Sample() {
    AreaBytes area;
    for (int i = 0; i < 3; ++i) {
      const std::string n = std::to_string(i);
      FixtureMsg m;
      m.from = "Sender " + n;
      m.to = "Receiver " + n;
      m.subject = "Subject " + n;
      m.orig = {2, 280, static_cast<std::uint16_t>(i + 1), 0};
      m.dateWritten = 0x645C1E25;
      m.control = "\x01MSGID: 2:280/" + n + " 1\x01PID: X" +
                  std::string(i == 1 ? 1 : 0, '\0');
      m.text = "Line one of " + n + "\rSecond line, a little longer\r" +
               std::string(i == 2 ? 0 : 1, '\0');
      m.slack = i == 0 ? 12 : 0;
      area.Add(m);
      if (i == 1) area.AddFree(100);
    }
    return area;
  }

  std::unique_ptr<AreaDamage> SampleDamage() {
    const std::string dir = dir_.Join("intact");
    EXPECT_TRUE(std::filesystem::create_directory(dir));
    EXPECT_TRUE(Sample().Write(dir + "/area"));
    auto damage = std::make_unique<AreaDamage>(
        dir, [](const std::string& d) { return "S" + d + "/area"; });
    EXPECT_EQ(damage->setupFailure(), "");
    EXPECT_EQ(damage->truth().count(), 3u);
    return damage;
  }
};

TEST_F(SquishDamageTest, DataFileCutPastItsBaseHeaderKeepsEveryRecord) {
  auto damage = SampleDamage();
  const CutSweep sweep = damage->CutEveryFile({"area.sqd"});
  EXPECT_EQ(sweep.failures, std::vector<std::string>());
  const std::vector<int>& counts = sweep.counts.at("area.sqd");
  for (std::size_t length = 0; length < counts.size(); ++length) {
    // Without its base header the area does not open; past it each index
    // record names a message, read as far as its frame goes.
    EXPECT_EQ(counts[length], length < 256 ? -1 : 3) << length;
  }
}

TEST_F(SquishDamageTest, IndexFileCutKeepsItsWholeRecords) {
  auto damage = SampleDamage();
  const CutSweep sweep = damage->CutEveryFile({"area.sqi"});
  EXPECT_EQ(sweep.failures, std::vector<std::string>());
  const std::vector<int>& counts = sweep.counts.at("area.sqi");
  for (std::size_t length = 0; length < counts.size(); ++length) {
    EXPECT_EQ(counts[length], static_cast<int>(length / 12)) << length;
  }
}

// Random changes confined to one message (its frame or its index record)
// leave the other two as they were; in the base header they may change
// anything, but every walk ends.
TEST_F(SquishDamageTest, RandomChangesHarmOnlyTheMessageTheyHit) {
  auto damage = SampleDamage();
  const AreaFiles& intact = damage->files();
  const Bytes& sqi = intact.at("area.sqi");
  struct Region {
    std::string file;
    std::size_t from, to;
    int message;  // 0..2; -1: the base header
  };
  std::vector<Region> regions = {{"area.sqd", 0, 256, -1}};
  for (int k = 0; k < 3; ++k) {
    const std::size_t k12 = static_cast<std::size_t>(k) * 12;
    const std::size_t frame = U32At(sqi, k12);
    const std::size_t length = U32At(intact.at("area.sqd"), frame + 12);
    regions.push_back({"area.sqd", frame, frame + 28 + length, k});
    regions.push_back({"area.sqi", k12, k12 + 12, k});
  }
  std::mt19937 rng(20241223);
  const std::uint8_t interesting[] = {0x00, 0xFF, 0x80, 0x7F, 0x01, 0x0D};
  for (const Region& region : regions) {
    for (int round = 0; round < 60; ++round) {
      AreaFiles files = intact;
      Bytes& bytes = files.at(region.file);
      const int changes = 1 + static_cast<int>(rng() % 8);
      for (int c = 0; c < changes; ++c) {
        const std::size_t at = region.from + rng() % (region.to - region.from);
        bytes[at] = rng() % 2 ? interesting[rng() % std::size(interesting)]
                              : static_cast<std::uint8_t>(rng());
      }
      const std::string what = region.file + " message " +
                               std::to_string(region.message) + " round " +
                               std::to_string(round);
      const std::optional<WalkSummary> walk = damage->Walk(files);
      if (!walk) {
        EXPECT_EQ(region.message, -1) << what << ": the area does not open";
        continue;
      }
      EXPECT_EQ(walk->problem, "") << what;
      EXPECT_FALSE(walk->stopped) << what;
      if (region.message < 0) continue;
      // A record whose frame offset became 0 is one another program has
      // reserved: the walk passes it by.
      const bool reserved =
          region.file == "area.sqi" && U32At(bytes, region.from) == 0;
      ASSERT_EQ(walk->count(), reserved ? 2u : 3u) << what;
      for (const MessageFields& m : walk->messages) {
        // The place in the index.
        const auto k = static_cast<std::size_t>(m.displayNumber - 1);
        ASSERT_LT(k, 3u) << what;
        if (static_cast<int>(k) == region.message) continue;
        // Where the damage repeated this message's id, its position token
        // is one of its own (ids cannot tell the two records apart).
        MessageFields got = m;
        int sameId = 0;
        for (const MessageFields& other : walk->messages) {
          sameId += other.number == m.number;
        }
        if (sameId > 1) got.position = damage->truth().messages[k].position;
        EXPECT_EQ(FieldsMismatch(got, damage->truth().messages[k]), "") << what;
      }
    }
  }
}

// Damaged indexes: ids out of order, repeated, 0, and a record another
// program reserved (frame offset 0). Every message's position, on the same
// object, brings back that message, and GoNext goes on from there as it did
// in the walk; a message whose id stands for it alone keeps its id as its
// position. Before, a message with id 0 had position 0, the place before the
// first message, and GoNext from there came to the first message again.
TEST_F(SquishDamageTest, PositionsOnADamagedIndexComeBackToTheirMessage) {
  constexpr std::uint32_t kReserved = 0xFFFFFFFFu;  // frame offset 0, id 5
  const std::vector<std::vector<std::uint32_t>> indexes = {
      {0, 4, 6},
      {2, 0, 7, 7, 3, kReserved, 9},
      {0, 0, 5},
  };
  for (const std::vector<std::uint32_t>& ids : indexes) {
    const std::string name = ::testing::PrintToString(ids);
    AreaBytes area;
    std::vector<std::string> expected;
    std::set<std::uint32_t> unrepeated;
    for (std::size_t k = 0; k < ids.size(); ++k) {
      FixtureMsg m;
      m.from = "message " + std::to_string(k);
      area.Add(m);
      // Index record: frameOffset 0, uniqueId 4, hash 8; 12 bytes each.
      if (ids[k] == kReserved) {
        area.sqi.U32(k * 12, 0).U32(k * 12 + 4, 5);
        continue;
      }
      area.sqi.U32(k * 12 + 4, ids[k]);
      expected.push_back(m.from);
      if (ids[k] != 0 && std::count(ids.begin(), ids.end(), ids[k]) == 1) {
        unrepeated.insert(ids[k]);
      }
    }
    ASSERT_TRUE(area.Write(Base()));
    auto sq = test::OpenSquish(Base());

    struct Seen {
      std::int32_t position;
      std::int32_t id;
      std::string from;
    };
    std::vector<Seen> walk;
    for (sq->GoFirst(0); sq->IsFound(); sq->GoNext()) {
      sq->LoadHeader();
      walk.push_back({sq->MsgPosition(), sq->MsgNumber(), sq->FromName()});
    }
    ASSERT_EQ(walk.size(), expected.size()) << name;
    std::set<std::int32_t> positions;
    for (std::size_t i = 0; i < walk.size(); ++i) {
      EXPECT_EQ(walk[i].from, expected[i]) << name;
      EXPECT_NE(walk[i].position, 0) << name << " " << walk[i].from;
      if (unrepeated.count(static_cast<std::uint32_t>(walk[i].id)) != 0) {
        EXPECT_EQ(walk[i].position, walk[i].id) << name << " " << walk[i].from;
      }
      positions.insert(walk[i].position);
    }
    EXPECT_EQ(positions.size(), walk.size()) << name << ": positions shared";

    for (std::size_t i = 0; i < walk.size(); ++i) {
      const std::string what = name + " " + walk[i].from;
      sq->GoFirst(0);
      sq->SetMsgPosition(walk[i].position);
      ASSERT_TRUE(sq->IsFound()) << what;
      sq->LoadHeader();
      EXPECT_EQ(sq->FromName(), walk[i].from) << what;
      EXPECT_EQ(sq->MsgPosition(), walk[i].position) << what;
      sq->GoNext();
      if (i + 1 < walk.size()) {
        ASSERT_TRUE(sq->IsFound()) << what;
        sq->LoadHeader();
        EXPECT_EQ(sq->FromName(), walk[i + 1].from) << "after " << what;
      } else {
        EXPECT_FALSE(sq->IsFound()) << what;
      }
    }
    sq->CloseArea();
  }
}

// Saving, deleting and rewriting in a base whose bytes were changed at
// random never crash and never loop, and the base still walks.
TEST_F(SquishDamageTest, ChangesToADamagedBaseEndAndSpareWhatIsWhole) {
  const std::string base = Base();
  std::mt19937 rng(7);
  for (int round = 0; round < 150; ++round) {
    AreaBytes area = Sample();
    area.FinishHeader();
    Bytes sqd = area.sqd.bytes();
    Bytes sqi = area.sqi.bytes();
    Bytes& target = rng() % 3 == 0 ? sqi : sqd;
    for (int c = 1 + static_cast<int>(rng() % 6); c > 0; --c) {
      target[rng() % target.size()] = static_cast<std::uint8_t>(rng());
    }
    ASSERT_TRUE(testing::WriteFileBytes(base + ".sqd", sqd));
    ASSERT_TRUE(testing::WriteFileBytes(base + ".sqi", sqi));
    auto sq = SquishMsgBase::Create();
    sq->SetArea(base);
    if (sq->OpenArea() != kOk) continue;
    test::SaveSimple(*sq, "New", "All", "new text\r");
    sq->GoFirst(1);
    sq->LoadHeader();
    sq->SetReceivedFlag(true);
    sq->RewriteHeader();
    sq->GoNext();
    sq->DeleteMessage();
    test::SaveSimple(*sq, "Newer", "All", std::string(300, 'n'));
    const testing::WalkSummary walk = testing::WalkWholeArea(*sq);
    EXPECT_EQ(walk.problem, "") << round;
    EXPECT_FALSE(walk.stopped) << round;
    sq->CloseArea();
  }
}

}  // namespace
}  // namespace kelmar::squish
