// Writing Squish areas: creating, saving into new and reused frames,
// deleting and the free chain, trimming, rewriting, locks, last-read
// numbers and the addressed-to scan. After each change the base is checked
// from its raw bytes (test::CheckBase).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "squish/squish_format.h"
#include "squish/squish_msg_base.h"
#include "squish/squish_test_fixture.h"
#include "testing/test_support.h"

namespace kelmar::squish {
namespace {

using test::AreaBytes;
using test::CheckBase;
using test::FixtureMsg;
using test::LinesOf;
using test::OpenSquish;
using test::Problems;
using test::SaveSimple;
using test::StrAt;
using test::TextOf;
using test::U16At;
using test::U32At;
using testing::Bytes;
using testing::ReadFileBytes;

class SquishWriteTest : public test::SquishAreaTest {
 protected:
  // A new, empty area made through CreateArea and opened.
  std::unique_ptr<SquishMsgBase> NewArea(std::uint16_t maxMessages = 0) {
    auto sq = SquishMsgBase::Create();
    sq->SetArea(Base());
    EXPECT_EQ(sq->CreateArea(maxMessages, 14), kOk);
    EXPECT_EQ(sq->OpenArea(), kOk);
    return sq;
  }

  std::vector<std::string> Senders(SquishMsgBase& sq) {
    std::vector<std::string> from;
    for (sq.GoFirst(1); sq.IsFound(); sq.GoNext()) {
      sq.LoadHeader();
      from.push_back(sq.FromName());
    }
    return from;
  }
};

TEST_F(SquishWriteTest, CreateAreaMakesThreeLowerCaseFiles) {
  auto sq = NewArea(200);
  EXPECT_TRUE(fileio::FileExists(Base() + ".sqi"));
  EXPECT_TRUE(fileio::FileExists(Base() + ".sql"));
  const Bytes d = ReadFileBytes(Base() + ".sqd");
  ASSERT_EQ(d.size(), 256u);
  EXPECT_EQ(U16At(d, 0), 256);  // headerLength
  EXPECT_EQ(U32At(d, 4), 0u);   // msgCount
  EXPECT_EQ(U32At(d, 20), 1u);  // nextUniqueId
  EXPECT_EQ(StrAt(d, 24, 80), Base());
  EXPECT_EQ(U32At(d, 104), 0u);    // firstFrame
  EXPECT_EQ(U32At(d, 120), 256u);  // endFrame
  EXPECT_EQ(U32At(d, 124), 200u);  // maxMessages
  EXPECT_EQ(U16At(d, 128), 14);    // keepDays
  EXPECT_EQ(U16At(d, 130), 28);    // frameHeaderSize
  EXPECT_EQ(sq->CreateArea(0, 0), kSquishAreaOpen);
  EXPECT_EQ(Problems(Base()), "");
}

// CreateArea on an area that holds messages must not orphan them.
TEST_F(SquishWriteTest, CreateAreaLeavesAnExistingAreaAsItIs) {
  AreaBytes area;
  FixtureMsg m;
  m.from = "Kept";
  area.Add(m);
  ASSERT_TRUE(area.Write(Base()));
  const Bytes before = ReadFileBytes(Base() + ".sqd");
  auto sq = SquishMsgBase::Create();
  sq->SetArea(Base());
  EXPECT_EQ(sq->CreateArea(10, 10), kOk);
  EXPECT_EQ(ReadFileBytes(Base() + ".sqd"), before);
  EXPECT_TRUE(fileio::FileExists(Base() + ".sql"));
  ASSERT_EQ(sq->OpenArea(), kOk);
  EXPECT_EQ(Senders(*sq), std::vector<std::string>{"Kept"});
}

TEST_F(SquishWriteTest, NewFilesTakeTheCaseOfTheAreasFiles) {
  AreaBytes area;
  area.FinishHeader();
  ASSERT_TRUE(testing::WriteFileBytes(Base() + ".SQD", area.sqd.bytes()));
  ASSERT_TRUE(testing::WriteFileBytes(Base() + ".SQI", ""));
  auto sq = OpenSquish(Base());
  sq->SetLastRead(0, 5);
  EXPECT_TRUE(fileio::FileExists(Base() + ".SQL"));
  EXPECT_FALSE(fileio::FileExists(Base() + ".sql"));
}

// The first save of a new area, byte by byte: the frame at 256, the
// control lines in the control area, the body and the PATH line in the
// text with its closing NUL.
TEST_F(SquishWriteTest, FirstSaveLaysOutTheFrame) {
  auto sq = NewArea();
  sq->BeginNewMessage();
  sq->SetFromName("Joe Sender");
  sq->SetToName("All");
  sq->SetSubject("Hello");
  sq->SetDateText("01-05-95");
  sq->SetTimeText("12:34");
  sq->SetOrigAddr({2, 280, 1, 5});
  sq->SetDestAddr({1, 234, 56, 0});
  sq->SetReplyTo(7);
  sq->SetSeeAlso(9);
  sq->SetPrivateFlag(true);
  sq->SetLocalFlag(true);
  sq->PutKludgeLine("\x01MSGID: 2:280/1.5 0badcafe");
  sq->PutKludgeLine("PID: KELMAR\r");  // code 1 added, CR dropped
  sq->PutLine("Text");
  sq->PutLine(" * Origin: Here (2:280/1.5)");
  sq->PutLine("SEEN-BY: 280/1");
  sq->PutKludgeLine("\x01PATH: 280/1");
  ASSERT_EQ(sq->SaveMessage(), kOk);
  EXPECT_EQ(sq->LastStatus(), kOk);

  const Bytes d = ReadFileBytes(Base() + ".sqd");
  const std::string control =
      std::string("\x01MSGID: 2:280/1.5 0badcafe\x01PID: KELMAR\0", 39);
  const std::string text = std::string(
      "Text\r * Origin: Here (2:280/1.5)\rSEEN-BY: 280/1\r"
      "\x01PATH: 280/1\r\0",
      62);
  const std::uint32_t need = 238 + 39 + 62;
  ASSERT_EQ(d.size(), 256u + 28u + need);
  EXPECT_EQ(U32At(d, 4), 1u);                  // msgCount
  EXPECT_EQ(U32At(d, 8), 1u);                  // highMessage
  EXPECT_EQ(U32At(d, 20), 2u);                 // nextUniqueId
  EXPECT_EQ(U32At(d, 104), 256u);              // firstFrame
  EXPECT_EQ(U32At(d, 108), 256u);              // lastFrame
  EXPECT_EQ(U32At(d, 120), 256u + 28 + need);  // endFrame
  // Frame header.
  EXPECT_EQ(U32At(d, 256), 0xAFAE4453u);
  EXPECT_EQ(U32At(d, 256 + 4), 0u);
  EXPECT_EQ(U32At(d, 256 + 8), 0u);
  EXPECT_EQ(U32At(d, 256 + 12), need);
  EXPECT_EQ(U32At(d, 256 + 16), need);
  EXPECT_EQ(U32At(d, 256 + 20), 39u);
  EXPECT_EQ(U16At(d, 256 + 24), 0);
  // Message header.
  const std::size_t h = 256 + 28;
  EXPECT_EQ(U32At(d, h), 0x00000101u);
  EXPECT_EQ(StrAt(d, h + 4, 36), "Joe Sender");
  EXPECT_EQ(StrAt(d, h + 40, 36), "All");
  EXPECT_EQ(StrAt(d, h + 76, 72), "Hello");
  EXPECT_EQ(U16At(d, h + 148), 2);
  EXPECT_EQ(U16At(d, h + 150), 280);
  EXPECT_EQ(U16At(d, h + 152), 1);
  EXPECT_EQ(U16At(d, h + 154), 5);
  EXPECT_EQ(U16At(d, h + 158), 234);
  EXPECT_EQ(U32At(d, h + 164), 0x64401E25u);  // 1995-01-05, then 12:34:00
  EXPECT_EQ(U32At(d, h + 174), 7u);
  EXPECT_EQ(U32At(d, h + 178), 9u);
  EXPECT_EQ(StrAt(d, h + 218, 20), "05 Jan 95  12:34:00");
  EXPECT_EQ(testing::SpanAt(d, h + 238, 39), control);
  EXPECT_EQ(testing::SpanAt(d, h + 238 + 39, 62), text);
  // Index record: frame, unique id 1, hash of "All".
  const Bytes x = ReadFileBytes(Base() + ".sqi");
  ASSERT_EQ(x.size(), 12u);
  EXPECT_EQ(U32At(x, 0), 256u);
  EXPECT_EQ(U32At(x, 4), 1u);
  EXPECT_EQ(U32At(x, 8), 26668u);
  EXPECT_EQ(Problems(Base()), "");

  // Read back: the control lines first, the PATH line where it stands.
  sq->GoFirst(1);
  sq->LoadHeader();
  EXPECT_EQ(LinesOf(*sq),
            (std::vector<std::string>{
                "\x01MSGID: 2:280/1.5 0badcafe", "\x01PID: KELMAR", "Text",
                " * Origin: Here (2:280/1.5)", "SEEN-BY: 280/1",
                "\x01PATH: 280/1", ""}));
}

TEST_F(SquishWriteTest, NamesKeep35CharactersAndSubjects71) {
  auto sq = NewArea();
  sq->BeginNewMessage();
  sq->SetFromName(std::string(40, 'f'));
  sq->SetToName(std::string(36, 't'));
  sq->SetSubject(std::string(80, 's'));
  ASSERT_EQ(sq->SaveMessage(), kOk);
  const Bytes d = ReadFileBytes(Base() + ".sqd");
  EXPECT_EQ(testing::SpanAt(d, 256 + 28 + 4, 36), std::string(35, 'f') + '\0');
  EXPECT_EQ(testing::SpanAt(d, 256 + 28 + 76, 72), std::string(71, 's') + '\0');
  sq->GoFirst(1);
  sq->LoadHeader();
  EXPECT_EQ(sq->ToName(), std::string(35, 't'));
  EXPECT_EQ(Problems(Base()), "");  // the hash is that of the 35 kept
}

TEST_F(SquishWriteTest, LongTextsAreStoredWhole) {
  auto sq = NewArea();
  const std::string text = std::string(50000, 'x') + "\rend\r";
  ASSERT_EQ(SaveSimple(*sq, "Long", "All", text), kOk);
  sq->GoFirst(1);
  sq->LoadHeader();
  EXPECT_EQ(TextOf(*sq), text);
}

// Free frames of 300, 500 and 400 bytes: a message needing 350 takes the
// 400 one, which keeps its length; then one needing exactly 500 goes to
// the end, as a frame just as long as needed is not taken.
TEST_F(SquishWriteTest, SaveTakesTheSmallestFreeFrameLongerThanNeeded) {
  AreaBytes area;
  FixtureMsg first;
  first.from = "First";
  area.Add(first);
  const std::uint32_t f300 = area.AddFree(300);
  const std::uint32_t f500 = area.AddFree(500);
  const std::uint32_t f400 = area.AddFree(400);
  ASSERT_TRUE(area.Write(Base()));
  ASSERT_EQ(Problems(Base()), "");
  const std::uint32_t end = U32At(ReadFileBytes(Base() + ".sqd"), 120);

  auto sq = OpenSquish(Base());
  // 238 + 111 bytes of text + the NUL = 350.
  ASSERT_EQ(SaveSimple(*sq, "Reuser", "All", std::string(111, 'r')), kOk);
  Bytes d = ReadFileBytes(Base() + ".sqd");
  EXPECT_EQ(U32At(d, 108), f400);        // the new last frame
  EXPECT_EQ(U32At(d, f400 + 12), 400u);  // keeps its frameLength
  EXPECT_EQ(U32At(d, f400 + 16), 350u);
  EXPECT_EQ(U16At(d, f400 + 24), 0);
  EXPECT_EQ(U32At(d, 120), end);   // the file did not grow
  EXPECT_EQ(U32At(d, 112), f300);  // free chain: 300, 500
  EXPECT_EQ(U32At(d, 116), f500);
  EXPECT_EQ(U32At(d, f500 + 4), 0u);
  ASSERT_EQ(Problems(Base()), "");
  EXPECT_EQ(CheckBase(Base()).freeChain,
            (std::vector<std::uint32_t>{f300, f500}));

  // 238 + 261 + 1 = 500: no free frame is longer, so a new frame.
  ASSERT_EQ(SaveSimple(*sq, "Appender", "All", std::string(261, 'a')), kOk);
  d = ReadFileBytes(Base() + ".sqd");
  EXPECT_EQ(U32At(d, 108), end);
  EXPECT_EQ(U32At(d, 120), end + 28 + 500);
  EXPECT_EQ(Problems(Base()), "");
  EXPECT_EQ(Senders(*sq),
            (std::vector<std::string>{"First", "Reuser", "Appender"}));
}

TEST_F(SquishWriteTest, DeletingTheOnlyMessageMakesItTheFreeChain) {
  auto sq = NewArea();
  ASSERT_EQ(SaveSimple(*sq, "Only", "All", "text"), kOk);
  sq->GoFirst(1);
  sq->LoadHeader();
  sq->DeleteMessage();
  EXPECT_EQ(sq->LastStatus(), kOk);
  const Bytes d = ReadFileBytes(Base() + ".sqd");
  EXPECT_EQ(U32At(d, 4), 0u);
  EXPECT_EQ(U32At(d, 104), 0u);
  EXPECT_EQ(U32At(d, 108), 0u);
  EXPECT_EQ(U32At(d, 112), 256u);
  EXPECT_EQ(U32At(d, 116), 256u);
  EXPECT_EQ(U32At(d, 256 + 4), 0u);
  EXPECT_EQ(U32At(d, 256 + 8), 0u);
  EXPECT_EQ(U16At(d, 256 + 24), 1);
  EXPECT_EQ(StrAt(d, 256 + 28 + 4, 36), "Only");  // the header stays
  EXPECT_EQ(ReadFileBytes(Base() + ".sqi").size(), 0u);
  EXPECT_EQ(Problems(Base()), "");
  // Deleting again finds nothing.
  sq->DeleteMessage();
  EXPECT_EQ(sq->LastStatus(), kNoMessageLoaded);
}

TEST_F(SquishWriteTest, DeletesCloseTheChainAndFeedTheFreeChain) {
  auto sq = NewArea();
  for (const char* who : {"A", "B", "C", "D", "E"}) {
    ASSERT_EQ(SaveSimple(*sq, who, "All", std::string("text of ") + who), kOk);
  }
  const std::vector<std::uint32_t> frames = CheckBase(Base()).chain;
  ASSERT_EQ(frames.size(), 5u);
  for (std::int32_t id : {3, 1, 5}) {
    sq->GoFirst(id);
    sq->LoadHeader();
    sq->DeleteMessage();
    ASSERT_EQ(sq->LastStatus(), kOk);
    ASSERT_EQ(Problems(Base()), "") << id;
  }
  // The position designates the message that followed.
  EXPECT_FALSE(sq->IsFound());
  const test::BaseReport r = CheckBase(Base());
  EXPECT_EQ(r.chain, (std::vector<std::uint32_t>{frames[1], frames[3]}));
  EXPECT_EQ(r.freeChain,
            (std::vector<std::uint32_t>{frames[2], frames[0], frames[4]}));
  EXPECT_EQ(r.ids, (std::vector<std::uint32_t>{2, 4}));
  EXPECT_EQ(Senders(*sq), (std::vector<std::string>{"B", "D"}));
  EXPECT_EQ(sq->MessageCount(), 2);
  EXPECT_EQ(sq->HighestNumber(), 5);

  // Shorter messages fill the freed frames, the one freed first first, and
  // get new ids.
  ASSERT_EQ(SaveSimple(*sq, "F", "All", "x"), kOk);
  EXPECT_EQ(Problems(Base()), "");
  EXPECT_EQ(CheckBase(Base()).chain.back(), frames[2]);
  ASSERT_EQ(SaveSimple(*sq, "G", "All", "y"), kOk);
  EXPECT_EQ(CheckBase(Base()).chain.back(), frames[0]);
  EXPECT_EQ(CheckBase(Base()).ids, (std::vector<std::uint32_t>{2, 4, 6, 7}));
  EXPECT_EQ(CheckBase(Base()).freeChain,
            (std::vector<std::uint32_t>{frames[4]}));
  EXPECT_EQ(Problems(Base()), "");
}

// maxMessages 10, skipMessages 2: the eleventh save deletes the third
// message and the records behind it move down.
TEST_F(SquishWriteTest, SavesTrimTheAreaToItsMessageLimit) {
  auto sq = NewArea(10);
  {
    // skipMessages is set by other programs; written here into the header.
    sq->CloseArea();
    ASSERT_TRUE(testing::PatchFile(Base() + ".sqd", 12, Bytes{2, 0, 0, 0}));
    ASSERT_EQ(sq->OpenArea(), kOk);
  }
  for (int i = 1; i <= 11; ++i) {
    ASSERT_EQ(SaveSimple(*sq, "W" + std::to_string(i), "All", "t"), kOk);
    ASSERT_EQ(Problems(Base()), "") << i;
  }
  const test::BaseReport r = CheckBase(Base());
  EXPECT_EQ(r.msgCount, 10u);
  EXPECT_EQ(r.ids,
            (std::vector<std::uint32_t>{1, 2, 4, 5, 6, 7, 8, 9, 10, 11}));
  EXPECT_EQ(r.freeChain.size(), 1u);
  ASSERT_EQ(SaveSimple(*sq, "W12", "All", "t"), kOk);
  EXPECT_EQ(CheckBase(Base()).ids,
            (std::vector<std::uint32_t>{1, 2, 5, 6, 7, 8, 9, 10, 11, 12}));
  EXPECT_EQ(Problems(Base()), "");
}

// The index has no limit of its own: a caller holding the lock saves far
// more messages than an index table of 5,200 records would hold.
TEST_F(SquishWriteTest, IndexGrowsWithTheArea) {
  auto sq = NewArea();
  ASSERT_TRUE(sq->LockArea());
  for (int i = 0; i < 6000; ++i) {
    ASSERT_EQ(SaveSimple(*sq, "W", "All", "t"), kOk) << i;
  }
  EXPECT_TRUE(sq->UnlockArea());
  EXPECT_EQ(Problems(Base()), "");
  EXPECT_EQ(CheckBase(Base()).msgCount, 6000u);
  EXPECT_EQ(ReadFileBytes(Base() + ".sqi").size(), 6000u * 12);
  auto other = OpenSquish(Base());
  ASSERT_EQ(SaveSimple(*other, "Last", "All", "t"), kOk);
  EXPECT_EQ(Senders(*sq).size(), 6001u);
}

TEST_F(SquishWriteTest, NoLimitMeansNoTrimming) {
  auto sq = NewArea(0);
  for (int i = 0; i < 30; ++i) {
    ASSERT_EQ(SaveSimple(*sq, "W", "All", "t"), kOk);
  }
  EXPECT_EQ(CheckBase(Base()).msgCount, 30u);
}

// A rewrite as received sets the top bit of the index hash (never 0), and
// writes only the message header: the frame header loaded before may hold
// links that changed since.
TEST_F(SquishWriteTest, RewriteKeepsTheChainsAndMarksTheHash) {
  auto sq = NewArea();
  ASSERT_EQ(SaveSimple(*sq, "A", "Joe", "a"), kOk);
  ASSERT_EQ(SaveSimple(*sq, "B", "Joe", "b"), kOk);
  sq->GoFirst(2);
  sq->LoadHeader();  // frame 2 is the last: its nextFrame is 0 now
  auto other = OpenSquish(Base());
  ASSERT_EQ(SaveSimple(*other, "C", "Joe", "c"), kOk);

  sq->SetReceivedFlag(true);
  sq->SetSubject("Read it");
  sq->RewriteHeader();
  EXPECT_EQ(sq->LastStatus(), kOk);
  ASSERT_EQ(Problems(Base()), "");
  const Bytes x = ReadFileBytes(Base() + ".sqi");
  EXPECT_EQ(U32At(x, 12 + 8), NameHash("Joe") | 0x80000000u);
  EXPECT_EQ(U32At(x, 8), NameHash("Joe"));
  EXPECT_EQ(Senders(*sq), (std::vector<std::string>{"A", "B", "C"}));
  sq->GoFirst(2);
  sq->LoadHeader();
  EXPECT_TRUE(sq->IsReceived());
  EXPECT_EQ(sq->Subject(), "Read it");

  // Bits this system does not interpret stay as they were.
  ASSERT_TRUE(testing::PatchFile(
      Base() + ".sqd", CheckBase(Base()).chain[0] + 28 + 3, Bytes{0x80}));
  sq->GoFirst(1);
  sq->LoadHeader();
  sq->SetSentFlag(true);
  sq->RewriteHeader();
  const Bytes d = ReadFileBytes(Base() + ".sqd");
  EXPECT_EQ(U32At(d, CheckBase(Base()).chain[0] + 28), 0x80000008u);
  EXPECT_EQ(Problems(Base()), "");
}

TEST_F(SquishWriteTest, RewriteStoresEchoedAsTheScannedBitAndOnlyChangedBits) {
  auto sq = NewArea();
  ASSERT_EQ(SaveSimple(*sq, "A", "Joe", "a"), kOk);
  const std::int64_t attrs = CheckBase(Base()).chain[0] + 28;
  EXPECT_EQ(U32At(ReadFileBytes(Base() + ".sqd"), attrs), 0u);
  sq->GoFirst(1);
  sq->LoadHeader();
  EXPECT_TRUE(sq->IsEchoed());
  // Another program marks the message private (bit 0) after our load.
  ASSERT_TRUE(testing::PatchFile(Base() + ".sqd", attrs, Bytes{0x01}));
  sq->SetEchoedFlag(false);  // scanned, bit 16
  sq->SetCrashFlag(true);    // bit 1
  sq->RewriteHeader();
  ASSERT_EQ(sq->LastStatus(), kOk);
  EXPECT_EQ(U32At(ReadFileBytes(Base() + ".sqd"), attrs), 0x00010003u);
  sq->LoadHeader();
  EXPECT_FALSE(sq->IsEchoed());
  EXPECT_TRUE(sq->IsPrivate());
  sq->SetEchoedFlag(true);
  sq->SetCrashFlag(false);
  sq->RewriteHeader();
  EXPECT_EQ(U32At(ReadFileBytes(Base() + ".sqd"), attrs), 0x00000001u);
}

TEST_F(SquishWriteTest, RewriteOfAMessageDeletedMeanwhileWritesNothing) {
  auto sq = NewArea();
  ASSERT_EQ(SaveSimple(*sq, "A", "Joe", "a"), kOk);
  sq->GoFirst(1);
  sq->LoadHeader();
  auto other = OpenSquish(Base());
  other->GoFirst(1);
  other->LoadHeader();
  other->DeleteMessage();
  const Bytes before = ReadFileBytes(Base() + ".sqd");
  sq->SetReceivedFlag(true);
  sq->RewriteHeader();
  EXPECT_EQ(sq->LastStatus(), kSquishGone);
  EXPECT_EQ(ReadFileBytes(Base() + ".sqd"), before);
  // The index read under the lock has no such message any more.
  sq->DeleteMessage();
  EXPECT_EQ(sq->LastStatus(), kNoMessageLoaded);
  EXPECT_EQ(Problems(Base()), "");
}

// A walk keeps the index it read while the base is unchanged, and reads it
// again after every save and deletion of another object.
TEST_F(SquishWriteTest, AWalkSeesEverySaveAndDeletionOfAnotherObject) {
  auto sq = NewArea();
  ASSERT_EQ(SaveSimple(*sq, "A", "Joe", "a"), kOk);
  ASSERT_EQ(SaveSimple(*sq, "B", "Joe", "b"), kOk);
  auto reader = OpenSquish(Base());
  EXPECT_EQ(Senders(*reader), (std::vector<std::string>{"A", "B"}));
  EXPECT_EQ(Senders(*reader), (std::vector<std::string>{"A", "B"}));
  ASSERT_EQ(SaveSimple(*sq, "C", "Joe", "c"), kOk);
  EXPECT_EQ(Senders(*reader), (std::vector<std::string>{"A", "B", "C"}));
  sq->GoFirst(1);
  sq->LoadHeader();
  sq->DeleteMessage();
  ASSERT_EQ(sq->LastStatus(), kOk);
  EXPECT_EQ(Senders(*reader), (std::vector<std::string>{"B", "C"}));
  // Deleted and saved again: as many messages as before, other ids.
  sq->GoFirst(1);
  sq->LoadHeader();
  sq->DeleteMessage();
  ASSERT_EQ(SaveSimple(*sq, "D", "Joe", "d"), kOk);
  EXPECT_EQ(Senders(*reader), (std::vector<std::string>{"C", "D"}));
}

// A caller holding the lock across saves gets one write-back at its own
// UnlockArea; others see nothing before.
TEST_F(SquishWriteTest, NestedLocksWriteBackAtTheOutermostUnlock) {
  auto sq = NewArea();
  ASSERT_EQ(SaveSimple(*sq, "A", "All", "a"), kOk);
  ASSERT_TRUE(sq->LockArea());
  ASSERT_TRUE(sq->LockArea());
  EXPECT_TRUE(testing::LockedByOthers(Base() + ".sqd", 0, 1));
  ASSERT_EQ(SaveSimple(*sq, "B", "All", "b"), kOk);
  sq->GoFirst(1);
  sq->LoadHeader();
  sq->DeleteMessage();
  ASSERT_EQ(SaveSimple(*sq, "C", "All", "c"), kOk);
  EXPECT_TRUE(sq->UnlockArea());
  EXPECT_TRUE(testing::LockedByOthers(Base() + ".sqd", 0, 1));
  EXPECT_EQ(U32At(ReadFileBytes(Base() + ".sqd"), 4), 1u);  // not yet
  // The walk inside the lock sees the copies being changed.
  EXPECT_EQ(Senders(*sq), (std::vector<std::string>{"B", "C"}));
  EXPECT_TRUE(sq->UnlockArea());
  EXPECT_FALSE(testing::LockedByOthers(Base() + ".sqd", 0, 1));
  EXPECT_FALSE(sq->UnlockArea());
  EXPECT_EQ(Problems(Base()), "");
  EXPECT_EQ(CheckBase(Base()).ids, (std::vector<std::uint32_t>{2, 3}));
}

TEST_F(SquishWriteTest, WithoutTheLockNothingChanges) {
  auto sq = NewArea();
  ASSERT_EQ(SaveSimple(*sq, "A", "All", "a"), kOk);
  auto holder = testing::SecondProcess::HoldLock(Base() + ".sqd", 0, 1);
  ASSERT_TRUE(holder->ready()) << holder->failure();
  const Bytes before = ReadFileBytes(Base() + ".sqd");
  EXPECT_EQ(SaveSimple(*sq, "B", "All", "b"), kAccessDenied);
  EXPECT_GT(env_.sleepCalls(), 0);  // it was tried again and again
  sq->GoFirst(1);
  sq->LoadHeader();
  sq->DeleteMessage();
  EXPECT_EQ(sq->LastStatus(), kAccessDenied);
  sq->SetLastRead(3, 1);
  EXPECT_EQ(sq->LastStatus(), kAccessDenied);
  EXPECT_FALSE(sq->LockArea());
  EXPECT_EQ(sq->LastStatus(), kLockViolation);
  EXPECT_FALSE(sq->LockArea());  // nested in a failed one
  EXPECT_FALSE(sq->UnlockArea());
  EXPECT_FALSE(sq->UnlockArea());
  EXPECT_EQ(ReadFileBytes(Base() + ".sqd"), before);
  EXPECT_EQ(fileio::FileSizeByName(Base() + ".sql"), 0);
  holder->Release();
  EXPECT_EQ(SaveSimple(*sq, "B", "All", "b"), kOk);
  EXPECT_EQ(Problems(Base()), "");
}

TEST_F(SquishWriteTest, LastReadNumbersGrowTheFileWithZeros) {
  auto sq = NewArea();
  ASSERT_TRUE(
      testing::WriteFileBytes(Base() + ".sql", Bytes{1, 0, 0, 0, 2, 0, 0, 0}));
  sq->SetLastRead(5, 0x01020304);
  EXPECT_EQ(sq->LastStatus(), kOk);
  const Bytes l = ReadFileBytes(Base() + ".sql");
  ASSERT_EQ(l.size(), 24u);
  EXPECT_EQ(U32At(l, 0), 1u);
  EXPECT_EQ(U32At(l, 8), 0u);
  EXPECT_EQ(U32At(l, 16), 0u);
  EXPECT_EQ(U32At(l, 20), 0x01020304u);
  EXPECT_EQ(sq->LastRead(5), 0x01020304);
  EXPECT_EQ(sq->LastRead(6), 0);
  sq->SetLastRead(1, 9);
  EXPECT_EQ(sq->LastRead(1), 9);
  EXPECT_EQ(ReadFileBytes(Base() + ".sql").size(), 24u);
  sq->SetLastRead(-1, 9);
  EXPECT_EQ(sq->LastStatus(), kNumberOutOfRange);
}

TEST_F(SquishWriteTest, AddressedToScanPassesReceivedMessagesBy) {
  auto sq = NewArea();
  ASSERT_EQ(SaveSimple(*sq, "1", "Joe User", "t"), kOk);
  ASSERT_EQ(SaveSimple(*sq, "2", "Someone", "t"), kOk);
  ASSERT_EQ(SaveSimple(*sq, "3", "JOE USER", "t"), kOk);
  ASSERT_EQ(SaveSimple(*sq, "4", "sysop", "t"), kOk);
  ASSERT_EQ(SaveSimple(*sq, "5", "joe user ", "t"), kOk);  // trailing blank
  sq->GoFirst(3);
  sq->LoadHeader();
  sq->SetReceivedFlag(true);
  sq->RewriteHeader();
  std::vector<std::string> hits;
  for (sq->FirstAddressedTo("joe user", "SYSOP"); sq->AddressedToFound();
       sq->NextAddressedTo()) {
    sq->LoadHeader();
    hits.push_back(sq->FromName());
  }
  EXPECT_EQ(hits, (std::vector<std::string>{"1", "4"}));
  EXPECT_FALSE(sq->AddressedToFound());
}

// A message being built stays apart from a message loaded meanwhile, and
// saving it changes nothing of the loaded one. The save ends the draft:
// the setters then change the loaded message.
TEST_F(SquishWriteTest, DraftAndLoadedMessageStayApart) {
  auto sq = NewArea();
  ASSERT_EQ(SaveSimple(*sq, "Original", "Joe", "original text\r"), kOk);
  sq->BeginNewMessage();
  sq->SetFromName("Replier");
  sq->PutLine("reply text");
  sq->GoFirst(1);
  sq->LoadHeader();
  EXPECT_EQ(TextOf(*sq), "original text\r");
  sq->SetSubject("Re: it");  // still the draft's
  sq->PutLine(" O> original text");
  EXPECT_EQ(sq->Subject(), "Subject of Original");
  ASSERT_EQ(sq->SaveMessage(), kOk);
  EXPECT_EQ(sq->FromName(), "Original");
  EXPECT_EQ(TextOf(*sq), "original text\r");
  EXPECT_EQ(sq->SaveMessage(), kNoMessageLoaded);  // no draft open
  sq->SetSubject("Changed");
  EXPECT_EQ(sq->Subject(), "Changed");
  sq->RewriteHeader();
  EXPECT_EQ(sq->LastStatus(), kOk);

  EXPECT_EQ(Senders(*sq), (std::vector<std::string>{"Original", "Replier"}));
  sq->GoFirst(1);
  sq->LoadHeader();
  EXPECT_EQ(sq->Subject(), "Changed");
  sq->GoNext();
  sq->LoadHeader();
  EXPECT_EQ(sq->Subject(), "Re: it");
  EXPECT_EQ(TextOf(*sq), "reply text\r O> original text\r");
  EXPECT_EQ(Problems(Base()), "");
}

TEST_F(SquishWriteTest, SaveWithoutDateIsDatedNow) {
  fileio::LocalTime now;
  now.year = 2026;
  now.month = 12;
  now.day = 23;
  now.hour = 9;
  now.minute = 5;
  env_.SetNow(now);
  auto sq = NewArea();
  sq->BeginNewMessage();
  ASSERT_EQ(sq->SaveMessage(), kOk);
  sq->GoFirst(1);
  sq->LoadHeader();
  EXPECT_EQ(sq->DateText(), "12-23-26");
  EXPECT_EQ(sq->TimeText(), "09:05:00");
  const Bytes d = ReadFileBytes(Base() + ".sqd");
  EXPECT_EQ(StrAt(d, 256 + 28 + 218, 20), "23 Dec 26  09:05:00");
}

// A save that fails part way puts back what it wrote: a half-written
// message in a reused free frame leaves the frame as it was, and a failed
// save inside the caller's lock leaves that lock's other saves standing.
TEST_F(SquishWriteTest, FailedSavesLeaveTheAreaAsItWas) {
  AreaBytes area;
  FixtureMsg a;
  a.from = "A";
  area.Add(a);
  area.AddFree(600);
  ASSERT_TRUE(area.Write(Base()));
  const Bytes sqd = ReadFileBytes(Base() + ".sqd");
  const Bytes sqi = ReadFileBytes(Base() + ".sqi");
  auto sq = OpenSquish(Base());
  env_.ShortWriteNext(1);  // the frame, half of it
  EXPECT_EQ(SaveSimple(*sq, "B", "All", "into the free frame"), kShortWrite);
  EXPECT_EQ(sq->LastStatus(), kShortWrite);
  EXPECT_EQ(ReadFileBytes(Base() + ".sqd"), sqd);
  EXPECT_EQ(ReadFileBytes(Base() + ".sqi"), sqi);
  ASSERT_EQ(SaveSimple(*sq, "B", "All", "into the free frame"), kOk);
  EXPECT_EQ(CheckBase(Base()).freeChain.size(), 0u);
  ASSERT_EQ(Problems(Base()), "");

  ASSERT_TRUE(sq->LockArea());
  ASSERT_EQ(SaveSimple(*sq, "C", "All", "c"), kOk);
  env_.FailNext(testing::EnvOp::kWrite, 1, kAccessDenied);
  EXPECT_EQ(SaveSimple(*sq, "D", "All", "d"), kAccessDenied);
  ASSERT_EQ(SaveSimple(*sq, "E", "All", "e"), kOk);
  EXPECT_TRUE(sq->UnlockArea());
  EXPECT_EQ(Problems(Base()), "");
  EXPECT_EQ(Senders(*sq), (std::vector<std::string>{"A", "B", "C", "E"}));
  EXPECT_EQ(CheckBase(Base()).ids, (std::vector<std::uint32_t>{1, 2, 3, 4}));
}

// A damaged chain cannot lead a save over a live message: a free-chain
// entry pointing at a message frame is not reused, and an endFrame that
// falls short of the last frame is not trusted.
TEST_F(SquishWriteTest, DamagedChainsNeverLeadASaveOverAMessage) {
  AreaBytes area;
  FixtureMsg a;
  a.from = "A";
  a.text = std::string(400, 'a');
  const std::uint32_t fa = area.Add(a);
  FixtureMsg b;
  b.from = "B";
  area.Add(b);
  area.FinishHeader();
  area.sqd.U32(112, fa).U32(116, fa);  // the free chain names message A
  area.sqd.U32(120, fa);               // endFrame inside the frames
  ASSERT_TRUE(testing::WriteFileBytes(Base() + ".sqd", area.sqd.bytes()));
  ASSERT_TRUE(testing::WriteFileBytes(Base() + ".sqi", area.sqi.bytes()));
  auto sq = OpenSquish(Base());
  ASSERT_EQ(SaveSimple(*sq, "C", "All", "c"), kOk);
  EXPECT_EQ(Senders(*sq), (std::vector<std::string>{"A", "B", "C"}));
  sq->GoFirst(1);
  sq->LoadHeader();
  EXPECT_EQ(TextOf(*sq), a.text);
  sq->CloseArea();

  // lastFrame and a frame's prev link pointing into message A's text: the
  // save and a delete leave A's bytes alone.
  area.sqd.U32(112, 0).U32(116, 0).U32(120, 0);
  area.sqd.U32(108, fa + 28 + 238 + 100);
  ASSERT_TRUE(testing::WriteFileBytes(Base() + ".sqd", area.sqd.bytes()));
  ASSERT_TRUE(testing::WriteFileBytes(Base() + ".sqi", area.sqi.bytes()));
  const Bytes before = ReadFileBytes(Base() + ".sqd");
  ASSERT_EQ(sq->OpenArea(), kOk);
  ASSERT_EQ(SaveSimple(*sq, "C", "All", "c"), kOk);
  sq->GoFirst(2);
  sq->LoadHeader();
  ASSERT_EQ(sq->FromName(), "B");
  sq->DeleteMessage();
  const Bytes after = ReadFileBytes(Base() + ".sqd");
  EXPECT_LT(after.size(), before.size() + 1024);  // no hole in the file
  EXPECT_TRUE(std::equal(before.begin() + fa + 28 + 238,
                         before.begin() + fa + 28 + 238 + 400,
                         after.begin() + fa + 28 + 238));
  sq->GoFirst(1);
  sq->LoadHeader();
  EXPECT_EQ(TextOf(*sq), a.text);
}

// A walk that deletes as it goes meets every message: after a delete,
// GoNext goes to the message that followed the deleted one, and GoPrior to
// the one before it.
TEST_F(SquishWriteTest, DeletesInsideAWalkMeetEveryMessage) {
  struct Case {
    const char* name;
    bool holdLock;    // the caller holds the lock across the walk
    int deleteEvery;  // deletes every n-th message met (1: all)
    std::vector<std::string> left;
  };
  const Case cases[] = {
      {"all", false, 1, {}},
      {"all inside the caller's lock", true, 1, {}},
      {"every second", false, 2, {"A", "C", "E"}},
      {"every third", true, 3, {"A", "B", "D", "E"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir dir;
    auto sq = SquishMsgBase::Create();
    sq->SetArea(dir.Join("area"));
    ASSERT_EQ(sq->CreateArea(0, 0), kOk);
    ASSERT_EQ(sq->OpenArea(), kOk);
    for (const char* who : {"A", "B", "C", "D", "E", "F"}) {
      ASSERT_EQ(SaveSimple(*sq, who, "All", who), kOk);
    }
    if (c.holdLock) {
      ASSERT_TRUE(sq->LockArea());
    }
    std::vector<std::string> met;
    int k = 0;
    for (sq->GoFirst(1); sq->IsFound(); sq->GoNext()) {
      sq->LoadHeader();
      met.push_back(sq->FromName());
      if (++k % c.deleteEvery == 0) {
        sq->DeleteMessage();
        ASSERT_EQ(sq->LastStatus(), kOk);
      }
    }
    if (c.holdLock) {
      EXPECT_TRUE(sq->UnlockArea());
    }
    EXPECT_EQ(met, (std::vector<std::string>{"A", "B", "C", "D", "E", "F"}));
    EXPECT_EQ(Senders(*sq), c.left);
    EXPECT_EQ(sq->MessageCount(), static_cast<std::int32_t>(c.left.size()));
    EXPECT_EQ(Problems(dir.Join("area")), "");
  }

  // GoPrior after a delete: the message before the deleted one.
  auto sq = NewArea();
  for (const char* who : {"A", "B", "C"}) {
    ASSERT_EQ(SaveSimple(*sq, who, "All", who), kOk);
  }
  sq->GoFirst(2);
  sq->DeleteMessage();
  ASSERT_EQ(sq->LastStatus(), kOk);
  sq->GoPrior();
  sq->LoadHeader();
  EXPECT_EQ(sq->FromName(), "A");
}

// A position is the message's unique id: it finds the same message again
// after earlier messages were deleted, by this object or another one, and
// stands just before the message that followed once its own is gone.
TEST_F(SquishWriteTest, PositionsFindTheirMessageAfterEarlierOnesAreDeleted) {
  auto sq = NewArea();
  for (const char* who : {"A", "B", "C", "D", "E"}) {
    ASSERT_EQ(SaveSimple(*sq, who, "All", who), kOk);
  }
  auto other = OpenSquish(Base());
  auto deleteId = [&](SquishMsgBase& by, std::int32_t id) {
    by.GoFirst(id);
    ASSERT_EQ(by.MsgNumber(), id);
    by.DeleteMessage();
    ASSERT_EQ(by.LastStatus(), kOk);
  };
  auto fromAt = [&](std::int32_t position) {
    sq->SetMsgPosition(position);
    sq->LoadHeader();
    return sq->FromName();
  };
  sq->GoFirst(3);
  const std::int32_t atC = sq->MsgPosition();
  sq->GoFirst(4);
  const std::int32_t atD = sq->MsgPosition();

  // Another object deletes A; this one walks again (reading the index
  // anew) before it comes back.
  deleteId(*other, 1);
  EXPECT_EQ(Senders(*sq), (std::vector<std::string>{"B", "C", "D", "E"}));
  EXPECT_EQ(fromAt(atC), "C");
  // Without a walk in between.
  deleteId(*other, 2);
  EXPECT_EQ(fromAt(atC), "C");
  // This object deletes an earlier one itself.
  EXPECT_EQ(fromAt(atD), "D");
  deleteId(*sq, 3);
  EXPECT_EQ(fromAt(atD), "D");
  // C itself is gone: the position stands just before D.
  sq->SetMsgPosition(atC);
  EXPECT_TRUE(sq->IsFound());
  EXPECT_EQ(sq->MsgNumber(), 4);
  sq->GoNext();
  EXPECT_EQ(sq->MsgNumber(), 4);
  sq->GoNext();
  EXPECT_EQ(sq->MsgNumber(), 5);
  // Before the first message and beyond the last.
  sq->GoFirst(1);
  sq->GoPrior();
  const std::int32_t before = sq->MsgPosition();
  sq->GoFirst(5);
  sq->GoNext();
  const std::int32_t beyond = sq->MsgPosition();
  sq->SetMsgPosition(before);
  EXPECT_FALSE(sq->IsFound());
  sq->GoNext();
  EXPECT_EQ(sq->MsgNumber(), 4);
  sq->SetMsgPosition(beyond);
  EXPECT_FALSE(sq->IsFound());
  // A message saved since then stands there.
  ASSERT_EQ(SaveSimple(*other, "F", "All", "F"), kOk);
  sq->SetMsgPosition(beyond);
  ASSERT_TRUE(sq->IsFound());
  sq->LoadHeader();
  EXPECT_EQ(sq->FromName(), "F");
}

// An Env that looks at the files after every write and every cut: msgCount
// of the base header must never exceed the records the index file holds,
// as readers of other programs report an error then.
class CountCheckingEnv : public testing::FaultEnv {
 public:
  explicit CountCheckingEnv(std::string base) : base_(std::move(base)) {}
  Status WriteAt(int fd, std::int64_t offset, const void* buf,
                 std::size_t n) override {
    const Status s = FaultEnv::WriteAt(fd, offset, buf, n);
    Check();
    return s;
  }
  Status Truncate(int fd, std::int64_t length) override {
    const Status s = FaultEnv::Truncate(fd, length);
    Check();
    return s;
  }
  int checks = 0;
  int overcounts = 0;

 private:
  void Check() {
    const Bytes d = ReadFileBytes(base_ + ".sqd");
    const Bytes x = ReadFileBytes(base_ + ".sqi");
    if (d.size() < 8) return;
    ++checks;
    if (12ull * U32At(d, 4) > x.size()) ++overcounts;
  }
  std::string base_;
};

TEST_F(SquishWriteTest, MsgCountNeverExceedsTheIndexOnDisk) {
  auto sq = NewArea(4);
  CountCheckingEnv env(Base());
  testing::EnvOverride use(&env);
  for (const char* who : {"A", "B", "C"}) {
    ASSERT_EQ(SaveSimple(*sq, who, "All", who), kOk);
  }
  sq->GoFirst(2);
  sq->DeleteMessage();  // from the middle
  ASSERT_EQ(sq->LastStatus(), kOk);
  for (const char* who : {"D", "E", "F"}) {  // the last trims the area
    ASSERT_EQ(SaveSimple(*sq, who, "All", who), kOk);
  }
  ASSERT_TRUE(sq->LockArea());
  ASSERT_EQ(SaveSimple(*sq, "G", "All", "G"), kOk);
  sq->GoFirst(1);
  sq->DeleteMessage();
  sq->GoFirst(1);
  sq->DeleteMessage();
  EXPECT_TRUE(sq->UnlockArea());
  EXPECT_GT(env.checks, 20);
  EXPECT_EQ(env.overcounts, 0);
  EXPECT_EQ(Senders(*sq), (std::vector<std::string>{"F", "G"}));
  EXPECT_EQ(Problems(Base()), "");
}

// The Env of files another user owns: every existing file refuses write
// access (the tests run as root, who is never refused); new files may be
// made.
class ExistingFilesReadOnlyEnv : public testing::FaultEnv {
 public:
  Status Open(const std::string& path, fileio::Access access,
              fileio::Disposition disposition, int* fd) override {
    fileio::FileInfo info;
    if (access != fileio::Access::kRead && Stat(path, &info) == kOk) {
      return kAccessDenied;
    }
    return FaultEnv::Open(path, access, disposition, fd);
  }
};

// CreateArea on an area the caller may only read answers 0: the area
// exists, as asked. A save there answers kAccessDenied and changes nothing.
TEST_F(SquishWriteTest, AreaTheCallerMayOnlyReadExistsAndRefusesSaves) {
  {
    auto sq = NewArea();
    ASSERT_EQ(SaveSimple(*sq, "A", "All", "a"), kOk);
  }
  const Bytes sqd = ReadFileBytes(Base() + ".sqd");
  const Bytes sqi = ReadFileBytes(Base() + ".sqi");
  ExistingFilesReadOnlyEnv env;
  testing::EnvOverride use(&env);
  auto sq = SquishMsgBase::Create();
  sq->SetArea(Base());
  EXPECT_EQ(sq->CreateArea(0, 0), kOk);
  EXPECT_EQ(sq->LastStatus(), kOk);
  ASSERT_EQ(sq->OpenArea(), kOk);
  EXPECT_EQ(Senders(*sq), std::vector<std::string>{"A"});
  EXPECT_EQ(SaveSimple(*sq, "B", "All", "b"), kAccessDenied);
  EXPECT_EQ(sq->LastStatus(), kAccessDenied);
  sq->GoFirst(1);
  sq->DeleteMessage();
  EXPECT_EQ(sq->LastStatus(), kAccessDenied);
  EXPECT_EQ(ReadFileBytes(Base() + ".sqd"), sqd);
  EXPECT_EQ(ReadFileBytes(Base() + ".sqi"), sqi);
  sq->CloseArea();
  // A new area in the same place is still made.
  sq->SetArea(dir_.Join("other"));
  EXPECT_EQ(sq->CreateArea(0, 0), kOk);
  EXPECT_TRUE(fileio::FileExists(dir_.Join("other.sqi")));
}

// A text of 100,000 characters is stored whole and read back whole.
TEST_F(SquishWriteTest, TextOfAHundredThousandCharactersIsStoredWhole) {
  auto sq = NewArea();
  std::string text;
  while (text.size() < 100000) {
    text += "Line " + std::to_string(text.size()) + " of a long text\r";
  }
  text.resize(100000);
  ASSERT_EQ(SaveSimple(*sq, "Long", "All", text), kOk);
  auto reader = OpenSquish(Base());
  reader->GoFirst(1);
  reader->LoadHeader();
  EXPECT_EQ(TextOf(*reader), text);
  EXPECT_EQ(reader->LastStatus(), kOk);
  const Bytes d = ReadFileBytes(Base() + ".sqd");
  EXPECT_EQ(U32At(d, 256 + 16), 238u + 100000 + 1);  // messageLength
}

// An object destroyed while it holds the lock writes back what it kept
// pending and gives the lock back: every save is visible, with numbers of
// its own, and the next save gets the next number.
TEST_F(SquishWriteTest, ObjectDestroyedHoldingTheLockWritesBackAndUnlocks) {
  {
    auto sq = NewArea();
    ASSERT_EQ(SaveSimple(*sq, "A", "All", "a"), kOk);
    ASSERT_TRUE(sq->LockArea());
    ASSERT_EQ(SaveSimple(*sq, "B", "All", "b"), kOk);
    ASSERT_EQ(SaveSimple(*sq, "C", "All", "c"), kOk);
    EXPECT_EQ(U32At(ReadFileBytes(Base() + ".sqd"), 4), 1u);  // pending
  }
  EXPECT_FALSE(testing::LockedByOthers(Base() + ".sqd", 0, 1));
  EXPECT_EQ(Problems(Base()), "");
  EXPECT_EQ(CheckBase(Base()).ids, (std::vector<std::uint32_t>{1, 2, 3}));
  auto sq = OpenSquish(Base());
  EXPECT_EQ(sq->MessageCount(), 3);
  EXPECT_EQ(Senders(*sq), (std::vector<std::string>{"A", "B", "C"}));
  ASSERT_EQ(SaveSimple(*sq, "D", "All", "d"), kOk);
  EXPECT_EQ(CheckBase(Base()).ids, (std::vector<std::uint32_t>{1, 2, 3, 4}));
}

}  // namespace
}  // namespace kelmar::squish
