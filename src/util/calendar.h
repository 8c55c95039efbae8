// The day-number calendar: Gregorian days counted in an unsigned 16-bit
// number, 1900-01-01 being day 1 and 2079-06-05 day 65535, the last one.
// The report uses it to go back a number of days from today and to find
// the weekday of a message.
#ifndef KELMAR_UTIL_CALENDAR_H_
#define KELMAR_UTIL_CALENDAR_H_

#include <cstdint>

#include "kelmar/util/dates.h"

namespace kelmar::util {

using DayNum = std::uint16_t;

inline constexpr DayNum kLastDayNumber = 65535;  // 2079-06-05

// Weekdays as WeekdayOf numbers them.
inline constexpr int kSunday = 0;
inline constexpr int kMonday = 1;
inline constexpr int kSaturday = 6;

// Divisible by 4 and either not by 100 or by 400.
bool IsLeapYear(std::int16_t year);

// The number of days of `month` (1..12) in `year`; 0 for any other month.
int DaysInMonth(int year, int month);

// Counts 365 x (year - 1900) + the leap days of 1904 up to `year` + day, one
// less in January and February of a leap year, plus the lengths of the
// months before `month`. The day is not compared with the month's length:
// day 0 is the day before the 1st, day 32 runs into the next month.
// Returns true and sets *out when month is 1..12 and the count lies in
// 1..65535; otherwise returns false and sets *out to 0. Any input is safe.
bool TryDayNumber(std::uint16_t year, std::uint16_t month, std::uint16_t day,
                  DayNum* out);
// TryDayNumber's number, 0 ("no day") when the date has none: a month
// outside 1..12, or a date before 1900-01-01 or after 2079-06-05. Day 0 of
// January 1900 also gives 0.
DayNum DayNumber(std::uint16_t year, std::uint16_t month, std::uint16_t day);
DayNum DayNumber(const YmdDate& date);

// The date whose DayNumber is n, for n in 1..65535. n = 0 gives 1899-12-31,
// the day before day 1.
YmdDate DayNumberToDate(DayNum n);

// 0 Sunday .. 6 Saturday; day 1 (1900-01-01) is a Monday.
inline int WeekdayOf(DayNum n) { return n % 7; }

}  // namespace kelmar::util

#endif  // KELMAR_UTIL_CALENDAR_H_
