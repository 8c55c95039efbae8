// Seconds since 1970-01-01 00:00:00, as JAM headers store dates, converted
// through the Julian day number. No time zone is applied: the seconds count
// local time as if it were universal time.
//
// JAM stores the seconds unsigned, so the *Unsigned conversions cover
// 1970-01-01 to 2106-02-07 06:28:15; the signed ones cover 1970 to
// 2038-01-19 03:14:07. All arithmetic is done in 64 bits; no input is
// undefined behaviour.
#ifndef KELMAR_UTIL_UNIX_TIME_H_
#define KELMAR_UTIL_UNIX_TIME_H_

#include <cstdint>

#include "kelmar/util/dates.h"

namespace kelmar::util {

inline constexpr std::int32_t kUnixEpochJulianDay = 2440588;  // 1970-01-01

// The Julian day number of a date: 1970-01-01 is 2440588, 2000-03-01 is
// 2451605. Month and day are not validated: day 0 is the day before the 1st,
// month 0 is December of the year before, months 13 and 14 are January and
// February of the year after.
std::int32_t JulianDayNumber(const YmdDate& date);
// The date of a Julian day number; the inverse of JulianDayNumber for
// valid dates. Meant for days from year 1 on; the year is kept to 16 bits.
YmdDate JulianDayToDate(std::int32_t julian_day);

// Signed seconds. Negative counts give the dates before 1970 (floor
// division), although the formats never store them.
DateTimeRec UnixToDateTime(std::int32_t seconds);
// The count of seconds for a record, its fields not validated (a minute of
// 75 runs into the next hour). Dates after 2038-01-19 03:14:07 and before
// 1970 come back as the low 32 bits of the true count, i.e. the same bits
// as DateTimeToUnsignedUnix gives up to 2106.
std::int32_t DateTimeToUnix(const DateTimeRec& r);
// Unpacks (UnpackDosDateTime), then DateTimeToUnix.
std::int32_t PackedToUnix(DosDateTime t);

// Unsigned seconds, as JAM stores them: 0 is 1970-01-01 00:00:00 and
// 0xFFFFFFFF is 2106-02-07 06:28:15.
DateTimeRec UnsignedUnixToDateTime(std::uint32_t seconds);
// A record dated before 1970 gives 0 and one after 2106-02-07 06:28:15
// gives 0xFFFFFFFF: a date clamped to the served range rather than a
// wrapped one decades away.
std::uint32_t DateTimeToUnsignedUnix(const DateTimeRec& r);
std::uint32_t PackedToUnsignedUnix(DosDateTime t);

}  // namespace kelmar::util

#endif  // KELMAR_UTIL_UNIX_TIME_H_
