// The two console renderings: the plain one shows each row once in its
// final state; the ANSI one redraws the row in place, throttled.
#include "report/console.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace kelmar::report {
namespace {

class PlainConsoleTest : public ::testing::Test {
 protected:
  std::string out_;
  PlainConsole console_{[this](std::string_view b) { out_.append(b); }};
};

TEST_F(PlainConsoleTest, RowIsWrittenOnceWhenItEnds) {
  console_.Write("Working            ");
  console_.Write("\xB0\xB0\xB0\xB0");
  // Many redraws of the same row, as a pass makes them.
  for (int i = 1; i <= 1000; ++i) {
    console_.GotoColumn(11);
    console_.Write(std::string(1, "-\\|/"[i % 4]));
    console_.GotoColumn(20);
    console_.Write(std::string(static_cast<std::size_t>(i * 4 / 1000), '\xDB'));
    console_.GotoColumn(27);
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
  console_.Write("\xC4\xB0\xDB\xFE \x81\x94\xE1 \x1b[2J\r\n\x7f\t");
  console_.EndLine();
  EXPECT_EQ(out_, "\u2500\u2591\u2588\u25A0 \u00FC\u00F6\u00DF ?[2J????\n");
}

TEST_F(PlainConsoleTest, ClearScreenAndColoursWriteNothing) {
  console_.Write("left over");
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
  int Redraws() const {
    int n = 0;
    for (std::size_t i = 0; i + 2 < out_.size(); ++i) {
      if (out_.compare(i, 3, "\x1b[K") == 0) ++n;
    }
    return n;
  }

  std::string out_;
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
  console_.Write("X");
  console_.EndLine();  // the final state, whatever the time
  EXPECT_EQ(Redraws(), 3);
  const std::string sgr = "\x1b[0;37;40m";
  EXPECT_EQ(out_.substr(out_.size() - (1 + sgr.size() + 4 + 3 + 2)),
            "\r" + sgr + "Xbcd\x1b[K\r\n");
}

TEST_F(AnsiConsoleTest, ColoursAndClearScreenAreSequences) {
  console_.SetBackground(kBlack);
  console_.ClearScreen();
  EXPECT_NE(out_.find("\x1b[2J\x1b[H"), std::string::npos);
  out_.clear();
  console_.SetTextColor(kYellow);
  console_.Write("K");
  console_.SetTextColor(kLightGrey);
  console_.Write("\xC4");
  console_.EndLine();
  EXPECT_EQ(out_, "\r\x1b[0;93;40mK\x1b[K\r\x1b[0;93;40mK\x1b[0;37;40m\u2500"
                  "\x1b[K\r\n");
}

}  // namespace
}  // namespace kelmar::report
