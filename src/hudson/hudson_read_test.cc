// Reading Hudson bases laid out byte by byte in the tests.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "hudson/hudson_msg_base.h"
#include "hudson/hudson_test_fixture.h"
#include "testing/test_support.h"

namespace kelmar::hudson {
namespace {

using kelmar::testing::ByteBuilder;
using test::AllChars;
using test::AllLines;
using test::BaseBytes;
using test::FixtureMsg;
using test::WalkNumbers;

// Checks how HudsonMsgBase opens, walks and reads a base by comparing its answers with files built
// as raw bytes. A typical test fills a BaseBytes with messages, so that their order of adding is
// their record position, writes it to the test directory and opens one board of it. GoFirst,
// GoNext and GoPrior then choose a record, LoadHeader reads it, and LoadText makes the text of
// that loaded header ready for reading by character or by line, in that order. Other tests cut,
// remove or rewrite files, before or after the open, to see what the base reports and what it
// leaves alone.
class HudsonReadTest : public test::HudsonBaseTest {};

// The subject is made from the number (2 gives "S2"), so a test can tell from a loaded header
// which record was really read. Fields not set here keep the defaults of FixtureMsg.
FixtureMsg Msg(std::uint16_t number, std::uint8_t board,
               const std::string& text = "Text\r") {
  FixtureMsg m;
  m.number = number;
  m.board = board;
  m.text = text;
  m.subject = "S" + std::to_string(number);
  return m;
}

TEST_F(HudsonReadTest, WalksOneBoardOfInterleavedBoards) {
  BaseBytes b;
  b.Add(Msg(1, 1));
  b.Add(Msg(2, 3));
  FixtureMsg deleted = Msg(3, 3);
  deleted.deletedEntry = true;
  deleted.msgAttr = 0x01;
  b.Add(deleted);
  b.Add(Msg(4, 2));
  b.Add(Msg(5, 3));
  b.Add(Msg(6, 1));
  b.Write(Dir());

  auto base = Open(3);
  ASSERT_EQ(base->LastStatus(), kOk);
  base->GoFirst(1);
  ASSERT_TRUE(base->IsFound());
  EXPECT_EQ(base->MsgPosition(), 1);
  base->LoadHeader();
  EXPECT_EQ(base->MsgNumber(), 2);
  EXPECT_EQ(base->AreaNumber(), 3);
  EXPECT_EQ(base->Subject(), "S2");
  base->GoNext();  // past the deleted entry and board 2
  ASSERT_TRUE(base->IsFound());
  EXPECT_EQ(base->MsgPosition(), 4);
  base->GoNext();
  EXPECT_FALSE(base->IsFound());

  EXPECT_EQ(WalkNumbers(*Open(1)), (std::vector<int>{1, 6}));
  EXPECT_EQ(WalkNumbers(*Open(2)), (std::vector<int>{4}));
  EXPECT_TRUE(WalkNumbers(*Open(4)).empty());

  // GoFirst from a number on, and backwards from the last.
  base->GoFirst(3);
  ASSERT_TRUE(base->IsFound());
  EXPECT_EQ(base->MsgPosition(), 4);
  base->GoPrior();
  ASSERT_TRUE(base->IsFound());
  EXPECT_EQ(base->MsgPosition(), 1);
  base->GoPrior();
  EXPECT_FALSE(base->IsFound());
  EXPECT_EQ(base->HighestNumber(), 6);
  // The board's own count, of the five messages of the base.
  EXPECT_EQ(base->MessageCount(), 2);
  EXPECT_EQ(Open(1)->MessageCount(), 2);
  EXPECT_EQ(Open(2)->MessageCount(), 1);
  EXPECT_EQ(Open(4)->MessageCount(), 0);
}

// A walk accepts an entry only when its number is above the last one accepted. After 5, the
// entries 3 and 5 are passed over and 7 is taken.
TEST_F(HudsonReadTest, SkipsEntriesWhoseNumberDoesNotGrow) {
  BaseBytes b;
  b.Add(Msg(5, 1));
  b.Add(Msg(3, 1));  // out of order
  b.Add(Msg(5, 1));  // repeated
  b.Add(Msg(7, 1));
  b.Write(Dir());
  EXPECT_EQ(WalkNumbers(*Open(1)), (std::vector<int>{5, 7}));
}

// 700 entries are more than one fill of the index buffer holds, so the walk has to carry its place
// and its last number over a refill.
TEST_F(HudsonReadTest, WalkCrossesIndexRefillsBothWays) {
  BaseBytes b;
  for (int k = 1; k <= 700; ++k) {
    // The boards alternate: an even k gives board 1 and an odd k board 2. Board 1 therefore holds
    // 2, 4 and so on up to 700, which is 350 messages.
    b.Add(Msg(static_cast<std::uint16_t>(k),
              static_cast<std::uint8_t>(1 + k % 2), ""));
  }
  b.Write(Dir());
  auto base = Open(1);
  std::vector<int> want;
  for (int k = 2; k <= 700; k += 2) want.push_back(k);
  EXPECT_EQ(WalkNumbers(*base), want);

  // From the last message back to the first, across two refills.
  base->GoFirst(700);
  ASSERT_TRUE(base->IsFound());
  std::vector<int> back;
  for (; base->IsFound(); base->GoPrior()) {
    base->LoadHeader();
    back.push_back(base->MsgNumber());
  }
  // The backward walk gathers 700 down to 2, so it is turned round to compare with the same list
  // as the forward walk.
  std::reverse(back.begin(), back.end());
  EXPECT_EQ(back, want);
}

TEST_F(HudsonReadTest, ReadsHeaderFields) {
  BaseBytes b;
  FixtureMsg m = Msg(9, 42);
  m.from = "Joe Sender";
  m.to = "All";
  m.msgAttr = 0x40 | 0x10 | 0x08;  // local, received, private
  m.netAttr = 0x08 | 0x40;         // crash, is receipt
  // This is the only message added, so its header record starts at byte 0 and the offsets patched
  // below are offsets within the record. With a message before it they would all have to move by
  // 187.
  b.Add(m);
  // Fields a fixture builder does not set: addresses and links.
  b.hdr.U16(2, 7)
      .U16(4, 11)
      .U16(12, 280)
      .U16(14, 1)
      .U16(16, 290)
      .U16(18, 5)
      .U8(20, 2)
      .U8(21, 3)
      .U16(22, 17);
  b.Write(Dir());
  auto base = Open(42);
  base->GoFirst(1);
  base->LoadHeader();
  EXPECT_EQ(base->FromName(), "Joe Sender");
  EXPECT_EQ(base->ToName(), "All");
  // Neither this test nor Msg sets a date or time, so these two values are the fixture's defaults.
  EXPECT_EQ(base->DateText(), "01-02-93");
  EXPECT_EQ(base->TimeText(), "12:34");
  EXPECT_EQ(base->ReplyTo(), 7);
  EXPECT_EQ(base->SeeAlso(), 11);
  EXPECT_EQ(base->Cost(), 17);
  util::FidoAddr dest, orig;
  base->DestAddr(dest);
  base->OrigAddr(orig);
  // The header stores zone, net and node but no point, so the point comes back as 0.
  EXPECT_EQ(dest, (util::FidoAddr{2, 280, 1, 0}));
  EXPECT_EQ(orig, (util::FidoAddr{3, 290, 5, 0}));
  EXPECT_TRUE(base->IsLocal());
  EXPECT_TRUE(base->IsReceived());
  EXPECT_TRUE(base->IsPrivate());
  EXPECT_TRUE(base->IsCrash());
  EXPECT_TRUE(base->IsReceipt());
  EXPECT_FALSE(base->IsDeleted());
  EXPECT_FALSE(base->IsSent());
  EXPECT_FALSE(base->IsKillSent());
}

TEST_F(HudsonReadTest, TextOfTwoBlocksThenEnd) {
  BaseBytes b;
  const std::string text(300, 'x');
  b.Add(Msg(1, 1, text));  // blocks of 255 and 45
  b.Write(Dir());
  auto base = Open(1);
  base->GoFirst(1);
  base->LoadHeader();
  base->LoadText();
  EXPECT_FALSE(base->AtTextEnd());
  EXPECT_EQ(AllChars(*base), text);
  // Reading past the last character gives a 0. Since a stored 0 looks the same, AtTextEnd is what
  // tells the end from a character.
  EXPECT_EQ(base->NextChar(), '\0');
  EXPECT_TRUE(base->AtTextEnd());
}

TEST_F(HudsonReadTest, HeaderOfSeventyBlocksReadsThemAll) {
  BaseBytes b;
  std::string text;
  for (int k = 0; k < 70; ++k)
    text += std::string(255, static_cast<char>('A' + k % 26));
  b.Add(Msg(1, 1, text));
  b.Add(Msg(2, 1, "Next\r"));
  b.Write(Dir());
  auto base = Open(1);
  base->GoFirst(1);
  base->LoadHeader();
  base->LoadText();
  EXPECT_EQ(AllChars(*base), text);
  EXPECT_EQ(base->LastStatus(), kOk);
  base->GoNext();
  base->LoadHeader();
  base->LoadText();
  EXPECT_EQ(AllChars(*base), "Next\r");
}

// A text of 43,000 characters as an editor on Linux stores it, laid out
// byte by byte: behind a short message, so that its blocks start at block
// 1; a 0 byte in a line far behind the first 64 blocks, and a last line
// (the origin) without a carriage return.
TEST_F(HudsonReadTest, TextOfFortyThreeThousandCharactersReadsWhole) {
  std::string text;
  for (int k = 0; text.size() < 30000; ++k) {
    text += "Line " + std::to_string(k) + " of a long message, and more\r";
  }
  text += std::string("A zero ") + '\0' + " inside a line\r";
  for (int k = 0; text.size() < 42000; ++k) {
    text += "More " + std::to_string(k) + " after the zero\r";
  }
  const std::string origin = " * Origin: Far end (2:280/77)";
  text += std::string(43000 - text.size() - origin.size() - 1, 'x') + "\r";
  text += origin;
  ASSERT_EQ(text.size(), 43000u);
  const std::string first = "Short\r";
  // 168 full blocks of 255 and one of 160.
  const std::size_t blocks = 169;

  ByteBuilder info(406);
  // Info: low 0, high 2, total 4, board b at 6 + 2 (b - 1).
  info.U16(0, 1).U16(2, 2).U16(4, 2).U16(6, 2);
  ByteBuilder hdr(2 * 187), idx(2 * 3), toidx(2 * 36);
  ByteBuilder txt((1 + blocks) * 256);
  // Block 0: the short text. Blocks 1..169: the long one.
  txt.U8(0, static_cast<std::uint8_t>(first.size())).Raw(1, first);
  for (std::size_t k = 0; k < blocks; ++k) {
    const std::string piece = text.substr(k * 255, 255);
    txt.U8((1 + k) * 256, static_cast<std::uint8_t>(piece.size()))
        .Raw((1 + k) * 256 + 1, piece);
  }
  // Headers: number 0, first block 8, blocks 10, board 26, time 27 (6),
  // date 33 (9), to 42 (36), from 78 (36), subject 114 (73).
  const struct {
    std::uint16_t number, start, count;
    const char* subject;
  } msgs[] = {{1, 0, 1, "One"}, {2, 1, blocks, "Long"}};
  for (std::size_t p = 0; p < 2; ++p) {
    const std::size_t h = p * 187;
    hdr.U16(h + 0, msgs[p].number)
        .U16(h + 8, msgs[p].start)
        .U16(h + 10, msgs[p].count)
        .U8(h + 26, 1);
    hdr.U8(h + 27, 5).Raw(h + 28, "12:34");
    hdr.U8(h + 33, 8).Raw(h + 34, "01-02-26");
    hdr.U8(h + 42, 3).Raw(h + 43, "All");
    hdr.U8(h + 78, 4).Raw(h + 79, "Anna");
    const std::string subject = msgs[p].subject;
    hdr.U8(h + 114, static_cast<std::uint8_t>(subject.size()))
        .Raw(h + 115, subject);
    idx.U16(p * 3, msgs[p].number).U8(p * 3 + 2, 1);
    toidx.U8(p * 36, 3).Raw(p * 36 + 1, "All");
  }
  kelmar::testing::WriteFileBytes(File("msginfo.bbs"), info.bytes());
  kelmar::testing::WriteFileBytes(File("msghdr.bbs"), hdr.bytes());
  kelmar::testing::WriteFileBytes(File("msgidx.bbs"), idx.bytes());
  kelmar::testing::WriteFileBytes(File("msgtoidx.bbs"), toidx.bytes());
  kelmar::testing::WriteFileBytes(File("msgtxt.bbs"), txt.bytes());

  // Read once on its own and once inside a walk (which reads ahead).
  for (bool walk : {false, true}) {
    SCOPED_TRACE(walk ? "walk" : "single load");
    auto base = Open(1);
    base->GoFirst(1);
    if (walk) {
      base->LoadHeader();
      base->LoadText();
      EXPECT_EQ(AllChars(*base), first);
    }
    base->GoFirst(2);
    ASSERT_TRUE(base->IsFound());
    base->LoadHeader();
    EXPECT_EQ(base->Subject(), "Long");
    base->LoadText();
    EXPECT_EQ(AllChars(*base), text);
    EXPECT_EQ(base->LastStatus(), kOk);
    // Hudson's line reader over the whole text: the 0 byte stays in its
    // line, and the origin comes back before the end is signalled.
    base->LoadText();
    std::vector<std::string> lines;
    while (true) {
      lines.push_back(base->ReadLine(80));
      if (base->AtTextEnd()) break;
    }
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[lines.size() - 2], origin);
    EXPECT_EQ(lines.back(), "");
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        std::string("A zero ") + '\0' + " inside a line"),
              lines.end());
  }
}

// Points are not in the header: they are the FMPT and TOPT control lines
// of the text, wherever they stand. The text is read for them when it is
// not loaded, and a loaded text keeps its place.
TEST_F(HudsonReadTest, PointsFromControlLines) {
  struct Case {
    std::string text;
    std::uint16_t orig, dest;
  };
  const std::vector<Case> cases = {
      {"\x01"
       "FMPT 3\r\x01"
       "TOPT 7\rHello\r",
       3, 7},
      {"Hello\r\n\x01"
       "TOPT 12\r\n",
       0, 12},  // behind a line feed
      {"\x01"
       "FMPT  65535\r\x01"
       "FMPT 4\r",
       65535, 0},  // the first counts
      {"\x01"
       "FMPT 65536\r\x01"
       "TOPT x\r",
       0, 0},  // no word, no number
      {"FMPT 5\r \x01"
       "FMPT 6\r",
       0, 0},  // not control lines
      {"Text\r", 0, 0},
  };
  BaseBytes b;
  for (std::size_t k = 0; k < cases.size(); ++k) {
    FixtureMsg m = Msg(static_cast<std::uint16_t>(k + 1), 1, cases[k].text);
    b.Add(m);
  }
  b.Write(Dir());
  auto base = Open(1);
  std::size_t k = 0;
  for (base->GoFirst(1); base->IsFound(); base->GoNext(), ++k) {
    SCOPED_TRACE(k);
    ASSERT_LT(k, cases.size());
    base->LoadHeader();
    util::FidoAddr orig, dest;
    base->OrigAddr(orig);
    base->DestAddr(dest);
    EXPECT_EQ(orig.point, cases[k].orig);
    EXPECT_EQ(dest.point, cases[k].dest);
    EXPECT_EQ(base->LastStatus(), kOk);
  }
  EXPECT_EQ(k, cases.size());

  base->GoFirst(1);
  base->LoadHeader();
  base->LoadText();
  EXPECT_EQ(base->ReadLine(80),
            "\x01"
            "FMPT 3");
  util::FidoAddr orig;
  base->OrigAddr(orig);
  EXPECT_EQ(orig.point, 3);
  EXPECT_EQ(base->ReadLine(80),
            "\x01"
            "TOPT 7");
}

// IsEchoed reads the header's export bits: bit 5 (echo mail waiting) for
// echo mail, bit 1 (net mail waiting) for net mail, either for any other
// kind.
TEST_F(HudsonReadTest, IsEchoedReadsTheHeadersExportBits) {
  BaseBytes b;
  for (std::uint8_t attr : {0x20, 0x02 | 0x04, 0x00, 0x40}) {
    FixtureMsg m = Msg(static_cast<std::uint16_t>(b.total + 1), 1);
    m.msgAttr = attr;
    b.Add(m);
  }
  b.Write(Dir());
  struct Case {
    std::uint8_t kind;
    std::vector<bool> echoed;
  };
  for (const Case& c : std::vector<Case>{
           {kMailEcho, {true, false, false, false}},
           {kMailNet, {false, true, false, false}},
           {kMailLocal, {true, true, false, false}},
       }) {
    SCOPED_TRACE(c.kind);
    auto base = Open(1);
    base->SetMailKind(c.kind);
    std::vector<bool> got;
    for (base->GoFirst(1); base->IsFound(); base->GoNext()) {
      base->LoadHeader();
      got.push_back(base->IsEchoed());
    }
    EXPECT_EQ(got, c.echoed);
  }
}

TEST_F(HudsonReadTest, TextBytesAsStored) {
  // 0 bytes, soft returns and line feeds come out of NextChar as stored;
  // the lines drop LF and 0x8D but keep a 0 inside a line.
  BaseBytes b;
  // The length of 19 is given because the 0 inside would otherwise end the string early. The
  // literal is split after \x8D because the f that follows is a hex digit and would be taken into
  // the escape.
  b.Add(Msg(1, 1,
            std::string("a\0b\r\nso\x8D"
                        "ft\r\x01"
                        "PID: x\r",
                        19)));
  b.Write(Dir());
  auto base = Open(1);
  base->GoFirst(1);
  base->LoadHeader();
  base->LoadText();
  EXPECT_EQ(AllChars(*base), std::string("a\0b\r\nso\x8D"
                                         "ft\r\x01"
                                         "PID: x\r",
                                         19));
  // AllChars has used up the text, so it is loaded again to start from its first character.
  base->LoadText();
  // In the expected lines a bar closes each line, and a ~ before the bar marks a line that no CR
  // ended. The last "~|" is the empty line read at the end of the text.
  EXPECT_EQ(AllLines(*base), std::string("a\0b|soft|\x01PID: x|~|", 19));
}

// Zeros at the end of a text are dropped even when they were counted and even across a block
// boundary: counts 2 and 2 over "ok" and two zeros leave just "ok". A zero with a character after
// it is kept.
TEST_F(HudsonReadTest, TrailingZerosArePadding) {
  struct Case {
    std::vector<std::uint8_t> counts;
    std::string stored;
    std::string chars;
    std::string lines;
  };
  const std::vector<Case> cases = {
      // "Hi" CR with its terminating 0 counted: four characters.
      {{4}, std::string("Hi\r\0", 4), "Hi\r", "Hi|~|"},
      // An empty text as one block holding a single 0.
      {{1}, std::string("\0", 1), "", "~|"},
      // An empty text of count 0.
      {{0}, "", "", "~|"},
      // Zeros spread over the last two blocks.
      {{2, 2}, std::string("ok\0\0", 4), "ok", "ok~|~|"},
      // A zero inside stays.
      {{4},
       std::string("a\0b\0", 4),
       std::string("a\0b", 3),
       std::string("a\0b~|~|", 7)},
  };
  BaseBytes b;
  for (std::size_t k = 0; k < cases.size(); ++k) {
    FixtureMsg m = Msg(static_cast<std::uint16_t>(k + 1), 1, cases[k].stored);
    // The counts are set by hand, because how the stored bytes fall into blocks, and which zeros
    // are counted, is what the cases differ in.
    m.blockCounts = cases[k].counts;
    b.Add(m);
  }
  b.Write(Dir());
  auto base = Open(1);
  base->GoFirst(1);
  // One walk serves all cases: case k is message k + 1, and the GoNext at the end of the loop
  // keeps the two in step.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.chars);
    ASSERT_TRUE(base->IsFound());
    base->LoadHeader();
    base->LoadText();
    EXPECT_EQ(AllChars(*base), c.chars);
    base->LoadText();
    EXPECT_EQ(AllLines(*base), c.lines);
    base->GoNext();
  }
}

TEST_F(HudsonReadTest, ShortTextGivesTheBlocksThatAreThere) {
  BaseBytes b;
  b.Add(Msg(1, 1, std::string(600, 'q')));  // three blocks
  b.Write(Dir());
  // 600 characters take blocks of 255, 255 and 90. A block is 256 bytes with its count byte, so
  // the cut leaves the first one whole and 100 bytes of the second, while the header still claims
  // three.
  kelmar::testing::CutFile(File("msgtxt.bbs"), 256 + 100);  // one whole block
  auto base = Open(1);
  base->GoFirst(1);
  base->LoadHeader();
  base->LoadText();
  EXPECT_EQ(base->LastStatus(), kHudsonShortText);
  EXPECT_EQ(AllChars(*base), std::string(255, 'q'));
}

TEST_F(HudsonReadTest, ShortHeaderReadShowsEmptyFields) {
  BaseBytes b;
  b.Add(Msg(1, 1, "first\r"));
  b.Add(Msg(2, 1, "second\r"));
  b.Write(Dir());
  auto base = Open(1);
  base->GoFirst(1);
  base->LoadHeader();
  EXPECT_EQ(base->Subject(), "S1");
  base->LoadText();
  // The cut leaves the first header whole and 50 bytes of the second. It comes before the second
  // header is loaded, since a walk reads ahead from its second load on and could otherwise have
  // the record in memory already.
  kelmar::testing::CutFile(File("msghdr.bbs"), 187 + 50);
  base->GoNext();
  // The index file is untouched, so the walk still finds the message; only loading its header
  // fails.
  ASSERT_TRUE(base->IsFound());
  base->LoadHeader();
  EXPECT_EQ(base->LastStatus(), kShortRead);
  // The fields must be empty and not those of message 1, which was loaded before. The text is
  // empty too, so a failed load cannot show one message's text under another.
  EXPECT_EQ(base->Subject(), "");
  EXPECT_EQ(base->MsgNumber(), 0);
  base->LoadText();
  EXPECT_EQ(AllChars(*base), "");
  EXPECT_TRUE(base->AtTextEnd());
}

TEST_F(HudsonReadTest, OpenOnEmptyDirectoryCreatesLowerCaseBase) {
  Status status = kOk;
  auto base = Open(1, &status);
  ASSERT_EQ(status, kOk);
  for (const char* name : {"msginfo.bbs", "msghdr.bbs", "msgidx.bbs",
                           "msgtoidx.bbs", "msgtxt.bbs"}) {
    EXPECT_TRUE(fileio::FileExists(File(name))) << name;
  }
  const kelmar::testing::Bytes info = Raw("msginfo.bbs");
  // The 406 bytes are 203 words. A new base has 1 in the first, the lowest number, and 0 in the
  // other 202.
  ASSERT_EQ(info.size(), 406u);
  EXPECT_EQ(test::U16At(info, 0), 1);
  for (std::size_t off = 2; off < 406; off += 2) {
    EXPECT_EQ(test::U16At(info, off), 0) << off;
  }
  EXPECT_TRUE(WalkNumbers(*base).empty());
  EXPECT_EQ(base->CheckAreaFiles(), kBaseUsable);
}

TEST_F(HudsonReadTest, FindsUpperCaseFilesAndLowestNumberZero) {
  BaseBytes b;
  // A lowest number of 0 is accepted on opening and is given back as stored, not raised to the 1
  // that a new base gets.
  b.info.U16(0, 0);
  b.Add(Msg(1, 7));
  b.Write(Dir(), /*upperCase=*/true);
  Status status = kOk;
  auto base = Open(7, &status);
  ASSERT_EQ(status, kOk);
  EXPECT_EQ(base->InfoLowNumber(), 0);
  EXPECT_EQ(WalkNumbers(*base), (std::vector<int>{1}));
  // Opening must use the upper-case files as they are; a lower-case info file here would be the
  // start of a second base beside them.
  EXPECT_FALSE(fileio::FileExists(File("msginfo.bbs")));
}

// An area is three digits for the board followed by the directory. Boards 0 and 201, a board that
// is no number and a directory that does not exist are all refused, and closing after a refused
// open is still kOk.
TEST_F(HudsonReadTest, OpenRefusesWithoutTouchingFiles) {
  struct Case {
    std::string area;
    Status status;
  };
  const std::string missing = Dir() + "/no/such/dir";
  const std::vector<Case> cases = {
      {"000" + Dir(), kPathNotFound},
      {"201" + Dir(), kPathNotFound},
      {"abc" + Dir(), kPathNotFound},
      {"001" + missing, kPathNotFound},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.area);
    auto base = HudsonMsgBase::Create();
    base->SetArea(c.area);
    EXPECT_EQ(base->OpenArea(), c.status);
    EXPECT_EQ(base->CloseArea(), kOk);
  }
  // Not even the first part of the missing path may have been made.
  EXPECT_FALSE(fileio::DirExists(Dir() + "/no"));
  EXPECT_FALSE(fileio::FileExists(File("msginfo.bbs")));
}

TEST_F(HudsonReadTest, CheckAreaFilesOnMissingAndInconsistentFiles) {
  BaseBytes b;
  b.Add(Msg(1, 1));
  b.Add(Msg(2, 1));
  struct Case {
    const char* what;
    std::function<void()> damage;
    std::uint16_t check;
  };
  // The base has two messages, so the header, index and to-index files must each hold two whole
  // records. An index of 3 bytes has one entry and a to-index of 3 * 36 bytes has three, and both
  // disagree with the headers. The info file must be exactly 406 bytes.
  const std::vector<Case> cases = {
      {"whole", [] {}, kBaseUsable},
      {"no info", [&] { fileio::RemoveFile(File("msginfo.bbs")); },
       kBaseDamaged},
      {"no text", [&] { fileio::RemoveFile(File("msgtxt.bbs")); },
       kBaseDamaged},
      {"no to-index", [&] { fileio::RemoveFile(File("msgtoidx.bbs")); },
       kBaseDamaged},
      {"info long", [&] { kelmar::testing::CutFile(File("msginfo.bbs"), 407); },
       kBaseDamaged},
      {"index short", [&] { kelmar::testing::CutFile(File("msgidx.bbs"), 3); },
       kBaseDamaged},
      {"to-index long",
       [&] { kelmar::testing::CutFile(File("msgtoidx.bbs"), 3 * 36); },
       kBaseDamaged},
      // Part of a record does not count; the text file not at all.
      {"header ragged",
       [&] { kelmar::testing::CutFile(File("msghdr.bbs"), 2 * 187 + 5); },
       kBaseUsable},
      {"text cut", [&] { kelmar::testing::CutFile(File("msgtxt.bbs"), 7); },
       kBaseUsable},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Writing the base again undoes the damage of the case before, so the cases do not add up.
    b.Write(Dir());
    c.damage();
    // Listed after the damage and before the open, so that a file made by the open to replace a
    // missing one changes the count.
    const std::vector<fileio::DirEntry> before = [&] {
      std::vector<fileio::DirEntry> e;
      fileio::CurrentEnv()->ListDir(Dir(), &e);
      return e;
    }();
    Status status = kOk;
    auto base = Open(1, &status);
    EXPECT_EQ(base->CheckAreaFiles(), c.check);
    EXPECT_EQ(status, c.check == kBaseUsable ? kOk : kHudsonDamaged);
    std::vector<fileio::DirEntry> after;
    fileio::CurrentEnv()->ListDir(Dir(), &after);
    EXPECT_EQ(after.size(), before.size());  // nothing created
  }
  // Nothing at all is a missing base.
  for (const char* name : {"msginfo.bbs", "msghdr.bbs", "msgidx.bbs",
                           "msgtoidx.bbs", "msgtxt.bbs"}) {
    fileio::RemoveFile(File(name));
  }
  // The base is not opened here: opening an area in an empty directory creates its files, and
  // there would be nothing missing to report.
  auto base = HudsonMsgBase::Create();
  base->SetArea(Area(1));
  EXPECT_EQ(base->CheckAreaFiles(), kBaseMissing);
  EXPECT_FALSE(base->AreaExists());
}

TEST_F(HudsonReadTest, ReadLineRules) {
  struct Case {
    std::string text;
    std::uint16_t width;
    std::string lines;
  };
  // A line that is too long is cut after its last blank: at width 10, "hello world" gives "hello "
  // and "world". A run without blanks is cut at the width itself, so 100 characters at width 80
  // give 80 and 20.
  const std::vector<Case> cases = {
      {"abc\r", 80, "abc|~|"},
      {std::string(100, 'x'), 80,
       std::string(80, 'x') + "~|" + std::string(20, 'x') + "~|~|"},
      {"hello world\r", 10, "hello ~|world|~|"},
      {"aaa bbb ccc", 6, "aaa ~|bbb ~|ccc~|~|"},
      // A word ending exactly at the width is carried over.
      {"abcd efgh\r", 9, "abcd ~|efgh|~|"},
      // After a cut line, one of two leading blanks goes.
      {"aaaaa  bb\r", 5, "aaaaa~| bb|~|"},
      {"one\r\ntwo\r\n", 80, "one|two|~|"},
  };
  BaseBytes b;
  for (std::size_t k = 0; k < cases.size(); ++k) {
    b.Add(Msg(static_cast<std::uint16_t>(k + 1), 1, cases[k].text));
  }
  b.Write(Dir());
  auto base = Open(1);
  base->GoFirst(1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    base->LoadHeader();
    base->LoadText();
    EXPECT_EQ(AllLines(*base, c.width), c.lines);
    base->GoNext();
  }
}

TEST_F(HudsonReadTest, TextPositionIsBlockAndIndex) {
  BaseBytes b;
  b.Add(Msg(1, 1, std::string(255, 'a') + "bc"));
  b.Write(Dir());
  auto base = Open(1);
  base->GoFirst(1);
  base->LoadHeader();
  base->LoadText();
  // The high word is the block and the low word the character within it, both counted from 1, and
  // together they name the next character to be read. After 255 characters the position is
  // therefore 0x20001 and not 0x10100.
  EXPECT_EQ(base->TextPosition(), 0x10001);
  for (int k = 0; k < 255; ++k) base->NextChar();
  EXPECT_EQ(base->TextPosition(), 0x20001);
  EXPECT_EQ(base->NextChar(), 'b');
  const std::int32_t at = base->TextPosition();
  EXPECT_EQ(at, 0x20002);
  EXPECT_EQ(base->NextChar(), 'c');
  base->SetTextPosition(at);
  EXPECT_EQ(base->NextChar(), 'c');
  // The last character of block 1: the read after it has to go over into block 2.
  base->SetTextPosition(0x10000 + 255);
  EXPECT_EQ(base->NextChar(), 'a');
  EXPECT_EQ(base->NextChar(), 'b');
}

TEST_F(HudsonReadTest, LongDirectoryIsUsedWhole) {
  // Far longer than the 50 characters of old: a cut path would name
  // another directory.
  const std::string deep = Dir() + "/" + std::string(60, 'd') + "/base";
  // The directory is made first, because opening creates a base's files but not a missing
  // directory.
  ASSERT_TRUE(fileio::MakeDirPath(deep));
  auto base = HudsonMsgBase::Create();
  base->SetArea("042" + deep);
  ASSERT_EQ(base->OpenArea(), kOk);
  EXPECT_TRUE(fileio::FileExists(deep + "/msginfo.bbs"));
  // The digits are decimal in spite of the leading 0; read as octal, 042 would be 34.
  EXPECT_EQ(base->board(), 42);
  EXPECT_EQ(base->CloseArea(), kOk);
}

TEST_F(HudsonReadTest, NamesItsOwnFilesInAnyCase) {
  BaseBytes b;
  b.Add(Msg(1, 1));
  b.Write(Dir(), /*upperCase=*/true);
  auto base = Open(1);
  for (const char* name :
       {"MSGINFO.BBS", "msghdr.bbs", "MsgIdx.Bbs", "msgtoidx.bbs", "MSGTXT.BBS",
        "LastRead.Bbs", "echomail.bbs", "NETMAIL.BBS"}) {
    EXPECT_TRUE(base->IsAreaFile(File(name))) << name;
  }
  // The paths are compared by the place they name, so a "." on the way makes no difference.
  EXPECT_TRUE(base->IsAreaFile(Dir() + "/./MSGHDR.BBS"));
  for (const char* name : {"report.txt", "msginfo.bak", "msghdr.bbs.txt"}) {
    EXPECT_FALSE(base->IsAreaFile(File(name))) << name;
  }
  // The right name in another directory is not a file of this base.
  EXPECT_FALSE(base->IsAreaFile(Dir() + "/sub/msginfo.bbs"));
}

TEST_F(HudsonReadTest, CloseTwiceClosesOnce) {
  auto base = Open(1);
  EXPECT_EQ(base->CloseArea(), kOk);
  EXPECT_EQ(base->CloseArea(), kOk);
  // Moving in a closed area finds nothing, and the same object can be opened again afterwards.
  base->GoFirst(1);
  EXPECT_FALSE(base->IsFound());
  EXPECT_EQ(base->OpenArea(), kOk);
  // Opening an open area reads the info record again, from its start.
  EXPECT_EQ(base->OpenArea(), kOk);
  EXPECT_EQ(base->CloseArea(), kOk);
}

// A walk reads headers and texts ahead; a new walk, a position set from
// outside or a lock of ours reads what the files hold now.
TEST_F(HudsonReadTest, ReadAheadServesOnlyTheWalkThatReadIt) {
  BaseBytes b;
  for (int n = 1; n <= 4; ++n) b.Add(Msg(n, 1, "text\r"));
  b.Write(Dir());
  auto reader = Open(1);
  auto writer = Open(1);
  reader->GoFirst(1);
  reader->LoadHeader();
  reader->GoNext();
  reader->LoadHeader();  // the second load of the walk reads ahead
  reader->LoadText();
  EXPECT_EQ(reader->Subject(), "S2");
  int changes = 0;
  // The header must be loaded before the subject is set, as SetSubject would otherwise change the
  // draft and RewriteHeader would have no message to write. Each change gets a new subject, so an
  // old header cannot pass for a fresh one. A failed ASSERT leaves only the lambda, not the test.
  auto change = [&](std::int32_t number) {
    writer->GoFirst(number);
    writer->LoadHeader();
    writer->SetSubject("new" + std::to_string(++changes));
    writer->RewriteHeader();
    ASSERT_EQ(writer->LastStatus(), kOk);
  };
  change(3);
  // Header 3 may still be held from the read ahead of the first walk. GoFirst starts a new walk,
  // so the load has to go to the file.
  reader->GoFirst(3);
  reader->LoadHeader();
  EXPECT_EQ(reader->Subject(), "new1");
  reader->GoNext();
  reader->LoadHeader();
  EXPECT_EQ(reader->Subject(), "S4");
  change(4);
  // Position 3 is number 4, the header the reader has just loaded, so only a new read can show the
  // change.
  reader->SetMsgPosition(3);
  reader->LoadHeader();
  EXPECT_EQ(reader->Subject(), "new2");
  reader->GoFirst(1);
  reader->LoadHeader();
  reader->GoNext();
  reader->LoadHeader();
  // Made before the reader locks, since RewriteHeader takes the update lock itself. LockArea then
  // drops what was read ahead, so the same walk goes on with the header as it now is in the file.
  change(3);
  ASSERT_TRUE(reader->LockArea());
  reader->GoNext();
  reader->LoadHeader();
  EXPECT_EQ(reader->Subject(), "new3");
  EXPECT_TRUE(reader->UnlockArea());
}

}  // namespace
}  // namespace kelmar::hudson
