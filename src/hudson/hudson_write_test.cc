// Saving, deleting, rewriting, locking, last-read records and the
// addressed-to scan of Hudson bases, checked on the raw bytes of the files
// (offsets written out from the format's tables).
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "hudson/hudson_msg_base.h"
#include "hudson/hudson_test_fixture.h"
#include "testing/test_support.h"

namespace kelmar::hudson {
namespace {

using kelmar::testing::Bytes;
using kelmar::testing::EnvOp;
using kelmar::testing::SecondProcess;
using test::AllChars;
using test::SaveText;
using test::U16At;
using test::WalkNumbers;

// A text field of the raw bytes: count byte, then the characters.
std::string TextAt(const Bytes& b, std::size_t off) {
  // The count byte alone sets the length, so spare bytes after the text never show up in a
  // comparison. at() throws when a file is too short to hold the field.
  return std::string(reinterpret_cast<const char*>(&b.at(off + 1)), b.at(off));
}

// An Env whose files refuse write access, as a base another user owns.
class ReadOnlyFilesEnv : public kelmar::testing::FaultEnv {
 public:
  Status Open(const std::string& path, fileio::Access access,
              fileio::Disposition disposition, int* fd) override {
    if (access != fileio::Access::kRead ||
        disposition != fileio::Disposition::kOpenExisting) {
      return kAccessDenied;
    }
    return FaultEnv::Open(path, access, disposition, fd);
  }
};

class HudsonWriteTest : public test::HudsonBaseTest {
 protected:
  // Info record: low 0, high 2, total 4, board b at 6 + 2 (b - 1).
  std::uint16_t InfoHigh() { return U16At(Raw("msginfo.bbs"), 2); }
  std::uint16_t InfoTotal() { return U16At(Raw("msginfo.bbs"), 4); }
  std::uint16_t BoardCount(int b) {
    return U16At(Raw("msginfo.bbs"), 6 + 2 * static_cast<std::size_t>(b - 1));
  }
  // The header of position p (187 bytes each).
  Bytes Header(std::size_t p) {
    const Bytes all = Raw("msghdr.bbs");
    return Bytes(all.begin() + static_cast<std::ptrdiff_t>(p * 187),
                 all.begin() + static_cast<std::ptrdiff_t>(p * 187 + 187));
  }
  // Every file of the base and its export lists.
  std::map<std::string, Bytes> Snapshot() {
    std::map<std::string, Bytes> files;
    for (const char* name : {"msginfo.bbs", "msghdr.bbs", "msgidx.bbs",
                             "msgtoidx.bbs", "msgtxt.bbs", "echomail.bbs"}) {
      files[name] = Raw(name);
    }
    return files;
  }
  // Every file of the directory: its bytes and its modification time.
  std::map<std::string, std::pair<Bytes, std::int64_t>> DirState() {
    std::map<std::string, std::pair<Bytes, std::int64_t>> files;
    for (const auto& e : std::filesystem::directory_iterator(Dir())) {
      const std::string name = e.path().filename().string();
      fileio::FileInfo info;
      EXPECT_EQ(fileio::StatPath(e.path().string(), &info), kOk);
      files[name] = {kelmar::testing::ReadFileBytes(e.path().string()),
                     info.mtimeNs};
    }
    return files;
  }
};

TEST_F(HudsonWriteTest, SavesFirstMessageOfEmptyBase) {
  // A fixed clock makes the default date and time predictable: 3 December 2026, 9:05 must come out
  // as "12-03-26" and "09:05", month first and with leading zeros.
  env_.SetNow(fileio::LocalTime{2026, 12, 3, 9, 5, 0, 0});
  auto base = Open(1);
  base->BeginNewMessage();
  base->SetFromName("Joe Sender");
  base->SetToName("All");
  base->SetSubject("First");
  base->PutText("Hi");
  ASSERT_EQ(base->SaveMessage(), kOk);
  // Positions count from 0 while message numbers count from 1, so the first message is number 1 at
  // position 0.
  EXPECT_EQ(base->MsgPosition(), 0);

  EXPECT_EQ(InfoHigh(), 1);
  EXPECT_EQ(InfoTotal(), 1);
  EXPECT_EQ(BoardCount(1), 1);
  EXPECT_EQ(BoardCount(2), 0);
  const Bytes h = Header(0);
  EXPECT_EQ(U16At(h, 0), 1);   // number
  EXPECT_EQ(U16At(h, 6), 0);   // times read
  EXPECT_EQ(U16At(h, 8), 0);   // first block
  EXPECT_EQ(U16At(h, 10), 1);  // blocks
  EXPECT_EQ(h[26], 1);         // board
  // Not given a date or time: dated now.
  EXPECT_EQ(TextAt(h, 27), "09:05");
  EXPECT_EQ(TextAt(h, 33), "12-03-26");
  EXPECT_EQ(TextAt(h, 42), "All");
  EXPECT_EQ(TextAt(h, 78), "Joe Sender");
  EXPECT_EQ(TextAt(h, 114), "First");
  // Spare bytes of text fields are 0.
  for (std::size_t off = 42 + 1 + 3; off < 78; ++off) EXPECT_EQ(h[off], 0);

  const Bytes txt = Raw("msgtxt.bbs");
  ASSERT_EQ(txt.size(), 256u);
  // "Hi" was put without a carriage return. The save adds one, which makes the count 3.
  EXPECT_EQ(txt[0], 3);
  EXPECT_EQ(std::string(txt.begin() + 1, txt.begin() + 4), "Hi\r");
  for (std::size_t off = 4; off < 256; ++off) EXPECT_EQ(txt[off], 0);
  // The index entry is the number as a word, low byte first, and then the board.
  EXPECT_EQ(Raw("msgidx.bbs"), (Bytes{1, 0, 1}));
  const Bytes to = Raw("msgtoidx.bbs");
  ASSERT_EQ(to.size(), 36u);
  EXPECT_EQ(TextAt(to, 0), "All");
}

TEST_F(HudsonWriteTest, NumbersAreBaseWideCountsPerBoard) {
  auto one = Open(1);
  auto two = Open(2);
  ASSERT_EQ(SaveText(*one, "a", "b", "s1", "x\r"), kOk);
  ASSERT_EQ(SaveText(*two, "a", "b", "s2", "y\r"), kOk);
  ASSERT_EQ(SaveText(*one, "a", "b", "s3", "z\r"), kOk);
  EXPECT_EQ(U16At(Header(1), 0), 2);
  EXPECT_EQ(Header(1)[26], 2);
  EXPECT_EQ(InfoHigh(), 3);
  EXPECT_EQ(InfoTotal(), 3);
  EXPECT_EQ(BoardCount(1), 2);
  EXPECT_EQ(BoardCount(2), 1);
  EXPECT_EQ(WalkNumbers(*one), (std::vector<int>{1, 3}));
  EXPECT_EQ(WalkNumbers(*two), (std::vector<int>{2}));
  EXPECT_EQ(one->HighestNumber(), 3);
  EXPECT_EQ(one->MessageCount(), 2);
  EXPECT_EQ(two->MessageCount(), 1);
  std::array<std::uint16_t, kMaxBoards> high{};
  one->HighestPerBoard(high);
  EXPECT_EQ(high[0], 3);
  EXPECT_EQ(high[1], 2);
  EXPECT_EQ(high[2], 0);
}

TEST_F(HudsonWriteTest, TextBlocks) {
  struct Case {
    std::string text;
    std::vector<int> counts;
  };
  // A block holds 255 characters after its count byte. 255 letters and the added carriage return
  // make 256, hence blocks of 255 and 1; 254 letters and the return just fill one block. An empty
  // text gets no return but still takes one block, with count 0.
  const std::vector<Case> cases = {
      {"", {0}},
      {std::string(255, 'a'), {255, 1}},  // plus the carriage return
      {std::string(254, 'a'), {255}},
      {std::string(300, 'a') + "\r", {255, 46}},
  };
  auto base = Open(1);
  // Runs on over all the cases, as the messages share one text file. The cases start at blocks 0,
  // 1, 3 and 4, and the file ends with 6 blocks, 1536 bytes.
  std::size_t block = 0;
  for (std::size_t k = 0; k < cases.size(); ++k) {
    SCOPED_TRACE(k);
    ASSERT_EQ(SaveText(*base, "a", "b", "s", cases[k].text), kOk);
    const Bytes h = Header(k);
    EXPECT_EQ(U16At(h, 8), block);
    ASSERT_EQ(U16At(h, 10), cases[k].counts.size());
    const Bytes txt = Raw("msgtxt.bbs");
    for (int count : cases[k].counts) {
      EXPECT_EQ(txt.at(block * 256), count);
      ++block;
    }
    EXPECT_EQ(txt.size(), block * 256);
    // No GoFirst is needed here: a save leaves the base positioned on the new message, but its
    // header and text still have to be loaded.
    base->LoadHeader();
    base->LoadText();
    std::string want = cases[k].text;
    if (!want.empty() && want.back() != '\r') want += '\r';
    EXPECT_EQ(AllChars(*base), want);
  }
}

TEST_F(HudsonWriteTest, LongTextIsStoredWholeWithItsCarriageReturn) {
  auto base = Open(1);
  // 16,400 letters, beyond the 64 blocks DOS programs read: 65 blocks,
  // the last holding 80 letters and the carriage return.
  base->BeginNewMessage();
  for (int k = 0; k < 16400; ++k) base->PutChar('z');
  ASSERT_EQ(base->SaveMessage(), kOk);
  EXPECT_EQ(U16At(Header(0), 10), 65);
  EXPECT_EQ(Raw("msgtxt.bbs").at(64 * 256), 81);
  base->LoadHeader();
  base->LoadText();
  EXPECT_EQ(AllChars(*base), std::string(16400, 'z') + "\r");

  // 100,000 characters ending in a carriage return: 392 full blocks and
  // one of 40, right behind the 65 blocks above.
  std::string text;
  for (int k = 0; text.size() < 99990; ++k) {
    text += "Line " + std::to_string(k) + " of a text of a hundred thousand\r";
  }
  text.resize(99999, 'y');
  text += '\r';
  ASSERT_EQ(SaveText(*base, "Anna", "All", "Long", text), kOk);
  const Bytes h = Header(1);
  EXPECT_EQ(U16At(h, 8), 65);
  EXPECT_EQ(U16At(h, 10), 393);
  const Bytes txt = Raw("msgtxt.bbs");
  ASSERT_EQ(txt.size(), (65u + 393u) * 256u);
  std::string stored;
  for (std::size_t k = 0; k < 393; ++k) {
    const std::size_t at = (65 + k) * 256;
    EXPECT_EQ(txt[at], k < 392 ? 255 : 40) << "block " << k;
    stored += kelmar::testing::SpanAt(txt, at + 1, txt[at]);
  }
  EXPECT_EQ(stored, text);
  base->LoadHeader();
  base->LoadText();
  EXPECT_EQ(AllChars(*base), text);
  EXPECT_EQ(base->LastStatus(), kOk);
}

// The header's block count and start block are words: the longest text is
// 65535 blocks of 255 characters, and no block may lie beyond block 65535.
TEST_F(HudsonWriteTest, TextBeyondWhatAHeaderCanDescribeIsRefused) {
  auto base = Open(1);
  const auto before = Snapshot();
  // One character too many, and exactly the most once the carriage return
  // a save adds is counted.
  for (std::size_t length : {kMaxStoredChars + 1, kMaxStoredChars}) {
    SCOPED_TRACE(length);
    base->BeginNewMessage();
    base->PutText(std::string(length, 'q'));
    EXPECT_EQ(base->SaveMessage(), kHudsonTextTooLong);
    EXPECT_EQ(Snapshot(), before);
  }
  // A text file of 65,000 blocks: 536 more fit, 537 do not.
  base.reset();
  ASSERT_TRUE(fileio::ExtendFile(File("msgtxt.bbs"), 65000 * 256) == kOk);
  base = Open(1);
  const auto full = Snapshot();
  ASSERT_EQ(SaveText(*base, "A", "B", "C", std::string(536 * 255, 'a')),
            kHudsonTextFull);
  EXPECT_EQ(Snapshot(), full);
  ASSERT_EQ(SaveText(*base, "A", "B", "C", std::string(536 * 255 - 1, 'a')),
            kOk);
  EXPECT_EQ(U16At(Header(0), 8), 65000);
  EXPECT_EQ(U16At(Header(0), 10), 536);
  base->LoadHeader();
  base->LoadText();
  EXPECT_EQ(AllChars(*base), std::string(536 * 255 - 1, 'a') + "\r");
}

TEST_F(HudsonWriteTest, DateTimeAndPoints) {
  struct Case {
    std::string date, storedDate, time, storedTime;
  };
  const std::vector<Case> cases = {
      {"1-2-93", "00--2-93", "9:5", "00::5"},
      {"12-31-1999", "12-31-19", "23:59:30", "23:59"},
      {"12-24-26", "12-24-26", "20:15", "20:15"},
  };
  auto base = Open(1);
  for (std::size_t k = 0; k < cases.size(); ++k) {
    base->BeginNewMessage();
    base->SetDateText(cases[k].date);
    base->SetTimeText(cases[k].time);
    ASSERT_EQ(base->SaveMessage(), kOk);
    EXPECT_EQ(TextAt(Header(k), 33), cases[k].storedDate);
    EXPECT_EQ(TextAt(Header(k), 27), cases[k].storedTime);
  }
  base->BeginNewMessage();
  base->SetOrigAddr(util::FidoAddr{2, 280, 1, 7});
  base->SetDestAddr(util::FidoAddr{3, 290, 4, 0});
  base->PutLine("Body");
  ASSERT_EQ(base->SaveMessage(), kOk);
  const Bytes h = Header(3);
  EXPECT_EQ(h[21], 2);
  EXPECT_EQ(U16At(h, 16), 280);
  EXPECT_EQ(U16At(h, 18), 1);
  EXPECT_EQ(h[20], 3);
  EXPECT_EQ(U16At(h, 12), 290);
  EXPECT_EQ(U16At(h, 14), 4);
  base->LoadHeader();
  base->LoadText();
  EXPECT_EQ(AllChars(*base),
            "\x01"
            "FMPT 7\rBody\r");
  // The points read back from those lines.
  base->BeginNewMessage();
  base->SetOrigAddr(util::FidoAddr{2, 280, 9, 3});
  base->SetDestAddr(util::FidoAddr{2, 290, 4, 11});
  base->PutLine("Body");
  ASSERT_EQ(base->SaveMessage(), kOk);
  base->LoadHeader();
  util::FidoAddr orig, dest;
  base->OrigAddr(orig);
  base->DestAddr(dest);
  EXPECT_EQ(orig, (util::FidoAddr{2, 280, 9, 3}));
  EXPECT_EQ(dest, (util::FidoAddr{2, 290, 4, 11}));
}

TEST_F(HudsonWriteTest, MailKindBitsAndExportLists) {
  struct Case {
    std::uint8_t kind;
    bool echoed;
    std::uint8_t attrBits;  // of 0x02 | 0x04 | 0x20
    const char* list;       // gains the position, or none
  };
  // The echoed flag counts only together with the mail kind: local mail ignores it, echo mail
  // turns it into 0x20, and net mail adds 0x02 to the 0x04 it has in either case. A list gains an
  // entry only in the echoed echo and net cases.
  const std::vector<Case> cases = {
      {kMailLocal, true, 0x00, nullptr},
      {kMailEcho, false, 0x00, nullptr},
      {kMailEcho, true, 0x20, "echomail.bbs"},
      {kMailNet, false, 0x04, nullptr},
      {kMailNet, true, 0x06, "netmail.bbs"},
  };
  auto base = Open(1);
  for (std::size_t k = 0; k < cases.size(); ++k) {
    SCOPED_TRACE(k);
    // Both lists are read before each save, so the test also notices an entry that lands in the
    // wrong list.
    const Bytes echoBefore = Raw("echomail.bbs");
    const Bytes netBefore = Raw("netmail.bbs");
    base->SetMailKind(cases[k].kind);
    base->BeginNewMessage();
    base->SetEchoedFlag(cases[k].echoed);
    base->SetLocalFlag(true);
    ASSERT_EQ(base->SaveMessage(), kOk);
    // 0x40 comes from the local flag set above. The whole byte is compared, so no other bit may be
    // set.
    EXPECT_EQ(Header(k)[24], 0x40 | cases[k].attrBits);
    Bytes echoWant = echoBefore;
    Bytes netWant = netBefore;
    if (cases[k].list != nullptr) {
      Bytes& want =
          std::string(cases[k].list) == "echomail.bbs" ? echoWant : netWant;
      // Each case saves one message into a base that began empty, so k is also its position. It is
      // stored as a word, low byte first, and the high byte is 0 for these few messages.
      want.push_back(static_cast<std::uint8_t>(k));
      want.push_back(0);
    }
    EXPECT_EQ(Raw("echomail.bbs"), echoWant);
    EXPECT_EQ(Raw("netmail.bbs"), netWant);
  }
}

TEST_F(HudsonWriteTest, DeleteLowersCountersOnce) {
  auto base = Open(3);
  ASSERT_EQ(SaveText(*base, "a", "Joe", "s1", "x\r"), kOk);
  ASSERT_EQ(SaveText(*base, "a", "Joe", "s2", "y\r"), kOk);
  base->GoFirst(1);
  base->LoadHeader();
  base->DeleteMessage();
  EXPECT_EQ(base->LastStatus(), kOk);
  EXPECT_TRUE(base->IsDeleted());
  EXPECT_EQ(InfoTotal(), 1);
  EXPECT_EQ(BoardCount(3), 1);
  // The highest number does not go down with a delete, so the next save gets number 3.
  EXPECT_EQ(InfoHigh(), 2);
  EXPECT_EQ(Header(0)[24] & 0x01, 0x01);
  const Bytes idx = Raw("msgidx.bbs");
  EXPECT_EQ(U16At(idx, 0), 0xFFFF);
  // The board byte stays in the deleted entry; only the number is replaced by 0xFFFF.
  EXPECT_EQ(idx[2], 3);
  EXPECT_EQ(TextAt(Raw("msgtoidx.bbs"), 0), "* Deleted *");
  // The text stays.
  EXPECT_EQ(Raw("msgtxt.bbs").size(), 512u);

  // The same message is deleted again while it is still the current one. Lowering the counters a
  // second time would count message 2 out as well.
  base->DeleteMessage();
  EXPECT_EQ(InfoTotal(), 1);
  EXPECT_EQ(BoardCount(3), 1);
  EXPECT_EQ(WalkNumbers(*base), (std::vector<int>{2}));
}

// Deleting each message of a walk as it comes leaves none, and a position
// kept by one object finds its message after another object deleted an
// earlier one (a position is a record, and records never move).
TEST_F(HudsonWriteTest, DeletesInsideAWalkAndPositionsKept) {
  auto base = Open(1);
  for (int k = 0; k < 6; ++k) {
    ASSERT_EQ(SaveText(*base, "a", "b", "s" + std::to_string(k), "x\r"), kOk);
  }
  base->GoFirst(5);
  const std::int32_t kept = base->MsgPosition();
  auto other = Open(1);
  other->GoFirst(2);
  other->DeleteMessage();
  ASSERT_EQ(other->LastStatus(), kOk);
  base->SetMsgPosition(kept);
  ASSERT_TRUE(base->IsFound());
  base->LoadHeader();
  EXPECT_EQ(base->MsgNumber(), 5);

  int deleted = 0;
  for (base->GoFirst(1); base->IsFound(); base->GoNext()) {
    base->LoadHeader();
    base->DeleteMessage();
    ASSERT_EQ(base->LastStatus(), kOk);
    ++deleted;
  }
  EXPECT_EQ(deleted, 5);
  EXPECT_TRUE(WalkNumbers(*base).empty());
  EXPECT_EQ(base->MessageCount(), 0);
  EXPECT_EQ(InfoTotal(), 0);
}

TEST_F(HudsonWriteTest, RewriteAfterReceivedDropsOutOfScan) {
  auto one = Open(1);
  auto two = Open(2);
  ASSERT_EQ(SaveText(*one, "a", "Joe User", "s1", "x\r"), kOk);
  ASSERT_EQ(SaveText(*two, "a", "JOE USER", "s2", "x\r"), kOk);
  ASSERT_EQ(SaveText(*one, "a", "Someone", "s3", "x\r"), kOk);
  ASSERT_EQ(SaveText(*two, "a", "Joe User ", "s4", "x\r"),
            kOk);  // not the same

  auto hits = [&](HudsonMsgBase& base, const std::string& n1,
                  const std::string& n2) {
    std::vector<int> found;
    for (base.FirstAddressedTo(n1, n2); base.AddressedToFound();
         base.NextAddressedTo()) {
      found.push_back(base.MsgNumber());
      if (found.size() > 10) break;
    }
    return found;
  };
  // Each board's own mail only.
  EXPECT_EQ(hits(*one, "  joe user  ", ""), (std::vector<int>{1}));
  EXPECT_EQ(hits(*two, "  joe user  ", ""), (std::vector<int>{2}));
  EXPECT_EQ(hits(*one, "nobody", "someone"), (std::vector<int>{3}));

  one->GoFirst(1);
  one->LoadHeader();
  one->SetReceivedFlag(true);
  one->RewriteHeader();
  EXPECT_EQ(one->LastStatus(), kOk);
  EXPECT_EQ(TextAt(Raw("msgtoidx.bbs"), 0), "* Received *");
  EXPECT_EQ(Header(0)[24] & 0x10, 0x10);
  EXPECT_EQ(TextAt(Header(0), 42), "Joe User");
  EXPECT_EQ(hits(*one, "Joe User", ""), (std::vector<int>{}));
  EXPECT_EQ(hits(*two, "Joe User", ""), (std::vector<int>{2}));
  // No counter moved.
  EXPECT_EQ(InfoTotal(), 4);
}

// The scan stays within the board, and a hit moves the walk: GoNext and
// GoPrior go on from the message found.
TEST_F(HudsonWriteTest, AddressedToHitMovesTheWalkWithinTheBoard) {
  auto one = Open(1);
  auto two = Open(2);
  ASSERT_EQ(SaveText(*one, "a", "Joe", "1", "x\r"), kOk);
  ASSERT_EQ(SaveText(*two, "a", "Joe", "2", "x\r"), kOk);
  ASSERT_EQ(SaveText(*one, "a", "Bob", "3", "x\r"), kOk);
  ASSERT_EQ(SaveText(*one, "a", "Joe", "4", "x\r"), kOk);
  ASSERT_EQ(SaveText(*two, "a", "Joe", "5", "x\r"), kOk);
  ASSERT_EQ(SaveText(*one, "a", "Ann", "6", "x\r"), kOk);
  auto base = Open(1);
  base->GoFirst(6);  // the walk stands elsewhere before the scan
  base->FirstAddressedTo("joe", "");
  ASSERT_TRUE(base->AddressedToFound());
  EXPECT_EQ(base->MsgNumber(), 1);
  EXPECT_EQ(base->MsgPosition(), 0);
  base->GoNext();
  ASSERT_TRUE(base->IsFound());
  base->LoadHeader();
  EXPECT_EQ(base->MsgNumber(), 3);

  base->FirstAddressedTo("joe", "");
  base->NextAddressedTo();
  ASSERT_TRUE(base->AddressedToFound());
  EXPECT_EQ(base->MsgNumber(), 4);
  EXPECT_EQ(base->AreaNumber(), 1);
  base->GoPrior();
  ASSERT_TRUE(base->IsFound());
  base->LoadHeader();
  EXPECT_EQ(base->MsgNumber(), 3);

  base->FirstAddressedTo("joe", "");
  base->NextAddressedTo();
  base->GoNext();
  ASSERT_TRUE(base->IsFound());
  base->LoadHeader();
  EXPECT_EQ(base->MsgNumber(), 6);
  base->NextAddressedTo();
  EXPECT_FALSE(base->AddressedToFound());
}

TEST_F(HudsonWriteTest, DraftIsKeptApartFromLoadedMessage) {
  auto base = Open(1);
  ASSERT_EQ(SaveText(*base, "Old Sender", "Old To", "Old", "old text\r"), kOk);
  base->BeginNewMessage();
  base->SetFromName("New Sender");
  base->PutText("new ");
  base->GoFirst(1);
  base->LoadHeader();
  base->LoadText();
  base->SetSubject("New");  // a draft is being built: it goes there
  base->PutText("text");
  // While a draft is open the setters write to it, but the getters go on reading the loaded
  // message.
  EXPECT_EQ(base->Subject(), "Old");
  EXPECT_EQ(base->FromName(), "Old Sender");
  ASSERT_EQ(base->SaveMessage(), kOk);
  // The loaded message is still the old one.
  EXPECT_EQ(base->Subject(), "Old");
  EXPECT_EQ(AllChars(*base), "old text\r");
  base->GoFirst(2);
  base->LoadHeader();
  base->LoadText();
  EXPECT_EQ(base->FromName(), "New Sender");
  EXPECT_EQ(base->Subject(), "New");
  EXPECT_EQ(AllChars(*base), "new text\r");
}

TEST_F(HudsonWriteTest, NestedLocksAndTheCallersLock) {
  auto base = Open(1);
  ASSERT_EQ(SaveText(*base, "a", "b", "s1", "x\r"), kOk);
  ASSERT_TRUE(base->LockArea());
  ASSERT_TRUE(base->LockArea());
  ASSERT_TRUE(base->UnlockArea());
  {
    // Byte 406 is the first one behind the info record. The second process must fail to get it, as
    // one of the two locks is still held.
    auto other = SecondProcess::HoldLock(File("msginfo.bbs"), 406, 1);
    EXPECT_FALSE(other->ready()) << "the inner unlock released the lock";
  }
  // A delete and a save under the caller's lock keep it; the counters go
  // out with the caller's unlock.
  base->GoFirst(1);
  base->DeleteMessage();
  EXPECT_EQ(base->LastStatus(), kOk);
  ASSERT_EQ(SaveText(*base, "a", "b", "s2", "y\r"), kOk);
  {
    // Byte 407 is tried this time, because the area lock covers both bytes.
    auto other = SecondProcess::HoldLock(File("msginfo.bbs"), 407, 1);
    EXPECT_FALSE(other->ready()) << "a save or delete released the lock";
  }
  EXPECT_EQ(InfoTotal(), 1);  // not yet written
  // The total cannot show the delay, since one delete and one save leave it at 1. The highest
  // number can: it is 1 until the unlock and 2 after it.
  EXPECT_EQ(InfoHigh(), 1);
  ASSERT_TRUE(base->UnlockArea());
  EXPECT_EQ(InfoTotal(), 1);
  EXPECT_EQ(InfoHigh(), 2);
  auto other = SecondProcess::HoldLock(File("msginfo.bbs"), 406, 2);
  EXPECT_TRUE(other->ready()) << other->failure();
  EXPECT_FALSE(base->UnlockArea());  // nothing held
}

// An object that goes away holding the lock (no UnlockArea, no CloseArea)
// leaves the counters of its saves behind and the lock free.
TEST_F(HudsonWriteTest, DestroyedWhileLockedWritesCountersAndReleases) {
  {
    auto base = Open(2);
    ASSERT_EQ(SaveText(*base, "a", "b", "s0", "x\r"), kOk);
  }
  {
    auto base = Open(1);
    ASSERT_TRUE(base->LockArea());
    ASSERT_EQ(SaveText(*base, "a", "b", "s1", "x\r"), kOk);
    ASSERT_EQ(SaveText(*base, "a", "b", "s2", "y\r"), kOk);
  }
  EXPECT_EQ(InfoHigh(), 3);
  EXPECT_EQ(InfoTotal(), 3);
  EXPECT_EQ(BoardCount(1), 2);
  EXPECT_EQ(BoardCount(2), 1);
  {
    auto other = SecondProcess::HoldLock(File("msginfo.bbs"), 406, 2);
    EXPECT_TRUE(other->ready()) << other->failure();
  }
  auto base = Open(1);
  ASSERT_EQ(SaveText(*base, "a", "b", "s3", "z\r"), kOk);
  EXPECT_EQ(WalkNumbers(*base), (std::vector<int>{2, 3, 4}));
  EXPECT_EQ(InfoTotal(), 4);
}

TEST_F(HudsonWriteTest, LockHeldByOtherProgramOnEitherByte) {
  for (std::int64_t byte : {406, 407}) {
    SCOPED_TRACE(byte);
    auto base = Open(1);
    ASSERT_EQ(SaveText(*base, "a", "b", "s", "x\r"), kOk);
    base->GoFirst(1);
    base->LoadHeader();
    const auto before = Snapshot();
    auto other = SecondProcess::HoldLock(File("msginfo.bbs"), byte, 1);
    ASSERT_TRUE(other->ready()) << other->failure();
    EXPECT_FALSE(base->LockArea());
    EXPECT_EQ(base->LastStatus(), kLockViolation);
    // LockArea itself reports a lock violation, while calls that take the lock on their own report
    // access denied.
    EXPECT_EQ(SaveText(*base, "a", "b", "s", "y\r"), kAccessDenied);
    base->DeleteMessage();
    EXPECT_EQ(base->LastStatus(), kAccessDenied);
    base->SetPrivateFlag(true);
    base->RewriteHeader();  // takes the lock itself
    EXPECT_EQ(base->LastStatus(), kAccessDenied);
    EXPECT_EQ(Snapshot(), before);
    other->Release();
    EXPECT_TRUE(base->LockArea());
    EXPECT_TRUE(base->UnlockArea());
    base->CloseArea();
  }
}

TEST_F(HudsonWriteTest, CreateAreaKeepsAnExistingBase) {
  // Two programs that both found no base: the second creation must not
  // empty what the first one saved meanwhile.
  auto first = Open(1);
  ASSERT_EQ(SaveText(*first, "a", "b", "s", "x\r"), kOk);
  const auto before = Snapshot();
  auto second = HudsonMsgBase::Create();
  second->SetArea(Area(1));
  EXPECT_EQ(second->CreateArea(100, 100), kOk);
  EXPECT_EQ(Snapshot(), before);
}

TEST_F(HudsonWriteTest, UnlockReportsALostInfoRecord) {
  auto base = Open(1);
  ASSERT_EQ(SaveText(*base, "a", "b", "s", "x\r"), kOk);
  ASSERT_TRUE(base->LockArea());
  // The failure is armed after the lock is taken, so it hits the write of the info record that the
  // unlock makes.
  env_.FailNext(EnvOp::kWrite, 1, kShortWrite);
  EXPECT_FALSE(base->UnlockArea());
  EXPECT_EQ(base->LastStatus(), kShortWrite);
  // The lock is given back all the same.
  auto other = Open(1);
  EXPECT_TRUE(other->LockArea());
  EXPECT_TRUE(other->UnlockArea());
}

// Another program packed the base between the load and the rewrite: the
// record at the position holds another message (another number, or the
// same number on another board), which keeps its own fields.
TEST_F(HudsonWriteTest, RewriteRefusedWhenTheRecordHoldsAnotherMessage) {
  for (bool packed : {true, false}) {
    SCOPED_TRACE(packed ? "packed" : "other board");
    auto base = Open(1);
    for (int k = 0; k < 3; ++k) {
      ASSERT_EQ(SaveText(*base, "a", "Joe", "s" + std::to_string(k), "x\r"),
                kOk);
    }
    base->GoFirst(2);
    base->LoadHeader();
    ASSERT_EQ(base->MsgPosition(), 1);
    if (packed) {
      // Message 1 gone: every record one place earlier (header 187, index
      // 3, to-index 36 bytes).
      for (auto [name, size] : {std::pair{"msghdr.bbs", 187},
                                {"msgidx.bbs", 3},
                                {"msgtoidx.bbs", 36}}) {
        Bytes b = Raw(name);
        b.erase(b.begin(), b.begin() + size);
        kelmar::testing::WriteFileBytes(File(name), b);
      }
    } else {
      // Board byte of the header at 26, of the index entry at 2.
      kelmar::testing::PatchFile(File("msghdr.bbs"), 187 + 26, Bytes{2});
      kelmar::testing::PatchFile(File("msgidx.bbs"), 3 + 2, Bytes{2});
    }
    const auto before = Snapshot();
    base->SetReceivedFlag(true);
    base->SetSubject("Changed");
    base->RewriteHeader();
    EXPECT_EQ(base->LastStatus(), kHudsonMessageMoved);
    EXPECT_EQ(Snapshot(), before);
    // The lock is free again.
    EXPECT_TRUE(base->LockArea());
    EXPECT_TRUE(base->UnlockArea());
    base.reset();
    for (const char* name : {"msghdr.bbs", "msgidx.bbs", "msgtoidx.bbs",
                             "msgtxt.bbs", "msginfo.bbs"}) {
      std::filesystem::remove(File(name));
    }
  }
}

// A base the caller may only read: the lock is refused as access denied,
// and so is every change; CreateArea finds the base there, as asked.
TEST_F(HudsonWriteTest, BaseThatRefusesWritingAnswersAccessDenied) {
  {
    auto base = Open(1);
    ASSERT_EQ(SaveText(*base, "a", "Joe", "s", "x\r"), kOk);
    base->SetLastRead(0, 1);
  }
  const auto before = DirState();
  ReadOnlyFilesEnv env;
  kelmar::testing::EnvOverride use(&env);
  auto base = Open(1);
  ASSERT_EQ(base->LastStatus(), kOk);
  EXPECT_FALSE(base->LockArea());
  EXPECT_EQ(base->LastStatus(), kAccessDenied);
  EXPECT_EQ(SaveText(*base, "a", "Joe", "t", "y\r"), kAccessDenied);
  base->SetLastRead(0, 2);
  EXPECT_EQ(base->LastStatus(), kAccessDenied);
  EXPECT_EQ(base->LastRead(0), 1);
  auto other = HudsonMsgBase::Create();
  other->SetArea(Area(1));
  EXPECT_EQ(other->CreateArea(100, 100), kOk);
  EXPECT_EQ(WalkNumbers(*base), (std::vector<int>{1}));
  EXPECT_EQ(base->CloseArea(), kOk);
  EXPECT_EQ(DirState(), before);
}

// What failed, where a file call kept the base from being checked under
// its lock, a save from its export list or a base from its directory: the
// call and the file.
TEST_F(HudsonWriteTest, FailuresNameTheCallAndTheFile) {
  enum class Step {
    kOpenDamaged,  // the index file cut: the check is made under the lock
    kSaveEcho,     // a save to echomail
    kCreateDeeper  // a base in a directory below the test's, not there yet
  };
  struct Case {
    const char* what;
    Step step;
    EnvOp op;  // failed `times` times with `injected`; kCount: none
    int times;
    Status injected;
    Status expected;
    FileOperation operation;
    std::string file;  // "" for none
  };
  const Case cases[] = {
      {"info file will not open for the check", Step::kOpenDamaged,
       EnvOp::kOpen, 1, kTooManyOpenFiles, kHudsonDamaged, FileOperation::kOpen,
       File("msginfo.bbs")},
      {"info file stays locked", Step::kOpenDamaged, EnvOp::kLockRange, 150,
       kLockViolation, kHudsonDamaged, FileOperation::kLock,
       File("msginfo.bbs")},
      {"damaged under the lock too", Step::kOpenDamaged, EnvOp::kCount, 0, kOk,
       kHudsonDamaged, FileOperation::kNone, ""},
      {"export list will not open", Step::kSaveEcho, EnvOp::kOpen, 1,
       kTooManyOpenFiles, kTooManyOpenFiles, FileOperation::kCreate,
       File("echomail.bbs")},
      {"directory will not be made", Step::kCreateDeeper, EnvOp::kMakeDir, 20,
       kAccessDenied, kHudsonNoDirectory, FileOperation::kCreate,
       File("new/base")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    {
      auto base = Open(1);
      ASSERT_EQ(SaveText(*base, "a", "Joe", "s", "x\r"), kOk);
    }
    Failure failure;
    if (c.step == Step::kOpenDamaged) {
      ASSERT_TRUE(kelmar::testing::WriteFileBytes(File("msgidx.bbs"), Bytes{}));
      if (c.op != EnvOp::kCount) env_.FailNext(c.op, c.times, c.injected);
      Status opened = kOk;
      auto base = Open(1, &opened);
      EXPECT_EQ(opened, c.expected);
      failure = base->LastFailure();
    } else if (c.step == Step::kSaveEcho) {
      auto base = Open(1);
      base->SetMailKind(kMailEcho);
      base->BeginNewMessage();
      base->SetEchoedFlag(true);
      env_.FailNext(c.op, c.times, c.injected);
      EXPECT_EQ(base->SaveMessage(), c.expected);
      failure = base->LastFailure();
    } else {
      auto base = HudsonMsgBase::Create();
      base->SetArea("001" + File("new/base"));
      env_.FailNext(c.op, c.times, c.injected);
      EXPECT_EQ(base->CreateArea(100, 100), c.expected);
      env_.FailNext(c.op, 0, kOk);
      failure = base->LastFailure();
    }
    EXPECT_EQ(failure.status, c.expected);
    EXPECT_EQ(failure.operation, c.operation);
    EXPECT_EQ(failure.path, c.file);
    EXPECT_EQ(failure.systemError, 0);
    for (const char* name : {"msginfo.bbs", "msghdr.bbs", "msgidx.bbs",
                             "msgtoidx.bbs", "msgtxt.bbs", "echomail.bbs"}) {
      std::remove(File(name).c_str());
    }
  }
}

// A report only reads: opening an existing base, walking it, reading texts,
// addresses, counts, last-read numbers and the scan, then closing, creates
// no file and changes none (not even its time).
TEST_F(HudsonWriteTest, ReadingAnExistingBaseChangesNoFile) {
  for (bool upperCase : {false, true}) {
    SCOPED_TRACE(upperCase ? "upper-case names" : "saved here");
    for (const auto& e : std::filesystem::directory_iterator(Dir())) {
      std::filesystem::remove(e.path());
    }
    if (upperCase) {
      test::BaseBytes b;
      for (std::uint16_t k = 1; k <= 3; ++k) {
        test::FixtureMsg m;
        m.number = k;
        m.to = "Joe";
        m.text =
            "\x01"
            "FMPT 3\rText\r";
        b.Add(m);
      }
      b.Write(Dir(), /*upperCase=*/true);
    } else {
      auto base = Open(1);
      base->SetMailKind(kMailEcho);
      for (int k = 0; k < 3; ++k) {
        base->BeginNewMessage();
        base->SetToName("Joe");
        base->SetOrigAddr(util::FidoAddr{2, 280, 9, 3});
        base->SetEchoedFlag(true);
        base->PutText("Text " + std::to_string(k) + "\r");
        ASSERT_EQ(base->SaveMessage(), kOk);
      }
      base.reset();
      std::filesystem::remove(File("echomail.bbs"));
    }
    const auto before = DirState();
    ASSERT_EQ(before.size(), 5u);
    for (int round = 0; round < 2; ++round) {
      auto base = Open(1);
      ASSERT_EQ(base->LastStatus(), kOk);
      for (base->GoFirst(1); base->IsFound(); base->GoNext()) {
        base->LoadHeader();
        util::FidoAddr orig;
        base->OrigAddr(orig);
        EXPECT_EQ(orig.point, 3);
        base->LoadText();
        AllChars(*base);
      }
      EXPECT_EQ(base->MessageCount(), 3);
      EXPECT_EQ(base->LastRead(4), 0);
      int hits = 0;
      for (base->FirstAddressedTo("Joe", ""); base->AddressedToFound();
           base->NextAddressedTo()) {
        ++hits;
      }
      EXPECT_EQ(hits, 3);
      // Closed, or left to its destructor.
      if (round == 0) {
        EXPECT_EQ(base->CloseArea(), kOk);
      }
    }
    EXPECT_EQ(DirState(), before);
  }
}

TEST_F(HudsonWriteTest, LastReadAndExportDirectoriesApart) {
  const std::string lastReadDir = Dir() + "/users";
  const std::string exportDir = Dir() + "/out";
  ASSERT_TRUE(fileio::MakeDirPath(lastReadDir));
  ASSERT_TRUE(fileio::MakeDirPath(exportDir));
  auto base = Open(4);
  HudsonSettings settings;
  settings.lastReadDir = lastReadDir;
  settings.exportDir = exportDir;
  settings.commitAfterSave = false;
  base->SetSettings(settings);
  base->SetMailKind(kMailNet);
  base->BeginNewMessage();
  base->SetEchoedFlag(true);
  ASSERT_EQ(base->SaveMessage(), kOk);
  base->SetLastRead(0, 1);
  EXPECT_EQ(kelmar::testing::ReadFileBytes(exportDir + "/netmail.bbs"),
            (Bytes{0, 0}));
  // One user's record is 200 boards of one word each, 400 bytes; user 0 needs just the first.
  EXPECT_EQ(
      kelmar::testing::ReadFileBytes(lastReadDir + "/lastread.bbs").size(),
      400u);
  EXPECT_FALSE(fileio::FileExists(File("netmail.bbs")));
  EXPECT_FALSE(fileio::FileExists(File("lastread.bbs")));
  EXPECT_EQ(base->LastRead(0), 1);
}

TEST_F(HudsonWriteTest, LastReadRecords) {
  auto base = Open(5);
  kelmar::testing::ByteBuilder lr(800);
  lr.U16(400 + 2 * 4, 77);  // user 1, board 5
  kelmar::testing::WriteFileBytes(File("lastread.bbs"), lr.bytes());
  EXPECT_EQ(base->LastRead(0), 0);
  EXPECT_EQ(base->LastRead(1), 77);
  // The file holds users 0 and 1 only. A user beyond its end reads as 0, without an error.
  EXPECT_EQ(base->LastRead(3), 0);
  base->SetLastRead(3, 1234);
  EXPECT_EQ(base->LastStatus(), kOk);
  const Bytes raw = Raw("lastread.bbs");
  // Writing user 3 lengthens the file to four records, 4 * 400 = 1600 bytes, and must leave user
  // 1's value alone.
  ASSERT_EQ(raw.size(), 1600u);
  EXPECT_EQ(U16At(raw, 3 * 400 + 2 * 4), 1234);
  EXPECT_EQ(U16At(raw, 400 + 2 * 4), 77);
  EXPECT_EQ(base->LastRead(3), 1234);
  std::array<std::uint8_t, kLastReadSize> record{};
  base->ReadLastReadRecord(1, record);
  EXPECT_EQ(record[8], 77);
  base->ReadLastReadRecord(9, record);
  // The buffer still held 77 from the read before, so a record beyond the end has to clear it.
  EXPECT_EQ(record[8], 0);
  // Numbers are words.
  base->SetLastRead(3, 70000);
  EXPECT_EQ(base->LastStatus(), kNumberOutOfRange);
  EXPECT_EQ(base->LastRead(3), 1234);
}

// SetLastRead works under the update lock: while another program holds it
// nothing is written; afterwards only the board's word changes, so a word
// another program set meanwhile in the same record stays.
TEST_F(HudsonWriteTest, SetLastReadWritesItsWordUnderTheLock) {
  auto base = Open(5);
  base->SetLastRead(1, 10);
  ASSERT_EQ(base->LastStatus(), kOk);
  const Bytes was = Raw("lastread.bbs");
  {
    auto other = SecondProcess::HoldLock(File("msginfo.bbs"), 406, 1);
    ASSERT_TRUE(other->ready()) << other->failure();
    base->SetLastRead(1, 11);
    EXPECT_EQ(base->LastStatus(), kLockViolation);
    EXPECT_EQ(Raw("lastread.bbs"), was);
  }
  // User 1's word of board 6 (at 400 + 2 * 5), set by another program.
  kelmar::testing::PatchFile(File("lastread.bbs"), 400 + 10, Bytes{0x34, 0x12});
  base->SetLastRead(1, 12);
  ASSERT_EQ(base->LastStatus(), kOk);
  const Bytes raw = Raw("lastread.bbs");
  ASSERT_EQ(raw.size(), 800u);
  EXPECT_EQ(U16At(raw, 400 + 8), 12);
  EXPECT_EQ(U16At(raw, 400 + 10), 0x1234);
  // The lock is free again, and no counter was written.
  auto other = SecondProcess::HoldLock(File("msginfo.bbs"), 406, 2);
  EXPECT_TRUE(other->ready()) << other->failure();
}

TEST_F(HudsonWriteTest, NoNumberBeyondTheLastWord) {
  auto base = Open(1);
  ASSERT_EQ(SaveText(*base, "a", "b", "s", "x\r"), kOk);
  // Another program has numbered up to 65,534.
  kelmar::testing::PatchFile(File("msginfo.bbs"), 2, Bytes{0xFE, 0xFF});
  const auto before = Snapshot();
  // The next number would be 65535, which is 0xFFFF, the mark of a deleted index entry. The save
  // is refused before any file changes.
  EXPECT_EQ(SaveText(*base, "a", "b", "s", "y\r"), kNumberOutOfRange);
  EXPECT_EQ(Snapshot(), before);
  EXPECT_TRUE(base->LockArea());  // released after the failure
  EXPECT_TRUE(base->UnlockArea());
}

// The calls of a save failed in turn: an open as when no handle is left, a
// write that half reaches the disk, as a full disk does, and reads, seeks,
// sizes and locks on a handle gone bad.
const std::vector<kelmar::testing::FaultEnv::StepFault> kSaveSteps = {
    {EnvOp::kOpen, kTooManyOpenFiles},
    {EnvOp::kRead, kInvalidHandle},
    {EnvOp::kWrite, kShortWrite, /*halfWritten=*/true},
    {EnvOp::kSeek, kInvalidHandle},
    {EnvOp::kSize, kInvalidHandle},
    {EnvOp::kLockRange, kInvalidHandle}};

TEST_F(HudsonWriteTest, FailedSaveAtEachStepLeavesBaseUnchanged) {
  auto base = Open(2);
  base->SetMailKind(kMailEcho);
  ASSERT_EQ(SaveText(*base, "a", "b", "s", "first\r"), kOk);
  for (bool callerLocks : {false, true}) {
    int total = 0;
    // Each round lets the n-th counted call of one save fail, starting at the first. The loop ends
    // when a save succeeds because n lies beyond its last call.
    for (int n = 1;; ++n) {
      SCOPED_TRACE("call " + std::to_string(n) +
                   (callerLocks ? " under the caller's lock" : ""));
      const auto before = Snapshot();
      const std::uint16_t totalBefore = base->InfoTotalCount();
      if (callerLocks) {
        ASSERT_TRUE(base->LockArea());
      }
      base->BeginNewMessage();
      base->SetEchoedFlag(true);
      base->SetToName("Some One");
      base->PutText(std::string(600, 'w'));
      Status status = kOk;
      int counted = 0;
      {
        // The failing Env is in use for SaveMessage alone, so the caller's lock and unlock are
        // neither counted nor made to fail.
        kelmar::testing::FaultEnv env;
        env.CountSteps(kSaveSteps);
        env.FailStep(n);
        kelmar::testing::EnvOverride use(&env);
        status = base->SaveMessage();
        counted = env.steps();
      }
      if (callerLocks) {
        const bool unlocked = base->UnlockArea();
        if (status == kOk) {
          EXPECT_TRUE(unlocked);
        }
      }
      if (status == kOk) {
        total = counted;
        break;
      }
      // Compared after the caller's unlock, which writes the info record: the failed save must
      // also have put the counters in memory back.
      EXPECT_EQ(Snapshot(), before);
      EXPECT_EQ(base->InfoTotalCount(), totalBefore);
      // The lock is free again for others.
      auto other = Open(2);
      EXPECT_TRUE(other->LockArea());
      EXPECT_TRUE(other->UnlockArea());
      ASSERT_LT(n, 200);
    }
    // Shows that the failures really reached the save. Without counted calls the first round would
    // succeed and prove nothing.
    EXPECT_GT(total, 8);
  }
  EXPECT_EQ(WalkNumbers(*base), (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(BoardCount(2), 3);
  EXPECT_EQ(InfoTotal(), 3);
  // Only the two echoed saves are listed, at positions 1 and 2. The first message was saved
  // without the flag.
  EXPECT_EQ(Raw("echomail.bbs"), (Bytes{1, 0, 2, 0}));
}

}  // namespace
}  // namespace kelmar::hudson
