// Reading JAM areas whose bytes are written out in the tests.
#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

#include "jam/jam_format.h"
#include "jam/jam_msg_base.h"
#include "jam/jam_test_fixture.h"
#include "testing/fake_msg_base.h"
#include "testing/test_support.h"

namespace kelmar::jam {
namespace {

using test::AllChars;
using test::AllLines;
using test::AreaBytes;
using test::FixtureMsg;
using test::OpenJam;
using test::Sub;

// Builds small message areas as raw bytes, writes them to real files and checks what the JAM
// reader gives back for them. The usual path is to fill an AreaBytes with FixtureMsg records,
// write it under a base path, open that path with OpenJam, move to a message, load its header and
// then its text. The order matters, because moving only sets a position, loading the header reads
// the message there, and loading the text starts delivery with the control lines that header
// gathered. The tests share no area; they cover fields, walking, text delivery and failures to
// open.
class JamReadTest : public test::JamAreaTest {};

// 2000-02-29 09:05:00 as Unix seconds.
constexpr std::uint32_t kLeapDay0905 = 951815100;

// The numbers and names all differ, so a field read from its neighbour's place shows as a wrong
// value instead of passing by chance.
TEST_F(JamReadTest, ReadsEveryHeaderField) {
  AreaBytes area;
  FixtureMsg m;
  m.subs = {
      {0, "2:280/1.5"},  // origin address
      {1, "1:234/56"},   // destination address
      {2, "Joe Sender"},    {3, "Bob Receiver"}, {6, "The subject"},
      {10, "skipped kind"}, {12, "skipped too"},
  };
  m.text = "Hello\r";
  // The bits for file request (0x1000) and file attach (0x2000) are left out, so the checks for
  // false below have something to prove.
  m.attributes = 0x00000001 | 0x00000004 | 0x00000008 | 0x00000010 |
                 0x00000020 | 0x00000100 | 0x00010000 | 0x00020000;
  m.dateWritten = kLeapDay0905;
  m.replyTo = 3;
  m.firstReply = 9;
  m.nextReply = 11;
  m.cost = 0x00050007;  // only the low 16 bits count
  m.msgNumber = 77;
  area.Add(m, 0x12345678);
  ASSERT_TRUE(area.Write(Base()));

  auto jam = OpenJam(Base());
  jam->GoFirst(1);
  ASSERT_TRUE(jam->IsFound());
  jam->LoadHeader();
  EXPECT_EQ(jam->status(), kOk);
  EXPECT_EQ(jam->FromName(), "Joe Sender");
  EXPECT_EQ(jam->ToName(), "Bob Receiver");
  EXPECT_EQ(jam->Subject(), "The subject");
  EXPECT_EQ(jam->DateText(), "02-29-00");
  EXPECT_EQ(jam->TimeText(), " 9:05");  // hour blank-filled
  EXPECT_EQ(jam->MsgNumber(), 77);      // the header's, not the position
  EXPECT_EQ(jam->MsgPosition(), 1);     // the position, to come back to
  EXPECT_EQ(jam->ReplyTo(), 3);
  EXPECT_EQ(jam->SeeAlso(), 9);
  EXPECT_EQ(jam->NextSeeAlso(), 11);
  EXPECT_EQ(jam->Cost(), 7);
  FidoAddr orig, dest;
  jam->OrigAddr(orig);
  jam->DestAddr(dest);
  // "2:280/1.5" splits into zone 2, net 280, node 1 and point 5. "1:234/56" names no point, which
  // reads as 0.
  EXPECT_EQ(orig, (FidoAddr{2, 280, 1, 5}));
  EXPECT_EQ(dest, (FidoAddr{1, 234, 56, 0}));
  EXPECT_TRUE(jam->IsLocal());
  EXPECT_TRUE(jam->IsPrivate());
  EXPECT_TRUE(jam->IsReceived());
  EXPECT_TRUE(jam->IsSent());
  EXPECT_TRUE(jam->IsKillSent());
  EXPECT_TRUE(jam->IsCrash());
  EXPECT_TRUE(jam->IsReceiptReq());
  EXPECT_TRUE(jam->IsAuditReq());
  EXPECT_FALSE(jam->IsFileReq());
  EXPECT_FALSE(jam->IsFileAttach());
  EXPECT_FALSE(jam->IsDeleted());
  EXPECT_FALSE(jam->IsReceipt());
  // None of the eight attribute bits set above belongs to this getter, yet it has to answer true.
  EXPECT_TRUE(jam->IsEchoed());
  EXPECT_EQ(jam->MessageCount(), 1);
  EXPECT_EQ(jam->AreaNumber(), 0);
  jam->LoadText();
  // The CR closes "Hello", and the end of the text is met only while reading the line after it.
  // That is where the empty last line comes from.
  EXPECT_EQ(AllLines(*jam), (std::vector<std::string>{"Hello", ""}));
  // Running off the end must not spoil a saved position: setting it again and loading the header
  // is enough, with no GoFirst in between.
  const std::int32_t at = jam->MsgPosition();
  jam->GoNext();
  EXPECT_FALSE(jam->IsFound());
  jam->SetMsgPosition(at);
  jam->LoadHeader();
  EXPECT_EQ(jam->FromName(), "Joe Sender");
}

// Positions travel as signed 32-bit values, where a base number of 0xFFFFFFF0 would read as -16.
// Code that compares or steps positions without allowing for this would lose messages in the last
// two rounds.
TEST_F(JamReadTest, PositionsComeBackWhateverTheBaseNumber) {
  // A base number past 2^31 (damage, or another program's counter) must
  // still give positions that SetMsgPosition brings back, and a walk back.
  for (const std::uint32_t base : {1u, 500u, 0xD530004Du, 0xFFFFFFF0u}) {
    SCOPED_TRACE(base);
    AreaBytes area(base);
    for (const char* from : {"First Writer", "Second Writer"}) {
      FixtureMsg m;
      m.subs = {{2, from}, {3, "All"}, {6, "Hello"}};
      m.text = "Text\r";
      area.Add(m);
    }
    ASSERT_TRUE(area.Write(Base()));
    auto jam = OpenJam(Base());
    const testing::WalkSummary walk = testing::WalkWholeArea(*jam);
    EXPECT_EQ(walk.problem, "");
    // This one stops the test on failure, because messages[1] is indexed right after it.
    ASSERT_EQ(walk.count(), 2u);
    EXPECT_EQ(walk.messages[1].from, "Second Writer");
    EXPECT_EQ(walk.backward.size(), 2u);
  }
}

// Ten messages carry one bit apiece, and all ten getters are asked about each of them. That makes
// 100 checks, so a getter that answers to a second bit fails as surely as one that misses its own.
TEST_F(JamReadTest, EachAttributeBitIsItsOwnFlag) {
  struct Case {
    std::uint32_t bit;
    bool (JamMsgBase::*get)();
  };
  const Case cases[] = {
      {0x00000001, &JamMsgBase::IsLocal},
      {0x00000004, &JamMsgBase::IsPrivate},
      {0x00000008, &JamMsgBase::IsReceived},
      {0x00000010, &JamMsgBase::IsSent},
      {0x00000020, &JamMsgBase::IsKillSent},
      {0x00000100, &JamMsgBase::IsCrash},
      {0x00001000, &JamMsgBase::IsFileReq},
      {0x00002000, &JamMsgBase::IsFileAttach},
      {0x00010000, &JamMsgBase::IsReceiptReq},
      {0x00020000, &JamMsgBase::IsAuditReq},
  };
  // Messages are added in the order of the table, so the reading loop can step through the area
  // and the table together.
  AreaBytes area;
  for (const Case& c : cases) {
    FixtureMsg m;
    m.attributes = c.bit;
    area.Add(m);
  }
  ASSERT_TRUE(area.Write(Base()));
  auto jam = OpenJam(Base());
  jam->GoFirst(1);
  for (const Case& c : cases) {
    ASSERT_TRUE(jam->IsFound());
    jam->LoadHeader();
    for (const Case& other : cases) {
      EXPECT_EQ(((*jam).*other.get)(), other.bit == c.bit)
          << std::hex << "bit " << c.bit << " read as " << other.bit;
    }
    jam->GoNext();
  }
}

// Control lines keep the order of the subfields, not of their kinds: 2002 stands second here and
// its PATH line comes out second. The sender's name comes last in the list, yet it still fills
// FromName and produces no line.
TEST_F(JamReadTest, ControlLinesComeAheadOfTheText) {
  AreaBytes area;
  FixtureMsg m;
  m.subs = {
      {4, "1:2/3 abcd1234"}, {2002, "2/3"},      {5, "1:2/3 00000001"},
      {7, "KELMAR 2.1"},     {8, "1:2/3 @2024"}, {2000, "TZUTC: 0100"},
      {2001, "280/1 2"},     {2003, "DIR"},      {2, "Joe"},
  };
  m.text = "aaa\rbbb\r";
  area.Add(m);
  ASSERT_TRUE(area.Write(Base()));
  auto jam = OpenJam(Base());
  jam->GoFirst(1);
  jam->LoadHeader();
  jam->LoadText();
  // The FLAGS literal is split after \x01 because F is a hex digit: written in one piece, the
  // escape would take it in and give the character 0x1F followed by "LAGS".
  const std::vector<std::string> want = {
      "\x01MSGID: 1:2/3 abcd1234",
      "\x01PATH: 2/3",
      "\x01REPLY: 1:2/3 00000001",
      "\x01PID: KELMAR 2.1",
      "\x01Via 1:2/3 @2024",
      "\x01TZUTC: 0100",
      "\x01SEEN-BY: 280/1 2",
      "\x01"
      "FLAGS: DIR",
      "aaa",
      "bbb",
      "",
  };
  std::vector<std::string> got;
  for (std::size_t i = 0; i < want.size(); ++i) {
    got.push_back(jam->ReadLine(80));
    // The end shows only with the call that runs into it.
    EXPECT_EQ(jam->AtTextEnd(), i + 1 == want.size()) << "after line " << i;
  }
  EXPECT_EQ(got, want);
  EXPECT_EQ(jam->FromName(), "Joe");

  // The control lines belong to the loaded header: a load that finds no
  // message leaves none of them to the next text.
  jam->GoFirst(1);
  // Loads the control lines afresh and leaves them unread, so that the failing load below has
  // something to drop.
  jam->LoadHeader();
  jam->GoNext();
  jam->LoadHeader();
  EXPECT_EQ(jam->LastStatus(), kNoMessageLoaded);
  jam->LoadText();
  EXPECT_EQ(AllChars(*jam), "");
}

TEST_F(JamReadTest, ManyLongControlLinesAreDeliveredWhole) {
  // 40 SEEN-BY lines of 70 characters and one PATH line of 300: far more
  // than 2001 bytes of control lines.
  AreaBytes area;
  FixtureMsg m;
  std::string want;
  for (int i = 0; i < 40; ++i) {
    std::string line = "280/" + std::to_string(1000 + i);
    line.resize(70, 'x');
    m.subs.push_back({2001, line});
    want += "\x01SEEN-BY: " + line + "\r";
  }
  const std::string path(300, '7');
  m.subs.push_back({2002, path});
  want += "\x01PATH: " + path + "\r";
  m.text = "body\r";
  want += "body\r";
  area.Add(m);
  // Then a message of one short line and one of no data: the next text
  // holds its own lines only, however long those before it were.
  FixtureMsg next;
  next.subs = {{7, "P"}, {2000, ""}};
  next.text = "b\r";
  area.Add(next);
  ASSERT_TRUE(area.Write(Base()));
  auto jam = OpenJam(Base());
  jam->GoFirst(1);
  jam->LoadHeader();
  jam->LoadText();
  EXPECT_EQ(AllChars(*jam), want);
  jam->GoNext();
  jam->LoadHeader();
  jam->LoadText();
  EXPECT_EQ(AllChars(*jam), "\x01PID: P\r\x01\rb\r");
}

TEST_F(JamReadTest, FieldsAreCutToTheirWidths) {
  AreaBytes area;
  FixtureMsg m;
  // Names keep 65 characters and the subject keeps 100; the rest is dropped without an error. The
  // length 300 also does not fit in one byte: cut to 8 bits it would be 44, and the name would
  // come out too short.
  m.subs = {{2, std::string(300, 'n')},
            {3, std::string(70, 'r')},
            {6, std::string(150, 's')}};
  area.Add(m);
  ASSERT_TRUE(area.Write(Base()));
  auto jam = OpenJam(Base());
  jam->GoFirst(1);
  jam->LoadHeader();
  EXPECT_EQ(jam->FromName(), std::string(65, 'n'));
  EXPECT_EQ(jam->ToName(), std::string(65, 'r'));
  EXPECT_EQ(jam->Subject(), std::string(100, 's'));
}

TEST_F(JamReadTest, FileNamesStandForTheSubjectOnlyWithTheirFlag) {
  struct Case {
    std::uint32_t attributes;
    std::string subject;
  };
  // Each message: subject "plain", then an attached and a requested name.
  const Case cases[] = {
      {0, "plain"},
      {0x00002000, "attached.zip"},  // file attached
      {0x00001000, "wanted.txt"},    // file request
      {0x00003000, "wanted.txt"},    // both: the later subfield wins
  };
  AreaBytes area;
  for (const Case& c : cases) {
    FixtureMsg m;
    m.attributes = c.attributes;
    // All four messages have the same subfields, so the flags alone decide. With both flags set, 9
    // replaces the subject and 11 then replaces that, which leaves "wanted.txt".
    m.subs = {{6, "plain"}, {9, "attached.zip"}, {11, "wanted.txt"}};
    area.Add(m);
  }
  // A file name ahead of the subject subfield gives way to it.
  FixtureMsg late;
  late.attributes = 0x00001000;
  late.subs = {{11, "wanted.txt"}, {6, "plain"}};
  area.Add(late);
  ASSERT_TRUE(area.Write(Base()));
  auto jam = OpenJam(Base());
  jam->GoFirst(1);
  for (const Case& c : cases) {
    jam->LoadHeader();
    EXPECT_EQ(jam->Subject(), c.subject) << std::hex << c.attributes;
    jam->GoNext();
  }
  // The last GoNext of the loop has already moved to the extra message, so it needs only its
  // header loaded.
  jam->LoadHeader();
  EXPECT_EQ(jam->Subject(), "plain");
}

// Dates come out as month-day-year with two digits for the year, and no time zone is applied. Zero
// is a date like the others, the start of 1970. Read as signed, 0xF0000000 would be negative and
// land before 1970.
TEST_F(JamReadTest, DatesAreUnsignedUnixSeconds) {
  struct Case {
    std::uint32_t seconds;
    const char* date;
    const char* time;
  };
  const Case cases[] = {
      {0, "01-01-70", " 0:00"},
      {kLeapDay0905, "02-29-00", " 9:05"},
      {1704239940, "01-02-24", "23:59"},
      {0xF0000000, "08-05-97", " 9:04"},  // 2097: beyond the signed range
  };
  AreaBytes area;
  for (const Case& c : cases) {
    FixtureMsg m;
    m.dateWritten = c.seconds;
    area.Add(m);
  }
  ASSERT_TRUE(area.Write(Base()));
  auto jam = OpenJam(Base());
  jam->GoFirst(1);
  for (const Case& c : cases) {
    jam->LoadHeader();
    EXPECT_EQ(jam->DateText(), c.date) << c.seconds;
    EXPECT_EQ(jam->TimeText(), c.time) << c.seconds;
    jam->GoNext();
  }
}

TEST_F(JamReadTest, WalkSkipsDeletedMessagesBothWays) {
  AreaBytes area;
  FixtureMsg live;
  FixtureMsg gone;
  gone.deletedRecord = true;
  FixtureMsg topBit;  // headerOffset with its top bit set
  FixtureMsg attrDeleted;
  // This mark is in the header's attributes and not in the index record, and the walk has to pass
  // over such a message as well.
  attrDeleted.attributes = 0x80000000;
  FixtureMsg emptyTo;  // toCrc of the empty name, still a message
  // A recipient checksum of all ones must not by itself make a record count as deleted; number 8
  // has to appear in both walks.
  emptyTo.overrideToCrc = true;
  emptyTo.toCrc = 0xFFFFFFFF;
  area.Add(live);         // 1
  area.Add(live);         // 2
  area.Add(gone);         // 3
  area.Add(gone);         // 4
  area.Add(live);         // 5
  area.Add(topBit);       // 6
  area.Add(attrDeleted);  // 7
  area.Add(emptyTo);      // 8
  area.Add(gone);         // 9
  // Record 6: patch the offset's top bit in the index.
  area.jdx.U32(5 * 8 + 4, 0x80000400);
  ASSERT_TRUE(area.Write(Base()));

  auto jam = OpenJam(Base());
  // Deleted records count here: nine records from base 1 give 9, although only four messages can
  // be reached.
  EXPECT_EQ(jam->HighestNumber(), 9);
  // So a caller that only counts the walk's steps loads no header.
  EXPECT_FALSE(jam->WalkMeetsDeleted());
  std::vector<int> forward;
  // Starting from 0, below the lowest number, begins at the first message. The walk then steps
  // from 2 to 5, from 5 to 8, and past 9 to the end.
  for (jam->GoFirst(0); jam->IsFound(); jam->GoNext()) {
    jam->LoadHeader();
    EXPECT_FALSE(jam->IsDeleted());
    forward.push_back(jam->MsgNumber());
  }
  EXPECT_EQ(forward, (std::vector<int>{1, 2, 5, 8}));
  // Off the end: the position stays just behind the highest number.
  jam->GoNext();
  EXPECT_FALSE(jam->IsFound());

  std::vector<int> backward;
  // Position 10 is one behind the highest number. The first GoPrior passes the deleted 9 and stops
  // at 8.
  jam->SetMsgPosition(10);
  for (jam->GoPrior(); jam->IsFound(); jam->GoPrior()) {
    jam->LoadHeader();
    backward.push_back(jam->MsgNumber());
  }
  EXPECT_EQ(backward, (std::vector<int>{8, 5, 2, 1}));

  // Asked for a deleted number, GoFirst goes on upwards: 3 and 4 are gone, so it lands on 5.
  jam->GoFirst(3);
  jam->LoadHeader();
  EXPECT_EQ(jam->MsgNumber(), 5);
}

TEST_F(JamReadTest, NumbersStartAtTheBaseNumber) {
  AreaBytes area(100);
  for (int i = 0; i < 5; ++i) area.Add(FixtureMsg{});
  ASSERT_TRUE(area.Write(Base()));
  auto jam = OpenJam(Base());
  // The highest number is the base plus the count of records less one: 100 + 5 - 1 = 104. The
  // empty area below gives 99 by the same sum, one less than its base.
  EXPECT_EQ(jam->HighestNumber(), 104);
  jam->GoFirst(1);  // below the base: the first message
  jam->LoadHeader();
  EXPECT_EQ(jam->MsgNumber(), 100);
  jam->GoFirst(104);
  jam->LoadHeader();
  EXPECT_EQ(jam->MsgNumber(), 104);
  jam->GoNext();
  EXPECT_FALSE(jam->IsFound());
  // Positions far outside the area neither hang nor find anything.
  jam->SetMsgPosition(-2147483647 - 1);
  jam->GoNext();
  EXPECT_TRUE(jam->IsFound());
  // Adding one to this position would overflow. GoPrior has to come straight down to the last
  // message.
  jam->SetMsgPosition(2147483647);
  jam->GoPrior();
  jam->LoadHeader();
  EXPECT_EQ(jam->MsgNumber(), 104);

  // The empty area gets its own base path, because the first one is still open under Base().
  AreaBytes empty(100);
  const std::string emptyBase = dir_.Join("empty");
  ASSERT_TRUE(empty.Write(emptyBase));
  auto none = OpenJam(emptyBase);
  EXPECT_EQ(none->HighestNumber(), 99);
  none->GoFirst(0);
  EXPECT_FALSE(none->IsFound());
  EXPECT_EQ(none->MessageCount(), 0);
}

TEST_F(JamReadTest, TextsOfEveryShape) {
  struct Case {
    std::string text;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"aaa\rbbb\r", {"aaa", "bbb", ""}},
      {"", {""}},
      {"no end", {"no end"}},
      {"crlf\r\nline\r\n", {"crlf", "line", ""}},
  };
  AreaBytes area;
  for (const Case& c : cases) {
    FixtureMsg m;
    m.text = c.text;
    area.Add(m);
  }
  ASSERT_TRUE(area.Write(Base()));
  auto jam = OpenJam(Base());
  jam->GoFirst(1);
  for (const Case& c : cases) {
    jam->LoadHeader();
    jam->LoadText();
    // An LF after a CR adds no line of its own. A text without a closing CR ends inside its last
    // line, so no empty line follows it.
    EXPECT_EQ(AllLines(*jam), c.lines) << "text \"" << c.text << "\"";
    jam->GoNext();
  }
  // An empty text with no control lines: the first NextChar ends it.
  jam->GoFirst(2);
  jam->LoadHeader();
  jam->LoadText();
  // Even with nothing to read, the end is not reported until a read has run into it. The 0 that
  // NextChar returns is no proof of the end, since a text may contain zeros; AtTextEnd has to be
  // asked.
  EXPECT_FALSE(jam->AtTextEnd());
  EXPECT_EQ(jam->NextChar(), 0);
  EXPECT_TRUE(jam->AtTextEnd());
}

TEST_F(JamReadTest, LinesTakenFromTheBuffersMatchCharacterByCharacter) {
  // Random texts of words, blanks, CR, LF, soft returns and zeros, with
  // control lines ahead: the lines JAM gives (the reader takes runs out of
  // its buffers) must be those that a reader going character by character
  // builds from the same characters, line by line and state by state.
  std::mt19937 rng(7);
  // The blank is listed twice to double its share, which gives the wrapping more places to break.
  const char pieces[] = {' ', ' ', '\r', '\n', '\x8d', '\0', 'a', 'b', 'c'};
  AreaBytes area;
  constexpr int kTexts = 60;
  for (int t = 0; t < kTexts; ++t) {
    FixtureMsg m;
    // The first two outgrow a read window, so runs end at its edge too.
    const int n = t < 2 ? 20000 : static_cast<int>(rng() % 600);
    for (int i = 0; i < n; ++i) {
      const char c = pieces[rng() % std::size(pieces)];
      m.text += c;
      if (c >= 'a') m.text.append(rng() % 12, c);  // words of many lengths
    }
    if (t < 2) {
      // The 20000 pieces alone would not fill the window. A third of them are letters that gain
      // 5.5 more on average, about 57,000 characters in all. The check catches a change to the
      // pieces that would leave the window edge untested.
      ASSERT_GT(m.text.size(), 32768u);  // JAM's text window
    }
    // Every third text, including the first long one, starts with a MSGID line of varying length,
    // so wrapping is also tested in control lines and where they meet the text.
    if (t % 3 == 0) m.subs = {{4, "1:2/3 " + std::string(rng() % 120, 'x')}};
    area.Add(m);
  }
  ASSERT_TRUE(area.Write(Base()));
  auto jam = OpenJam(Base());
  const std::uint16_t widths[] = {1, 2, 5, 13, 79, 80, 255, 300};
  jam->GoFirst(1);
  for (int t = 0; t < kTexts; ++t) {
    jam->LoadHeader();
    jam->LoadText();
    std::string delivered;
    // The end is tested after the read and before the append, so the character returned by the
    // call that hits the end is not taken into the text.
    for (char c = jam->NextChar(); !jam->AtTextEnd(); c = jam->NextChar()) {
      delivered += c;
    }
    for (std::uint16_t width : widths) {
      // The reference gets the characters JAM itself has just delivered, so this compares how
      // lines are built, not whether the characters are right. Other tests compare those with the
      // written text.
      auto reference = kelmar::testing::FakeMsgBase::TextOnly(delivered);
      // Loading the text again rewinds it, control lines included, without loading the header
      // anew.
      jam->LoadText();
      // The limit keeps a reader that makes no progress from hanging the test. If it is ever
      // reached, the check behind the loop fails.
      for (int line = 0; line < 100000 && !reference->AtTextEnd(); ++line) {
        const std::string want = reference->ReadLine(width);
        ASSERT_EQ(jam->ReadLine(width), want)
            << "text " << t << " width " << width << " line " << line;
        ASSERT_EQ(jam->LastLineWrapped(), reference->LastLineWrapped());
        ASSERT_EQ(jam->AtTextEnd(), reference->AtTextEnd());
        ASSERT_EQ(jam->TextPosition(), reference->TextPosition());
      }
      EXPECT_TRUE(jam->AtTextEnd());
    }
    jam->GoNext();
  }
}

// The long text lies between two short ones, so a wrong offset or length would bring in a
// neighbour's characters. Going back to the first message afterwards shows that nothing of the
// long text stays in the buffers.
TEST_F(JamReadTest, LongTextsAcrossManyWindowsReadExactly) {
  AreaBytes area;
  std::string big;
  for (int i = 0; i < 3000; ++i) big += "line " + std::to_string(i) + "\r";
  FixtureMsg m;
  m.text = "first\r";
  area.Add(m);
  m.text = big;
  area.Add(m);
  m.text = "last\r";
  area.Add(m);
  ASSERT_TRUE(area.Write(Base()));
  auto jam = OpenJam(Base());
  jam->GoFirst(2);
  jam->LoadHeader();
  jam->LoadText();
  EXPECT_EQ(AllChars(*jam), big);
  jam->GoNext();
  jam->LoadHeader();
  jam->LoadText();
  EXPECT_EQ(AllChars(*jam), "last\r");
  jam->GoFirst(1);
  jam->LoadHeader();
  jam->LoadText();
  EXPECT_EQ(AllChars(*jam), "first\r");
}

TEST_F(JamReadTest, TextOffsetsBeyondTwoGigabytesAreUnsigned) {
  // A text file with a hole: the text lies at 0x90000000, above what a
  // signed 32-bit offset reaches. Sparse, so it takes no disk space.
  AreaBytes area;
  FixtureMsg m;
  m.subs = {{2, "Far"}};
  area.Add(m);
  // The first header follows the 1024-byte info block. Its text offset at 60 and length at 64 are
  // overwritten before the files are written; 9 is the length of "far away\r". As a signed number
  // the offset would be negative.
  area.jhr.U32(1024 + 60, 0x90000000).U32(1024 + 64, 9);
  ASSERT_TRUE(area.Write(Base()));
  const std::string jdt = Base() + ".JDT";
  if (!kelmar::testing::PatchFile(jdt, 0x90000000LL,
                                  kelmar::testing::ToBytes("far away\r"))) {
    GTEST_SKIP() << "no sparse file of 2.4 GB here";
  }
  auto jam = OpenJam(Base());
  jam->GoFirst(1);
  jam->LoadHeader();
  jam->LoadText();
  EXPECT_EQ(AllChars(*jam), "far away\r");
  EXPECT_EQ(jam->status(), kOk);
  // Cuts the file back to nothing, so that no file with a length of 2.4 GB is left behind.
  EXPECT_TRUE(kelmar::testing::CutFile(jdt, 0));
}

TEST_F(JamReadTest, FilesAreFoundInAnyCase) {
  struct Case {
    const char *hdr, *txt, *idx;
  };
  const Case cases[] = {
      {".JHR", ".JDT", ".JDX"},
      {".jhr", ".jdt", ".jdx"},
      {".Jhr", ".jDt", ".JDx"},
  };
  int n = 0;
  for (const Case& c : cases) {
    AreaBytes area;
    FixtureMsg m;
    m.subs = {{2, "Case"}};
    area.Add(m);
    // A new base name for each round: on a file system that ignores case, the second set would
    // otherwise land on the files of the first.
    const std::string base = dir_.Join("a" + std::to_string(n++));
    ASSERT_TRUE(area.Write(base, c.hdr, c.txt, c.idx));
    auto jam = OpenJam(base);
    EXPECT_TRUE(jam->AreaExists()) << c.hdr;
    jam->GoFirst(1);
    jam->LoadHeader();
    EXPECT_EQ(jam->FromName(), "Case") << c.hdr;
  }
}

TEST_F(JamReadTest, EachFailureOfOpenAreaIsItsStatus) {
  AreaBytes area;
  area.Add(FixtureMsg{});
  ASSERT_TRUE(area.Write(Base()));
  const std::string full = Base();

  struct Case {
    const char* what;
    std::function<void(const std::string&)> damage;
    Status status;
  };
  // A missing file and a damaged one have different statuses. The info block is 1024 bytes, so a
  // header file of 1023 is the longest that must still be refused as too short.
  const Case cases[] = {
      {"no header file",
       [](const std::string& b) { fileio::RemoveFile(b + ".JHR"); },
       kFileNotFound},
      {"no text file",
       [](const std::string& b) { fileio::RemoveFile(b + ".JDT"); },
       kFileNotFound},
      {"no index file",
       [](const std::string& b) { fileio::RemoveFile(b + ".JDX"); },
       kFileNotFound},
      {"info block cut short",
       [](const std::string& b) { kelmar::testing::CutFile(b + ".JHR", 1023); },
       kJamShortRead},
      {"empty header file",
       [](const std::string& b) { kelmar::testing::CutFile(b + ".JHR", 0); },
       kJamShortRead},
  };
  int n = 0;
  for (const Case& c : cases) {
    // The damage is done to a fresh copy, so one case cannot affect the next.
    const std::string base = dir_.Join("f" + std::to_string(n++));
    ASSERT_TRUE(area.Write(base));
    c.damage(base);
    JamMsgBase jam;
    jam.SetArea(base);
    EXPECT_EQ(jam.OpenArea(), c.status) << c.what;
  }
  JamMsgBase missingDir;
  missingDir.SetArea(dir_.Join("no/such/dir/area"));
  // A missing directory is told apart from a missing file in a directory that exists.
  EXPECT_EQ(missingDir.OpenArea(), kPathNotFound);
  JamMsgBase emptyPath;
  emptyPath.SetArea("");
  // Only failure is required for an empty path; which status it gives is left open.
  EXPECT_NE(emptyPath.OpenArea(), kOk);
}

TEST_F(JamReadTest, BackslashesInTheAreaTextAreSeparators) {
  AreaBytes area;
  FixtureMsg m;
  m.subs = {{2, "Dos"}};
  area.Add(m);
  ASSERT_TRUE(area.Write(Base()));
  // The files were written under the path with slashes, and the same path is now opened with all
  // of them turned into backslashes.
  std::string dosPath = Base();
  for (char& c : dosPath) {
    if (c == '/') c = '\\';
  }
  auto jam = OpenJam(dosPath);
  jam->GoFirst(1);
  jam->LoadHeader();
  EXPECT_EQ(jam->FromName(), "Dos");
}

}  // namespace
}  // namespace kelmar::jam
