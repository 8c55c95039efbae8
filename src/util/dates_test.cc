#include "kelmar/util/dates.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace kelmar::util {
namespace {

// Holds no data: the fixture only gives the tests Packed, which is static and can therefore be
// called inside their local tables.
class DatesTest : public ::testing::Test {
 protected:
  // A packed value assembled from the bit layout: date word in the high
  // half (years since 1980 in 15-9, month 8-5, day 4-0), time word in the
  // low half (hours 15-11, minutes 10-5, seconds / 2 in 4-0).
  static DosDateTime Packed(unsigned years_since_1980, unsigned month,
                            unsigned day, unsigned hour, unsigned minute,
                            unsigned half_seconds) {
    // Nothing is masked, so an argument wider than its field would spill into the neighbouring
    // one; callers pass values that fit. Years 15, month 1, day 5 give 7680 + 32 + 5 = 0x1E25.
    const std::uint32_t date = (years_since_1980 << 9) | (month << 5) | day;
    // Hour 12, minute 34 and 28 half seconds give 0x6000 + 0x440 + 0x1C = 0x645C.
    const std::uint32_t time = (hour << 11) | (minute << 5) | half_seconds;
    return (date << 16) | time;
  }
};

TEST_F(DatesTest, TwoDigitYearWindow) {
  const struct {
    std::uint16_t yy, year;
  } kCases[] = {{0, 2000},  {5, 2005},  {79, 2079},
                {80, 1980}, {99, 1999}, {65535, 1899}};  // -1 read as a word
  for (const auto& c : kCases) EXPECT_EQ(TwoDigitYear(c.yy), c.year) << c.yy;
}

// The pieces are taken by column, not by searching for separators. That is why "-1-05-95" has the
// month piece "-1", which becomes 65535 in an unsigned word, and why "$C" is read as hexadecimal
// 12. An unreadable or absent piece counts as 0, so the year falls to 2000 while month and day
// stay 0.
TEST_F(DatesTest, ParseDateTextReadsMonthDayYear) {
  const struct {
    const char* text;
    YmdDate date;
  } kCases[] = {
      {"06-14-94", {1994, 6, 14}},
      {"01-01-05", {2005, 1, 1}},
      {"12-31-79", {2079, 12, 31}},
      {"01-01-80", {1980, 1, 1}},
      {" 6/ 4/95", {1995, 6, 4}},  // blanks and other separators
      {"", {2000, 0, 0}},
      {"ab-cd-ef", {2000, 0, 0}},
      {"01-01-9", {2009, 1, 1}},
      {"06-14-94 trailing", {1994, 6, 14}},
      // Pieces other than two digits go through TextToNumber.
      {"-1-05-95", {1995, 65535, 5}},
      {"$C-05-95", {1995, 12, 5}},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(ParseDateText(c.text), c.date) << '"' << c.text << '"';
  }
}

// Each pair of digits stands on its own: in "xx0195" the unreadable day becomes 0, yet month 1 and
// year 1995 are still read. "0101" has no year piece, which counts as 0 and gives 2000.
TEST_F(DatesTest, ParseDdMmYyReadsDayMonthYear) {
  const struct {
    const char* text;
    YmdDate date;
  } kCases[] = {{"311279", {2079, 12, 31}}, {"010180", {1980, 1, 1}},
                {"140694", {1994, 6, 14}},  {"xx0195", {1995, 1, 0}},
                {"0101", {2000, 1, 1}},     {"", {2000, 0, 0}}};
  for (const auto& c : kCases) {
    EXPECT_EQ(ParseDdMmYy(c.text), c.date) << '"' << c.text << '"';
  }
}

// The day comes first here, unlike the month-first texts of PackedDateText and DateTextOf. Zero
// fields are printed as they are.
TEST_F(DatesTest, FormatDmyHasNoPadding) {
  EXPECT_EQ(FormatDmy({1995, 1, 5}), "5-1-1995");
  EXPECT_EQ(FormatDmy({2079, 12, 31}), "31-12-2079");
  EXPECT_EQ(FormatDmy({2000, 0, 0}), "0-0-2000");
}

TEST_F(DatesTest, DateOnOrAfterComparesYearThenMonthThenDay) {
  const struct {
    YmdDate a, b;
    bool on_or_after;
  } kCases[] = {
      {{1995, 6, 4}, {1995, 6, 4}, true},
      {{1995, 6, 5}, {1995, 6, 4}, true},
      {{1995, 6, 3}, {1995, 6, 4}, false},
      {{1995, 7, 1}, {1995, 6, 30}, true},
      {{1995, 5, 31}, {1995, 6, 1}, false},
      {{1996, 1, 1}, {1995, 12, 31}, true},
      {{1994, 12, 31}, {1995, 1, 1}, false},
      {{1995, 1, 1}, {1994, 12, 31}, true},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(DateOnOrAfter(c.a, c.b), c.on_or_after)
        << FormatDmy(c.a) << " vs " << FormatDmy(c.b);
  }
}

// The year is the 7-bit field plus 1980 and the seconds are doubled: all bits set gives 127 + 1980
// = 2107 and 31 * 2 = 62. A packed 0 therefore unpacks to year 1980 with month and day 0, which is
// not a calendar date.
TEST_F(DatesTest, UnpacksTheBitFields) {
  const struct {
    DosDateTime packed;
    DateTimeRec rec;
  } kCases[] = {
      {Packed(15, 1, 5, 12, 34, 28), {1995, 1, 5, 12, 34, 56}},
      {0x1E25645C, {1995, 1, 5, 12, 34, 56}},  // the same, as stored
      {0, {1980, 0, 0, 0, 0, 0}},
      {0xFFFFFFFF, {2107, 15, 31, 31, 63, 62}},  // nothing is validated
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(UnpackDosDateTime(c.packed), c.rec) << std::hex << c.packed;
  }
}

TEST_F(DatesTest, PacksEachFieldIntoItsOwnBits) {
  const struct {
    DateTimeRec rec;
    DosDateTime packed;
  } kCases[] = {
      {{1995, 1, 5, 12, 34, 56}, 0x1E25645C},
      {{1995, 1, 5, 12, 34, 57}, 0x1E25645C},  // second / 2
      {{2107, 12, 31, 23, 59, 58}, Packed(127, 12, 31, 23, 59, 29)},
      {{1979, 1, 1, 0, 0, 0}, Packed(127, 1, 1, 0, 0, 0)},  // wraps in 7 bits
      {{1995, 16, 33, 32, 64, 64}, Packed(15, 0, 1, 0, 0, 0)},  // no spill
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(PackDosDateTime(c.rec), c.packed)
        << FormatDmy({c.rec.year, c.rec.month, c.rec.day});
    EXPECT_EQ(CurrentPackedTime(c.rec), c.packed);
  }
}

TEST_F(DatesTest, PackedTexts) {
  const struct {
    DosDateTime packed;
    const char* date;
    const char* time;
  } kCases[] = {
      {0x1E25645C, "01-05-95", "12:34:56"},
      {Packed(21, 3, 4, 9, 5, 1), "03-04-01", "09:05:02"},  // 2001
      {Packed(20, 12, 31, 0, 0, 0), "12-31-00", "00:00:00"},
      {0xFFFFFFFF, "15-31-07", "31:63:62"},
  };
  // Written in place: over texts of the same length, of another length,
  // and cut to "HH:MM".
  std::string date = "xx";
  std::string time = "yyyyyyyyyy";
  std::string shortTime;
  for (const auto& c : kCases) {
    EXPECT_EQ(PackedDateText(c.packed), c.date);
    EXPECT_EQ(PackedTimeText(c.packed), c.time);
    PutPackedTexts(c.packed, date, time, 8);
    EXPECT_EQ(date, c.date);
    EXPECT_EQ(time, c.time);
    PutPackedTexts(c.packed, date, shortTime, 5);
    EXPECT_EQ(shortTime, std::string(c.time).substr(0, 5));
  }
}

// The time text has no seconds, so they become 0, and a blank-filled hour is accepted. Empty texts
// give zero fields and year 2000 here; DateTimeFromTextsOrNow is the variant that fills them in.
TEST_F(DatesTest, DateTimeFromHeaderTexts) {
  EXPECT_EQ(DateTimeFromTexts("01-05-95", "12:34"),
            (DateTimeRec{1995, 1, 5, 12, 34, 0}));
  EXPECT_EQ(DateTimeFromTexts("12-31-79", " 9:05"),
            (DateTimeRec{2079, 12, 31, 9, 5, 0}));
  EXPECT_EQ(DateTimeFromTexts("", ""), (DateTimeRec{2000, 0, 0, 0, 0, 0}));
}

TEST_F(DatesTest, MonthAbbrev) {
  const struct {
    int month;
    const char* text;
  } kCases[] = {{1, "Jan"},  {2, "Feb"}, {6, "Jun"},  {9, "Sep"},
                {12, "Dec"}, {0, "???"}, {13, "???"}, {-1, "???"}};
  for (const auto& c : kCases) EXPECT_EQ(MonthAbbrev(c.month), c.text);
}

TEST_F(DatesTest, MonthFromAbbrevReadsAnyCaseAndNothingElse) {
  const struct {
    const char* text;
    int month;
  } kCases[] = {{"Jan", 1}, {"JAN", 1},  {"sep", 9}, {"dEC", 12},
                {"Ja", 0},  {"Janu", 0}, {"", 0},    {"???", 0}};
  for (const auto& c : kCases) {
    EXPECT_EQ(MonthFromAbbrev(c.text), c.month) << c.text;
  }
}

TEST_F(DatesTest, MissingDateOrTimeTextsAreTakenFromNow) {
  // The 41 seconds are there to show that they are dropped: results built from this record end in
  // second 0.
  const DateTimeRec now{2026, 12, 3, 9, 5, 41};
  EXPECT_EQ(DateTextOf(now), "12-03-26");
  EXPECT_EQ(TimeTextOf(now), "09:05");
  // Each field gives its last two digits.
  EXPECT_EQ(DateTextOf({1999, 123, 7, 0, 0, 0}), "23-07-99");
  EXPECT_EQ(TimeTextOf({1999, 1, 1, 100, 205, 0}), "00:05");
  // The two texts are replaced independently: a given date keeps its value while only the missing
  // time comes from `now`, and the other way round.
  EXPECT_EQ(DateTimeFromTextsOrNow("", "", now),
            (DateTimeRec{2026, 12, 3, 9, 5, 0}));
  EXPECT_EQ(DateTimeFromTextsOrNow("01-05-95", "", now),
            (DateTimeRec{1995, 1, 5, 9, 5, 0}));
  EXPECT_EQ(DateTimeFromTextsOrNow("", "23:59", now),
            (DateTimeRec{2026, 12, 3, 23, 59, 0}));
}

TEST_F(DatesTest, TwoDigitsKeepTheLastTwoAndFillTheTens) {
  EXPECT_EQ(TwoDigits(0), "00");
  EXPECT_EQ(TwoDigits(7), "07");
  EXPECT_EQ(TwoDigits(59), "59");
  EXPECT_EQ(TwoDigits(1994), "94");
  EXPECT_EQ(TwoDigits(2005), "05");
  // Exactly two bytes are written and no closing code 0, hence the explicit length when the text
  // is built.
  char hour[2];
  PutTwoDigits(hour, 9, ' ');
  EXPECT_EQ(std::string(hour, 2), " 9");
  PutTwoDigits(hour, 10, ' ');
  EXPECT_EQ(std::string(hour, 2), "10");
  PutTwoDigits(hour, 100, ' ');  // only a value below 10 is filled
  EXPECT_EQ(std::string(hour, 2), "00");
}

TEST_F(DatesTest, FormatDateTemplate) {
  const DateTimeRec r{1995, 6, 4, 9, 5, 0};
  const struct {
    const char* template_text;
    const char* result;
  } kCases[] = {
      {"MM-DD-YY", "06-04-95"},
      {"HH:II", " 9:05"},  // the hour is blank-filled
      {"DD NNN YY  ", "04 Jun 95  "},
      {"DD.MM.YYYY", "04.06.1995"},
      {"dd.mm.yyyy", "04.06.1995"},  // tokens in either case
      {"hh:ii:ss", " 9:05:00"},
      {"no tokens here", "no tokens here"},
      {"", ""},
      {"DD DD", "04 DD"},  // only the first occurrence
      {"MMM", "06M"},      // MM; NNN is not there
      {"YYY", "95Y"},      // no YYYY: two digits
      {"Date: DD-NNN", "Date: 04-Jun"},
      // Tokens are found in the template, not in the text being built: the
      // 4-digit year written at the first "YY" covers "MM", which is still
      // replaced where the template had it.
      {"YYMMYYYY", "1906YYYY"},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(FormatDateTemplate(r, c.template_text), c.result)
        << '"' << c.template_text << '"';
  }
}

TEST_F(DatesTest, FormatDateTemplateFieldWidths) {
  // Too many digits keep their first ones; a short year is '0'-filled.
  EXPECT_EQ(
      FormatDateTemplate({995, 13, 123, 100, 7, 9}, "YYYY MM DD HH II SS NNN"),
      "0995 13 12 10 07 09 ???");
  EXPECT_EQ(FormatDateTemplate({2005, 1, 1, 0, 0, 0}, "DD-MM-YY"), "01-01-05");
}

}  // namespace
}  // namespace kelmar::util
