// Calendar dates and date/time records.
#ifndef KELMAR_UTIL_DATES_H_
#define KELMAR_UTIL_DATES_H_

#include <cstdint>

namespace kelmar::util {

struct YmdDate {
  std::uint16_t year = 0;
  std::uint16_t month = 0;
  std::uint16_t day = 0;
  friend bool operator==(const YmdDate&, const YmdDate&) = default;
};

struct DateTimeRec {
  std::uint16_t year = 0;
  std::uint16_t month = 0;
  std::uint16_t day = 0;
  std::uint16_t hour = 0;
  std::uint16_t minute = 0;
  std::uint16_t second = 0;
  friend bool operator==(const DateTimeRec&, const DateTimeRec&) = default;
};

// Bits 31-25 years since 1980, 24-21 month, 20-16 day, 15-11 hours,
// 10-5 minutes, 4-0 seconds / 2.
using DosDateTime = std::uint32_t;

}  // namespace kelmar::util

#endif  // KELMAR_UTIL_DATES_H_
