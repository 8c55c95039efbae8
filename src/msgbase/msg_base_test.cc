// The shared line reader, run on a text served by the reading model.
#include "kelmar/msgbase/msg_base.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "testing/fake_msg_base.h"

namespace kelmar::msgbase {
namespace {

using testing::FakeMessage;
using testing::FakeMsgBase;

// What one ReadLine call must leave behind: the returned line and the two flags as they stand
// right after the call, before another read can change them.
struct Expected {
  std::string line;
  // True whenever the line did not end at a carriage return. That covers a cut at the width and
  // also text that runs out, so a final "def" without CR expects true.
  bool wrapped;
  // The end counts as reached only once a read has run into it. After "abc\r" the first call still
  // expects false, and it takes a second, empty call to turn it true.
  bool atEnd;
};

// One row of the table. The calls may stop before the text is used up, so a row checks only the
// lines it lists.
struct ReadLineCase {
  const char* name;
  std::string text;
  std::uint16_t width;
  std::vector<Expected> calls;  // one ReadLine each, in order
};

std::string Repeat(char c, std::size_t n) { return std::string(n, c); }

// The same text, but offering the line reader the characters ahead as runs
// that end at the next multiple of `window`, as a backend's read buffer
// would: the lines must be exactly those read character by character.
class BufferedTextBase : public FakeMsgBase {
 public:
  // Static because the constructor calls it while building the base class, before any member of
  // this class exists.
  static FakeMessage OneText(const std::string& text) {
    FakeMessage m;
    m.number = 1;
    m.text = text;
    return m;
  }

  // The constructor loads the header and then the text, so a test can read lines at once. The
  // window must be at least 1, since TextRunAhead divides by it.
  BufferedTextBase(const std::string& text, std::size_t window)
      : FakeMsgBase({OneText(text)}), text_(text), window_(window) {
    GoFirst(1);
    LoadHeader();
    LoadText();
  }

 protected:
  // Only looks ahead and leaves the text position alone; ReadLineView moves it afterwards. The
  // empty answer at the end of the text matters: it sends the reader to NextChar, whose failed
  // read is what makes AtTextEnd true.
  std::string_view TextRunAhead() override {
    const auto pos = static_cast<std::size_t>(TextPosition());
    if (AtTextEnd() || pos >= text_.size()) return {};
    // With a window of 3 and position 4 the run ends at (4 / 3 + 1) * 3 = 6 and holds two
    // characters. The last run is cut short at the end of the text.
    const std::size_t end =
        std::min(text_.size(), (pos / window_ + 1) * window_);
    return std::string_view(text_).substr(pos, end - pos);
  }

 private:
  std::string text_;
  std::size_t window_;
};

class ReadLineTest : public ::testing::Test {
 protected:
  // Runs one row against five bases that must agree: one without runs and four with windows from a
  // single character up to 4096, which holds each text of the table in one run.
  static void Check(const ReadLineCase& c) {
    SCOPED_TRACE(c.name);
    std::vector<std::unique_ptr<FakeMsgBase>> bases;
    // The base without runs has to stay at index 0, because the trace message below tells the two
    // kinds apart by index.
    bases.push_back(FakeMsgBase::TextOnly(c.text));
    for (std::size_t window : {1, 3, 64, 4096}) {
      bases.push_back(std::make_unique<BufferedTextBase>(c.text, window));
    }
    for (std::size_t b = 0; b < bases.size(); ++b) {
      SCOPED_TRACE(b == 0 ? "character by character" : "taking runs");
      FakeMsgBase& base = *bases[b];
      for (std::size_t i = 0; i < c.calls.size(); ++i) {
        SCOPED_TRACE("call " + std::to_string(i + 1));
        const Expected& want = c.calls[i];
        EXPECT_EQ(base.ReadLine(c.width), want.line);
        EXPECT_EQ(base.LastLineWrapped(), want.wrapped);
        EXPECT_EQ(base.AtTextEnd(), want.atEnd);
      }
      // The same lines as views.
      base.LoadText();
      // This pass expects the same list from its first entry, so it relies on the LoadText above
      // to bring the reader back to the start of the text.
      for (std::size_t i = 0; i < c.calls.size(); ++i) {
        SCOPED_TRACE("view " + std::to_string(i + 1));
        const Expected& want = c.calls[i];
        // The view is compared at once, as the next ReadLineView may reuse the characters it
        // points to.
        EXPECT_EQ(base.ReadLineView(c.width), want.line);
        EXPECT_EQ(base.LastLineWrapped(), want.wrapped);
        EXPECT_EQ(base.AtTextEnd(), want.atEnd);
      }
    }
  }
};

TEST_F(ReadLineTest, FollowsTheLineRules) {
  // A line counts as full before the reader looks at what follows. With "abcdef\rxy\r" and width
  // 6, the first call returns six characters as wrapped, the second meets the CR at once and
  // returns an empty line, and the third returns "xy". Texts holding a zero code need an explicit
  // length, or the string would end there.
  const std::vector<ReadLineCase> cases = {
      {"line ended by CR, then the call that runs into the end",
       "abc\r",
       80,
       {{"abc", false, false}, {"", true, true}}},
      {"empty text", "", 80, {{"", true, true}}},
      {"100 letters, no blank, no CR: cut at the width",
       Repeat('a', 100),
       80,
       {{Repeat('a', 80), true, false}, {Repeat('a', 20), true, true}}},
      {"cut after the last blank; the blank stays on the line",
       "aaa bbb ccc",
       6,
       {{"aaa ", true, false}, {"bbb ", true, false}, {"ccc", true, true}}},
      {"a blank as the W-th character is the cut",
       "abcde fg\r",
       6,
       {{"abcde ", true, false}, {"fg", false, false}}},
      {"CR LF pairs: line feeds never show",
       "one\r\ntwo\r\n",
       80,
       {{"one", false, false}, {"two", false, false}, {"", true, true}}},
      {"soft CR inside a line joins the words",
       "foo\x8d"
       "bar\r",
       80,
       {{"foobar", false, false}}},
      {"codes 0, 10 and 141 do not count towards the width",
       std::string("ab\n\x8d\0cd\r", 8),
       4,
       {{"abcd", true, false}, {"", false, false}, {"", true, true}}},
      {"exactly W characters before CR, no blank: wrapped, then an empty line",
       "abcdef\rxy\r",
       6,
       {{"abcdef", true, false}, {"", false, false}, {"xy", false, false}}},
      {"exactly W characters before CR, with a blank: cut after it",
       "ab cdef\r",
       7,
       {{"ab ", true, false}, {"cdef", false, false}}},
      {"W-1 characters before CR fit",
       "abcde\r",
       6,
       {{"abcde", false, false}, {"", true, true}}},
      {"after a cut line one leading blank is dropped, not two",
       "aaaaaa  bb\r",
       6,
       {{"aaaaaa", true, false}, {" bb", false, false}}},
      {"after a line ended by CR the leading blank stays",
       "ab\r cd\r",
       80,
       {{"ab", false, false}, {" cd", false, false}}},
      {"the first line keeps its leading blank",
       " x\r",
       80,
       {{" x", false, false}}},
      {"final line without CR comes with AtTextEnd already true",
       "abc\rdef",
       80,
       {{"abc", false, false}, {"def", true, true}}},
      {"reading on at the end changes nothing",
       "a",
       80,
       {{"a", true, true}, {"", true, true}, {"", true, true}}},
      {"width above 255 works as 255",
       Repeat('b', 300),
       1000,
       {{Repeat('b', 255), true, false}, {Repeat('b', 45), true, true}}},
      {"width 256 works as 255",
       Repeat('b', 256) + "\r",
       256,
       {{Repeat('b', 255), true, false}, {"b", false, false}}},
      {"width 1",
       "ab\r",
       1,
       {{"a", true, false}, {"b", true, false}, {"", false, false}}},
  };
  for (const auto& c : cases) Check(c);
}

// Width 0 returns before anything is read, so position and flags stay as they were and the next
// call with a real width still gets the whole line.
TEST_F(ReadLineTest, WidthZeroConsumesNothing) {
  auto base = FakeMsgBase::TextOnly("abc\r");
  EXPECT_EQ(base->ReadLine(0), "");
  EXPECT_FALSE(base->AtTextEnd());
  EXPECT_FALSE(base->LastLineWrapped());
  EXPECT_EQ(base->TextPosition(), 0);
  EXPECT_EQ(base->ReadLine(80), "abc");

  auto empty = FakeMsgBase::TextOnly("");
  EXPECT_EQ(empty->ReadLine(0), "");
  // Even an empty text is not at its end until a read has tried to go on; with width 80 the same
  // text gives true.
  EXPECT_FALSE(empty->AtTextEnd());
}

TEST_F(ReadLineTest, NeverReturnsCarriageReturnsOrIgnoredCodes) {
  // Every width over a text mixing all the special codes: no returned line
  // holds one or exceeds the width, and only blanks may go missing.
  const char kText[] =
      "Hi \x8d there\r\n\r\n\0quoted > text  with  blanks\rend";
  // The length is taken from the array less its closing zero, because building the string from the
  // pointer alone would stop at the zero code before "quoted".
  const std::string text(kText, sizeof kText - 1);
  // The text has 46 characters, so the range runs from one character a line to widths no line can
  // fill.
  for (std::uint16_t width = 1; width <= 50; ++width) {
    SCOPED_TRACE(width);
    auto base = FakeMsgBase::TextOnly(text);
    std::string visible;
    // The limit on calls turns a reader that stops advancing into a failed check below instead of
    // an endless loop.
    for (int calls = 0; !base->AtTextEnd() && calls < 200; ++calls) {
      const std::string line = base->ReadLine(width);
      EXPECT_LE(line.size(), width);
      for (char c : line) {
        EXPECT_TRUE(c != '\r' && c != '\n' && c != '\0' && c != '\x8d')
            << static_cast<int>(static_cast<unsigned char>(c));
        // Blanks are left out because the one after a cut may be dropped, so their number depends
        // on the width. The other characters must come out the same at every width.
        if (c != ' ') visible += c;
      }
    }
    EXPECT_TRUE(base->AtTextEnd());
    EXPECT_EQ(visible, "Hitherequoted>textwithblanksend");
  }
}

TEST_F(ReadLineTest, RunsFromABufferGiveTheSameLinesOnRandomTexts) {
  // The fixed seed gives the same texts on every run, so the text and line numbers in a failure
  // can be reproduced.
  std::mt19937 rng(11);
  const char pieces[] = {' ', ' ', '\r', '\n', '\x8d', '\0', 'a', 'b'};
  for (int t = 0; t < 200; ++t) {
    std::string text;
    const int n = static_cast<int>(rng() % 400);
    for (int i = 0; i < n; ++i) {
      const char c = pieces[rng() % std::size(pieces)];
      text += c;
      // A letter gets up to 14 more copies, which makes words that often straddle the width or a
      // window's edge.
      if (c >= 'a') text.append(rng() % 15, c);
    }
    const auto width = static_cast<std::uint16_t>(1 + rng() % 90);
    const std::size_t window = 1 + rng() % 50;
    auto plain = FakeMsgBase::TextOnly(text);
    BufferedTextBase buffered(text, window);
    for (int line = 0; line < 10000 && !plain->AtTextEnd(); ++line) {
      // Stops at the first difference, since both readers would be at different places from then
      // on.
      ASSERT_EQ(buffered.ReadLine(width), plain->ReadLine(width))
          << "text " << t << " line " << line;
      ASSERT_EQ(buffered.LastLineWrapped(), plain->LastLineWrapped());
      ASSERT_EQ(buffered.AtTextEnd(), plain->AtTextEnd());
      // Equal lines are not enough: a run can reach past the end of the line, so ReadLineView must
      // put the position back to where the line really ended.
      ASSERT_EQ(buffered.TextPosition(), plain->TextPosition());
    }
  }
}

// Texts as messages have them: words and blanks in lines of every length
// around the width, CR or CR LF line ends, now and then a soft return, a
// zero, a stray line feed, a tab or another low code at any column (so at
// every place within the sixteen characters the reader takes at once), and
// long words that force a cut without a blank. Read from one large buffer and
// from windows of every size, the lines are those read character by character.
TEST_F(ReadLineTest, RunsGiveTheSameLinesOnMessageLikeTexts) {
  std::mt19937 rng(17);
  const char* const words[] = {
      "a",   "to",  "the",       "Fido",     "mail",       "area", ">",
      "XX>", "---", " * Origin", "SEEN-BY:", "\x01MSGID:", "1:2/3"};
  for (int t = 0; t < 300; ++t) {
    std::string text;
    const int lines = static_cast<int>(rng() % 30);
    for (int l = 0; l < lines; ++l) {
      // A target of 0 leaves the loop below unentered and gives an empty line; otherwise the last
      // piece may carry the line past its target.
      const std::size_t target = rng() % 300;
      std::string line;
      while (line.size() < target) {
        switch (rng() % 40) {
          case 0:
            line += '\x8d';
            break;
          case 1:
            line += '\0';
            break;
          case 2:
            line += '\n';
            break;
          case 3:
            line.append(60 + rng() % 200, 'w');  // a word wider than a line
            break;
          case 4:
            line += "  ";
            break;
          case 5:
            // Other codes below 14 are ordinary characters of a line.
            line += "\t\x01\x0c"[rng() % 3];
            break;
          default:
            line += words[rng() % std::size(words)];
            line += ' ';
        }
      }
      text += line;
      text += rng() % 3 == 0 ? "\r\n" : "\r";
    }
    // About half the texts get a word after the last CR, so that the text also ends in the middle
    // of a line.
    if (rng() % 2 == 0) text += words[rng() % std::size(words)];
    const std::uint16_t width =
        rng() % 4 == 0 ? static_cast<std::uint16_t>(1 + rng() % 255) : 80;
    // One more than the size keeps the window above zero for an empty text and offers any other
    // text as a single run.
    const std::size_t window =
        rng() % 3 == 0 ? 1 + rng() % 100 : text.size() + 1;
    auto plain = FakeMsgBase::TextOnly(text);
    BufferedTextBase buffered(text, window);
    for (int line = 0; line < 100000 && !plain->AtTextEnd(); ++line) {
      ASSERT_EQ(buffered.ReadLine(width), plain->ReadLine(width))
          << "text " << t << " line " << line;
      ASSERT_EQ(buffered.LastLineWrapped(), plain->LastLineWrapped());
      ASSERT_EQ(buffered.AtTextEnd(), plain->AtTextEnd());
      ASSERT_EQ(buffered.TextPosition(), plain->TextPosition());
    }
  }
}

TEST(ReadNonKludgeLineTest, ReturnsTheNextLineWithoutCodeOne) {
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::string> lines;  // successive calls, width 80
  };
  // At width 80 this comes back in three pieces: the 7 characters up to the blank, then 80 and 20
  // digits. Only the first begins with code 1, so the others are skipped only because the piece
  // before them was wrapped.
  const std::string longControl = "\x01PATH: " + std::string(100, '1');
  // "\x01" stands apart from "A" because A is a hex digit and would otherwise become part of the
  // escape.
  const std::vector<Case> cases = {
      {"control lines before the text are passed over",
       "\x01MSGID: 1:2/3 4\r\x01PID: x\rHello\rWorld\r",
       {"Hello", "World"}},
      {"an empty line is a line",
       "\x01"
       "A\r\rB\r",
       {"", "B"}},
      {"only control lines: the empty text at the end",
       "\x01"
       "A\r\x01"
       "B\r",
       {""}},
      {"a control line cut into pieces is passed over whole",
       longControl + "\rText\r",
       {"Text"}},
      {"a last control line without CR", "Top\r\x01PATH: 1", {"Top", ""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto base = FakeMsgBase::TextOnly(c.text);
    for (const auto& want : c.lines)
      EXPECT_EQ(base->ReadNonKludgeLine(80), want);
  }
  auto atEnd = FakeMsgBase::TextOnly(
      "\x01"
      "A\r");
  EXPECT_EQ(atEnd->ReadNonKludgeLine(80), "");
  // An empty result can be an empty line of the message or the end of the text; only AtTextEnd
  // tells the two apart.
  EXPECT_TRUE(atEnd->AtTextEnd());
}

TEST(MsgBaseDefaultsTest, SharedDefaults) {
  testing::FakeMessage seven;
  seven.number = 7;
  FakeMsgBase base(std::vector<testing::FakeMessage>{seven});
  // Calls written as shared.MsgBase::Name() bypass virtual dispatch, so they test the base class's
  // own body even where the fake overrides it.
  MsgBase& shared = base;
  base.GoFirst(1);
  EXPECT_EQ(shared.DisplayNumber(), 7);
  EXPECT_EQ(shared.MsgBase::Cost(), 0);
  EXPECT_FALSE(shared.MsgBase::LockArea());
  EXPECT_FALSE(shared.MsgBase::UnlockArea());
  EXPECT_EQ(shared.MsgBase::NextSeeAlso(), 0);

  // A control line goes into the body as a line of its own.
  base.BeginNewMessage();
  shared.PutText("Hi");
  shared.MsgBase::PutKludgeLine("\x01PID: x");
  ASSERT_EQ(base.SaveMessage(), kOk);
  // PutKludgeLine adds the closing CR but nothing in front, so the control line starts right after
  // "Hi", which was put without a CR.
  EXPECT_EQ(base.messages().back().text, "Hi\x01PID: x\r");
}

}  // namespace
}  // namespace kelmar::msgbase
