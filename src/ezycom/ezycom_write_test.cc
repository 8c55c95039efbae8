// Creating boards, saving, rewriting and deleting messages, the side files
// after each, last-read words and the addressed-to scan, checked against the
// bytes the format's tables give.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ezycom/ezycom_format.h"
#include "ezycom/ezycom_msg_base.h"
#include "ezycom/ezycom_test_fixture.h"
#include "fileio/env.h"
#include "fileio/file_access.h"
#include "testing/test_support.h"

namespace kelmar::ezycom {
namespace {

using kelmar::testing::ByteBuilder;
using kelmar::testing::Bytes;
using kelmar::testing::ReadFileBytes;
using kelmar::testing::SecondProcess;
using kelmar::testing::WriteFileBytes;
using test::AllChars;
using test::Dos;
using test::FixtureMsg;
using test::HeaderRecord;
using test::SaveText;
using test::U16At;
using test::U32At;

// The fast-index CRCs of "BOB" and "JOE USER" (zlib's crc32 XOR
// 0xFFFFFFFF).
constexpr std::uint32_t kBobCrc = 0x9C930C35u;
constexpr std::uint32_t kJoeUserCrc = 0x94D5AB19u;

class EzyWriteTest : public test::EzyBaseTest {
 protected:
  // Board 5 of a base whose AREA1 exists; its files made by OpenArea.
  std::unique_ptr<EzyMsgBase> NewBoard(int board = 5) {
    EXPECT_TRUE(fileio::MakeDirPath(Area1()));
    return Open(board);
  }
  Bytes File(const std::string& name) const {
    return ReadFileBytes(dir_.Join(name));
  }
};

TEST_F(EzyWriteTest, OpeningAMissingBoardCreatesItAndSavesTheSideFiles) {
  // The board's files, and its AREA directory, are made by the open; the
  // side files, in upper case, by the first save that writes them.
  auto ezy = Open(5);
  EXPECT_TRUE(ezy->AreaExists());
  EXPECT_EQ(test::Snapshot(Base()), (std::map<std::string, Bytes>{
                                        {"AREA1/MSGH005.BBS", {}},
                                        {"AREA1/MSGT005.BBS", {}},
                                    }));
  EXPECT_EQ(ezy->HighestNumber(), 0);
  ezy->GoFirst(1);
  EXPECT_FALSE(ezy->IsFound());
  ezy->SetMailKind(1);
  ezy->BeginNewMessage();
  ezy->SetToName("Bob");
  ezy->SetEchoedFlag(true);
  ASSERT_EQ(ezy->SaveMessage(), kOk);
  const auto saved = test::Snapshot(Base());
  EXPECT_EQ(saved.size(), 5u);
  EXPECT_EQ(saved.at("MSGFAST.BBS").size(), 8u);
  Bytes exprt(1024, 0);
  exprt[4] = 1;
  EXPECT_EQ(saved.at("MSGEXPRT.BBS"), exprt);
  Bytes count(2048, 0);
  count[8] = 1;
  EXPECT_EQ(saved.at("MSGCOUNT.BBS"), count);

  // Side files that exist in any spelling or length stay as they are, and
  // CreateArea never empties a board that has messages.
  ASSERT_EQ(SaveText(*ezy, "Joe", "Bob", "abc"), kOk);
  ezy->CloseArea();
  ASSERT_EQ(
      fileio::RenameFile(dir_.Join("MSGCOUNT.BBS"), dir_.Join("MsgCount.Bbs")),
      kOk);
  ASSERT_TRUE(kelmar::testing::CutFile(dir_.Join("MsgCount.Bbs"), 10));
  const auto before = test::Snapshot(Base());
  auto again = EzyMsgBase::Create();
  again->SetArea(AreaText(5));
  EXPECT_EQ(again->CreateArea(0, 0), kOk);
  EXPECT_EQ(test::Snapshot(Base()), before);
}

TEST_F(EzyWriteTest, ABaseOfTheLaterGenerationGetsItsNamesAndTableSizes) {
  // Ezycom 1.10 made this base: its side files are 1,536 and 3,072 bytes.
  WriteSideFiles(1536, 3072);
  ASSERT_TRUE(fileio::MakeDirPath(dir_.Join("AREA11")));
  ASSERT_EQ(fileio::RemoveFile(dir_.Join("MSGCOUNT.BBS")), kOk);
  auto ezy = Open(1001);
  EXPECT_EQ(ezy->Generation(), EzyGeneration::kWide);
  EXPECT_EQ(ezy->HeaderPath(), dir_.Join("AREA11/MH01001.BBS"));
  ASSERT_EQ(SaveText(*ezy, "Joe", "Bob", "abc"), kOk);
  EXPECT_EQ(File("MSGCOUNT.BBS").size(), 3072u);
  EXPECT_EQ(U16At(File("MSGCOUNT.BBS"), 2000), 1);
}

TEST_F(EzyWriteTest, SavingAbcOnBoardFiveWritesTheRecordsOfTheFormat) {
  auto ezy = NewBoard();
  ezy->BeginNewMessage();
  ezy->SetFromName("Joe");
  ezy->SetToName("Bob");
  ezy->SetSubject("Hello");
  ezy->SetDestAddr(FidoAddr{2, 280, 1, 5});
  ezy->SetOrigAddr(FidoAddr{1, 234, 56, 0});
  ezy->SetCost(7);
  ezy->SetReplyTo(3);
  ezy->SetSeeAlso(4);
  ezy->SetDateText("06-14-24");
  ezy->SetTimeText("10:30");
  ezy->SetLocalFlag(true);
  ezy->SetCrashFlag(true);
  ezy->PutText("abc");
  ASSERT_EQ(ezy->SaveMessage(), kOk);
  EXPECT_EQ(ezy->MsgNumber(), 1);

  EXPECT_EQ(ReadFileBytes(Area1() + "/MSGT005.BBS"),
            (Bytes{'a', 'b', 'c', 13, 0}));
  FixtureMsg want;
  want.from = "Joe";
  want.to = "Bob";
  want.subject = "Hello";
  want.dest[0] = 2, want.dest[1] = 280, want.dest[2] = 1, want.dest[3] = 5;
  want.orig[0] = 1, want.orig[1] = 234, want.orig[2] = 56;
  want.cost = 7;
  want.replyTo = 3;
  want.seeAlso = 4;
  want.msgAttr = 0x40;  // local
  want.netAttr = 0x08;  // crash
  want.written = Dos(2024, 6, 14, 10, 30);
  EXPECT_EQ(ReadFileBytes(Area1() + "/MSGH005.BBS"), HeaderRecord(want, 0, 5));
  Bytes count(2048, 0);
  count[8] = 1;  // board 5's word
  EXPECT_EQ(File("MSGCOUNT.BBS"), count);
  ByteBuilder fast;
  fast.AppendU32(kBobCrc).AppendU16(5).AppendU16(1);
  EXPECT_EQ(File("MSGFAST.BBS"), fast.bytes());
  // Local mail: nothing to export, and no MSGEXPRT.BBS made for it.
  EXPECT_FALSE(fileio::FileExists(dir_.Join("MSGEXPRT.BBS")));

  // A second message follows the first in both files.
  ASSERT_EQ(SaveText(*ezy, "Ann", "Joe User", "line\r"), kOk);
  EXPECT_EQ(ezy->MsgNumber(), 2);
  const Bytes headers = ReadFileBytes(Area1() + "/MSGH005.BBS");
  ASSERT_EQ(headers.size(), 372u);
  EXPECT_EQ(U32At(headers, 186 + 4), 5u);  // text offset
  EXPECT_EQ(U32At(headers, 186 + 8), 6u);  // "line", 13, 0
  EXPECT_EQ(ReadFileBytes(Area1() + "/MSGT005.BBS").size(), 11u);
  EXPECT_EQ(U16At(File("MSGCOUNT.BBS"), 8), 2);
  fast.AppendU32(kJoeUserCrc).AppendU16(5).AppendU16(2);
  EXPECT_EQ(File("MSGFAST.BBS"), fast.bytes());

  ezy->GoFirst(2);
  ezy->LoadHeader();
  ezy->LoadText();
  EXPECT_EQ(ezy->ToName(), "Joe User");
  EXPECT_EQ(AllChars(*ezy), "line\r");
}

TEST_F(EzyWriteTest, ReceivedMessagesGetNoFastEntry) {
  auto ezy = NewBoard();
  ezy->BeginNewMessage();
  ezy->SetToName("Bob");
  ezy->SetReceivedFlag(true);
  ASSERT_EQ(ezy->SaveMessage(), kOk);
  EXPECT_EQ(File("MSGFAST.BBS"), Bytes{});
  EXPECT_EQ(U16At(File("MSGCOUNT.BBS"), 8), 1);
}

TEST_F(EzyWriteTest, ExportBitsAndMsgExprtFollowTheMailKind) {
  auto ezy = NewBoard();
  ezy->SetMailKind(1);  // echo
  ezy->BeginNewMessage();
  ezy->SetEchoedFlag(true);
  ezy->SetAuditReqFlag(true);  // no such bit: changes nothing
  ASSERT_EQ(ezy->SaveMessage(), kOk);
  Bytes exprt(1024, 0);
  exprt[4] = 1;  // board 5
  EXPECT_EQ(File("MSGEXPRT.BBS"), exprt);
  Bytes header = ReadFileBytes(Area1() + "/MSGH005.BBS");
  EXPECT_EQ(header.at(30), 0x20);
  EXPECT_EQ(header.at(31), 0);
  ezy->GoFirst(1);
  ezy->LoadHeader();
  EXPECT_TRUE(ezy->IsEchoed());
  EXPECT_FALSE(ezy->IsAuditReq());
  ezy->SetMailKind(2);
  EXPECT_FALSE(ezy->IsEchoed());
  ezy->SetMailKind(0);
  EXPECT_FALSE(ezy->IsEchoed());

  // Net mail sets bit 1; local mail has no export bit to set.
  for (std::uint8_t kind : {std::uint8_t{2}, std::uint8_t{0}}) {
    ASSERT_TRUE(
        kelmar::testing::PatchFile(dir_.Join("MSGEXPRT.BBS"), 4, Bytes{0}));
    ezy->SetMailKind(kind);
    ezy->BeginNewMessage();
    ezy->SetEchoedFlag(true);
    ASSERT_EQ(ezy->SaveMessage(), kOk);
    header = ReadFileBytes(Area1() + "/MSGH005.BBS");
    EXPECT_EQ(header.at(header.size() - 186 + 30), kind == 2 ? 0x02 : 0x00);
    EXPECT_EQ(File("MSGEXPRT.BBS").at(4), kind == 2 ? 1 : 0);
  }
}

TEST_F(EzyWriteTest, DateAndTimeTextsPackIntoBothTimes) {
  struct Case {
    const char* date;
    const char* time;
    std::uint32_t packed;
  };
  const Case cases[] = {
      {"12-31-99", "23:59", Dos(1999, 12, 31, 23, 59)},
      {"01-15-05", "08:05", Dos(2005, 1, 15, 8, 5)},
      {"02-29-80", "00:00", Dos(1980, 2, 29, 0, 0)},
      {"06-01-79", "12:00:59", Dos(2079, 6, 1, 12, 0)},  // seconds dropped
  };
  auto ezy = NewBoard();
  std::size_t at = 0;
  for (const Case& c : cases) {
    ezy->BeginNewMessage();
    ezy->SetDateText(c.date);
    ezy->SetTimeText(c.time);
    ASSERT_EQ(ezy->SaveMessage(), kOk);
    const Bytes headers = ReadFileBytes(Area1() + "/MSGH005.BBS");
    EXPECT_EQ(U32At(headers, at + 33), c.packed) << c.date;
    EXPECT_EQ(U32At(headers, at + 37), c.packed) << c.date;
    ezy->GoFirst(ezy->MsgNumber());
    ezy->LoadHeader();
    EXPECT_EQ(ezy->DateText(), c.date);
    EXPECT_EQ(ezy->TimeText(), std::string(c.time).substr(0, 5));
    at += 186;
  }
  // A new message does not take the previous one's date: without texts of
  // its own it is dated now, each missing half from the clock.
  env_.SetNow(fileio::LocalTime{2026, 12, 23, 10, 31, 17, 0});
  ezy->BeginNewMessage();
  ASSERT_EQ(ezy->SaveMessage(), kOk);
  ezy->BeginNewMessage();
  ezy->SetTimeText("07:45");
  ASSERT_EQ(ezy->SaveMessage(), kOk);
  ezy->BeginNewMessage();
  ezy->SetDateText("01-02-03");
  ASSERT_EQ(ezy->SaveMessage(), kOk);
  const Bytes headers = ReadFileBytes(Area1() + "/MSGH005.BBS");
  EXPECT_EQ(U32At(headers, at + 33), Dos(2026, 12, 23, 10, 31));
  EXPECT_EQ(U32At(headers, at + 186 + 33), Dos(2026, 12, 23, 7, 45));
  EXPECT_EQ(U32At(headers, at + 372 + 33), Dos(2003, 1, 2, 10, 31));
}

TEST_F(EzyWriteTest, TextsAreStoredWholeWithTheirClosingReturnAndZero) {
  auto ezy = NewBoard();
  struct Case {
    std::string put;
    std::string stored;
  };
  const std::string full(20000, 'x');
  const Case cases[] = {
      {"abc", std::string("abc\r\0", 5)},
      {"abc\r", std::string("abc\r\0", 5)},
      {"abc\r\n", std::string("abc\r\n\0", 6)},  // only line feeds after it
      {"", std::string("\r\0", 2)},
      // Longer than the 16,000 bytes the DOS programs built: stored whole.
      {full, full + std::string("\r\0", 2)},
      {full + "\r", full + std::string("\r\0", 2)},
  };
  std::int64_t offset = 0;
  for (const Case& c : cases) {
    ezy->BeginNewMessage();
    ezy->PutText(c.put);
    ASSERT_EQ(ezy->SaveMessage(), kOk);
    const Bytes text = ReadFileBytes(Area1() + "/MSGT005.BBS");
    const Bytes headers = ReadFileBytes(Area1() + "/MSGH005.BBS");
    const std::size_t h = headers.size() - 186;
    EXPECT_EQ(U32At(headers, h + 4), offset);
    EXPECT_EQ(U32At(headers, h + 8), c.stored.size());
    EXPECT_EQ(Bytes(text.begin() + offset, text.end()),
              Bytes(c.stored.begin(), c.stored.end()))
        << c.put.size();
    offset = static_cast<std::int64_t>(text.size());
  }
  // The full text reads back whole, up to its return, and no further.
  ezy->GoFirst(5);
  ezy->LoadHeader();
  ezy->LoadText();
  EXPECT_EQ(AllChars(*ezy), full + "\r");
}

TEST_F(EzyWriteTest, TheMessageBeingBuiltStaysApartFromTheLoadedOne) {
  auto ezy = NewBoard();
  ASSERT_EQ(SaveText(*ezy, "First", "Bob", "first text\r"), kOk);
  ezy->BeginNewMessage();
  ezy->SetFromName("Second");
  ezy->SetSubject("Draft subject");
  ezy->PutText("second ");
  // Loading between building steps changes nothing of the draft ...
  ezy->GoFirst(1);
  ezy->LoadHeader();
  ezy->LoadText();
  EXPECT_EQ(ezy->FromName(), "First");
  EXPECT_EQ(AllChars(*ezy), "first text\r");
  ezy->PutText("text");
  ezy->SetPrivateFlag(true);
  ASSERT_EQ(ezy->SaveMessage(), kOk);
  // ... and the save changes nothing of what is loaded.
  EXPECT_EQ(ezy->FromName(), "First");
  EXPECT_FALSE(ezy->IsPrivate());
  EXPECT_EQ(ezy->MsgNumber(), 2);
  ezy->LoadHeader();
  ezy->LoadText();
  EXPECT_EQ(ezy->FromName(), "Second");
  EXPECT_EQ(ezy->Subject(), "Draft subject");
  EXPECT_TRUE(ezy->IsPrivate());
  EXPECT_EQ(AllChars(*ezy), "second text\r");
}

TEST_F(EzyWriteTest, SettersChangeTheLoadedHeaderWhichRewriteWritesInPlace) {
  auto ezy = NewBoard();
  for (const char* from : {"One", "Two", "Three"}) {
    ASSERT_EQ(SaveText(*ezy, from, "Bob", "text\r"), kOk);
  }
  const Bytes before = ReadFileBytes(Area1() + "/MSGH005.BBS");
  ezy->GoFirst(2);
  ezy->LoadHeader();
  ezy->SetReceivedFlag(true);
  ezy->SetSubject("Changed");
  EXPECT_EQ(ezy->LastStatus(), kOk);
  ezy->SetReplyTo(3);
  ezy->SetReplyTo(70000);  // not a word: stored as none
  EXPECT_EQ(ezy->LastStatus(), kNumberOutOfRange);
  EXPECT_EQ(ezy->ReplyTo(), 0);
  // The current number moved on: the header goes back where it came from.
  ezy->GoNext();
  ezy->RewriteHeader();
  EXPECT_EQ(ezy->LastStatus(), kOk);
  Bytes after = ReadFileBytes(Area1() + "/MSGH005.BBS");
  EXPECT_EQ(after.at(186 + 30), 0x10);
  EXPECT_EQ(after.at(186 + 113), 7);
  EXPECT_EQ(std::string(after.begin() + 186 + 114, after.begin() + 186 + 121),
            "Changed");
  EXPECT_EQ(U16At(after, 186), 0);
  // Nothing else changed.
  for (std::size_t i = 0; i < before.size(); ++i) {
    if (i == 186 + 30 || (i >= 186 + 113 && i < 186 + 186)) continue;
    ASSERT_EQ(after[i], before[i]) << "byte " << i;
  }
  // The time of writing of a loaded message, one half at a time.
  ezy->GoFirst(3);
  ezy->LoadHeader();
  ezy->SetDateText("02-29-00");
  ezy->SetTimeText("23:58");
  ezy->RewriteHeader();
  after = ReadFileBytes(Area1() + "/MSGH005.BBS");
  EXPECT_EQ(U32At(after, 372 + 33), Dos(2000, 2, 29, 23, 58));
  EXPECT_EQ(U32At(after, 372 + 37), Dos(2024, 6, 14, 10, 30));  // arrival
  // Unknown bits and byte 32 are written back as they were read.
  kelmar::testing::PatchFile(Area1() + "/MSGH005.BBS", 30,
                             Bytes{0x84, 0x40, 0x99});
  ezy->GoFirst(1);
  ezy->LoadHeader();
  ezy->SetLocalFlag(true);
  ezy->RewriteHeader();
  after = ReadFileBytes(Area1() + "/MSGH005.BBS");
  EXPECT_EQ(after.at(30), 0xC4);
  EXPECT_EQ(after.at(31), 0x40);
  EXPECT_EQ(after.at(32), 0x99);

  // What another program changed after our load stays: only what our
  // setters changed is written.
  ezy->GoFirst(2);
  ezy->LoadHeader();
  auto other = Open(5);
  other->GoFirst(2);
  other->LoadHeader();
  other->SetKillSentFlag(true);
  other->SetFromName("Their change");
  other->RewriteHeader();
  ezy->SetCrashFlag(true);
  ezy->RewriteHeader();
  EXPECT_TRUE(ezy->IsKillSent());  // the loaded header is what was written
  EXPECT_EQ(ezy->FromName(), "Their change");
  after = ReadFileBytes(Area1() + "/MSGH005.BBS");
  EXPECT_EQ(after.at(186 + 31), 0x01 | 0x08);
  EXPECT_EQ(after.at(186 + 77), 12);

  // With nothing loaded there is nothing to set or write.
  auto fresh = Open(5);
  fresh->SetReceivedFlag(true);
  EXPECT_EQ(fresh->LastStatus(), kNoMessageLoaded);
  fresh->RewriteHeader();
  EXPECT_EQ(fresh->LastStatus(), kNoMessageLoaded);
  EXPECT_EQ(ReadFileBytes(Area1() + "/MSGH005.BBS"), after);
}

TEST_F(EzyWriteTest, DeleteSetsTheBitOfTheCurrentMessageOnly) {
  auto ezy = NewBoard();
  for (const char* from : {"One", "Two", "Three"}) {
    ASSERT_EQ(SaveText(*ezy, from, "Bob", "text\r"), kOk);
  }
  const Bytes count = File("MSGCOUNT.BBS");
  const Bytes fast = File("MSGFAST.BBS");
  // The current message is not the loaded one: it is read afresh.
  ezy->GoFirst(1);
  ezy->LoadHeader();
  ezy->GoNext();
  ezy->DeleteMessage();
  EXPECT_EQ(ezy->LastStatus(), kOk);
  EXPECT_FALSE(ezy->IsDeleted());  // the loaded header is message 1's
  ezy->LoadHeader();
  EXPECT_TRUE(ezy->IsDeleted());
  EXPECT_EQ(ezy->FromName(), "Two");
  // Loaded and current: the loaded header is written with the bit.
  ezy->GoNext();
  ezy->LoadHeader();
  ezy->DeleteMessage();
  EXPECT_TRUE(ezy->IsDeleted());
  const Bytes headers = ReadFileBytes(Area1() + "/MSGH005.BBS");
  EXPECT_EQ(headers.at(30), 0);
  EXPECT_EQ(headers.at(186 + 30), 1);
  EXPECT_EQ(headers.at(372 + 30), 1);
  EXPECT_EQ(File("MSGCOUNT.BBS"), count);
  EXPECT_EQ(File("MSGFAST.BBS"), fast);
  // Walks still meet them; numbers never move.
  EXPECT_EQ(ezy->HighestNumber(), 3);
  ezy->SetMsgPosition(4);
  ezy->DeleteMessage();
  EXPECT_EQ(ezy->LastStatus(), kNoMessageLoaded);
  EXPECT_EQ(ReadFileBytes(Area1() + "/MSGH005.BBS"), headers);
}

TEST_F(EzyWriteTest, AWalkMeetsMessagesSavedMeanwhile) {
  auto ezy = NewBoard();
  ASSERT_EQ(SaveText(*ezy, "One", "Bob", "one"), kOk);
  ASSERT_EQ(SaveText(*ezy, "Two", "Bob", "two"), kOk);
  auto reader = Open(5);
  reader->GoFirst(1);
  reader->GoNext();
  ASSERT_TRUE(reader->IsFound());
  ASSERT_EQ(SaveText(*ezy, "Three", "Bob", "three"), kOk);
  reader->GoNext();
  ASSERT_TRUE(reader->IsFound());
  EXPECT_EQ(reader->MsgNumber(), 3);
  reader->LoadHeader();
  reader->LoadText();
  EXPECT_EQ(reader->FromName(), "Three");
  EXPECT_EQ(AllChars(*reader), "three\r");
  reader->GoNext();
  EXPECT_FALSE(reader->IsFound());
  EXPECT_EQ(reader->MessageCount(), 3);
}

TEST_F(EzyWriteTest, ATextWrittenWhereOtherBytesStoodIsReadAfresh) {
  auto ezy = NewBoard();
  ASSERT_EQ(SaveText(*ezy, "One", "Bob", "one"), kOk);
  // Bytes behind the last text that no header points to (a save another
  // program did not finish) ...
  const std::string text = Area1() + "/MSGT005.BBS";
  ASSERT_TRUE(kelmar::testing::PatchFile(text, 5,
                                         kelmar::testing::ToBytes("JUNKJUNK")));
  auto reader = Open(5);
  reader->GoFirst(1);
  reader->LoadHeader();
  reader->LoadText();
  EXPECT_EQ(AllChars(*reader), "one\r");
  // ... are cut off again, and the next save puts its text there.
  ASSERT_TRUE(kelmar::testing::CutFile(text, 5));
  ASSERT_EQ(SaveText(*ezy, "Two", "Bob", "two"), kOk);
  reader->GoNext();
  reader->LoadHeader();
  reader->LoadText();
  EXPECT_EQ(AllChars(*reader), "two\r");
}

TEST_F(EzyWriteTest, ThereIsNoUpdateLockAndSavingNeedsNone) {
  auto ezy = NewBoard();
  EXPECT_FALSE(ezy->LockArea());
  EXPECT_EQ(ezy->LastStatus(), kNoUpdateLock);
  EXPECT_FALSE(ezy->LockArea());
  ASSERT_EQ(SaveText(*ezy, "Joe", "Bob", "abc"), kOk);
  EXPECT_FALSE(ezy->UnlockArea());
  EXPECT_EQ(ezy->LastStatus(), kNoUpdateLock);
  EXPECT_FALSE(ezy->UnlockArea());
  EXPECT_EQ(ezy->HighestNumber(), 1);
}

TEST_F(EzyWriteTest, ShortAndMissingSideFilesAreExtendedOrSkipped) {
  auto ezy = NewBoard();
  // Another program keeps the tables only as long as its highest board.
  ASSERT_TRUE(WriteFileBytes(dir_.Join("MSGCOUNT.BBS"), Bytes{9, 0, 3, 0}));
  ASSERT_TRUE(WriteFileBytes(dir_.Join("MSGEXPRT.BBS"), Bytes{1}));
  ezy->SetMailKind(1);
  ezy->BeginNewMessage();
  ezy->SetEchoedFlag(true);
  ASSERT_EQ(ezy->SaveMessage(), kOk);
  EXPECT_EQ(File("MSGCOUNT.BBS"), (Bytes{9, 0, 3, 0, 0, 0, 0, 0, 1, 0}));
  EXPECT_EQ(File("MSGEXPRT.BBS"), (Bytes{1, 0, 0, 0, 1}));
  // Missing side files are made by the save that writes them, as new
  // bases have them.
  for (const char* name : {"MSGCOUNT.BBS", "MSGEXPRT.BBS", "MSGFAST.BBS"}) {
    ASSERT_EQ(fileio::RemoveFile(dir_.Join(name)), kOk);
  }
  ezy->BeginNewMessage();
  ezy->SetEchoedFlag(true);
  ASSERT_EQ(ezy->SaveMessage(), kOk);
  EXPECT_EQ(ezy->MsgNumber(), 2);
  Bytes count(2048, 0);
  count[8] = 2;  // both saves: the count is mended to the board's messages
  EXPECT_EQ(File("MSGCOUNT.BBS"), count);
  Bytes exprt(1024, 0);
  exprt[4] = 1;
  EXPECT_EQ(File("MSGEXPRT.BBS"), exprt);
  // The entry of message 1 went with the file removed; the new file has
  // message 2's, and that of message 1 again, whose count was gone too.
  const Bytes fast = File("MSGFAST.BBS");
  ASSERT_EQ(fast.size(), 16u);
  EXPECT_EQ(U16At(fast, 6), 2);
  EXPECT_EQ(U16At(fast, 14), 1);
}

TEST_F(EzyWriteTest, LastReadIsStoredPlusOneInTheBoardsWord) {
  auto ezy = NewBoard();
  EXPECT_EQ(ezy->LastRead(0), 0);  // no LASTCOMB.BBS: nothing read
  // The first pointer set makes the file, up to the word it writes.
  ezy->SetLastRead(0, 5);
  EXPECT_EQ(ezy->LastStatus(), kOk);
  Bytes made(12, 0);
  made[10] = 6;  // user 0, board 5: word 5 holds 5 + 1
  EXPECT_EQ(ReadFileBytes(dir_.Join("LASTCOMB.BBS")), made);
  EXPECT_EQ(ezy->LastRead(0), 5);
  // In a directory that does not exist nothing is made.
  ezy->SetEzyLastCombDir(dir_.Join("no/such/dir"));
  ezy->SetLastRead(0, 5);
  EXPECT_EQ(ezy->LastStatus(), kPathNotFound);
  EXPECT_FALSE(fileio::DirExists(dir_.Join("no")));
  ezy->SetEzyLastCombDir("");
  ASSERT_EQ(fileio::RemoveFile(dir_.Join("LASTCOMB.BBS")), kOk);

  ASSERT_TRUE(WriteFileBytes(dir_.Join("LastComb.Bbs"), Bytes(2176, 0)));
  ezy->SetLastRead(0, 41);
  EXPECT_EQ(ezy->LastStatus(), kOk);
  ezy->SetLastRead(2, 7);  // beyond the end: the file grows
  EXPECT_EQ(ezy->LastStatus(), kOk);
  const Bytes lastComb = ReadFileBytes(dir_.Join("LastComb.Bbs"));
  ASSERT_EQ(lastComb.size(), 2u * 2176 + 12);
  EXPECT_EQ(U16At(lastComb, 10), 42);            // user 0, board 5
  EXPECT_EQ(U16At(lastComb, 2 * 2176 + 10), 8);  // user 2
  EXPECT_EQ(ezy->LastRead(0), 41);
  EXPECT_EQ(ezy->LastRead(1), 0);
  EXPECT_EQ(ezy->LastRead(2), 7);
  // Numbers whose word plus one would not fit are refused, as are users
  // below 0; -1 stores "nothing read".
  ezy->SetLastRead(-1, 3);
  EXPECT_EQ(ezy->LastStatus(), kNumberOutOfRange);
  ezy->SetLastRead(0, 65535);
  EXPECT_EQ(ezy->LastStatus(), kNumberOutOfRange);
  ezy->SetLastRead(0, -2);
  EXPECT_EQ(ezy->LastStatus(), kNumberOutOfRange);
  EXPECT_EQ(ReadFileBytes(dir_.Join("LastComb.Bbs")), lastComb);
  ezy->SetLastRead(0, 65534);
  EXPECT_EQ(U16At(ReadFileBytes(dir_.Join("LastComb.Bbs")), 10), 65535);
  EXPECT_EQ(ezy->LastRead(0), 65534);
  ezy->SetLastRead(0, -1);
  EXPECT_EQ(U16At(ReadFileBytes(dir_.Join("LastComb.Bbs")), 10), 0);
  EXPECT_EQ(ezy->LastRead(0), 0);
}

TEST_F(EzyWriteTest, AddressedToScanFindsUnreceivedMailToEitherName) {
  auto ezy = NewBoard();
  struct Msg {
    const char* to;
    bool received, deleted;
  };
  const Msg msgs[] = {
      {"Someone", false, false},   {"Joe User", true, false},
      {"Joe User", false, false},  {"SYSOP", false, true},
      {"joe user ", false, false},  // the trailing blank counts
      {"Sysop", false, false},
  };
  for (const Msg& m : msgs) {
    ezy->BeginNewMessage();
    ezy->SetToName(m.to);
    ezy->SetReceivedFlag(m.received);
    ASSERT_EQ(ezy->SaveMessage(), kOk);
    if (m.deleted) ezy->DeleteMessage();
  }
  std::vector<std::int32_t> hits;
  for (ezy->FirstAddressedTo("JOE USER", "sysop"); ezy->AddressedToFound();
       ezy->NextAddressedTo()) {
    hits.push_back(ezy->MsgNumber());
    EXPECT_FALSE(ezy->IsReceived());
  }
  // Deleted messages are not passed over.
  EXPECT_EQ(hits, (std::vector<std::int32_t>{3, 4, 6}));
  ezy->FirstAddressedTo(std::string(40, 'A'), "nobody");
  EXPECT_FALSE(ezy->AddressedToFound());
}

TEST_F(EzyWriteTest, AHeldTextFileRefusesTheSaveAndWritesNothing) {
  auto ezy = NewBoard();
  ASSERT_EQ(SaveText(*ezy, "Joe", "Bob", "one"), kOk);
  const auto before = test::Snapshot(Base());
  auto other = SecondProcess::HoldDenyWrite(Area1() + "/MSGT005.BBS");
  ASSERT_TRUE(other->ready()) << other->failure();
  EXPECT_EQ(SaveText(*ezy, "Joe", "Bob", "two"), kAccessDenied);
  EXPECT_EQ(test::Snapshot(Base()), before);
  EXPECT_EQ(ezy->MsgNumber(), 1);
  // Readers are never kept out.
  ezy->GoFirst(1);
  ezy->LoadHeader();
  ezy->LoadText();
  EXPECT_EQ(AllChars(*ezy), "one\r");
  other->Release();
  EXPECT_EQ(SaveText(*ezy, "Joe", "Bob", "two"), kOk);
  EXPECT_EQ(ezy->MsgNumber(), 2);
}

TEST_F(EzyWriteTest, AHundredThousandCharacterTextIsStoredAndReadWhole) {
  auto ezy = NewBoard();
  std::string text;
  for (int line = 0; text.size() < 100000; ++line) {
    text += "Line " + std::to_string(line) + " of a very long message\r";
  }
  text.resize(100000);  // ends inside a line: the save closes it
  ezy->BeginNewMessage();
  ezy->SetToName("Bob");
  ezy->PutText(text);
  ASSERT_EQ(ezy->SaveMessage(), kOk);
  const Bytes headers = ReadFileBytes(Area1() + "/MSGH005.BBS");
  ASSERT_EQ(headers.size(), 186u);
  EXPECT_EQ(U32At(headers, 4), 0u);
  EXPECT_EQ(U32At(headers, 8), 100002u);  // with the return and the 0
  const std::string stored = text + std::string("\r\0", 2);
  EXPECT_EQ(ReadFileBytes(Area1() + "/MSGT005.BBS"),
            Bytes(stored.begin(), stored.end()));
  auto reader = Open(5);
  reader->GoFirst(1);
  reader->LoadHeader();
  reader->LoadText();
  EXPECT_EQ(AllChars(*reader), text + "\r");
  // A shorter text after it is not padded by the long one.
  ASSERT_EQ(SaveText(*ezy, "Joe", "Bob", "short"), kOk);
  reader->GoNext();
  reader->LoadHeader();
  reader->LoadText();
  EXPECT_EQ(AllChars(*reader), "short\r");
}

// Another program packed the board after our load: the record of the
// loaded number holds another message now (its text lies elsewhere). A
// rewrite or delete of the loaded message must not land on it.
TEST_F(EzyWriteTest, RewriteRefusesARecordThatHoldsAnotherMessageNow) {
  auto ezy = NewBoard();
  for (const char* text : {"one", "two", "three"}) {
    ASSERT_EQ(SaveText(*ezy, "Joe", "Bob", text, text), kOk);
  }
  ezy->GoFirst(2);
  ezy->LoadHeader();
  ASSERT_EQ(ezy->Subject(), "two");
  // Packed: message 2 removed, message 3 moved into record 2, and its text
  // to where message 2's was.
  const Bytes headers = ReadFileBytes(Area1() + "/MSGH005.BBS");
  FixtureMsg three;
  three.from = "Joe";
  three.to = "Bob";
  three.subject = "three";
  three.written = Dos(2024, 6, 14, 10, 30);
  Bytes packed(headers.begin(), headers.begin() + 186);
  const Bytes moved = HeaderRecord(three, 5, 7);
  packed.insert(packed.end(), moved.begin(), moved.end());
  ASSERT_TRUE(WriteFileBytes(Area1() + "/MSGH005.BBS", packed));
  const std::string texts("one\r\0three\r\0", 13);
  ASSERT_TRUE(WriteFileBytes(Area1() + "/MSGT005.BBS", texts));
  const auto before = test::Snapshot(Base());

  ezy->SetSubject("changed");
  ezy->RewriteHeader();
  EXPECT_EQ(ezy->LastStatus(), kEzyMessageMoved);
  ezy->DeleteMessage();
  EXPECT_EQ(ezy->LastStatus(), kEzyMessageMoved);
  EXPECT_EQ(test::Snapshot(Base()), before);
  // Loaded afresh, the record's message takes changes again.
  ezy->GoFirst(2);
  ezy->LoadHeader();
  EXPECT_EQ(ezy->Subject(), "three");
  ezy->SetSubject("changed");
  ezy->RewriteHeader();
  EXPECT_EQ(ezy->LastStatus(), kOk);
  EXPECT_EQ(ReadFileBytes(Area1() + "/MSGH005.BBS")[186 + 113], 7);
}

// A base the caller may only read: CreateArea finds the board there and
// answers 0; a save is refused with kAccessDenied and writes nothing.
TEST_F(EzyWriteTest, CreateAreaOnAReadOnlyBoardAnswersZeroAndSavesAreDenied) {
  {
    auto ezy = NewBoard();
    ASSERT_EQ(SaveText(*ezy, "Joe", "Bob", "one"), kOk);
  }
  const auto before = test::Snapshot(Base());
  kelmar::testing::ReadOnlyDirEnv readOnly;
  readOnly.RefuseWrites(true);
  kelmar::testing::EnvOverride useReadOnly(&readOnly);
  auto ezy = EzyMsgBase::Create();
  ezy->SetArea(AreaText(5));
  EXPECT_EQ(ezy->CreateArea(0, 0), kOk);
  ASSERT_EQ(ezy->OpenArea(), kOk);
  EXPECT_EQ(SaveText(*ezy, "Joe", "Bob", "two"), kAccessDenied);
  EXPECT_EQ(ezy->LastStatus(), kAccessDenied);
  ezy->SetLastRead(0, 1);
  EXPECT_EQ(ezy->LastStatus(), kAccessDenied);
  EXPECT_EQ(test::Snapshot(Base()), before);
  EXPECT_EQ(ezy->HighestNumber(), 1);
}

// Ezycom has no update lock and nothing waits for CloseArea: an object
// destroyed after a LockArea and two saves, without a close, leaves both
// messages visible under their own numbers, counted and indexed.
TEST_F(EzyWriteTest, AnObjectDestroyedAfterSavesLeavesThemAllVisible) {
  {
    auto ezy = NewBoard();
    EXPECT_FALSE(ezy->LockArea());
    ASSERT_EQ(SaveText(*ezy, "Joe", "Bob", "one"), kOk);
    ASSERT_EQ(SaveText(*ezy, "Joe", "Bob", "two"), kOk);
  }
  auto check = Open(5);
  std::vector<std::string> texts;
  for (check->GoFirst(1); check->IsFound(); check->GoNext()) {
    check->LoadHeader();
    check->LoadText();
    texts.push_back(std::to_string(check->MsgNumber()) + ":" +
                    AllChars(*check));
  }
  EXPECT_EQ(texts, (std::vector<std::string>{"1:one\r", "2:two\r"}));
  EXPECT_EQ(U16At(File("MSGCOUNT.BBS"), 8), 2);
  EXPECT_EQ(File("MSGFAST.BBS").size(), 16u);
  EXPECT_FALSE(fileio::FileExists(dir_.Join("EZYMSG.NOW")));
}

// Every file call of a save made to fail in turn: a save that fails leaves
// the board and the side files exactly as they were and releases the text
// file at once; one that succeeds has stored the whole message.
TEST_F(EzyWriteTest, ASaveFailingAtAnyStepLeavesEverythingAsItWas) {
  test::StepFailEnv stepEnv;
  kelmar::testing::EnvOverride useStepEnv(&stepEnv);
  auto ezy = NewBoard();
  ezy->SetMailKind(1);
  ASSERT_EQ(SaveText(*ezy, "Joe", "Bob", "first\r"), kOk);
  // How many calls a whole save makes.
  ezy->BeginNewMessage();
  ezy->SetEchoedFlag(true);
  stepEnv.FailAt(0);
  ASSERT_EQ(SaveText(*ezy, "Joe", "Bob", "counting\r"), kOk);
  const int steps = stepEnv.steps();
  ASSERT_GT(steps, 10);

  int failed = 0;
  for (int n = 1; n <= steps; ++n) {
    auto base = EzyMsgBase::Create();
    base->SetArea(AreaText(5));
    ASSERT_EQ(base->OpenArea(), kOk);
    base->SetMailKind(1);
    const auto before = test::Snapshot(Base());
    const std::int32_t number = base->HighestNumber() + 1;
    base->BeginNewMessage();
    base->SetFromName("Step " + std::to_string(n));
    base->SetToName("Bob");
    base->SetEchoedFlag(true);
    base->PutText("text of step " + std::to_string(n) + "\r");
    stepEnv.FailAt(n);
    const Status s = base->SaveMessage();
    stepEnv.FailAt(0);
    const auto after = test::Snapshot(Base());
    if (s != kOk) {
      ++failed;
      EXPECT_EQ(after, before) << "failing call " << n;
      // The text file is free for other writers again.
      fileio::DataFile probe;
      probe.Bind(Area1() + "/MSGT005.BBS");
      EXPECT_EQ(probe.OpenExisting(fileio::ReadWriteDenyWrite, 1), kOk)
          << "failing call " << n;
      probe.Close();
      // The message can be saved again, whole.
      base->BeginNewMessage();
      base->SetFromName("Step " + std::to_string(n));
      base->SetToName("Bob");
      base->SetEchoedFlag(true);
      base->PutText("text of step " + std::to_string(n) + "\r");
      ASSERT_EQ(base->SaveMessage(), kOk) << "failing call " << n;
    } else {
      // A side file whose update failed is skipped, never damaged; a count
      // that an earlier failure left behind is mended to the number of
      // messages, with the fast entries it left out.
      const Bytes& fastBefore = before.at("MSGFAST.BBS");
      const Bytes& fastAfter = after.at("MSGFAST.BBS");
      EXPECT_TRUE(fastAfter.size() % 8 == 0 &&
                  Bytes(fastAfter.begin(),
                        fastAfter.begin() +
                            static_cast<long>(std::min(fastAfter.size(),
                                                       fastBefore.size()))) ==
                      fastBefore)
          << "failing call " << n;
      const int countBefore = U16At(before.at("MSGCOUNT.BBS"), 8);
      const int countAfter = U16At(after.at("MSGCOUNT.BBS"), 8);
      EXPECT_TRUE(countAfter == countBefore || countAfter == countBefore + 1 ||
                  countAfter == number)
          << "failing call " << n << ": " << countBefore << " to "
          << countAfter;
    }
    EXPECT_EQ(base->MsgNumber(), number) << "failing call " << n;
    base->GoFirst(number);
    base->LoadHeader();
    base->LoadText();
    EXPECT_EQ(base->FromName(), "Step " + std::to_string(n));
    EXPECT_EQ(AllChars(*base), "text of step " + std::to_string(n) + "\r")
        << "failing call " << n;
  }
  EXPECT_GT(failed, 3);
}

}  // namespace
}  // namespace kelmar::ezycom
