#include "util/unix_time.h"

namespace kelmar::util {

namespace {

constexpr std::int64_t kSecondsPerDay = 86400;
constexpr std::int64_t kDaysPer400Years = 146097;
constexpr std::uint32_t kDaysPer400Years32 = 146097;
constexpr std::int64_t kDaysPer4Years = 1461;
// The Julian day of 0000-03-01 minus one: the count below starts its years
// in March so that the leap day falls at a year's end.
constexpr std::int64_t kMarchEpoch = 1721119;

// Division and remainder rounding toward minus infinity, so that negative
// intermediate values (a year 0 January, negative seconds) stay on the same
// calendar instead of folding back.
std::int64_t FloorDiv(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

std::int64_t FloorMod(std::int64_t a, std::int64_t b) {
  return a - FloorDiv(a, b) * b;
}

std::int64_t JulianDay64(const YmdDate& date) {
  std::int64_t y = date.year;
  std::int64_t m = date.month;
  if (m <= 2) {
    y -= 1;
    m += 9;
  } else {
    m -= 3;
  }
  const std::int64_t c = FloorDiv(y, 100);
  const std::int64_t a = FloorMod(y, 100);
  return FloorDiv(kDaysPer400Years * c, 4) + FloorDiv(kDaysPer4Years * a, 4) +
         FloorDiv(153 * m + 2, 5) + date.day + kMarchEpoch;
}

YmdDate JulianDayToDate64(std::int64_t julian_day) {
  const std::int64_t b = 4 * (julian_day - kMarchEpoch);
  const std::int64_t c = FloorDiv(b - 1, kDaysPer400Years);
  const std::int64_t t = 4 * FloorDiv(FloorMod(b - 1, kDaysPer400Years), 4) + 3;
  std::int64_t a = t / kDaysPer4Years;
  const std::int64_t u = ((t % kDaysPer4Years) + 4) / 4;
  const std::int64_t v = 5 * u - 3;
  std::int64_t m = v / 153;
  const std::int64_t day = ((v % 153) + 5) / 5;
  if (m > 9) {
    m -= 12;
    a += 1;
  }
  return YmdDate{static_cast<std::uint16_t>(100 * c + a),
                 static_cast<std::uint16_t>(m + 3),
                 static_cast<std::uint16_t>(day)};
}

DateTimeRec FromSeconds(std::int64_t seconds) {
  const YmdDate date = JulianDayToDate64(FloorDiv(seconds, kSecondsPerDay) +
                                         kUnixEpochJulianDay);
  const std::int64_t r = FloorMod(seconds, kSecondsPerDay);
  DateTimeRec rec;
  rec.year = date.year;
  rec.month = date.month;
  rec.day = date.day;
  rec.hour = static_cast<std::uint16_t>(r / 3600);
  rec.minute = static_cast<std::uint16_t>((r % 3600) / 60);
  rec.second = static_cast<std::uint16_t>(r % 60);
  return rec;
}

std::int64_t ToSeconds(const DateTimeRec& r) {
  const YmdDate date{r.year, r.month, r.day};
  return (JulianDay64(date) - kUnixEpochJulianDay) * kSecondsPerDay +
         std::int64_t{r.hour} * 3600 + std::int64_t{r.minute} * 60 + r.second;
}

}  // namespace

std::int32_t JulianDayNumber(const YmdDate& date) {
  // At most about 25.7 million for a 16-bit year, month and day.
  return static_cast<std::int32_t>(JulianDay64(date));
}

YmdDate JulianDayToDate(std::int32_t julian_day) {
  return JulianDayToDate64(julian_day);
}

DateTimeRec UnixToDateTime(std::int32_t seconds) {
  return FromSeconds(seconds);
}

std::int32_t DateTimeToUnix(const DateTimeRec& r) {
  // Conversion to a narrower signed type is modular since C++20.
  return static_cast<std::int32_t>(
      static_cast<std::uint32_t>(ToSeconds(r) & 0xFFFFFFFF));
}

std::int32_t PackedToUnix(DosDateTime t) {
  return DateTimeToUnix(UnpackDosDateTime(t));
}

DateTimeRec UnsignedUnixToDateTime(std::uint32_t seconds) {
  // Every JAM header date comes through here, so this is the same count
  // as JulianDayToDate64's with nothing negative in it and its divisions
  // turned into multiplies and shifts (the method of Neri and Schneider,
  // "Euclidean affine functions and their application to calendar
  // algorithms", 2022). Days are counted from 0000-03-01, each year
  // starting in March so that the leap day is its last.
  constexpr std::uint32_t kDayLength = 86400;
  constexpr std::uint32_t kDaysFromMarchZero = 719468;  // to 1970-01-01
  const std::uint32_t days = seconds / kDayLength + kDaysFromMarchZero;
  const std::uint32_t ofDay = seconds % kDayLength;
  // The century, and the day within it.
  const std::uint32_t n1 = 4 * days + 3;
  const std::uint32_t century = n1 / kDaysPer400Years32;
  const std::uint32_t dayOfCentury = n1 % kDaysPer400Years32 / 4;
  // The year within the century, and the day within the year: the high
  // and low halves of one 64-bit product.
  const std::uint64_t p2 = std::uint64_t{2939745} * (4 * dayOfCentury + 3);
  const std::uint32_t yearOfCentury = static_cast<std::uint32_t>(p2 >> 32);
  const std::uint32_t dayOfYear =
      static_cast<std::uint32_t>(p2 & 0xFFFFFFFF) / 2939745 / 4;  // 0..365
  // Month (3..14, March to February) and day, from one product again.
  const std::uint32_t n3 = 2141 * dayOfYear + 197913;
  const std::uint32_t month = n3 >> 16;
  const bool janOrFeb = dayOfYear >= 306;
  DateTimeRec rec;
  rec.year = static_cast<std::uint16_t>(100 * century + yearOfCentury +
                                        (janOrFeb ? 1 : 0));
  rec.month = static_cast<std::uint16_t>(janOrFeb ? month - 12 : month);
  rec.day = static_cast<std::uint16_t>((n3 & 0xFFFF) / 2141 + 1);
  rec.hour = static_cast<std::uint16_t>(ofDay / 3600);
  rec.minute = static_cast<std::uint16_t>(ofDay % 3600 / 60);
  rec.second = static_cast<std::uint16_t>(ofDay % 60);
  return rec;
}

std::uint32_t DateTimeToUnsignedUnix(const DateTimeRec& r) {
  const std::int64_t s = ToSeconds(r);
  if (s < 0) return 0;
  if (s > 0xFFFFFFFF) return 0xFFFFFFFF;
  return static_cast<std::uint32_t>(s);
}

std::uint32_t PackedToUnsignedUnix(DosDateTime t) {
  return DateTimeToUnsignedUnix(UnpackDosDateTime(t));
}

}  // namespace kelmar::util
