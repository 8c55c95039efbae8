// Hudson's lines against the common rules, on the same texts of one Hudson
// base: the base's ReadLineInto reads under Hudson's rules, the line reader
// with the common rules reads the same text held in memory.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "hudson/hudson_msg_base.h"
#include "hudson/hudson_test_fixture.h"
#include "msgbase/line_reader.h"

namespace kelmar::hudson {
namespace {

using test::BaseBytes;
using test::FixtureMsg;

// Lines as AllLines writes them, through the base.
std::string Lines(HudsonMsgBase& base, std::uint16_t width) {
  base.LoadText();
  std::string out;
  std::string line;
  for (int guard = 0; guard < 100000 && !base.AtTextEnd(); ++guard) {
    base.ReadLineInto(width, line);
    out += line;
    out += base.LastLineWrapped() ? "~|" : "|";
  }
  return out;
}

// The same, by the common rules over `text`.
std::string CommonLines(std::string_view text, std::uint16_t width) {
  msgbase::WholeText runs(text);
  msgbase::TextCursor cursor;
  bool wrapped = false;
  std::string buffer;
  std::string out;
  for (int guard = 0; guard < 100000 && !cursor.atEnd; ++guard) {
    out += msgbase::ReadTextLine(runs, msgbase::LineRules{}, width, cursor,
                                 wrapped, buffer);
    out += wrapped ? "~|" : "|";
  }
  return out;
}

class HudsonLineReaderTest : public test::HudsonBaseTest {
 protected:
  // Writes the texts as messages 1.. of board 1 and opens it.
  std::unique_ptr<HudsonMsgBase> BaseOf(const std::vector<std::string>& texts) {
    BaseBytes b;
    for (std::size_t k = 0; k < texts.size(); ++k) {
      FixtureMsg m;
      m.number = static_cast<std::uint16_t>(k + 1);
      m.text = texts[k];
      b.Add(m);
    }
    b.Write(Dir());
    return Open(1);
  }
};

TEST_F(HudsonLineReaderTest, PartsFromSharedReaderAsDocumented) {
  struct Case {
    std::string text;
    std::uint16_t width;
    std::string shared;
    std::string hudson;
  };
  const std::vector<Case> cases = {
      // The same: texts that end in a carriage return, without 0 bytes.
      {"abc\r", 80, "abc|~|", "abc|~|"},
      {"hello world\r", 10, "hello ~|world|~|", "hello ~|world|~|"},
      {"one\r\ntwo\r\n", 80, "one|two|~|", "one|two|~|"},
      {"so\x8D"
       "ft\r",
       80, "soft|~|", "soft|~|"},
      {"", 80, "~|", "~|"},
      // 1. A 0 byte inside a text stays in the line.
      {std::string("a\0b\r", 4), 80, "ab|~|", std::string("a\0b|~|", 6)},
      // ... and counts towards the width, inside a long stretch too.
      {std::string(20, 'a') + std::string("\0bbbb cc\r", 10), 24,
       std::string(20, 'a') + "bbbb~|cc|~|",
       std::string(20, 'a') + std::string("\0bbb~|b cc|~|", 13)},
      // 2. The last line without a carriage return comes before the end.
      {"abc", 80, "abc~|", "abc~|~|"},
      {"aaa bbb ccc", 6, "aaa ~|bbb ~|ccc~|", "aaa ~|bbb ~|ccc~|~|"},
      {"abc\n", 80, "abc~|", "abc~|~|"},
      // ... unless it is empty in both.
      {"aaaaaa ", 6, "aaaaaa~|~|", "aaaaaa~|~|"},
  };
  std::vector<std::string> texts;
  for (const Case& c : cases) texts.push_back(c.text);
  auto base = BaseOf(texts);
  base->GoFirst(1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    ASSERT_TRUE(base->IsFound());
    base->LoadHeader();
    EXPECT_EQ(CommonLines(c.text, c.width), c.shared);
    EXPECT_EQ(Lines(*base, c.width), c.hudson);
    base->GoNext();
  }
}

// Over random texts without 0 bytes, the only difference is the empty line
// that Hudson gives after a last line that is not empty. Some words are long,
// so that lines are taken in long stretches and cut inside them.
TEST_F(HudsonLineReaderTest, RandomTextsDifferOnlyInTheFinalEmptyLine) {
  std::mt19937 rng(1402);
  const std::string alphabet = "abcdefgh      \r\r\n\x8D";
  std::vector<std::string> texts;
  for (int k = 0; k < 300; ++k) {
    std::string text;
    const int length = static_cast<int>(rng() % 700);
    for (int i = 0; i < length; ++i) {
      if (rng() % 16 == 0) {
        text.append(1 + rng() % 60, 'w');
      } else {
        text += alphabet[rng() % alphabet.size()];
      }
    }
    texts.push_back(text);
  }
  auto base = BaseOf(texts);
  int k = 0;
  for (base->GoFirst(1); base->IsFound(); base->GoNext(), ++k) {
    base->LoadHeader();
    const std::uint16_t width = static_cast<std::uint16_t>(1 + k % 90);
    const std::string shared =
        CommonLines(texts[static_cast<std::size_t>(k)], width);
    const std::string hudson = Lines(*base, width);
    // The shared reader's last line: between the last two separators.
    const std::size_t end =
        shared.size() -
        (shared.size() >= 2 && shared[shared.size() - 2] == '~' ? 2 : 1);
    const std::size_t begin = shared.rfind('|', end - 1);
    const bool lastEmpty = end == (begin == std::string::npos ? 0 : begin + 1);
    SCOPED_TRACE(texts[static_cast<std::size_t>(k)]);
    EXPECT_EQ(hudson, lastEmpty ? shared : shared + "~|");
  }
  EXPECT_EQ(k, 300);
}

TEST(HudsonLineReaderFunctionTest, WidthZeroReadsNothing) {
  msgbase::WholeText text("abc");
  msgbase::TextCursor cursor;
  bool wrapped = false;
  std::string buffer;
  EXPECT_EQ(
      msgbase::ReadTextLine(text, kHudsonLineRules, 0, cursor, wrapped, buffer),
      "");
  EXPECT_EQ(cursor.position, 0u);
  EXPECT_FALSE(cursor.atEnd);
  EXPECT_FALSE(wrapped);
}

}  // namespace
}  // namespace kelmar::hudson
