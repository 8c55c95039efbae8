/*
 * Checks the report from both ends: whole reports compared byte for byte, and the number, text and
 * graph helpers called directly. The whole-report tests set options in a shared RunState, feed
 * fake messages through ScanMessage so that the counters and tables fill as in a real run, and
 * then let WriteReport sort those tables and print them. Scanning has to come first, because
 * WriteReport divides by the number of covered messages. The expected figures follow from the
 * small message texts and can be recomputed by hand when a layout or a rounding changes.
 */
#include "report/report_writer.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "report/message_scan.h"
#include "testing/fake_msg_base.h"

namespace kelmar::report {
namespace {

using kelmar::testing::FakeMsg;

using kelmar::testing::FakeMessage;
using kelmar::testing::FakeMsgBase;

// Leaders of the subject and tearline lists. Text and dots together fill 60 characters, so "Hello
// world" (11) takes 49 dots and "Quotes" (6) takes 54; a changed subject in a test needs its dot
// count changed too.
std::string Dots(std::size_t n) { return std::string(n, '.'); }
std::string Stars(std::size_t n) { return std::string(n, '*'); }
// The bar character expected when HighAscii is set; the bars are stars otherwise. It is one byte
// per unit, so the lengths follow the same arithmetic as Stars.
std::string Squares(std::size_t n) { return std::string(n, '\xFE'); }
const std::string kDashes78(78, '-');
// Replaces the dashes between sections when HighAscii is set. The line under the report's title is
// expected as plain dashes in both modes.
const std::string kBoxLine78(78, '\xC4');

// GoogleTest builds a new fixture for each test, so the options, counters and tables start from
// RunState's defaults and nothing scanned in one test reaches another. Report() is meant for one
// call per test: it adds to the counters in run_, and WriteReport leaves the tables sorted with
// their look-up indexes dropped.
class ReportWriterTest : public ::testing::Test {
 protected:
  // Scans the area as the working pass does, then writes the report into a
  // temporary file and returns its bytes.
  std::string Report(std::vector<FakeMessage> messages) {
    run_.Area = std::make_unique<FakeMsgBase>(std::move(messages));
    // ScanMessage takes no message argument; it works on the message at which run_.Area stands, so
    // the area must be positioned before each call and moved on after it.
    for (run_.Area->GoFirst(1); run_.Area->IsFound(); run_.Area->GoNext()) {
      ScanMessage(run_);
    }
    // tmpfile opens a binary read and write stream, so the CR LF pairs come back as they were
    // written, and the file disappears when it is closed.
    std::FILE* out = std::tmpfile();
    EXPECT_NE(out, nullptr);
    // The console passes its output to this callback, which collects it in the fixture. The text
    // therefore outlives the local console and can be compared after Report() has returned.
    PlainConsole console(
        [this](std::string_view bytes) { consoleText_.append(bytes); });
    EXPECT_TRUE(WriteReport(run_, out, console));
    // Hands on what the console may still hold back, so that consoleText_ is complete before a
    // test compares it.
    console.Flush();
    std::string bytes;
    // A stream that was just written must be repositioned or flushed before it is read. The rewind
    // does this and also brings the reading back to the first byte.
    std::rewind(out);
    char buffer[4096];
    // Appends by count and not as a C string, so a zero byte in the report would be kept and would
    // show up in the comparison.
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, out)) > 0;) {
      bytes.append(buffer, n);
    }
    std::fclose(out);
    return bytes;
  }

  static std::string Lines(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) text += line + "\r\n";
    return text;
  }

  // Compares line by line first, for a readable failure.
  static void ExpectReport(const std::string& actual,
                           const std::vector<std::string>& expected) {
    std::vector<std::string> got;
    std::size_t from = 0;
    // Splits at the full CR LF pair. A lone CR or LF stays inside its line and makes that line
    // differ; text after the last pair is not collected here and is left to the comparison of the
    // whole bytes below.
    for (std::size_t at; (at = actual.find("\r\n", from)) != std::string::npos;
         from = at + 2) {
      got.push_back(actual.substr(from, at - from));
    }
    // Runs to the longer of the two lists, so a report that ends early shows "<missing>" and one
    // with surplus lines shows "<extra>" instead of reading past the end of a vector.
    for (std::size_t i = 0; i < std::max(got.size(), expected.size()); ++i) {
      EXPECT_EQ(i < got.size() ? got[i] : "<missing>",
                i < expected.size() ? expected[i] : "<extra>")
          << "line " << i + 1;
    }
    // The check that decides: it also catches a last line without its CR LF, which the split above
    // drops.
    EXPECT_EQ(actual, Lines(expected));
  }

  // Tests set the options here before they call Report(), which supplies the area and lets the
  // scan fill the counters and tables.
  RunState run_;
  std::string consoleText_;
};

// Every section, with ties in every ranking, an empty-message writer, a
// quoter without address, a name longer than 25 characters and a control
// code in a subject.
TEST_F(ReportWriterTest, WritesEverySectionWithItsTieOrder) {
  // With this area string, Alice's message has the same address in its identifier and its origin
  // line, while Bob's has it in the origin line alone; both are expected to be listed with an
  // address.
  run_.AreaString = "JECHO";
  // Frank's message of 12-31-94 lies before this date, so neither his name nor his subject "old"
  // may appear in any list.
  run_.CutoffDate = util::YmdDate{1995, 1, 1};
  // Set by hand because the scan does not count it. Of the nine messages, seven are covered:
  // Frank's is too old, and the one whose sender is "2:280/9" is left out as well. All percentages
  // below are therefore sevenths, such as 1/7 = 14.3%.
  run_.TotalMessages = 9;
  const std::string report = Report({
      FakeMsg("Alice Example", "Bob Tester", "Hello world", "01-02-95", "09:15",
              "\1MSGID: 2:280/1 12345678\rHi Bob\rBT> old stuff\r"
              "--- GoldED 3.0\r * Origin: Alice's place (2:280/1)\r"),
      FakeMsg("Bob Tester", "Alice Example", "Re: Hello world", "01-03-95",
              "10:40",
              "AE> Hi there!\rThanks\r--- GoldED 3.0\r"
              " * Origin: Bob's box (1:234/5)\r"),
      FakeMsg("carol", "All", "Quotes", "01-03-95", " 9:05",
              "> a quote\rmy reply text\rand more\r"),
      FakeMsg("Dave Empty", "All", "Empty", "01-08-95", "23:59",
              "--- Tiny\r * Origin: nowhere (3:3/3)\r"),
      FakeMsg("Eve", "All", "Quotes", "01-07-95", "00:30", "Me\r--- Tiny\r"),
      FakeMsg("2:280/9", "All", "Bad", "01-04-95", "12:00", "Hi\r"),
      FakeMsg("Frank", "Alice Example", "old", "12-31-94", "12:00", "Old\r"),
      FakeMsg("Eve", "carol", "hello world", "01-04-95", "14:00",
              "Hi!\r--- GoldED/W32 3.0\r"),
      FakeMsg("Gina Longname-Beyond-Twenty-Five", "Eve", "Oth\tr", "01-05-95",
              "16:20", "Hello Eve\r--- Another tosser\r"),
  });
  // Bob's ratio shows the arithmetic: one of his two lines is a quote (50.0%), and so are 13 of
  // his 19 bytes (68.4%), which averages to 59.21%. Line ends, the identifier line, tearlines and
  // origin lines are not counted. Eve's 5 bytes in 2 messages average 2.5, shown as 3. Bob stands
  // before Alice with equal figures although she was scanned first, so the order of ties is part
  // of the expected output. "Hello world" and "hello world" count as one subject in the first
  // spelling, but "Re: Hello world" is a subject of its own.
  ExpectReport(report,
               {
                   "KELMAR Mail statistics V2.1 (C) the KELMAR authors",
                   "---------------------------------------------------",
                   "",
                   "Total messages found in this area   :     9",
                   "Number of messages covered in report:     7",
                   "",
                   "Processed period from: 2-1-1995  to  8-1-1995",
                   "",
                   kDashes78,
                   "",
                   "There are 3 users who used quoted text in their messages.",
                   "Blacklist-Top 3 of the Quoters.",
                   "",
                   "                                               Nr   "
                   "Quoting to:    Avg  ",
                   "  Name                         Address         Msg  Lines  "
                   "Bytes  Ratio:",
                   "  ----                         -------         ---  -----  "
                   "-----  ------",
                   "  1. Bob Tester............... 1:234/5           1  50.0%  "
                   "68.4%  59.21%",
                   "  2. Alice Example............ 2:280/1           1  50.0%  "
                   "68.4%  59.21%",
                   "  3. carol.................... Invalid Origin    1  33.3%  "
                   "30.0%  31.67%",
                   "",
                   kDashes78,
                   "",
                   "There are 6 users who wrote a message.",
                   "Top 6 of the writers.",
                   "                               Total           Total   "
                   "Average    Quote",
                   "  Name                         Msgs:  Pct.     Bytes   "
                   "Byte/Msg   Ratio:",
                   "  ----                         -----  -----   ------   "
                   "--------   ------",
                   "  1. Eve                          2   28.6%        5       "
                   " 3      0.00%",
                   "  2. carol                        1   14.3%       30       "
                   "30     31.67%",
                   "  3. Bob Tester                   1   14.3%       19       "
                   "19     59.21%",
                   "  4. Alice Example                1   14.3%       19       "
                   "19     59.21%",
                   "  5. Gina Longname-Beyond-Twen    1   14.3%        9       "
                   " 9      0.00%",
                   "  6. Dave Empty                   1   14.3%        0       "
                   " 0      0.00%"
                   " ?Posted an Empty Message? ",
                   "",
                   kDashes78,
                   "",
                   "There are 5 users who received a message.",
                   "Top 5 of the receivers.",
                   "                               Total       ",
                   "  Name                         Msgs:  Pct. ",
                   "  ----                         -----  -----",
                   "  1. All                          3   42.9%",
                   "  2. carol                        1   14.3%",
                   "  3. Bob Tester                   1   14.3%",
                   "  4. Alice Example                1   14.3%",
                   "  5. Eve                          1   14.3%",
                   "",
                   kDashes78,
                   "",
                   "There are 5 different Subjects.",
                   "Top 5 of the subjects.",
                   "",
                   "  Subject                                                  "
                   "        Nr.",
                   "  -------                                                  "
                   "        ---",
                   "  1. Hello world" + Dots(49) + "    2",
                   "  2. Quotes" + Dots(54) + "    2",
                   "  3. Re: Hello world" + Dots(45) + "    1",
                   "  4. Empty" + Dots(55) + "    1",
                   "  5. Oth?r" + Dots(55) + "    1",
                   "",
                   kDashes78,
                   "",
                   "Average posting frequency per week: ",
                   "",
                   "Day        Msgs  Pct.   Graph",
                   "----       ----  -----  -----",
                   "Sunday        1  14.3%  " + Stars(25),
                   "Monday        1  14.3%  " + Stars(25),
                   "Tuesday       2  28.6%  " + Stars(51),
                   "Wednesday     1  14.3%  " + Stars(25),
                   "Thursday      1  14.3%  " + Stars(25),
                   "Friday        0   0.0%  ",
                   "Saturday      1  14.3%  " + Stars(25),
                   "",
                   kDashes78,
                   "",
                   "Average posting frequency per day: ",
                   "",
                   "Interval   Msgs  Pct.   Graph",
                   "--------   ----  -----  -----",
                   " 0:00- 1:59   1  14.3%  " + Stars(25),
                   " 2:00- 3:59   0   0.0%  ",
                   " 4:00- 5:59   0   0.0%  ",
                   " 6:00- 7:59   0   0.0%  ",
                   " 8:00- 9:59   2  28.6%  " + Stars(51),
                   "10:00-11:59   1  14.3%  " + Stars(25),
                   "12:00-13:59   0   0.0%  ",
                   "14:00-15:59   1  14.3%  " + Stars(25),
                   "16:00-17:59   1  14.3%  " + Stars(25),
                   "18:00-19:59   0   0.0%  ",
                   "20:00-21:59   0   0.0%  ",
                   "22:00-23:59   1  14.3%  " + Stars(25),
                   "",
                   kDashes78,
                   "",
                   "There are 4 different tearlines.",
                   "",
                   "    TearLines.                                             "
                   "        Nr.",
                   "    ----------                                             "
                   "        ---",
                   "  1. --- Tiny" + Dots(52) + "    2",
                   "  2. --- GoldED 3.0" + Dots(46) + "    2",
                   "  3. --- GoldED/W32 3.0" + Dots(42) + "    1",
                   "  4. --- Another tosser" + Dots(42) + "    1",
                   "",
                   "The tearlines are truncated to 35 characters like the "
                   "FidoNet standard.",
                   "In 7 msgs, 6 (85.7%) lines have a \"--- \" tearline.",
                   "",
                   kDashes78,
               });
  // The progress lines come in the order of the report's sections and end in a bare LF, unlike the
  // CR LF of the report. The user table is announced three times, once for each of its rankings.
  EXPECT_EQ(consoleText_,
            "Sorting Users to: Quote Ratio's. \n"
            "Sorting users to: Number of Written Messages.\n"
            "Sorting users to: Number of Received Messages.\n"
            "Sorting Subjects.\n"
            "Processing graphs...\n"
            "Sorting TearLines.\n");
}

// A Squish area (the origin line gives the address even where a message
// identifier is present), /H, /T2 and numbers wider than their columns.
TEST_F(ReportWriterTest, SquishAreaWithHighAsciiListLimitAndWideNumbers) {
  // Zed's message names 2:280/1 in its identifier and 2:280/2 in its origin line, and the latter
  // is expected. Amy's has an identifier but no origin line, so she is listed with "Invalid
  // Origin".
  run_.AreaString = "SDEMO";
  run_.HighAscii = true;
  // Cuts the rows of a list but not its totals: the heading still says "There are 3 users" above a
  // "Top 2", and percentages still refer to all covered messages.
  run_.ListLimit = 2;
  // Six digits in a column of five, which has to widen rather than cut the number. It also shows
  // that the total is printed as set and not derived from the three messages scanned.
  run_.TotalMessages = 123456;
  std::string big = "\1MSGID: 2:280/1 abcd\r";
  // Each line has 2 + 77 = 79 characters, so 12659 lines make 1000061 bytes, one digit more than
  // the six-character byte column holds. Every line is a quote, which gives the three 100% figures
  // that widen their columns too.
  for (int i = 0; i < 12659; ++i) big += "> " + std::string(77, 'x') + "\r";
  big += " * Origin: Squish place (2:280/2)\r";
  const std::string report = Report({
      FakeMsg("Zed Quoter", "Yolanda", "Big", "02-05-96", "08:00", big),
      FakeMsg("Amy", "Yolanda", "Small", "02-06-96", "09:00",
              "\1MSGID: 2:280/7 1\rHi\r> q\r"),
      FakeMsg("Bert", "Yolanda", "Small", "02-07-96", "21:00",
              "> a\rb c\r--- X\r"),
  });
  // The two rankings cut off different people: Bert, at 50.00%, misses the quoters' list behind
  // Amy's 55.00%, yet takes second place among the writers, where all three have one message. The
  // weekday bars have 50 squares because 33.33 x 50 / 33 = 50.5 is truncated.
  ExpectReport(report,
               {
                   "KELMAR Mail statistics V2.1 (C) the KELMAR authors",
                   "---------------------------------------------------",
                   "",
                   "Total messages found in this area   : 123456",
                   "Number of messages covered in report:     3",
                   "",
                   "Processed period from: 5-2-1996  to  7-2-1996",
                   "",
                   kBoxLine78,
                   "",
                   "There are 3 users who used quoted text in their messages.",
                   "Blacklist-Top 2 of the Quoters.",
                   "",
                   "                                               Nr   "
                   "Quoting to:    Avg  ",
                   "  Name                         Address         Msg  Lines  "
                   "Bytes  Ratio:",
                   "  ----                         -------         ---  -----  "
                   "-----  ------",
                   "  1. Zed Quoter............... 2:280/2           1 100.0% "
                   "100.0% 100.00%",
                   "  2. Amy...................... Invalid Origin    1  50.0%  "
                   "60.0%  55.00%",
                   "",
                   kBoxLine78,
                   "",
                   "There are 3 users who wrote a message.",
                   "Top 2 of the writers.",
                   "                               Total           Total   "
                   "Average    Quote",
                   "  Name                         Msgs:  Pct.     Bytes   "
                   "Byte/Msg   Ratio:",
                   "  ----                         -----  -----   ------   "
                   "--------   ------",
                   "  1. Zed Quoter                   1   33.3%   1000061   "
                   "1000061    100.00%",
                   "  2. Bert                         1   33.3%        6       "
                   " 6     50.00%",
                   "",
                   kBoxLine78,
                   "",
                   "There are 1 users who received a message.",
                   "Top 1 of the receivers.",
                   "                               Total       ",
                   "  Name                         Msgs:  Pct. ",
                   "  ----                         -----  -----",
                   "  1. Yolanda                      3   100.0%",
                   "",
                   kBoxLine78,
                   "",
                   "There are 2 different Subjects.",
                   "Top 2 of the subjects.",
                   "",
                   "  Subject                                                  "
                   "        Nr.",
                   "  -------                                                  "
                   "        ---",
                   "  1. Small" + Dots(55) + "    2",
                   "  2. Big" + Dots(57) + "    1",
                   "",
                   kBoxLine78,
                   "",
                   "Average posting frequency per week: ",
                   "",
                   "Day        Msgs  Pct.   Graph",
                   "----       ----  -----  -----",
                   "Sunday        0   0.0%  ",
                   "Monday        1  33.3%  " + Squares(50),
                   "Tuesday       1  33.3%  " + Squares(50),
                   "Wednesday     1  33.3%  " + Squares(50),
                   "Thursday      0   0.0%  ",
                   "Friday        0   0.0%  ",
                   "Saturday      0   0.0%  ",
                   "",
                   kBoxLine78,
                   "",
                   "Average posting frequency per day: ",
                   "",
                   "Interval   Msgs  Pct.   Graph",
                   "--------   ----  -----  -----",
                   " 0:00- 1:59   0   0.0%  ",
                   " 2:00- 3:59   0   0.0%  ",
                   " 4:00- 5:59   0   0.0%  ",
                   " 6:00- 7:59   0   0.0%  ",
                   " 8:00- 9:59   2  66.7%  " + Squares(50),
                   "10:00-11:59   0   0.0%  ",
                   "12:00-13:59   0   0.0%  ",
                   "14:00-15:59   0   0.0%  ",
                   "16:00-17:59   0   0.0%  ",
                   "18:00-19:59   0   0.0%  ",
                   "20:00-21:59   1  33.3%  " + Squares(25),
                   "22:00-23:59   0   0.0%  ",
                   "",
                   kBoxLine78,
                   "",
                   "There are 1 different tearlines.",
                   "",
                   "    TearLines.                                             "
                   "        Nr.",
                   "    ----------                                             "
                   "        ---",
                   "  1. --- X" + Dots(55) + "    1",
                   "",
                   "The tearlines are truncated to 35 characters like the "
                   "FidoNet standard.",
                   "In 3 msgs, 1 (33.3%) lines have a \"--- \" tearline.",
                   "",
                   kBoxLine78,
               });
}

TEST_F(ReportWriterTest, NumbersWidenAndFractionsRoundHalfAwayFromZero) {
  EXPECT_EQ(FormatInt(7, 3), "  7");
  EXPECT_EQ(FormatInt(12345, 4), "12345");
  EXPECT_EQ(FormatInt(0, 0), "0");
  // The largest 64-bit value, whose 20 digits must come out whole with no padding at width 0.
  EXPECT_EQ(FormatInt(18446744073709551615u, 0), "18446744073709551615");
  struct Case {
    std::uint64_t part, whole;
    std::size_t width;
    int decimals;
    std::string text;
  };
  // Holds the exact halves, where the rounding rule decides, next to plain thirds and sevenths.
  // Widths count the decimal point, so " 6.3" fills a column of 4 and "100.0" outgrows it.
  const std::vector<Case> percents = {
      {1, 16, 4, 1, " 6.3"},  // 6.25: half goes up, not to the even 6.2
      {3, 16, 4, 1, "18.8"},  // 18.75
      {1, 8, 4, 1, "12.5"},     {1, 3, 4, 1, "33.3"},
      {2, 3, 4, 1, "66.7"},     {1, 1, 4, 1, "100.0"},  // wider than its column
      {1, 800, 6, 2, "  0.13"},                         // 0.125
      {0, 5, 6, 2, "  0.00"},   {6, 7, 1, 1, "85.7"},
      {1, 200, 4, 0, "   1"},  // 0.5 with no decimals: no point
  };
  for (const Case& c : percents) {
    EXPECT_EQ(FormatPercent(c.part, c.whole, c.width, c.decimals), c.text)
        << c.part << "/" << c.whole;
  }
  // The same case as the bytes per message in the writers' list: 5 bytes over 2 messages.
  EXPECT_EQ(FormatFraction(5, 2, 6, 0), "     3");  // 2.5 bytes a message
  EXPECT_EQ(FormatFraction(7, 2, 6, 0), "     4");
  // Past 64 bits: a quotient of 22 digits, and halves between numbers
  // above 2^64.
  EXPECT_EQ(FormatPercent(18446744073709551615u, 1, 0, 1),
            "1844674407370955161500.0");
  // Numerator and denominator both exceed 64 bits here, so narrowing either one to 64 bits would
  // lose these multiples of 2^64 altogether.
  const unsigned __int128 two64 = static_cast<unsigned __int128>(1) << 64;
  EXPECT_EQ(FormatFraction(5 * two64, 4 * two64, 0, 1), "1.3");   // 1.25
  EXPECT_EQ(FormatFraction(3 * two64, 2 * two64, 4, 0), "   2");  // 1.5
  // A quotient far below the last decimal still prints its leading zero and both decimals.
  EXPECT_EQ(FormatFraction(7, two64, 0, 2), "0.00");
}

TEST_F(ReportWriterTest, ControlCodesInTextsBecomeQuestionMarks) {
  // Bytes 0x80 and 0xff must pass unchanged, so the codes have to be compared as unsigned values;
  // as signed characters they would be negative and fall below 32. Of the escape sequence just the
  // escape byte is replaced, and "[2J" stays as harmless text. The blank after \x1f also ends that
  // hex escape, which would otherwise take in the "d".
  EXPECT_EQ(ReportText("a\rb\x1b[2Jc\x7f\x1f d\x80\xff"),
            "a?b?[2Jc?? d\x80\xff");
  // The length is given explicitly because construction from a plain C string would stop at the
  // zero byte.
  EXPECT_EQ(ReportText(std::string("x\0y", 3)), "x?y");
}

// The bucket with the largest whole percentage gets a bar of about 50, a
// little more when its percentage has a fraction; the scale is at least 1.
TEST_F(ReportWriterTest, GraphBarsScaleToTheLargestWholePercentage) {
  // One bucket holds everything: the scale is 100 and the bar 100 x 50 / 100 = 50.
  const std::uint32_t oneDay[7] = {9, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(GraphScale(oneDay, 7, 9), 100u);
  EXPECT_EQ(BarLength(9, 9, 100), 50u);
  EXPECT_EQ(BarLength(0, 9, 100), 0u);

  // The scale comes from the largest bucket, 4 of 7, and the other bars are measured against it:
  // 28.57 x 50 / 57 = 25.06 gives 25, and 14.29 x 50 / 57 = 12.5 gives 12, since lengths are
  // truncated and not rounded.
  const std::uint32_t sevenths[3] = {1, 2, 4};
  EXPECT_EQ(GraphScale(sevenths, 3, 7), 57u);  // 57.14 % truncated
  EXPECT_EQ(BarLength(4, 7, 57), 50u);         // 57.14 x 50 / 57 = 50.1
  EXPECT_EQ(BarLength(2, 7, 57), 25u);
  EXPECT_EQ(BarLength(1, 7, 57), 12u);

  const std::uint32_t tiny[2] = {1, 0};
  EXPECT_EQ(GraphScale(tiny, 2, 1000), 1u);  // 0.1 %: the scale stays 1
  EXPECT_EQ(BarLength(1, 1000, 1), 5u);      // 0.1 x 50
  // With no counts at all the scale must still be 1, because BarLength divides by it.
  const std::uint32_t none[2] = {0, 0};
  EXPECT_EQ(GraphScale(none, 2, 5), 1u);
  // 1/3 and 2/3 of 100 % are not exact in floating point; the lengths are.
  EXPECT_EQ(BarLength(1, 3, 33), 50u);  // 33.33 x 50 / 33 = 50.5
  EXPECT_EQ(BarLength(2, 3, 66), 50u);
  // Exactly 50 before truncation, so a result even slightly too small would lose a whole unit and
  // give 49.
  EXPECT_EQ(BarLength(3, 3, 100), 50u);
}

// A two-hour count of four places is set off from its label by a blank;
// the lines with smaller counts keep their columns.
TEST_F(ReportWriterTest, HourCountOfAThousandOrMoreStandsApartFromItsLabel) {
  // The counts add up to 2085 messages: 1085 is 52.04%, which sets the scale to 52 and gives a bar
  // of 50, while 999 is 47.91% and gives 47.91 x 50 / 52 = 46.07, so 46. The single message at
  // 16:30 is 0.05%, printed as 0.0% with no bar.
  std::vector<FakeMessage> area;
  for (int i = 0; i < 1085; ++i) {
    area.push_back(FakeMsg("Joe", "All", "Hi", "01-01-95", "12:30", "Hello\r"));
  }
  for (int i = 0; i < 999; ++i) {
    area.push_back(FakeMsg("Joe", "All", "Hi", "01-01-95", "14:30", "Hello\r"));
  }
  area.push_back(FakeMsg("Joe", "All", "Hi", "01-01-95", "16:30", "Hello\r"));
  const std::string report = Report(std::move(area));
  // Counts up to 999 sit in four characters right after the label, which leaves at least one
  // blank; 1085 fills all four, so its line gets an extra blank and is one character longer. Each
  // sought text includes its CR LF, since otherwise a bar that is too long would still match.
  for (const std::string& line : std::vector<std::string>{
           "10:00-11:59   0   0.0%  \r\n",
           "12:00-13:59 1085  52.0%  " + Stars(50) + "\r\n",
           "14:00-15:59 999  47.9%  " + Stars(46) + "\r\n",
           "16:00-17:59   1   0.0%  \r\n"}) {
    EXPECT_NE(report.find(line), std::string::npos) << line;
  }
}

TEST_F(ReportWriterTest, ReportsAFullDisk) {
  // A Linux device that opens normally but refuses written data with "no space left". Output to a
  // stream is buffered, so such an error may not show until the buffer is flushed, and
  // WriteReport's result has to cover that moment too.
  std::FILE* out = std::fopen("/dev/full", "wb");
  // Systems without this device skip the test instead of failing it.
  if (out == nullptr) GTEST_SKIP() << "no /dev/full";
  // One covered message is enough to meet WriteReport's requirement of a non-zero count. The steps
  // of Report() are repeated by hand because that helper expects the writing to succeed.
  run_.Area = std::make_unique<FakeMsgBase>(std::vector<FakeMessage>{
      FakeMsg("Joe", "All", "Hi", "01-01-95", "10:00", "Hello\r")});
  run_.Area->GoFirst(1);
  ScanMessage(run_);
  PlainConsole console([](std::string_view) {});
  EXPECT_FALSE(WriteReport(run_, out, console));
  // Closing stays with the caller after a failed write as well.
  std::fclose(out);
}

}  // namespace
}  // namespace kelmar::report
