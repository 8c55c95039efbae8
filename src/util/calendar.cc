#include "util/calendar.h"

namespace kelmar::util {

namespace {

constexpr int kFirstYear = 1900;
constexpr int kLastYear = 2079;
constexpr int kMonthDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
// The days of the months before each month in a common year: the sums of
// kMonthDays.
constexpr int kDaysBeforeMonth[12] = {0,   31,  59,  90,  120, 151,
                                      181, 212, 243, 273, 304, 334};

int DaysInYear(int year) {
  return IsLeapYear(static_cast<std::int16_t>(year)) ? 366 : 365;
}

}  // namespace

bool IsLeapYear(std::int16_t year) {
  return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
}

int DaysInMonth(int year, int month) {
  if (month < 1 || month > 12) return 0;
  if (month == 2 && IsLeapYear(static_cast<std::int16_t>(year))) return 29;
  return kMonthDays[month - 1];
}

bool TryDayNumber(std::uint16_t year, std::uint16_t month, std::uint16_t day,
                  DayNum* out) {
  *out = 0;
  // Leaving out the years past 2079 keeps the leap-day count below exact
  // (2100 is not a leap year) and the arithmetic small.
  if (month < 1 || month > 12 || year < kFirstYear || year > kLastYear) {
    return false;
  }
  const int k = year - kFirstYear;
  // k / 4 already counts the leap day of `year` itself, so January and February take it back.
  // 1996-02-29 gives 365 * 96 + 24 + 29 - 1 + 31 = 35123.
  int n = 365 * k + k / 4 + day;
  if (IsLeapYear(static_cast<std::int16_t>(year)) && month <= 2) --n;
  n += kDaysBeforeMonth[month - 1];
  // A large `day` can push the sum past 16 bits, so the range is checked on the int, before the
  // cast.
  if (n < 1 || n > kLastDayNumber) return false;
  *out = static_cast<DayNum>(n);
  return true;
}

DayNum DayNumber(std::uint16_t year, std::uint16_t month, std::uint16_t day) {
  DayNum n = 0;
  TryDayNumber(year, month, day, &n);
  return n;
}

DayNum DayNumber(const YmdDate& date) {
  return DayNumber(date.year, date.month, date.day);
}

YmdDate DayNumberToDate(DayNum n) {
  if (n == 0) return YmdDate{1899, 12, 31};
  int rest = n;
  int year = kFirstYear;
  // The comparison is strict so that the last day of a year stays in it: 365 is 1900-12-31, while
  // 366 leaves 1 for 1901-01-01.
  while (rest > DaysInYear(year)) {
    rest -= DaysInYear(year);
    ++year;
  }
  int month = 1;
  while (rest > DaysInMonth(year, month)) {
    rest -= DaysInMonth(year, month);
    ++month;
  }
  return YmdDate{static_cast<std::uint16_t>(year),
                 static_cast<std::uint16_t>(month),
                 static_cast<std::uint16_t>(rest)};
}

}  // namespace kelmar::util
