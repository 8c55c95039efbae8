// Reading Squish areas whose bytes are written out in the tests.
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
using test::FixtureMsg;
using test::LinesOf;
using test::OpenSquish;
using test::TextOf;
using testing::Bytes;
using testing::ReadFileBytes;
using testing::WriteFileBytes;

class SquishReadTest : public test::SquishAreaTest {};

// 1995-01-05 12:34:56 as stored: date word 0x1E25, then time word 0x645C.
constexpr std::uint32_t kJan5th1995 = 0x645C1E25;

// A base as a tosser leaves it: the control area not closed by a 0, a text
// without a 0, a received message whose hash carries the top bit, a free
// frame between messages, and stale index records behind msgCount.
TEST_F(SquishReadTest, ReadsABaseAsATosserWritesIt) {
  AreaBytes area;
  FixtureMsg a;
  a.from = "Joe Sender";
  a.to = "All";
  a.subject = "Hello";
  a.dateWritten = kJan5th1995;
  a.control = "\x01MSGID: 2:280/1 0badcafe\x01PID: GoldED";
  a.text = "First line\rSecond line\r--- tosser\r * Origin: A BBS (2:280/1)\r";
  area.Add(a);
  area.AddFree(300);
  FixtureMsg b;
  b.from = "Bob";
  b.to = "Joe Sender";
  b.attributes = 0x00000004;  // received: the hash has its top bit set
  b.control = "\x01MSGID: 2:280/2 1\x01REPLY: 2:280/1 0badcafe";
  b.text = std::string("Reply text\r\0garbage behind the NUL", 35);
  b.slack = 40;
  area.Add(b);
  area.AddStaleRecord(0, 0xFFFFFFFF, 0xFFFFFFFF);
  area.AddStaleRecord(0, 0xFFFFFFFF, 0xFFFFFFFF);
  ASSERT_TRUE(area.Write(Base()));
  ASSERT_EQ(test::Problems(Base()), "");

  auto sq = OpenSquish(Base());
  EXPECT_EQ(sq->MessageCount(), 2);
  sq->GoFirst(1);
  ASSERT_TRUE(sq->IsFound());
  EXPECT_EQ(sq->MsgNumber(), 1);
  sq->LoadHeader();
  EXPECT_EQ(sq->LastStatus(), kOk);
  EXPECT_EQ(sq->FromName(), "Joe Sender");
  EXPECT_EQ(sq->ToName(), "All");
  EXPECT_EQ(sq->Subject(), "Hello");
  EXPECT_EQ(sq->DateText(), "01-05-95");
  EXPECT_EQ(sq->TimeText(), "12:34:56");
  // The control lines come first, then the text to its length.
  EXPECT_EQ(LinesOf(*sq), (std::vector<std::string>{
                              "\x01MSGID: 2:280/1 0badcafe", "\x01PID: GoldED",
                              "First line", "Second line", "--- tosser",
                              " * Origin: A BBS (2:280/1)", ""}));
  sq->GoNext();
  ASSERT_TRUE(sq->IsFound());
  sq->LoadHeader();
  EXPECT_EQ(sq->FromName(), "Bob");
  EXPECT_TRUE(sq->IsReceived());
  EXPECT_EQ(TextOf(*sq),
            "\x01MSGID: 2:280/2 1\r\x01REPLY: 2:280/1 0badcafe\rReply "
            "text\r");  // ends at the NUL
  sq->GoNext();
  EXPECT_FALSE(sq->IsFound());  // the stale records are never walked
  EXPECT_EQ(sq->HighestNumber(), 2);
}

TEST_F(SquishReadTest, ReadsEveryHeaderField) {
  AreaBytes area;
  FixtureMsg m;
  m.from = std::string(35, 'F') + "x";  // 36 bytes: the 36th is not read
  m.to = "Bob Receiver";
  m.subject = std::string(72, 'S');  // fills the field: no NUL
  m.orig = {2, 280, 1, 5};
  m.dest = {1, 234, 56, 0};
  m.dateWritten = kJan5th1995;
  m.replyTo = 17;
  m.firstReply = 19;
  m.attributes = 0x80000000;  // a bit of another program's
  area.Add(m);
  ASSERT_TRUE(area.Write(Base()));
  auto sq = OpenSquish(Base());
  sq->GoFirst(1);
  sq->LoadHeader();
  EXPECT_EQ(sq->FromName(), std::string(35, 'F'));
  EXPECT_EQ(sq->ToName(), "Bob Receiver");
  EXPECT_EQ(sq->Subject(), std::string(72, 'S'));
  FidoAddr orig, dest;
  sq->OrigAddr(orig);
  sq->DestAddr(dest);
  EXPECT_EQ(orig, (FidoAddr{2, 280, 1, 5}));
  EXPECT_EQ(dest, (FidoAddr{1, 234, 56, 0}));
  EXPECT_EQ(sq->ReplyTo(), 17);
  EXPECT_EQ(sq->SeeAlso(), 19);
  EXPECT_EQ(sq->NextSeeAlso(), 0);
  EXPECT_EQ(sq->Cost(), 0);
  EXPECT_FALSE(sq->IsDeleted());
  EXPECT_TRUE(sq->IsEchoed());  // the scanned bit is clear
  EXPECT_EQ(sq->AreaNumber(), 0);
  EXPECT_EQ(sq->DisplayNumber(), 1);
  EXPECT_EQ(sq->MsgPosition(), 1);
}

TEST_F(SquishReadTest, EachAttributeBitIsItsOwnFlag) {
  using Getter = bool (SquishMsgBase::*)();
  struct Case {
    std::uint32_t bit;
    Getter get;
  };
  const Case cases[] = {
      {0x00000001, &SquishMsgBase::IsPrivate},
      {0x00000002, &SquishMsgBase::IsCrash},
      {0x00000004, &SquishMsgBase::IsReceived},
      {0x00000008, &SquishMsgBase::IsSent},
      {0x00000010, &SquishMsgBase::IsFileAttach},
      {0x00000080, &SquishMsgBase::IsKillSent},
      {0x00000100, &SquishMsgBase::IsLocal},
      {0x00000800, &SquishMsgBase::IsFileReq},
      {0x00001000, &SquishMsgBase::IsReceiptReq},
      {0x00002000, &SquishMsgBase::IsReceipt},
      {0x00004000, &SquishMsgBase::IsAuditReq},
  };
  AreaBytes area;
  for (const Case& c : cases) {
    FixtureMsg m;
    m.attributes = c.bit;
    area.Add(m);
  }
  FixtureMsg scanned;
  scanned.attributes = 0x00010000;
  area.Add(scanned);
  ASSERT_TRUE(area.Write(Base()));
  auto sq = OpenSquish(Base());
  sq->GoFirst(1);
  for (const Case& c : cases) {
    ASSERT_TRUE(sq->IsFound());
    sq->LoadHeader();
    for (const Case& other : cases) {
      EXPECT_EQ(((*sq).*other.get)(), other.bit == c.bit)
          << std::hex << "bit " << c.bit << " read as " << other.bit;
    }
    EXPECT_TRUE(sq->IsEchoed());
    sq->GoNext();
  }
  sq->LoadHeader();
  EXPECT_FALSE(sq->IsEchoed());
}

TEST_F(SquishReadTest, WalksByUniqueId) {
  AreaBytes area;
  for (std::uint32_t id : {3u, 7u, 9u}) {
    FixtureMsg m;
    m.uniqueId = id;
    area.Add(m);
  }
  ASSERT_TRUE(area.Write(Base()));
  auto sq = OpenSquish(Base());
  sq->GoFirst(5);
  EXPECT_EQ(sq->MsgNumber(), 7);
  EXPECT_EQ(sq->DisplayNumber(), 2);
  const std::int32_t at = sq->MsgPosition();
  sq->GoFirst(9);
  sq->SetMsgPosition(at);
  EXPECT_EQ(sq->MsgNumber(), 7);
  sq->GoFirst(10);
  EXPECT_FALSE(sq->IsFound());
  EXPECT_EQ(sq->MsgNumber(), -1);
  sq->GoFirst(0);
  EXPECT_EQ(sq->MsgNumber(), 3);
  sq->GoPrior();
  EXPECT_FALSE(sq->IsFound());
  sq->GoNext();
  EXPECT_EQ(sq->MsgNumber(), 3);
  sq->GoFirst(9);
  sq->GoNext();
  EXPECT_FALSE(sq->IsFound());
  sq->GoPrior();
  EXPECT_EQ(sq->MsgNumber(), 9);
  EXPECT_EQ(sq->HighestNumber(), 9);
}

// An index out of the order of its ids (damaged) is searched from its start:
// GoFirst lands on the first record, in the file's order, whose id is the
// number asked for or more, as in an index in order.
TEST_F(SquishReadTest, GoFirstOnAnIndexOutOfOrderLandsOnTheFirstRecordFrom) {
  struct Case {
    std::int32_t asked;
    std::int32_t lands;  // the id, -1 for none
  };
  const Case cases[] = {{1, 5}, {4, 5}, {6, 9}, {9, 9}, {10, -1}};
  AreaBytes area;
  for (std::uint32_t id : {5u, 3u, 9u, 4u}) {
    FixtureMsg m;
    m.uniqueId = id;
    area.Add(m);
  }
  ASSERT_TRUE(area.Write(Base()));
  auto sq = OpenSquish(Base());
  for (const Case& c : cases) {
    sq->GoFirst(c.asked);
    EXPECT_EQ(sq->MsgNumber(), c.lands) << c.asked;
  }
}

// Unique ids are unsigned: one with its top bit set neither ends the walk
// nor hides the messages behind it.
TEST_F(SquishReadTest, IdsWithTheTopBitSetAreWalked) {
  AreaBytes area;
  for (std::uint32_t id : {5u, 0x80000001u, 0x80000002u}) {
    FixtureMsg m;
    m.uniqueId = id;
    m.from = "id " + std::to_string(id);
    area.Add(m);
  }
  ASSERT_TRUE(area.Write(Base()));
  auto sq = OpenSquish(Base());
  std::vector<std::string> seen;
  for (sq->GoFirst(1); sq->IsFound(); sq->GoNext()) {
    sq->LoadHeader();
    seen.push_back(sq->FromName());
  }
  EXPECT_EQ(seen.size(), 3u);
  // A position given out comes back to the same message.
  sq->GoFirst(1);
  sq->GoNext();
  const std::int32_t at = sq->MsgPosition();
  sq->GoFirst(0);
  sq->SetMsgPosition(at);
  sq->LoadHeader();
  EXPECT_EQ(sq->FromName(), "id 2147483649");
}

TEST_F(SquishReadTest, EmptyIndexFindsNothing) {
  AreaBytes area;
  ASSERT_TRUE(area.Write(Base()));
  auto sq = OpenSquish(Base());
  sq->GoFirst(1);
  EXPECT_FALSE(sq->IsFound());
  EXPECT_EQ(sq->DisplayNumber(), 1);
  EXPECT_EQ(sq->MessageCount(), 0);
}

TEST_F(SquishReadTest, TextEndsAtItsLengthAtANulOrAtTheEndOfTheFile) {
  struct Case {
    std::string control;
    std::string text;
    std::string want;
  };
  const Case cases[] = {
      {"", "abc", "abc"},
      {std::string(20, '\x01'), "behind the control area",
       "behind the control area"},
      {"", std::string("ab\0cd", 5), "ab"},
      {"", std::string("\0", 1), ""},
      {"\x01PID: x\x01\x01REPLY: y\r\0", "", "\x01PID: x\r\x01REPLY: y\r"},
      // Lines longer than sixteen bytes, a line ended by a 0 with bytes
      // after it that are no line, a last line ended by the area's end.
      {"\x01" + std::string(40, 'a') + "\x01" + std::string(15, 'b') +
           "\r\n\x01" + std::string(17, 'c') + std::string("\0junk", 5) +
           "\x01" + std::string(20, 'd'),
       "t",
       "\x01" + std::string(40, 'a') + "\r\x01" + std::string(15, 'b') +
           "\r\x01" + std::string(17, 'c') + "\r\x01" + std::string(20, 'd') +
           "\rt"},
  };
  AreaBytes area;
  for (const Case& c : cases) {
    FixtureMsg m;
    m.control = c.control;
    m.text = c.text;
    area.Add(m);
  }
  ASSERT_TRUE(area.Write(Base()));
  auto sq = OpenSquish(Base());
  sq->GoFirst(1);
  for (const Case& c : cases) {
    sq->LoadHeader();
    EXPECT_EQ(TextOf(*sq), c.want);
    EXPECT_EQ(sq->NextChar(), 0);
    EXPECT_TRUE(sq->AtTextEnd());
    sq->GoNext();
  }
}

TEST_F(SquishReadTest, TextCutByTheEndOfTheFileGivesTheBytesThatAreThere) {
  AreaBytes area;
  FixtureMsg m;
  m.text = "0123456789";
  area.Add(m);
  ASSERT_TRUE(area.Write(Base()));
  const auto size = ReadFileBytes(Base() + ".sqd").size();
  ASSERT_TRUE(
      testing::CutFile(Base() + ".sqd", static_cast<std::int64_t>(size) - 4));
  auto sq = OpenSquish(Base());
  sq->GoFirst(1);
  sq->LoadHeader();
  EXPECT_EQ(TextOf(*sq), "012345");
  EXPECT_EQ(sq->LastStatus(), kSquishShortRead);
}

// A control length beyond the bytes there, a message length below the
// message header, or one beyond the frame: never bytes of another frame.
TEST_F(SquishReadTest, DamagedLengthsGiveNoForeignBytes) {
  AreaBytes area;
  FixtureMsg a;
  a.text = "first";
  const std::uint32_t first = area.Add(a);
  FixtureMsg b;
  b.text = "second";
  const std::uint32_t second = area.Add(b);
  FixtureMsg c;
  c.text = "third";
  const std::uint32_t third = area.Add(c);
  area.sqd.U32(first + 20, 0x7FFFFFF0);  // controlLength
  area.sqd.U32(second + 16, 100);        // messageLength below 238
  area.sqd.U32(third + 16, 0xFFFFFFFF);  // messageLength, frame stays
  ASSERT_TRUE(area.Write(Base()));
  auto sq = OpenSquish(Base());
  sq->GoFirst(1);
  for (const char* want : {"", "", "third"}) {
    sq->LoadHeader();
    EXPECT_EQ(TextOf(*sq), want);
    sq->GoNext();
  }
}

TEST_F(SquishReadTest, TextsLongerThanAnyBufferAreReadWhole) {
  AreaBytes area;
  FixtureMsg m;
  m.control = std::string(6000, '\x01');
  m.text = std::string(39999, 'x') + "\r * Origin: far behind (1:2/3)\r";
  area.Add(m);
  ASSERT_TRUE(area.Write(Base()));
  auto sq = OpenSquish(Base());
  sq->GoFirst(1);
  sq->LoadHeader();
  EXPECT_EQ(TextOf(*sq), m.text);
}

TEST_F(SquishReadTest, FrameHeaderSizeOfTheBaseMovesTheMessageHeader) {
  for (std::uint16_t size : {0, 30}) {
    AreaBytes area;
    FixtureMsg m;
    m.from = "Moved";
    const std::uint32_t at = area.Add(m);
    area.FinishHeader();
    if (size == 30) {
      // Two more bytes between frame header and message header.
      Bytes bytes = area.sqd.bytes();
      bytes.insert(bytes.begin() + at + 28, 2, 0xEE);
      area.sqd = testing::ByteBuilder();
      area.sqd.AppendRaw(bytes);
      area.sqd.U32(120, static_cast<std::uint32_t>(bytes.size()));
    }
    area.sqd.U16(130, size);
    ASSERT_TRUE(WriteFileBytes(Base() + ".sqd", area.sqd.bytes()));
    ASSERT_TRUE(WriteFileBytes(Base() + ".sqi", area.sqi.bytes()));
    auto sq = OpenSquish(Base());
    sq->GoFirst(1);
    sq->LoadHeader();
    EXPECT_EQ(sq->FromName(), "Moved") << size;
  }
}

TEST_F(SquishReadTest, BaseHeaderLengths) {
  struct Case {
    std::uint16_t length;
    Status open;
  };
  const Case cases[] = {
      {0, kOk},  // the length in use
      {256, kOk},
      {356, kOk},
      {357, kSquishBadBaseHeader},
      {100, kSquishBadBaseHeader},
  };
  for (const Case& c : cases) {
    AreaBytes area;
    FixtureMsg m;
    m.from = "Reader";
    area.Add(m);
    area.FinishHeader();
    area.sqd.U16(0, c.length);
    if (c.length > 256) {
      // A longer header: the frames start behind it.
      Bytes bytes = area.sqd.bytes();
      bytes.insert(bytes.begin() + 256, c.length - 256u, 0);
      area.sqd = testing::ByteBuilder();
      area.sqd.AppendRaw(bytes);
      const std::uint32_t shift = c.length - 256u;
      area.sqd.U32(104, 256 + shift).U32(108, 256 + shift);
      area.sqi.U32(0, 256 + shift);
    }
    ASSERT_TRUE(WriteFileBytes(Base() + ".sqd", area.sqd.bytes()));
    ASSERT_TRUE(WriteFileBytes(Base() + ".sqi", area.sqi.bytes()));
    auto sq = SquishMsgBase::Create();
    sq->SetArea(Base());
    EXPECT_EQ(sq->OpenArea(), c.open) << c.length;
    if (c.open != kOk) continue;
    sq->GoFirst(1);
    sq->LoadHeader();
    EXPECT_EQ(sq->FromName(), "Reader") << c.length;
  }
}

// An index that counts more records than its file holds ends where its
// records end; records behind msgCount are never read.
TEST_F(SquishReadTest, WalkStaysWithinTheRecordsInUse) {
  AreaBytes area;
  for (int i = 0; i < 5; ++i) area.Add(FixtureMsg{});
  area.FinishHeader();
  area.sqd.U32(4, 4).U32(8, 4);  // msgCount 4: record 5 is not in use
  ASSERT_TRUE(WriteFileBytes(Base() + ".sqd", area.sqd.bytes()));
  ASSERT_TRUE(WriteFileBytes(Base() + ".sqi", area.sqi.bytes()));
  auto sq = OpenSquish(Base());
  int n = 0;
  for (sq->GoFirst(1); sq->IsFound(); sq->GoNext()) ++n;
  EXPECT_EQ(n, 4);

  area.sqd.U32(4, 9).U32(8, 9);  // msgCount 9: the file has 5 records
  ASSERT_TRUE(WriteFileBytes(Base() + ".sqd", area.sqd.bytes()));
  auto more = OpenSquish(Base());
  n = 0;
  for (more->GoFirst(1); more->IsFound(); more->GoNext()) ++n;
  EXPECT_EQ(n, 5);
}

// A frame offset beyond the data file, or inside the base header, loads an
// empty message, never the previous message's header. (An offset of 0 is a
// reserved record, passed by: see ReservedRecordsArePassedBy.)
TEST_F(SquishReadTest, FrameOffsetsOutsideTheFramesLoadEmptyMessages) {
  for (std::uint32_t bad : {100u, 1000000u}) {
    AreaBytes area;
    FixtureMsg a;
    a.from = "Before";
    a.text = "before";
    area.Add(a);
    area.Add(FixtureMsg{});
    area.sqi.U32(12, bad);
    ASSERT_TRUE(area.Write(Base()));
    auto sq = OpenSquish(Base());
    sq->GoFirst(1);
    sq->LoadHeader();
    EXPECT_EQ(sq->FromName(), "Before");
    sq->GoNext();
    ASSERT_TRUE(sq->IsFound());
    sq->LoadHeader();
    EXPECT_NE(sq->LastStatus(), kOk) << bad;
    EXPECT_EQ(sq->FromName(), "") << bad;
    EXPECT_EQ(TextOf(*sq), "") << bad;
  }
}

// Index records whose frame offset is 0 are records another program has
// reserved and not yet written: walks in either direction, GoFirst and the
// count of a walk pass them by, and a save keeps them in the index.
TEST_F(SquishReadTest, ReservedRecordsArePassedBy) {
  AreaBytes area;
  FixtureMsg a;
  a.from = "A";
  a.uniqueId = 2;
  const std::uint32_t fa = area.Add(a);
  FixtureMsg c;
  c.from = "C";
  c.uniqueId = 4;
  const std::uint32_t fc = area.Add(c);
  area.FinishHeader();
  area.sqd.U32(4, 5).U32(8, 5).U32(20, 6);  // msgCount, highMessage, next id
  // Records: reserved 1, A 2, reserved 3, C 4, reserved 5 (offset, id, hash).
  testing::ByteBuilder sqi;
  sqi.AppendU32(0).AppendU32(1).AppendU32(0);
  sqi.AppendU32(fa).AppendU32(2).AppendU32(NameHash(""));
  sqi.AppendU32(0).AppendU32(3).AppendU32(0);
  sqi.AppendU32(fc).AppendU32(4).AppendU32(NameHash(""));
  sqi.AppendU32(0).AppendU32(5).AppendU32(0);
  ASSERT_TRUE(WriteFileBytes(Base() + ".sqd", area.sqd.bytes()));
  ASSERT_TRUE(WriteFileBytes(Base() + ".sqi", sqi.bytes()));
  auto sq = OpenSquish(Base());
  const testing::WalkSummary walk = testing::WalkWholeArea(*sq);
  EXPECT_EQ(walk.problem, "");
  ASSERT_EQ(walk.count(), 2u);
  EXPECT_EQ(walk.messages[0].from, "A");
  EXPECT_EQ(walk.messages[1].from, "C");
  EXPECT_EQ(walk.backward.size(), 2u);

  sq->GoFirst(1);
  EXPECT_EQ(sq->MsgNumber(), 2);
  sq->GoFirst(3);
  EXPECT_EQ(sq->MsgNumber(), 4);
  sq->GoPrior();
  EXPECT_EQ(sq->MsgNumber(), 2);
  sq->GoPrior();
  EXPECT_FALSE(sq->IsFound());
  sq->GoNext();
  EXPECT_EQ(sq->MsgNumber(), 2);
  sq->GoFirst(5);
  EXPECT_FALSE(sq->IsFound());
  sq->GoFirst(4);
  sq->GoNext();
  EXPECT_FALSE(sq->IsFound());

  // A save goes behind the reserved records, which stay.
  ASSERT_EQ(test::SaveSimple(*sq, "New", "All", "new"), kOk);
  const Bytes x = ReadFileBytes(Base() + ".sqi");
  ASSERT_EQ(x.size(), 6u * 12);
  EXPECT_EQ(testing::SpanAt(x, 0, 60), testing::SpanAt(sqi.bytes(), 0, 60));
  EXPECT_EQ(testing::U32At(x, 64), 6u);
  std::vector<std::string> from;
  for (sq->GoFirst(1); sq->IsFound(); sq->GoNext()) {
    sq->LoadHeader();
    from.push_back(sq->FromName());
  }
  EXPECT_EQ(from, (std::vector<std::string>{"A", "C", "New"}));
}

// Outside 1..msgCount nothing is loaded and nothing is left behind that a
// delete or rewrite could act on.
TEST_F(SquishReadTest, LoadHeaderOutsideTheIndexLoadsNothing) {
  AreaBytes area;
  FixtureMsg m;
  m.from = "Only";
  area.Add(m);
  ASSERT_TRUE(area.Write(Base()));
  const Bytes before = ReadFileBytes(Base() + ".sqd");
  auto sq = OpenSquish(Base());
  sq->GoFirst(1);
  sq->LoadHeader();
  EXPECT_EQ(sq->FromName(), "Only");
  sq->GoNext();
  sq->LoadHeader();
  EXPECT_EQ(sq->FromName(), "");
  EXPECT_EQ(sq->LastStatus(), kNoMessageLoaded);
  sq->DeleteMessage();
  EXPECT_EQ(sq->LastStatus(), kNoMessageLoaded);
  sq->RewriteHeader();
  EXPECT_EQ(sq->LastStatus(), kNoMessageLoaded);
  EXPECT_EQ(ReadFileBytes(Base() + ".sqd"), before);
  EXPECT_EQ(sq->MessageCount(), 1);
}

TEST_F(SquishReadTest, OpenAreaNeedsBothFilesAndCreatesNone) {
  AreaBytes area;
  ASSERT_TRUE(area.Write(Base()));
  ASSERT_EQ(fileio::RemoveFile(Base() + ".sqi"), kOk);
  auto sq = SquishMsgBase::Create();
  sq->SetArea(Base());
  EXPECT_EQ(sq->OpenArea(), kFileNotFound);
  EXPECT_FALSE(fileio::FileExists(Base() + ".sqi"));

  auto other = SquishMsgBase::Create();
  other->SetArea(dir_.Join("missing"));
  EXPECT_EQ(other->OpenArea(), kFileNotFound);
  ASSERT_TRUE(WriteFileBytes(dir_.Join("missing.sqi"), ""));
  EXPECT_EQ(other->OpenArea(), kFileNotFound);
  EXPECT_FALSE(fileio::FileExists(dir_.Join("missing.sqd")));
  EXPECT_FALSE(other->AreaExists());
  EXPECT_EQ(other->CloseArea(), kOk);
}

TEST_F(SquishReadTest, AreaPathsAndFileNames) {
  ASSERT_TRUE(fileio::MakeDirPath(dir_.Join("my.dir/.hidden")));
  struct Case {
    std::string text;
    std::string file;  // the data file that must be found
  };
  const Case cases[] = {
      {dir_.Join("my.dir/echo.sqd"), dir_.Join("my.dir/echo.sqd")},
      {dir_.Join("my.dir/echo.SQI"), dir_.Join("my.dir/echo.sqd")},
      {dir_.Join("my.dir/.hidden/../echo"), dir_.Join("my.dir/echo.sqd")},
      {dir_.Join("my.dir/./fido.net.tag"),
       dir_.Join("my.dir/fido.net.tag.sqd")},
      {dir_.Join("my.dir/.hidden/ECHO"), dir_.Join("my.dir/.hidden/ECHO.SQD")},
  };
  for (const Case& c : cases) {
    AreaBytes area;
    FixtureMsg m;
    m.from = c.file;
    area.Add(m);
    area.FinishHeader();
    const std::string stem = c.file.substr(0, c.file.size() - 4);
    const bool upper = c.file.back() == 'D';
    ASSERT_TRUE(WriteFileBytes(c.file, area.sqd.bytes()));
    ASSERT_TRUE(
        WriteFileBytes(stem + (upper ? ".SQI" : ".sqi"), area.sqi.bytes()));
    auto sq = SquishMsgBase::Create();
    sq->SetArea(c.text);
    ASSERT_EQ(sq->OpenArea(), kOk) << c.text;
    EXPECT_TRUE(sq->AreaExists());
    EXPECT_TRUE(sq->IsAreaFile(stem + ".Sql")) << c.text;
    EXPECT_FALSE(sq->IsAreaFile(stem + ".txt")) << c.text;
    sq->GoFirst(1);
    sq->LoadHeader();
    EXPECT_EQ(sq->FromName(), c.file.substr(0, 35)) << c.text;
  }
}

TEST_F(SquishReadTest, RelativeAreaPathsTakeTheCurrentDirectory) {
  AreaBytes area;
  ASSERT_TRUE(area.Write(Base()));
  auto sq = SquishMsgBase::Create();
  const std::string cwd = fileio::CurrentEnv()->CurrentDir();
  // A path relative to the current directory that names the test's area.
  std::string rel;
  for (std::size_t i = 0; i < cwd.size(); ++i) {
    if (cwd[i] == '/') rel += "../";
  }
  rel += Base().substr(1) + ".sqd";
  sq->SetArea(rel);
  EXPECT_EQ(sq->OpenArea(), kOk);
}

TEST_F(SquishReadTest, LastReadNumbers) {
  AreaBytes area;
  area.sql.AppendU32(7).AppendU32(0xFFFFFFFF).AppendU32(42);
  ASSERT_TRUE(area.Write(Base()));
  auto sq = OpenSquish(Base());
  EXPECT_EQ(sq->LastRead(0), 7);
  EXPECT_EQ(sq->LastRead(1), -1);
  EXPECT_EQ(sq->LastRead(2), 42);
  EXPECT_EQ(sq->LastRead(3), 0);  // beyond the 12 bytes
  EXPECT_EQ(sq->LastRead(-1), 0);
  EXPECT_EQ(sq->LastStatus(), kNumberOutOfRange);
}

// MessageCount reads the data file again; the walk sees messages that
// others saved when it starts over.
TEST_F(SquishReadTest, SeesWhatOthersSavedSinceTheAreaWasOpened) {
  AreaBytes area;
  FixtureMsg m;
  m.from = "one";
  area.Add(m);
  ASSERT_TRUE(area.Write(Base()));
  auto sq = OpenSquish(Base());
  m.from = "two";
  area.Add(m);
  ASSERT_TRUE(area.Write(Base()));
  EXPECT_EQ(sq->MessageCount(), 2);
  int n = 0;
  for (sq->GoFirst(1); sq->IsFound(); sq->GoNext()) ++n;
  EXPECT_EQ(n, 2);
}

// A walk that reaches the end of the index goes on with the messages others
// saved while it ran, as a walk of any other format does; without a change
// it ends where the index ends.
TEST_F(SquishReadTest, WalkMeetsMessagesSavedWhileItRuns) {
  AreaBytes area;
  FixtureMsg m;
  m.from = "one";
  area.Add(m);
  m.from = "two";
  area.Add(m);
  ASSERT_TRUE(area.Write(Base()));
  auto sq = OpenSquish(Base());
  std::vector<std::string> seen;
  for (sq->GoFirst(1); sq->IsFound(); sq->GoNext()) {
    sq->LoadHeader();
    seen.push_back(sq->FromName());
    if (seen.size() == 2) {
      m.from = "three";
      area.Add(m);
      ASSERT_TRUE(area.Write(Base()));
    }
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"one", "two", "three"}));
  sq->GoNext();
  EXPECT_FALSE(sq->IsFound());
}

// Objects that adopt an open object's walk state walk the same messages;
// one that adopts it after another program saved a message reads the index
// itself and meets the new message, and a walk of an adopting object meets
// it at its next GoFirst.
TEST_F(SquishReadTest, AdoptedIndexWalksAsTheObjectsOwnAndFollowsChanges) {
  AreaBytes area;
  for (std::uint32_t id : {3u, 7u, 9u}) {
    FixtureMsg m;
    m.uniqueId = id;
    area.Add(m);
  }
  ASSERT_TRUE(area.Write(Base()));
  auto first = OpenSquish(Base());
  const auto numbers = [](msgbase::MsgBase& sq) {
    std::vector<std::int32_t> seen;
    for (sq.GoFirst(1); sq.IsFound(); sq.GoNext())
      seen.push_back(sq.MsgNumber());
    return seen;
  };
  auto adopting = SquishMsgBase::Create();
  adopting->SetArea(Base());
  adopting->AdoptWalkState(*first);
  ASSERT_EQ(adopting->OpenArea(), kOk);
  EXPECT_EQ(numbers(*adopting), (std::vector<std::int32_t>{3, 7, 9}));

  auto writer = OpenSquish(Base());
  ASSERT_TRUE(writer->LockArea());
  ASSERT_EQ(test::SaveSimple(*writer, "New", "All", "new text\r"), kOk);
  ASSERT_TRUE(writer->UnlockArea());
  auto late = SquishMsgBase::Create();
  late->SetArea(Base());
  late->AdoptWalkState(*first);
  ASSERT_EQ(late->OpenArea(), kOk);
  EXPECT_EQ(late->MessageCount(), 4);
  EXPECT_EQ(numbers(*late), (std::vector<std::int32_t>{3, 7, 9, 10}));
  EXPECT_EQ(numbers(*adopting), (std::vector<std::int32_t>{3, 7, 9, 10}));
  EXPECT_EQ(numbers(*first), (std::vector<std::int32_t>{3, 7, 9, 10}));
}

}  // namespace
}  // namespace kelmar::squish
