/*
 * Checks the conversions between dates, Julian day numbers, packed DOS times and second counts in
 * both directions. Fixed tables pin known moments and the edges of the signed and unsigned ranges,
 * while two long loops compare the results with the calendar of std::chrono, reached through the
 * fixture's Reference. The loops use ASSERT, so the first wrong day or second ends the test
 * instead of flooding the output.
 */
#include "util/unix_time.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <limits>

namespace kelmar::util {
namespace {

class UnixTimeTest : public ::testing::Test {
 protected:
  // The standard library's reading of a second count, as an independent
  // reference.
  static DateTimeRec Reference(std::int64_t seconds) {
    using namespace std::chrono;
    const sys_seconds t{std::chrono::seconds{seconds}};
    // floor is needed for counts before 1970: -1 must become the day before the epoch with 86399
    // seconds left, where truncation would give day 0 and a negative time.
    const sys_days day = floor<days>(t);
    const year_month_day ymd{day};
    // The rest after taking off whole days lies in 0 to 86399, so each time field fits its 16-bit
    // member.
    const hh_mm_ss<std::chrono::seconds> tod{t - day};
    return DateTimeRec{
        static_cast<std::uint16_t>(static_cast<int>(ymd.year())),
        static_cast<std::uint16_t>(static_cast<unsigned>(ymd.month())),
        static_cast<std::uint16_t>(static_cast<unsigned>(ymd.day())),
        static_cast<std::uint16_t>(tod.hours().count()),
        static_cast<std::uint16_t>(tod.minutes().count()),
        static_cast<std::uint16_t>(tod.seconds().count())};
  }
};

TEST_F(UnixTimeTest, JulianDayNumbersOfKnownDates) {
  const struct {
    YmdDate date;
    std::int32_t julian_day;
  } kCases[] = {
      {{1970, 1, 1}, 2440588},         {{2000, 3, 1}, 2451605},
      {{2000, 2, 29}, 2451604},        {{2000, 1, 1}, 2451545},
      {{1858, 11, 17}, 2400001},       {{1, 1, 1}, 1721426},
      {{2106, 2, 7}, 2440588 + 49710},
  };
  // Each pair is checked both ways. The last one is the day holding the highest unsigned count:
  // 0xFFFFFFFF / 86400 is 49710 whole days.
  for (const auto& c : kCases) {
    EXPECT_EQ(JulianDayNumber(c.date), c.julian_day) << c.date.year;
    EXPECT_EQ(JulianDayToDate(c.julian_day), c.date) << c.julian_day;
  }
}

TEST_F(UnixTimeTest, JulianDayOfUnnormalisedDates) {
  // Day 0 is the day before the 1st; month 0 is December of the year before;
  // month 13 is January of the year after.
  EXPECT_EQ(JulianDayNumber({2000, 3, 0}), JulianDayNumber({2000, 2, 29}));
  // Month 0 counts as the tenth month of a year that starts in March 1999, which is December 1999.
  EXPECT_EQ(JulianDayNumber({2000, 0, 1}), JulianDayNumber({1999, 12, 1}));
  // Months 13 of 1999 and 1 of 2000 both reduce to March-based year 1999, month 10, so the numbers
  // are equal.
  EXPECT_EQ(JulianDayNumber({1999, 13, 1}), JulianDayNumber({2000, 1, 1}));
}

// The span holds 1900, 2100 and 2200, which are not leap years, and 2000, which is.
TEST_F(UnixTimeTest, EveryDayFrom1900To2200RoundTrips) {
  const std::int32_t first = JulianDayNumber({1900, 1, 1});
  const std::int32_t last = JulianDayNumber({2200, 12, 31});
  for (std::int32_t j = first; j <= last; ++j) {
    const YmdDate date = JulianDayToDate(j);
    // The product needs 64 bits: the last days of 2200 lie more than 7 billion seconds after the
    // epoch.
    const DateTimeRec ref =
        Reference(std::int64_t{j - kUnixEpochJulianDay} * 86400);
    // The parentheses around the expected date keep the macro from splitting it at its commas.
    ASSERT_EQ(date, (YmdDate{ref.year, ref.month, ref.day})) << j;
    ASSERT_EQ(JulianDayNumber(date), j);
  }
}

TEST_F(UnixTimeTest, SecondsOfKnownMoments) {
  const struct {
    std::int32_t seconds;
    DateTimeRec rec;
  } kCases[] = {
      {0, {1970, 1, 1, 0, 0, 0}},
      {951782400, {2000, 2, 29, 0, 0, 0}},
      {802256700, {1995, 6, 4, 9, 5, 0}},
      {789309296, {1995, 1, 5, 12, 34, 56}},
      {2147483647, {2038, 1, 19, 3, 14, 7}},
  };
  // All these counts fit 31 bits, so the signed and the unsigned conversions must give the same
  // answers.
  for (const auto& c : kCases) {
    EXPECT_EQ(UnixToDateTime(c.seconds), c.rec) << c.seconds;
    EXPECT_EQ(DateTimeToUnix(c.rec), c.seconds);
    EXPECT_EQ(UnsignedUnixToDateTime(static_cast<std::uint32_t>(c.seconds)),
              c.rec);
    EXPECT_EQ(DateTimeToUnsignedUnix(c.rec),
              static_cast<std::uint32_t>(c.seconds));
  }
}

TEST_F(UnixTimeTest, UnsignedSecondsReachInto2106) {
  // 0x80000000 is the first count a signed 32-bit number cannot hold. The two moments in 2100 are
  // 5097600 seconds apart, which is 59 days: 31 for January and 28 for February.
  const struct {
    std::uint32_t seconds;
    DateTimeRec rec;
  } kCases[] = {
      {0x80000000u, {2038, 1, 19, 3, 14, 8}},
      {4102444800u, {2100, 1, 1, 0, 0, 0}},
      {4107542400u, {2100, 3, 1, 0, 0, 0}},  // 2100 has no 29 February
      {0xFFFFFFFFu, {2106, 2, 7, 6, 28, 15}},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(UnsignedUnixToDateTime(c.seconds), c.rec) << c.seconds;
    EXPECT_EQ(DateTimeToUnsignedUnix(c.rec), c.seconds);
  }
  // Signed seconds past 2038 keep the same 32 bits.
  EXPECT_EQ(DateTimeToUnix({2038, 1, 19, 3, 14, 8}),
            std::numeric_limits<std::int32_t>::min());
}

TEST_F(UnixTimeTest, UnsignedSecondsClampOutsideTheirRange) {
  // One second before the epoch has the true count -1, which clamps to 0.
  EXPECT_EQ(DateTimeToUnsignedUnix({1969, 12, 31, 23, 59, 59}), 0u);
  EXPECT_EQ(DateTimeToUnsignedUnix({1900, 1, 1, 0, 0, 0}), 0u);
  // One second past the last moment the true count is 2 to the power of 32; keeping the low bits
  // would give 0.
  EXPECT_EQ(DateTimeToUnsignedUnix({2106, 2, 7, 6, 28, 16}), 0xFFFFFFFFu);
  EXPECT_EQ(DateTimeToUnsignedUnix({65535, 65535, 65535, 65535, 65535, 65535}),
            0xFFFFFFFFu);
  // Month 0 and day 0 of year 0 reach back before that year, so the count is negative and clamps
  // as well.
  EXPECT_EQ(DateTimeToUnsignedUnix({0, 0, 0, 0, 0, 0}), 0u);
}

TEST_F(UnixTimeTest, SecondsRoundTripOverTheWholeRange) {
  // A prime step visits every time of day and every day of the year many
  // times over; the last seconds of each day and of the range are added.
  constexpr std::int64_t kStep = 7919;
  // The counter has 64 bits because a 32-bit one could never exceed the limit and the loop would
  // run forever.
  for (std::int64_t s = 0; s <= 0xFFFFFFFF; s += kStep) {
    // The second value is the last second of the day that holds s: 7919 gives 86399.
    for (const std::int64_t t : {s, s - s % 86400 + 86399}) {
      // The range ends at 06:28:15 on its last day, so the final second of that day lies outside
      // it.
      if (t > 0xFFFFFFFF) continue;
      const DateTimeRec rec =
          UnsignedUnixToDateTime(static_cast<std::uint32_t>(t));
      ASSERT_EQ(rec, Reference(t)) << t;
      ASSERT_EQ(DateTimeToUnsignedUnix(rec), t);
      // The signed conversions are compared only up to 2147483647, where both counts are the same
      // number.
      if (t <= std::numeric_limits<std::int32_t>::max()) {
        ASSERT_EQ(UnixToDateTime(static_cast<std::int32_t>(t)), rec);
        ASSERT_EQ(DateTimeToUnix(rec), t);
      }
    }
  }
}

TEST_F(UnixTimeTest, PackedTimeToSeconds) {
  // 1995-01-05 12:34:56 as stored: date word 0x1E25, time word 0x645C.
  EXPECT_EQ(PackedToUnix(0x1E25645C), 789309296);
  // The date word is the high half: year 15 after 1980, month 1, day 5. The time word holds hour
  // 12, minute 34 and 28 units of two seconds, which make 56.
  EXPECT_EQ(PackedToUnsignedUnix(0x1E25645C), 789309296u);
  // The last packed second field (29) is 58 seconds.
  EXPECT_EQ(PackedToUnix(0x1E25645D), 789309298);
  // Date word 0x0021: 1980, month 1, day 1.
  EXPECT_EQ(PackedToUnsignedUnix(0x00210000), 315532800u);
}

TEST_F(UnixTimeTest, NegativeAndExtremeInputsAreDefined) {
  // Floor division puts -1 on day -1 with 86399 seconds left, hence 23:59:59.
  EXPECT_EQ(UnixToDateTime(-1), (DateTimeRec{1969, 12, 31, 23, 59, 59}));
  // The lowest count falls on day -24856 with 74752 seconds left, which is 20:45:52.
  EXPECT_EQ(UnixToDateTime(std::numeric_limits<std::int32_t>::min()),
            (DateTimeRec{1901, 12, 13, 20, 45, 52}));
  // Only that these run cleanly under the sanitizers matters here.
  (void)JulianDayToDate(std::numeric_limits<std::int32_t>::min());
  (void)JulianDayToDate(std::numeric_limits<std::int32_t>::max());
  (void)JulianDayNumber({65535, 65535, 65535});
  (void)DateTimeToUnix({65535, 65535, 65535, 65535, 65535, 65535});
}

}  // namespace
}  // namespace kelmar::util
