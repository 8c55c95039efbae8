// The two console renderings: the plain one shows each row once in its
// final state; the ANSI one redraws the row in place, throttled.
#include "report/console.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace kelmar::report {
namespace {

class PlainConsoleTest : public ::testing::Test {
 protected:
  // Declared before the console: members are destroyed in reverse order, so the string the sink
  // appends to outlives the console and its destructor.
  std::string out_;
  PlainConsole console_{[this](std::string_view b) { out_.append(b); }};
};

TEST_F(PlainConsoleTest, RowIsWrittenOnceWhenItEnds) {
  // Nineteen characters, so the four shade blocks written next take columns 20 to 23, where the
  // full blocks go later.
  console_.Write("Working            ");
  console_.Write("\xB0\xB0\xB0\xB0");
  // Many redraws of the same row, as a pass makes them.
  for (int i = 1; i <= 1000; ++i) {
    console_.GotoColumn(11);
    // The phase follows the step number: 1000 % 4 is 0, so the last one written is '-'.
    console_.Write(std::string(1, "-\\|/"[i % 4]));
    console_.GotoColumn(20);
    // Integer division keeps the bar empty up to step 249 and gives one block from 250. The fourth
    // comes only at step 1000, so the final row has no shade block left.
    console_.Write(std::string(static_cast<std::size_t>(i * 4 / 1000), '\xDB'));
    console_.GotoColumn(27);
    // The numbers never get shorter, so no digit of an earlier one is left behind.
    console_.Write(std::to_string(i));
  }
  EXPECT_EQ(out_, "");
  EXPECT_EQ(console_.CurrentRow(), 1);
  console_.EndLine();
  // Column 27 lies beyond the row: the gap is filled with blanks.
  EXPECT_EQ(out_, "Working   -        \u2588\u2588\u2588\u2588   1000\n");
  EXPECT_EQ(console_.CurrentRow(), 2);
}

TEST_F(PlainConsoleTest, ShowsCodePage437AsUtf8AndControlCodesAsQuestionMarks) {
  // The carriage return and line feed are text here, not a row's end: they become two of the four
  // '?' at the end, and only EndLine writes a newline.
  console_.Write("\xC4\xB0\xDB\xFE \x81\x94\xE1 \x1b[2J\r\n\x7f\t");
  console_.EndLine();
  EXPECT_EQ(out_, "\u2500\u2591\u2588\u25A0 \u00FC\u00F6\u00DF ?[2J????\n");
}

TEST_F(PlainConsoleTest, ClearScreenAndColoursWriteNothing) {
  console_.Write("left over");
  // The pending row is not lost: it is ended and shown first, and only then does the row count
  // start again at 1.
  console_.ClearScreen();
  EXPECT_EQ(console_.CurrentRow(), 1);
  console_.SetBackground(kBlack);
  console_.SetTextColor(kYellow);
  console_.Write("x");
  console_.GotoColumn(0);  // taken as column 1
  console_.Write("y");
  console_.Flush();
  console_.Flush();  // nothing pending: nothing more
  EXPECT_EQ(out_, "left over\ny\n");
}

class AnsiConsoleTest : public ::testing::Test {
 protected:
  using Clock = std::chrono::steady_clock;
  void Advance(int ms) { now_ += std::chrono::milliseconds(ms); }
  // Counts the erase-to-end sequences, since a redraw ends with exactly one of them. The bound i +
  // 2 < size also holds for an empty string, where size - 2 would wrap around.
  int Redraws() const {
    int n = 0;
    for (std::size_t i = 0; i + 2 < out_.size(); ++i) {
      if (out_.compare(i, 3, "\x1b[K") == 0) ++n;
    }
    return n;
  }

  std::string out_;
  // Time moves only through Advance. It starts at the clock's zero, the same value lastRedraw_
  // starts with, so the first redraw cannot depend on time having passed.
  Clock::time_point now_{};
  AnsiConsole console_{[this](std::string_view b) { out_.append(b); },
                       [this] { return now_; }};
};

TEST_F(AnsiConsoleTest, RedrawsAreThrottledAndTheFinalStateIsDrawn) {
  console_.Write("a");  // the first change is drawn at once
  EXPECT_EQ(Redraws(), 1);
  Advance(10);
  console_.Write("b");
  Advance(10);
  console_.Write("c");
  EXPECT_EQ(Redraws(), 1);
  Advance(40);  // 60 ms after the last redraw
  console_.Write("d");
  EXPECT_EQ(Redraws(), 2);
  Advance(1);
  console_.GotoColumn(1);
  // At 61 ms, 1 ms after the last redraw, so this change is held back and EndLine has to draw it.
  console_.Write("X");
  console_.EndLine();  // the final state, whatever the time
  EXPECT_EQ(Redraws(), 3);
  const std::string sgr = "\x1b[0;37;40m";
  // Compares only the tail: 1 for "\r", 10 for the colour sequence, 4 cells, 3 for the erase and 2
  // for "\r\n", 20 bytes in all.
  EXPECT_EQ(out_.substr(out_.size() - (1 + sgr.size() + 4 + 3 + 2)),
            "\r" + sgr + "Xbcd\x1b[K\r\n");
}

TEST_F(AnsiConsoleTest, ColoursAndClearScreenAreSequences) {
  console_.SetBackground(kBlack);
  console_.ClearScreen();
  EXPECT_NE(out_.find("\x1b[2J\x1b[H"), std::string::npos);
  // Drops the clear sequences, so that the comparison below covers the row alone.
  out_.clear();
  console_.SetTextColor(kYellow);
  console_.Write("K");
  console_.SetTextColor(kLightGrey);
  // The clock has not moved since "K" was drawn, so this cell first appears in the redraw at
  // EndLine.
  console_.Write("\xC4");
  console_.EndLine();
  // Two redraws: "K" alone, then the whole row. A new colour sequence comes only where the colour
  // changes between cells; yellow (14) gives 93, light grey (7) gives 37 and black background
  // gives 40.
  EXPECT_EQ(out_,
            "\r\x1b[0;93;40mK\x1b[K\r\x1b[0;93;40mK\x1b[0;37;40m\u2500"
            "\x1b[K\r\n");
}

TEST_F(PlainConsoleTest, ErrorLinesGoToTheirSinkAfterTheRowInHand) {
  std::string out;
  std::string err;
  ConsoleOptions options;
  options.errors = [&err](std::string_view b) { err.append(b); };
  PlainConsole console([&out](std::string_view b) { out.append(b); },
                       std::move(options));
  console.Write("Exporting");
  // Shown as given: the user's UTF-8 whole, no control code.
  console.ErrorLine("Unable: bericht-\u00FC.txt \x1b[2J");
  EXPECT_EQ(out, "Exporting\n");
  EXPECT_EQ(err, "Unable: bericht-\u00FC.txt ?[2J\n");
  // Without an error sink they are ordinary lines.
  console_.ErrorLine("plain");
  EXPECT_EQ(out_, "plain\n");
}

TEST(GivenShownTest, KeepsCharactersAndNeverAControlCode) {
  struct Case {
    std::string given;
    std::string utf8;   // on a UTF-8 console
    std::string ascii;  // in a locale of another set
  };
  const std::vector<Case> cases = {
      {"bericht-\u00FC.txt", "bericht-\u00FC.txt", "bericht-\u00FC.txt"},
      {"\u20AC \u5C71 \U0001F600", "\u20AC \u5C71 \U0001F600",
       "\u20AC \u5C71 \U0001F600"},
      {"a\x1b[2Jb\r\n\t\x7f", "a?[2Jb????", "a?[2Jb????"},
      {"\u0085\u009B1m", "??1m", "??1m"},  // C1 codes, as UTF-8
      {"\x9B"
       "1m \xFC",
       "?1m ?", "?1m \xFC"},  // a byte of a locale's set
      {"\xC3", "?", "\xC3"},  // cut short
      // An overlong form and a surrogate.
      {"\xC0\xAF \xED\xA0\x80", "?? ???", "\xC0\xAF \xED\xA0?"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.given);
    EXPECT_EQ(GivenShown(c.given, false), c.utf8);
    EXPECT_EQ(GivenShown(c.given, true), c.ascii);
  }
  // A row mixes both: the program's rule in code page 437, the name as
  // given.
  std::string out;
  PlainConsole console([&out](std::string_view b) { out.append(b); });
  console.Write("\xC4\xC4 ");
  // The same byte C4 that Write shows as a line is an incomplete UTF-8 character here and becomes
  // '?'. The two bytes of the first letter must stay together to come out whole.
  console.WriteGiven("\u00FC \xC4");
  console.Write(" \x81");
  console.EndLine();
  EXPECT_EQ(out, "\u2500\u2500 \u00FC ? \u00FC\n");
}

TEST(PlainConsoleAsciiTest, DrawsLikenessesAndQuestionMarks) {
  std::string out;
  ConsoleOptions options;
  options.ascii = true;
  PlainConsole console([&out](std::string_view b) { out.append(b); },
                       std::move(options));
  // Letters are not replaced by a similar ASCII one: both umlauts become '?', just as the control
  // code does.
  console.Write("\xC4\xB0\xDB\xFE \x81\x94 ok \x1b");
  console.EndLine();
  EXPECT_EQ(out, "-.#* ?? ok ?\n");
}

TEST_F(AnsiConsoleTest, WithoutColoursNoColourSequencesAndNoClear) {
  std::string out;
  std::vector<bool> open;
  ConsoleOptions options;
  options.colors = false;
  options.clearScreen = false;
  options.lineOpen = [&open](bool o) { open.push_back(o); };
  {
    // The inner block destroys the console before the checks, so anything its destructor wrote or
    // reported would show up in them.
    AnsiConsole console([&out](std::string_view b) { out.append(b); },
                        [this] { return now_; }, std::move(options));
    console.SetTextColor(kYellow);
    console.ClearScreen();
    console.Write("K");
    console.EndLine();
  }
  // The row is drawn once: nothing changed after "K", so EndLine adds only the line end. The
  // yellow set before leaves no trace.
  EXPECT_EQ(out, "\rK\x1b[K\r\n");
  EXPECT_EQ(open, (std::vector<bool>{true, false}));
}

TEST(ChooseRenderingTest, TerminalTermNoColorWidthAndLocale) {
  struct Case {
    bool terminal;
    const char* term;
    const char* noColor;
    int columns;
    bool utf8;
    bool ansi, colors, ascii;
  };
  // The width limit is inclusive: 30 columns still give ANSI, 29 do not. An empty NO_COLOR counts
  // as unset. The last case shows that a locale without UTF-8 sets ascii only for the plain
  // rendering, not for ANSI.
  const Case cases[] = {
      {true, "xterm", nullptr, 80, true, true, true, false},
      {true, "xterm", nullptr, 0, true, true, true, false},  // width unknown
      {true, "xterm", nullptr, kProgressWidth, true, true, true, false},
      {true, "xterm", nullptr, kProgressWidth - 1, true, false, false, false},
      {true, "xterm", "1", 80, true, true, false, false},
      {true, "xterm", "", 80, true, true, true, false},
      {true, "dumb", nullptr, 80, true, false, false, false},
      {true, nullptr, nullptr, 80, true, false, false, false},
      {true, "", nullptr, 80, false, false, false, true},
      {false, "xterm", nullptr, 80, true, false, false, false},
      {false, "xterm", nullptr, 80, false, false, false, true},
      {true, "xterm", nullptr, 80, false, true, true, false},
  };
  for (const Case& c : cases) {
    const Rendering r =
        ChooseRendering(c.terminal, c.term, c.noColor, c.columns, c.utf8);
    // The pointer difference is the case's index, printed when the check fails; it needs c to be a
    // reference into the array, not a copy.
    EXPECT_EQ(r.ansi, c.ansi) << &c - cases;
    EXPECT_EQ(r.colors, c.colors) << &c - cases;
    EXPECT_EQ(r.ascii, c.ascii) << &c - cases;
  }
}

}  // namespace
}  // namespace kelmar::report
