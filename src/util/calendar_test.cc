/*
 * Pins the day-number calendar from two sides: tables of known dates fix its edges and refusals,
 * and one walk over all 65535 numbers compares it with std::chrono. The walk turns a number into a
 * date, checks that date and its weekday against Reference, then turns the date back. The tables
 * take what the walk cannot reach: dates that have no number, days beyond a month's length, and
 * number 0.
 */
#include "util/calendar.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>

namespace kelmar::util {
namespace {

class CalendarTest : public ::testing::Test {
 protected:
  // The same day from the standard library's calendar, as an independent
  // reference for whole-range walks.
  static std::chrono::year_month_day Reference(int n) {
    using namespace std::chrono;
    // Day 1 is the start date itself, so n - 1 days are added: n = 60 adds 59 and gives
    // 1900-03-01.
    return year_month_day{sys_days{year{1900} / 1 / 1} + days{n - 1}};
  }
};

// Negative years work because remainders are only compared with 0: -100 % 400 is -100, so -100 is
// no leap year.
TEST_F(CalendarTest, LeapYearsFollowTheCenturyRule) {
  const struct {
    int year;
    bool leap;
  } kCases[] = {{1900, false}, {1995, false}, {1996, true}, {2000, true},
                {2079, false}, {2100, false}, {2400, true}, {0, true},
                {-4, true},    {-100, false}};
  for (const auto& c : kCases) {
    EXPECT_EQ(IsLeapYear(static_cast<std::int16_t>(c.year)), c.leap) << c.year;
  }
}

// 1980-01-01 shows the January correction: 365 * 80 + 20 + 1 is 29221, less one because the leap
// day of 1980 is still to come.
TEST_F(CalendarTest, DayNumberOfKnownDates) {
  const struct {
    std::uint16_t y, m, d;
    DayNum n;
  } kCases[] = {
      {1900, 1, 1, 1},      {1900, 1, 2, 2},      {1900, 2, 28, 59},
      {1900, 3, 1, 60},  // 1900 has no 29 February
      {1980, 1, 1, 29220},  {1996, 2, 29, 35123}, {1996, 3, 1, 35124},
      {2000, 2, 29, 36584}, {2000, 3, 1, 36585},  {2079, 6, 5, 65535},
      {1900, 2, 0, 31},      // day 0 is the day before the 1st
      {1995, 1, 32, 34730},  // runs into 1995-02-01
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(DayNumber(c.y, c.m, c.d), c.n) << c.y << "-" << c.m << "-" << c.d;
    DayNum n = 0;
    EXPECT_TRUE(TryDayNumber(c.y, c.m, c.d, &n));
    EXPECT_EQ(n, c.n);
  }
  EXPECT_EQ(DayNumber(1995, 2, 1), DayNumber(1995, 1, 32));
  EXPECT_EQ(DayNumber(YmdDate{2079, 6, 5}), kLastDayNumber);
}

// 2079-05-40 passes the month and year checks and fails only on its count, 65539.
TEST_F(CalendarTest, DatesWithoutADayNumberGiveZero) {
  const struct {
    std::uint16_t y, m, d;
  } kCases[] = {{2079, 6, 6},    {2079, 5, 40},     {2080, 1, 1},
                {1899, 12, 31},  {1900, 1, 0},      {1995, 0, 1},
                {1995, 13, 1},   {0, 0, 0},         {0, 1, 1},
                {65535, 12, 31}, {1900, 12, 65535}, {2000, 65535, 65535}};
  for (const auto& c : kCases) {
    // Starting from a value other than 0 proves that a refusal overwrites *out.
    DayNum n = 123;
    EXPECT_FALSE(TryDayNumber(c.y, c.m, c.d, &n))
        << c.y << "-" << c.m << "-" << c.d;
    EXPECT_EQ(n, 0);
    EXPECT_EQ(DayNumber(c.y, c.m, c.d), 0);
  }
}

TEST_F(CalendarTest, EveryDayNumberRoundTripsAndMatchesTheCalendar) {
  // The counter must be wider than DayNum, which would wrap from 65535 to 0 and never end the
  // loop.
  for (int n = 1; n <= kLastDayNumber; ++n) {
    const YmdDate date = DayNumberToDate(static_cast<DayNum>(n));
    const auto ref = Reference(n);
    ASSERT_EQ(date.year, static_cast<int>(ref.year())) << n;
    ASSERT_EQ(date.month, static_cast<unsigned>(ref.month())) << n;
    ASSERT_EQ(date.day, static_cast<unsigned>(ref.day())) << n;
    ASSERT_EQ(DayNumber(date), n);
    ASSERT_EQ(
        WeekdayOf(static_cast<DayNum>(n)),
        static_cast<int>(
            std::chrono::weekday{std::chrono::sys_days{ref}}.c_encoding()))
        << n;
  }
}

TEST_F(CalendarTest, DayNumberToDateAtTheEdges) {
  EXPECT_EQ(DayNumberToDate(1), (YmdDate{1900, 1, 1}));
  EXPECT_EQ(DayNumberToDate(365), (YmdDate{1900, 12, 31}));
  EXPECT_EQ(DayNumberToDate(366), (YmdDate{1901, 1, 1}));
  EXPECT_EQ(DayNumberToDate(DayNumber(1995, 12, 31)), (YmdDate{1995, 12, 31}));
  EXPECT_EQ(DayNumberToDate(DayNumber(2000, 12, 31)), (YmdDate{2000, 12, 31}));
  EXPECT_EQ(DayNumberToDate(65535), (YmdDate{2079, 6, 5}));
  EXPECT_EQ(DayNumberToDate(0), (YmdDate{1899, 12, 31}));
}

// 1995-01-01 is day 34699, a multiple of 7.
TEST_F(CalendarTest, WeekdayOfKnownDays) {
  EXPECT_EQ(WeekdayOf(1), kMonday);
  EXPECT_EQ(WeekdayOf(DayNumber(1995, 1, 1)), kSunday);
  EXPECT_EQ(WeekdayOf(DayNumber(2000, 1, 1)), kSaturday);
}

TEST_F(CalendarTest, DaysInMonthKnowsFebruary) {
  EXPECT_EQ(DaysInMonth(1900, 2), 28);
  EXPECT_EQ(DaysInMonth(2000, 2), 29);
  EXPECT_EQ(DaysInMonth(1995, 12), 31);
  EXPECT_EQ(DaysInMonth(1995, 0), 0);
  EXPECT_EQ(DaysInMonth(1995, 13), 0);
}

}  // namespace
}  // namespace kelmar::util
