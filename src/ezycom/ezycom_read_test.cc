// Reading Ezycom boards whose bytes are written out in the tests.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "ezycom/ezycom_format.h"
#include "ezycom/ezycom_msg_base.h"
#include "ezycom/ezycom_test_fixture.h"
#include "fileio/file_access.h"
#include "testing/test_support.h"

namespace kelmar::ezycom {
namespace {

using kelmar::testing::ByteBuilder;
using kelmar::testing::Bytes;
using kelmar::testing::WriteFileBytes;
using test::AllChars;
using test::AllLines;
using test::BoardBytes;
using test::Dos;
using test::FixtureMsg;

// Writes Ezycom boards as raw bytes into a temporary base directory, opens them through EzyMsgBase
// and compares what its accessors return with the values that went in. Most tests fill a
// BoardBytes, write it as a header and a text file, and get an opened object from Open, which does
// SetArea and OpenArea. A message is then reached by GoFirst, GoNext or SetMsgPosition, read by
// LoadHeader and, where its body matters, by LoadText, in that order, because both loads work on
// the current message. Further tests cover file names, refused boards, last-read words and the
// read-ahead of a walk.
class EzyReadTest : public test::EzyBaseTest {};

TEST_F(EzyReadTest, BoardsFiveAndOneHundredFiftyLieInAreaOneAndTwo) {
  BoardBytes five, fifty;
  FixtureMsg m;
  m.from = "Joe Sender";
  m.to = "Bob Receiver";
  m.subject = "On board five";
  m.text = "Five\r";
  m.written = Dos(1999, 12, 31, 23, 59, 58);
  // No message 3 or 9 exists on this one-message board, so the links have to come back as stored,
  // without being checked against the board.
  m.replyTo = 3;
  m.seeAlso = 9;
  // The two bytes differ, so a swapped byte order would show as 0x3412.
  m.cost = 0x1234;
  m.dest[0] = 2, m.dest[1] = 280, m.dest[2] = 1, m.dest[3] = 5;
  m.orig[0] = 1, m.orig[1] = 234, m.orig[2] = 56;
  five.Add(m);
  FixtureMsg n;
  n.from = "Ann";
  n.subject = "On board 150";
  n.text = "Hundred fifty\r";
  n.written = Dos(2005, 1, 15, 8, 5);
  fifty.Add(n);
  // The second message differs from the first in its text alone. "Hundred fifty\r" takes 14 bytes,
  // so this text starts at offset 14, and reading "Second\r" back proves that the header's offset
  // is used.
  n.text = "Second\r";
  fifty.Add(n);
  ASSERT_TRUE(five.Write(dir_.Join("AREA1"), "MSGH005.BBS", "MSGT005.BBS"));
  ASSERT_TRUE(fifty.Write(dir_.Join("AREA2"), "MSGH150.BBS", "MSGT150.BBS"));
  // MSGCOUNT.BBS is written with zeros, so the counts of 1 and 2 expected below differ from what
  // this file was given.
  WriteSideFiles();

  auto ezy = Open(5);
  EXPECT_EQ(ezy->HeaderPath(), Base() + "/AREA1/MSGH005.BBS");
  EXPECT_EQ(ezy->AreaNumber(), 5);
  EXPECT_EQ(ezy->HighestNumber(), 1);
  EXPECT_EQ(ezy->MessageCount(), 1);
  ezy->GoFirst(1);
  ASSERT_TRUE(ezy->IsFound());
  ezy->LoadHeader();
  EXPECT_EQ(ezy->LastStatus(), kOk);
  EXPECT_EQ(ezy->FromName(), "Joe Sender");
  EXPECT_EQ(ezy->ToName(), "Bob Receiver");
  EXPECT_EQ(ezy->Subject(), "On board five");
  EXPECT_EQ(ezy->DateText(), "12-31-99");
  EXPECT_EQ(ezy->TimeText(), "23:59");
  EXPECT_EQ(ezy->ReplyTo(), 3);
  EXPECT_EQ(ezy->SeeAlso(), 9);
  EXPECT_EQ(ezy->Cost(), 0x1234);
  EXPECT_EQ(ezy->MsgNumber(), 1);
  FidoAddr orig, dest;
  ezy->OrigAddr(orig);
  ezy->DestAddr(dest);
  EXPECT_EQ(dest, (FidoAddr{2, 280, 1, 5}));
  EXPECT_EQ(orig, (FidoAddr{1, 234, 56, 0}));
  ezy->LoadText();
  // The carriage return ends "Five", and the end of the text then closes one more, empty line. A
  // text without a final return has no such line, as "three" shows in the test of text lengths.
  EXPECT_EQ(AllLines(*ezy), (std::vector<std::string>{"Five", ""}));

  auto other = Open(150);
  EXPECT_EQ(other->HeaderPath(), Base() + "/AREA2/MSGH150.BBS");
  EXPECT_EQ(other->HighestNumber(), 2);
  other->GoFirst(2);
  other->LoadHeader();
  other->LoadText();
  EXPECT_EQ(other->DateText(), "01-15-05");
  EXPECT_EQ(other->TimeText(), "08:05");
  EXPECT_EQ(AllChars(*other), "Second\r");
}

TEST_F(EzyReadTest, EachAttributeBitIsItsOwnFlag) {
  struct Case {
    std::uint8_t msgAttr, netAttr;
    bool (EzyMsgBase::*get)();
  };
  // MsgAttr 0x02 and 0x20 are left out because their meaning depends on the mail kind; the next
  // test covers them. With the spare message below, the remaining bits of both bytes are all
  // accounted for.
  const Case cases[] = {
      {0x01, 0, &EzyMsgBase::IsDeleted},
      {0x08, 0, &EzyMsgBase::IsPrivate},
      {0x10, 0, &EzyMsgBase::IsReceived},
      {0x40, 0, &EzyMsgBase::IsLocal},
      {0, 0x01, &EzyMsgBase::IsKillSent},
      {0, 0x02, &EzyMsgBase::IsSent},
      {0, 0x04, &EzyMsgBase::IsFileAttach},
      {0, 0x08, &EzyMsgBase::IsCrash},
      {0, 0x10, &EzyMsgBase::IsFileReq},
      {0, 0x20, &EzyMsgBase::IsReceiptReq},
      {0, 0x80, &EzyMsgBase::IsReceipt},
  };
  BoardBytes board;
  for (const Case& c : cases) {
    FixtureMsg m;
    m.msgAttr = c.msgAttr;
    m.netAttr = c.netAttr;
    board.Add(m);
  }
  // Bits without a meaning here (MsgAttr 2 and 7, NetAttr 6) set nothing.
  FixtureMsg spare;
  spare.msgAttr = 0x84;
  spare.netAttr = 0x40;
  board.Add(spare);
  ASSERT_TRUE(board.Write(Area1(), "MSGH005.BBS", "MSGT005.BBS"));
  auto ezy = Open(5);
  ezy->GoFirst(1);
  // The bound is inclusive on purpose: there are 11 cases plus the spare message, so i runs from 0
  // to 11. At i = 11 no k is equal to i, and every flag in the table has to be false.
  for (std::size_t i = 0; i <= std::size(cases); ++i) {
    ASSERT_TRUE(ezy->IsFound());
    ezy->LoadHeader();
    for (std::size_t k = 0; k < std::size(cases); ++k) {
      // Message i has just the bit of row i set, so getter k may answer true on the diagonal
      // alone. A getter that tests the wrong bit fails twice, once on its own message and once on
      // another's.
      EXPECT_EQ(((*ezy).*cases[k].get)(), i == k)
          << "message " << i + 1 << " flag " << k;
    }
    EXPECT_FALSE(ezy->IsAuditReq());
    EXPECT_FALSE(ezy->IsEchoed());  // no mail kind set
    ezy->GoNext();
  }
}

TEST_F(EzyReadTest, IsEchoedReadsTheExportBitOfTheMailKind) {
  BoardBytes board;
  FixtureMsg net, echo;
  // One message carries 0x02 and the other 0x20, so the table below tells which bit each kind
  // looks at: kind 1 reads 0x20, kind 2 reads 0x02, and kinds 0 and 3 read neither.
  net.msgAttr = 0x02;
  echo.msgAttr = 0x20;
  board.Add(net);
  board.Add(echo);
  ASSERT_TRUE(board.Write(Area1(), "MSGH005.BBS", "MSGT005.BBS"));
  auto ezy = Open(5);
  struct Case {
    std::uint8_t kind;
    bool netEchoed, echoEchoed;
  };
  for (const Case c : {Case{0, false, false}, Case{1, false, true},
                       Case{2, true, false}, Case{3, false, false}}) {
    ezy->SetMailKind(c.kind);
    ezy->GoFirst(1);
    ezy->LoadHeader();
    // The braces turn the byte into an int; streamed as it is, it would print as a character.
    EXPECT_EQ(ezy->IsEchoed(), c.netEchoed) << int{c.kind};
    ezy->GoNext();
    ezy->LoadHeader();
    EXPECT_EQ(ezy->IsEchoed(), c.echoEchoed) << int{c.kind};
  }
}

TEST_F(EzyReadTest, WalksVisitEveryRecordDeletedOnesIncluded) {
  BoardBytes board;
  for (int i = 1; i <= 3; ++i) {
    FixtureMsg m;
    m.from = "Writer " + std::to_string(i);
    m.msgAttr = i == 2 ? 0x01 : 0;  // the second is deleted
    board.Add(m);
  }
  // 28 bytes behind the third record are not a message.
  board.header.AppendRaw(Bytes(28, 0x55));
  // The header file is now 3 * 186 + 28 = 586 bytes long. Dividing by the record size gives 3 with
  // 28 left over, and the rest must not count as a message.
  ASSERT_TRUE(board.Write(Area1(), "MSGH005.BBS", "MSGT005.BBS"));
  auto ezy = Open(5);
  EXPECT_EQ(ezy->HighestNumber(), 3);
  EXPECT_EQ(ezy->MessageCount(), 3);
  std::vector<std::string> seen;
  std::vector<bool> deleted;
  for (ezy->GoFirst(1); ezy->IsFound(); ezy->GoNext()) {
    ezy->LoadHeader();
    seen.push_back(ezy->FromName());
    deleted.push_back(ezy->IsDeleted());
  }
  EXPECT_EQ(seen,
            (std::vector<std::string>{"Writer 1", "Writer 2", "Writer 3"}));
  EXPECT_EQ(deleted, (std::vector<bool>{false, true, false}));
  EXPECT_EQ(ezy->MsgNumber(), 3);  // a walk off the end stays on the last

  // The number stayed on 3 when the walk ran off the end, so one step back leads to 2 and not to 3
  // again.
  ezy->GoPrior();
  EXPECT_TRUE(ezy->IsFound());
  EXPECT_EQ(ezy->MsgNumber(), 2);
  // From 2 these steps lead to 1 and then to 0. Unlike the upper end, the lower end does not hold
  // the number on the last message visited.
  ezy->GoPrior();
  ezy->GoPrior();
  EXPECT_FALSE(ezy->IsFound());
  EXPECT_EQ(ezy->MsgNumber(), 0);
  ezy->GoFirst(5);
  EXPECT_FALSE(ezy->IsFound());
  // A start below 1 is raised to the first message, while a start above the highest number, such
  // as 5 of 3, finds nothing.
  for (std::int32_t below : {0, -7}) {
    ezy->GoFirst(below);
    EXPECT_TRUE(ezy->IsFound());
    EXPECT_EQ(ezy->MsgNumber(), 1);
  }

  // Without a current message nothing is loaded: the previous header stays.
  ezy->GoFirst(3);
  ezy->LoadHeader();
  // SetMsgPosition keeps the number as given, even 0 or -1, where GoFirst would have moved it to
  // 1.
  for (std::int32_t position : {9, 0, -1}) {
    ezy->SetMsgPosition(position);
    EXPECT_FALSE(ezy->IsFound());
    EXPECT_EQ(ezy->MsgNumber(), position);
    ezy->LoadHeader();
    EXPECT_EQ(ezy->LastStatus(), kNoMessageLoaded);
    EXPECT_EQ(ezy->FromName(), "Writer 3");
  }
  // Nor after a walk ran off the end, though the number stays on the last.
  ezy->GoFirst(1);
  // Loading message 1 leaves a marker: if the load after the walk's end wrongly read record 3, the
  // name would change from "Writer 1" to "Writer 3".
  ezy->LoadHeader();
  ezy->GoFirst(3);
  ezy->GoNext();
  ezy->LoadHeader();
  EXPECT_EQ(ezy->LastStatus(), kNoMessageLoaded);
  EXPECT_EQ(ezy->FromName(), "Writer 1");
  ezy->SetMsgPosition(2);
  EXPECT_TRUE(ezy->IsFound());
  ezy->LoadHeader();
  EXPECT_EQ(ezy->FromName(), "Writer 2");
}

TEST_F(EzyReadTest, TextsEndAtZeroOrAtTheirLengthHoweverLong) {
  BoardBytes board;
  FixtureMsg zero;
  zero.text = std::string("abc\0def\r", 8);  // a 0 byte before its length
  board.Add(zero);
  FixtureMsg cut;
  cut.text = "Line one\rLine two, not all of it\r";
  cut.overrideText = true;
  cut.textOffset = 8;
  cut.textLength = 12;  // "Line one\rLin"
  board.Add(cut);
  FixtureMsg huge;
  huge.text = std::string(20000, 'x');
  board.Add(huge);  // its header's length is 20,000: read whole
  FixtureMsg soft;
  soft.text = "one\r\ntw\x8Do\rthree";
  board.Add(soft);
  ASSERT_TRUE(board.Write(Area1(), "MSGH005.BBS", "MSGT005.BBS"));
  auto ezy = Open(5);

  ezy->GoFirst(1);
  ezy->LoadHeader();
  ezy->LoadText();
  EXPECT_EQ(AllChars(*ezy), "abc");
  ezy->GoNext();
  ezy->LoadHeader();
  ezy->LoadText();
  EXPECT_EQ(AllChars(*ezy), "Line one\rLin");
  ezy->GoNext();
  ezy->LoadHeader();
  ezy->LoadText();
  EXPECT_EQ(ezy->LastStatus(), kOk);
  EXPECT_EQ(AllChars(*ezy), std::string(20000, 'x'));
  EXPECT_EQ(ezy->TextPosition(), 20000);
  ezy->SetTextPosition(19998);
  EXPECT_EQ(ezy->NextChar(), 'x');
  ezy->SetTextPosition(30000);  // the cursor stays within the text
  EXPECT_EQ(ezy->TextPosition(), 20000);
  ezy->SetTextPosition(-5);
  EXPECT_EQ(ezy->TextPosition(), 0);

  ezy->GoNext();
  ezy->LoadHeader();
  ezy->LoadText();
  // Line feeds and soft returns are no line ends and never show in lines.
  EXPECT_EQ(AllLines(*ezy), (std::vector<std::string>{"one", "two", "three"}));
}

// A text of 43,000 characters, as editors on Linux store them, laid out
// byte by byte: header at offset 0 of MSGH005.BBS, its text at offset 0 of
// MSGT005.BBS, a second message behind it. Read whole, origin line
// included, and the message behind it is not disturbed.
TEST_F(EzyReadTest, AFortyThreeThousandCharacterTextIsReadWhole) {
  const std::string origin = " * Origin: A long one (2:280/9)\r";
  std::string text;
  for (int line = 0;; ++line) {
    const std::string next = "Line " + std::to_string(line) +
                             " of a message far longer than sixteen "
                             "thousand bytes\r";
    if (text.size() + next.size() + origin.size() + 2 > 43000) break;
    text += next;
  }
  text += std::string(43000 - origin.size() - text.size() - 1, '.') + "\r";
  text += origin;
  ASSERT_EQ(text.size(), 43000u);
  const std::string stored = text + std::string(1, '\0');  // 43,001 bytes

  ByteBuilder header(2 * 186);
  for (std::size_t at : {std::size_t{0}, std::size_t{186}}) {
    const bool first = at == 0;
    header
        .U32(at + 4, first ? 0 : 43001)  // text offset
        .U32(at + 8, first ? 43001 : 4)  // text length, 0 included
        .U8(at + 30, 0x40)               // MsgAttr: local
        .U32(at + 33, Dos(2024, 6, 14, 10, 30))
        .U32(at + 37, Dos(2024, 6, 14, 10, 30))
        .U8(at + 41, 3)
        .Raw(at + 42, "Bob")  // recipient
        .U8(at + 77, 3)
        .Raw(at + 78, "Joe")  // sender
        .U8(at + 113, 4)
        .Raw(at + 114, first ? "Long" : "Next");
  }
  ASSERT_TRUE(fileio::MakeDirPath(Area1()));
  ASSERT_TRUE(WriteFileBytes(Area1() + "/MSGH005.BBS", header.bytes()));
  ASSERT_TRUE(WriteFileBytes(Area1() + "/MSGT005.BBS",
                             stored + std::string("ok\r\0", 4)));

  auto ezy = Open(5);
  ezy->GoFirst(1);
  ezy->LoadHeader();
  EXPECT_EQ(ezy->Subject(), "Long");
  ezy->LoadText();
  EXPECT_EQ(ezy->LastStatus(), kOk);
  EXPECT_EQ(AllChars(*ezy), text);
  ezy->LoadText();
  const std::vector<std::string> lines = AllLines(*ezy);
  // The origin line is the last one; the call that runs into the end gives
  // the empty line behind it.
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[lines.size() - 2], origin.substr(0, origin.size() - 1));
  EXPECT_EQ(lines.back(), "");
  ezy->GoNext();
  ezy->LoadHeader();
  ezy->LoadText();
  EXPECT_EQ(ezy->Subject(), "Next");
  EXPECT_EQ(AllChars(*ezy), "ok\r");
}

// A report only reads: opening, walking and reading an existing board
// makes and changes no file, side files missing or not. A board that is
// missing is still made by OpenArea, but only the board's own files: in a
// directory that holds a Hudson base, nothing else appears.
TEST_F(EzyReadTest, ReadingABoardMakesOrChangesNoFileOfItsBase) {
  BoardBytes board;
  FixtureMsg m;
  m.text = "Hello\r";
  board.Add(m);
  board.Add(m);
  ASSERT_TRUE(board.Write(Area1(), "MSGH005.BBS", "MSGT005.BBS"));
  ASSERT_TRUE(WriteFileBytes(dir_.Join("msginfo.bbs"), Bytes(406, 0)));
  ASSERT_TRUE(WriteFileBytes(dir_.Join("msghdr.bbs"), Bytes{}));
  const auto before = test::Snapshot(Base());
  auto read = [&](int boardNumber) {
    auto ezy = Open(boardNumber);
    for (ezy->GoFirst(1); ezy->IsFound(); ezy->GoNext()) {
      ezy->LoadHeader();
      ezy->LoadText();
      AllLines(*ezy);
    }
    ezy->HighestNumber();
    ezy->MessageCount();
    ezy->LastRead(0);
    ezy->FirstAddressedTo("Bob", "Sysop");
    EXPECT_EQ(ezy->CloseArea(), kOk);
  };
  read(5);
  EXPECT_EQ(test::Snapshot(Base()), before);

  // A directory holding only a Hudson base.
  const std::string hudson = dir_.Join("hud");
  ASSERT_TRUE(fileio::MakeDirPath(hudson));
  ASSERT_TRUE(WriteFileBytes(hudson + "/msginfo.bbs", Bytes(406, 0)));
  ASSERT_TRUE(WriteFileBytes(hudson + "/msghdr.bbs", Bytes{}));
  auto ezy = EzyMsgBase::Create();
  ezy->SetArea("0005" + hudson);
  ASSERT_EQ(ezy->OpenArea(), kOk);
  ezy->GoFirst(1);
  EXPECT_FALSE(ezy->IsFound());
  EXPECT_EQ(ezy->CloseArea(), kOk);
  EXPECT_EQ(test::Snapshot(hudson), (std::map<std::string, Bytes>{
                                        {"AREA1/MSGH005.BBS", {}},
                                        {"AREA1/MSGT005.BBS", {}},
                                        {"msghdr.bbs", {}},
                                        {"msginfo.bbs", Bytes(406, 0)},
                                    }));
}

TEST_F(EzyReadTest, TextOffsetsPastTheTextFileOrNegativeGiveAnEmptyText) {
  BoardBytes board;
  FixtureMsg good;
  good.text = "Good text\r";
  board.Add(good);
  FixtureMsg past = good;
  // With no text of its own this message adds nothing to the text file, nor do the two copied from
  // it. The file therefore stays at the 10 bytes of "Good text\r" that the offsets are chosen
  // against.
  past.text = "";
  past.overrideText = true;
  past.textOffset = 11;  // the text file holds 10 bytes
  past.textLength = 5;
  board.Add(past);
  FixtureMsg negative = past;
  negative.textOffset = -1;
  board.Add(negative);
  FixtureMsg atEnd = past;
  atEnd.textOffset = 10;  // at the end: nothing to read, no failure
  board.Add(atEnd);
  ASSERT_TRUE(board.Write(Area1(), "MSGH005.BBS", "MSGT005.BBS"));
  auto ezy = Open(5);
  // Each round loads message 1 first, so that its text is in the buffer. If the failed load left
  // the buffer alone, the 'G' would be read again.
  for (int number : {2, 3}) {
    ezy->GoFirst(1);
    ezy->LoadHeader();
    ezy->LoadText();
    ASSERT_EQ(ezy->NextChar(), 'G');
    ezy->GoFirst(number);
    ezy->LoadHeader();
    ezy->LoadText();
    EXPECT_EQ(ezy->LastStatus(), kEzyBadTextOffset) << number;
    // Never the previous message's text.
    EXPECT_EQ(ezy->TextPosition(), 0);
    // An empty text does not count as ended straight after loading; the end is reported once a
    // read has run into it, which AllChars does below.
    EXPECT_FALSE(ezy->AtTextEnd());
    EXPECT_EQ(AllChars(*ezy), "") << number;
    EXPECT_TRUE(ezy->AtTextEnd());
  }
  ezy->GoFirst(4);
  ezy->LoadHeader();
  ezy->LoadText();
  EXPECT_EQ(ezy->LastStatus(), kOk);
  EXPECT_EQ(AllChars(*ezy), "");
}

TEST_F(EzyReadTest, ExistingFilesAreFoundInAnyCase) {
  BoardBytes board;
  FixtureMsg m;
  m.from = "Lower case";
  board.Add(m);
  ASSERT_TRUE(board.Write(dir_.Join("area1"), "msgh005.bbs", "MsgT005.Bbs"));
  auto ezy = Open(5);
  EXPECT_EQ(ezy->HeaderPath(), Base() + "/area1/msgh005.bbs");
  EXPECT_EQ(ezy->TextPath(), Base() + "/area1/MsgT005.Bbs");
  EXPECT_EQ(ezy->Generation(), EzyGeneration::kClassic);
  ezy->GoFirst(1);
  ezy->LoadHeader();
  ezy->LoadText();
  EXPECT_EQ(ezy->FromName(), "Lower case");
  EXPECT_EQ(AllChars(*ezy), "Hi\r");
}

TEST_F(EzyReadTest, FilesMadeByAnotherProgramAfterALookAreFound) {
  ASSERT_TRUE(fileio::MakeDirPath(Area1()));
  auto ezy = EzyMsgBase::Create();
  ezy->SetArea(AreaText(5));
  // This early look finds nothing, and the object must not hold on to that answer, because the
  // same object is asked again once the files exist.
  EXPECT_FALSE(ezy->AreaExists());
  BoardBytes board;
  FixtureMsg m;
  m.from = "Other program";
  board.Add(m);
  ASSERT_TRUE(board.Write(Area1(), "msgh005.bbs", "msgt005.bbs"));
  EXPECT_TRUE(ezy->AreaExists());
  ASSERT_EQ(ezy->OpenArea(), kOk);
  EXPECT_EQ(ezy->HeaderPath(), Area1() + "/msgh005.bbs");
  ezy->GoFirst(1);
  ezy->LoadHeader();
  EXPECT_EQ(ezy->FromName(), "Other program");
  // Opening must use the lower-case files and not create an empty upper-case pair beside them,
  // which a case-sensitive file system would allow.
  EXPECT_FALSE(fileio::FileExists(Area1() + "/MSGH005.BBS"));
}

TEST_F(EzyReadTest, LaterGenerationNamesHaveFiveDigitsAndBoardsTo1536) {
  BoardBytes low, high;
  FixtureMsg m;
  m.from = "Board five";
  low.Add(m);
  m.from = "Board 1536";
  high.Add(m);
  ASSERT_TRUE(low.Write(Area1(), "MH00005.BBS", "MT00005.BBS"));
  ASSERT_TRUE(high.Write(dir_.Join("AREA16"), "MH01536.BBS", "MT01536.BBS"));
  const std::pair<int, std::string> boards[] = {{5, "Board five"},
                                                {1536, "Board 1536"}};
  for (const auto& [board, from] : boards) {
    auto ezy = Open(board);
    EXPECT_EQ(ezy->Generation(), EzyGeneration::kWide);
    // This is 1,632 words of two bytes, which fits 1,536 boards plus one extra word for each of
    // their 96 groups of 16. The last-read test shows that layout: board 17 is word 18, because
    // word 17 belongs to its group.
    EXPECT_EQ(ezy->EzyLastCombRecordSize(), 3264);
    ezy->GoFirst(1);
    ezy->LoadHeader();
    EXPECT_EQ(ezy->FromName(), from);
  }
  // A board that is not there yet takes the generation its base uses.
  auto fresh = Open(7);
  EXPECT_EQ(fresh->HeaderPath(), Area1() + "/MH00007.BBS");
  // Opening a new board creates both files as long as its AREA directory exists.
  EXPECT_TRUE(fileio::FileExists(Area1() + "/MT00007.BBS"));
}

TEST_F(EzyReadTest, TheBoardsFilesAndSideFilesAreAreaFilesInAnyCase) {
  ASSERT_TRUE(fileio::MakeDirPath(Area1()));
  auto ezy = Open(5);
  const std::string base = Base() + "/";
  for (const char* name :
       {"AREA1/MSGH005.BBS", "AREA1/msgt005.bbs", "AREA1/MH00005.BBS",
        "MSGFAST.BBS", "MsgExprt.Bbs", "msgcount.bbs", "LASTCOMB.BBS",
        // Another board's files are files of the base too.
        "AREA1/MSGH006.BBS"}) {
    EXPECT_TRUE(ezy->IsAreaFile(base + name)) << name;
  }
  // Through a DOS path and through a link.
  std::string dos = Area1() + "\\MSGH005.BBS";
  EXPECT_TRUE(ezy->IsAreaFile(dos));
  ASSERT_EQ(::symlink((Area1() + "/MSGT005.BBS").c_str(),
                      dir_.Join("report.txt").c_str()),
            0);
  EXPECT_TRUE(ezy->IsAreaFile(dir_.Join("report.txt")));
  for (const char* name :
       {"AREA2/MSGH005.BBS", "report2.txt", "AREA1/MSGFAST.BBS"}) {
    EXPECT_FALSE(ezy->IsAreaFile(base + name)) << name;
  }
}

TEST_F(EzyReadTest, BadBoardsAndMissingBasesAreRefusedAndNothingIsCreated) {
  ASSERT_TRUE(fileio::MakeDirPath(Area1()));
  ASSERT_TRUE(fileio::MakeDirPath(dir_.Join("AREA10")));
  const std::string missing = dir_.Join("no/such/base");
  const std::string cases[] = {
      "0000" + Base(), "abcd" + Base(),  "-001" + Base(),
      "1000" + Base(),  // above what a base of three-digit names holds
      "1537" + Base(), "0005" + missing,
  };
  const auto before = test::Snapshot(Base());
  for (const std::string& area : cases) {
    auto ezy = EzyMsgBase::Create();
    ezy->SetArea(area);
    EXPECT_EQ(ezy->OpenArea(), kPathNotFound) << area;
    EXPECT_EQ(ezy->CreateArea(0, 0), kPathNotFound) << area;
    EXPECT_FALSE(ezy->AreaExists()) << area;
    EXPECT_EQ(ezy->HighestNumber(), 0) << area;
  }
  EXPECT_EQ(test::Snapshot(Base()), before);
  EXPECT_FALSE(fileio::DirExists(dir_.Join("no")));
  // A new board's missing AREA directory is made with the board, in an
  // existing base.
  auto ezy = EzyMsgBase::Create();
  ezy->SetArea("0150" + Base());
  EXPECT_EQ(ezy->OpenArea(), kOk);
  EXPECT_TRUE(fileio::FileExists(dir_.Join("AREA2/MSGH150.BBS")));
  EXPECT_TRUE(fileio::FileExists(dir_.Join("AREA2/MSGT150.BBS")));
}

TEST_F(EzyReadTest, BoardsAreGivenInFourCharactersWithBlanksAround) {
  ASSERT_TRUE(fileio::MakeDirPath(Area1()));
  // The first four characters are always the board and the path starts right after them, so short
  // numbers need padding. A plus sign is accepted, while "-001" is refused in the test above.
  for (const char* head : {"0005", " 5  ", "5   ", "+005"}) {
    auto ezy = EzyMsgBase::Create();
    ezy->SetArea(std::string(head) + Base());
    EXPECT_EQ(ezy->OpenArea(), kOk) << "\"" << head << "\"";
    EXPECT_EQ(ezy->AreaNumber(), 5);
    EXPECT_EQ(ezy->HeaderPath(), Area1() + "/MSGH005.BBS");
  }
  // A DOS separator in the base path is read as '/'.
  std::string dosPath = Base();
  std::replace(dosPath.begin(), dosPath.end(), '/', '\\');
  auto ezy = EzyMsgBase::Create();
  ezy->SetArea("0005" + dosPath);
  EXPECT_EQ(ezy->OpenArea(), kOk);
}

TEST_F(EzyReadTest, MissingTextFileFailsTheOpenWithBothFilesClosed) {
  BoardBytes board;
  board.Add(FixtureMsg{});
  ASSERT_TRUE(board.Write(Area1(), "MSGH005.BBS", "MSGT005.BBS"));
  // The header file stays behind alone. Opening must then fail rather than make an empty text
  // file, to which the header's offset and length would not fit.
  ASSERT_EQ(fileio::RemoveFile(Area1() + "/MSGT005.BBS"), kOk);
  auto ezy = EzyMsgBase::Create();
  ezy->SetArea(AreaText(5));
  EXPECT_EQ(ezy->OpenArea(), kFileNotFound);
  EXPECT_EQ(ezy->MessageCount(), 0);
  ezy->GoFirst(1);
  EXPECT_FALSE(ezy->IsFound());
  // Closing after a failed open is allowed and reports no error.
  EXPECT_EQ(ezy->CloseArea(), kOk);
}

TEST_F(EzyReadTest, LastReadWordsComeFromLastCombRecords) {
  BoardBytes board;
  board.Add(FixtureMsg{});
  ASSERT_TRUE(board.Write(Area1(), "MSGH005.BBS", "MSGT005.BBS"));
  ASSERT_TRUE(board.Write(dir_.Join("AREA2"), "MSGH017.BBS", "MSGT017.BBS"));
  // Two users of 2,176 bytes; board 5 is word 5 (byte 10), board 17 word
  // 18 (byte 36). User 0 read 41 of board 5; user 1 has a stored 0 there
  // and read 6 of board 17. Word 17 (byte 34) is the second group's own.
  ByteBuilder lastComb(2 * 2176);
  // The stored word is one more than the message last read, so 42 gives 41 and 7 gives 6, which
  // leaves 0 for "nothing read". The 999s are traps: an index that forgets the group's own word
  // would return 998 for board 17.
  lastComb.U16(10, 42).U16(2176 + 36, 7).U16(34, 999).U16(2176 + 34, 999);
  ASSERT_TRUE(WriteFileBytes(dir_.Join("LastComb.Bbs"), lastComb.bytes()));
  auto five = Open(5);
  EXPECT_EQ(five->LastRead(0), 41);
  EXPECT_EQ(five->LastRead(1), 0);  // a stored 0: nothing read
  EXPECT_EQ(five->LastRead(2), 0);  // beyond the file
  EXPECT_EQ(five->LastRead(-1), 0);
  auto seventeen = Open(17);
  EXPECT_EQ(seventeen->LastRead(0), 0);
  EXPECT_EQ(seventeen->LastRead(1), 6);

  // Set up otherwise: another directory, records of 34 bytes.
  ASSERT_TRUE(fileio::MakeDirPath(dir_.Join("users")));
  ByteBuilder twoUsers(68);
  // Records of 34 bytes put user 1 at byte 34, and board 5 is again 10 bytes in, at byte 44. The
  // stored 100 means that message 99 was read.
  twoUsers.U16(34 + 10, 100);
  ASSERT_TRUE(
      WriteFileBytes(dir_.Join("users/LASTCOMB.BBS"), twoUsers.bytes()));
  // Both settings are changed on an object that is already open, and the next LastRead has to
  // follow them without a new OpenArea.
  five->SetEzyLastCombDir(dir_.Join("users"));
  five->SetEzyLastCombRecordSize(34);
  EXPECT_EQ(five->LastRead(1), 99);
  ASSERT_EQ(fileio::RemoveFile(dir_.Join("users/LASTCOMB.BBS")), kOk);
  EXPECT_EQ(five->LastRead(1), 0);  // no file: nothing read
  // A last-read of 0 alone does not tell an absent file from a user who has read nothing; the
  // status does.
  EXPECT_EQ(five->LastStatus(), kFileNotFound);
}

// A walk reads headers ahead; a new walk, a position set from outside or a
// write of ours reads what the file holds now.
TEST_F(EzyReadTest, ReadAheadServesOnlyTheWalkThatReadIt) {
  BoardBytes board;
  for (int n = 1; n <= 4; ++n) {
    FixtureMsg m;
    m.subject = "S" + std::to_string(n);
    m.text = "text\r";
    board.Add(m);
  }
  ASSERT_TRUE(board.Write(Area1(), "MSGH005.BBS", "MSGT005.BBS"));
  WriteSideFiles();
  auto reader = Open(5);
  // The second object stands in for another program: it changes the file without the reader's
  // object being told.
  auto writer = Open(5);
  reader->GoFirst(1);
  reader->LoadHeader();
  reader->GoNext();
  reader->LoadHeader();  // the second load of the walk reads ahead
  EXPECT_EQ(reader->Subject(), "S2");
  int changes = 0;
  // Each call writes a subject not used before (new1, new2, new3), so a stale header can be told
  // from a current one even when the same message is changed twice.
  auto change = [&](std::int32_t number) {
    writer->GoFirst(number);
    writer->LoadHeader();
    writer->SetSubject("new" + std::to_string(++changes));
    writer->RewriteHeader();
    ASSERT_EQ(writer->LastStatus(), kOk);
  };
  change(3);
  reader->GoFirst(3);
  reader->LoadHeader();
  EXPECT_EQ(reader->Subject(), "new1");
  reader->GoNext();
  reader->LoadHeader();
  EXPECT_EQ(reader->Subject(), "S4");
  change(4);
  // The walk already stands on message 4 and has loaded it as "S4". Setting the same position
  // again must still lead to a fresh read.
  reader->SetMsgPosition(4);
  reader->LoadHeader();
  EXPECT_EQ(reader->Subject(), "new2");
  reader->GoFirst(1);
  reader->LoadHeader();
  reader->GoNext();
  reader->LoadHeader();
  // Message 3 is changed after the reader's second load has read ahead. A stale copy would still
  // say "new1" from the first change.
  change(3);
  reader->SetFromName("Reader");
  // The reader's own write has to discard what it read ahead, although it touches message 2 and
  // not 3. The walk then goes on with GoNext, with no new GoFirst that could have caused the fresh
  // read.
  reader->RewriteHeader();  // message 2
  ASSERT_EQ(reader->LastStatus(), kOk);
  reader->GoNext();
  reader->LoadHeader();
  EXPECT_EQ(reader->Subject(), "new3");
}

}  // namespace
}  // namespace kelmar::ezycom
