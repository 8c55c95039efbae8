// Damaged boards: header and text files cut at every length and changed at
// random read without a crash, and every message still read is the one
// written.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "ezycom/ezycom_format.h"
#include "ezycom/ezycom_msg_base.h"
#include "ezycom/ezycom_test_fixture.h"
#include "testing/test_support.h"

namespace kelmar::ezycom {
namespace {

using kelmar::testing::Bytes;
using kelmar::testing::WriteFileBytes;
using test::AllChars;
using test::AllLines;
using test::BoardBytes;
using test::FixtureMsg;

// What one message reads back as. The defaulted comparison covers all four fields, so a single
// wrong character anywhere fails an equality check.
struct Seen {
  std::string from, to, subject, text;
  bool operator==(const Seen&) const = default;
};

// The constructor builds a five-message board in memory and keeps its intact bytes. Each test
// writes the board out, overwrites one or both files with damaged copies, then compares what Walk
// returns with truth_.
class EzyDamageTest : public test::EzyBaseTest {
 protected:
  EzyDamageTest() {
    for (int i = 0; i < 5; ++i) {
      FixtureMsg m;
      m.from = "Writer " + std::to_string(i);
      m.to = "Reader " + std::to_string(i);
      m.subject = "Subject " + std::to_string(i);
      // Message i has 3 * i + 1 lines, so the texts differ in length: 1, 4, 7, 10 and 13 lines.
      for (int line = 0; line <= i * 3; ++line) {
        m.text += "Line " + std::to_string(line) + " of message " +
                  std::to_string(i) + "\r";
      }
      // The explicit length 2 keeps the NUL, which a plain C string would lose. The NUL is stored
      // but is not part of the text read back, so truth_ drops it.
      m.text += std::string("\r\0", 2);
      // Message 3 has another attribute than the rest but is still in truth_, so the walk must
      // return it too.
      m.msgAttr = static_cast<std::uint8_t>(i == 3 ? 0x01 : 0x40);
      board_.Add(m);
      truth_.push_back(
          {m.from, m.to, m.subject, m.text.substr(0, m.text.size() - 1)});
      // Taken after Add: the end of all texts less this text's length is where it starts.
      offsets_.push_back(
          static_cast<std::int64_t>(board_.text.size() - m.text.size()));
    }
    header_ = board_.header.bytes();
    text_ = board_.text.bytes();
  }

  // These must name the files that the tests pass to board_.Write, or the damaged bytes would land
  // beside the board.
  std::string HeaderFile() const { return Area1() + "/MSGH005.BBS"; }
  std::string TextFile() const { return Area1() + "/MSGT005.BBS"; }

  // Walks the board as the report does, with bounds, reading every field
  // and every line.
  std::vector<Seen> Walk() {
    std::vector<Seen> seen;
    auto ezy = EzyMsgBase::Create();
    ezy->SetArea(AreaText(5));
    if (ezy->OpenArea() != kOk) return seen;
    ezy->GoFirst(1);
    // Damaged links could lead in a circle; 100 steps is far above the five messages and ends such
    // a walk.
    for (int steps = 0; ezy->IsFound() && steps < 100; ++steps) {
      ezy->LoadHeader();
      Seen s{ezy->FromName(), ezy->ToName(), ezy->Subject(), ""};
      // Date and time are read but not kept in Seen, so damage to them only has to be survived.
      ezy->DateText();
      ezy->TimeText();
      ezy->LoadText();
      s.text = AllChars(*ezy);
      // Loaded again so that the line reader gets the text from its start after AllChars has
      // consumed it.
      ezy->LoadText();
      AllLines(*ezy);
      seen.push_back(s);
      ezy->GoNext();
    }
    // The other operations that read: none may fail hard on damage.
    ezy->FirstAddressedTo("Reader 1", "Reader 4");
    for (int steps = 0; ezy->AddressedToFound() && steps < 100; ++steps) {
      ezy->NextAddressedTo();
    }
    ezy->HighestNumber();
    ezy->LastRead(0);
    return seen;
  }

  BoardBytes board_;
  Bytes header_, text_;
  // Index i means the same message in truth_, offsets_ and the header file's records.
  std::vector<Seen> truth_;
  std::vector<std::int64_t> offsets_;
};

TEST_F(EzyDamageTest, HeaderFileCutAtEveryLengthKeepsItsWholeRecords) {
  ASSERT_TRUE(board_.Write(Area1(), "MSGH005.BBS", "MSGT005.BBS"));
  // The undamaged board must read back exactly first, or the cuts below would prove nothing.
  ASSERT_EQ(Walk(), truth_);
  // The test comes before the decrement, so the body runs from size - 1 down to 0, the empty file
  // included.
  for (std::size_t length = header_.size(); length-- > 0;) {
    ASSERT_TRUE(WriteFileBytes(
        HeaderFile(),
        Bytes(header_.begin(), header_.begin() + static_cast<long>(length))));
    const std::vector<Seen> seen = Walk();
    // Exactly the whole records, each as written.
    ASSERT_EQ(seen.size(), length / 186) << "cut at " << length;
    // The size check above must come first: a longer result would take the range past the end of
    // truth_.
    ASSERT_EQ(seen, std::vector<Seen>(
                        truth_.begin(),
                        truth_.begin() + static_cast<long>(seen.size())))
        << "cut at " << length;
  }
}

TEST_F(EzyDamageTest, TextFileCutAtEveryLengthGivesWhatIsLeftOfEachText) {
  ASSERT_TRUE(board_.Write(Area1(), "MSGH005.BBS", "MSGT005.BBS"));
  for (std::size_t length = text_.size(); length-- > 0;) {
    ASSERT_TRUE(WriteFileBytes(
        TextFile(),
        Bytes(text_.begin(), text_.begin() + static_cast<long>(length))));
    const std::vector<Seen> seen = Walk();
    // The header file is whole here, so every message is still found however short its text
    // becomes.
    ASSERT_EQ(seen.size(), truth_.size()) << "cut at " << length;
    for (std::size_t i = 0; i < truth_.size(); ++i) {
      Seen want = truth_[i];
      const auto len = static_cast<std::int64_t>(length);
      // What lies beyond the cut is gone; an offset beyond it reads empty.
      const std::int64_t left = std::max<std::int64_t>(0, len - offsets_[i]);
      // A text starting at 22 in a file cut at 30 keeps 8 characters. Once only the NUL is cut
      // off, the whole text is expected.
      want.text = want.text.substr(
          0, static_cast<std::size_t>(std::min<std::int64_t>(
                 left, static_cast<std::int64_t>(want.text.size()))));
      ASSERT_EQ(seen[i], want) << "cut at " << length << ", message " << i;
    }
  }
}

TEST_F(EzyDamageTest, RandomByteChangesReadWithoutHarm) {
  ASSERT_TRUE(board_.Write(Area1(), "MSGH005.BBS", "MSGT005.BBS"));
  // The fixed seed repeats the same damage on every run, so a reported round can be reproduced.
  std::mt19937 random(20261223);
  for (int round = 0; round < 300; ++round) {
    // Fresh copies each round, so damage does not pile up and touched describes this round alone.
    Bytes header = header_;
    Bytes text = text_;
    std::vector<bool> touched(truth_.size(), false);
    const int changes = 1 + static_cast<int>(random() % 8);
    for (int c = 0; c < changes; ++c) {
      const auto byte = static_cast<std::uint8_t>(random());
      if (random() % 2 == 0) {
        const std::size_t at = random() % header.size();
        header[at] = byte;
        // Header byte 400 lies in record 400 / 186 = 2. A message counts as touched even if the
        // new byte equals the old.
        touched[at / 186] = true;
      } else {
        const std::size_t at = random() % text.size();
        text[at] = byte;
        for (std::size_t i = 0; i < truth_.size(); ++i) {
          // A text owns the bytes from its offset up to the next one's, its NUL included; the last
          // owns the rest of the file.
          if (static_cast<std::int64_t>(at) >= offsets_[i] &&
              (i + 1 == truth_.size() ||
               static_cast<std::int64_t>(at) < offsets_[i + 1])) {
            touched[i] = true;
          }
        }
      }
    }
    ASSERT_TRUE(WriteFileBytes(HeaderFile(), header));
    ASSERT_TRUE(WriteFileBytes(TextFile(), text));
    const std::vector<Seen> seen = Walk();
    // The file still holds all five records; untouched messages read as
    // written.
    ASSERT_EQ(seen.size(), truth_.size()) << "round " << round;
    for (std::size_t i = 0; i < truth_.size(); ++i) {
      // A touched message may read as anything; it only has to be walked and counted.
      if (touched[i]) continue;
      EXPECT_EQ(seen[i], truth_[i]) << "round " << round << ", message " << i;
    }
  }
}

}  // namespace
}  // namespace kelmar::ezycom
