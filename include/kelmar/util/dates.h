// Calendar dates, date/time records, the DOS packed date and time, and the
// date and time texts that message headers exchange ("MM-DD-YY", "HH:MM").
//
// Two-digit years follow one window everywhere: 80..99 are 1980..1999 and
// 00..79 are 2000..2079.
#ifndef KELMAR_UTIL_DATES_H_
#define KELMAR_UTIL_DATES_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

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
// 10-5 minutes, 4-0 seconds / 2. The date is the high word, the time the
// low word.
using DosDateTime = std::uint32_t;

// --- Two-digit years and date texts ------------------------------------

// A two-digit year below 80 is 2000 + yy, any other value 1900 + yy (kept to
// 16 bits). The comparison is unsigned, so a piece read as -1 (65535) gives
// 1899.
std::uint16_t TwoDigitYear(std::uint16_t yy);

// "MM-DD-YY": month from characters 1-2, day from 4-5, year from 7-8, each
// read with TextToNumber (0 when not a number) and kept to 16 bits; the
// separators are not examined. "06-14-94" is 1994-06-14; "" is 2000-00-00.
YmdDate ParseDateText(std::string_view text);

// "DDMMYY": day from characters 1-2, month from 3-4, year from 5-6, read the
// same way. Nothing is validated: "xx0195" is day 0 of January 1995.
YmdDate ParseDdMmYy(std::string_view text);

// Day, "-", month, "-", year, plain decimal without padding: "5-1-1995".
std::string FormatDmy(const YmdDate& date);

// True when `a` is the same date as `b` or later (year, then month, then
// day, as unsigned numbers). Inline: the report asks it four times a
// message.
inline bool DateOnOrAfter(const YmdDate& a, const YmdDate& b) {
  if (a.year != b.year) return a.year > b.year;
  if (a.month != b.month) return a.month > b.month;
  return a.day >= b.day;
}

// The record that the writers build from a header's date text "MM-DD-YY"
// and time text "HH:MM": date as ParseDateText reads it, hour from time
// characters 1-2, minute from 4-5 (TextToNumber, kept to 16 bits), second 0.
DateTimeRec DateTimeFromTexts(std::string_view date_text,
                              std::string_view time_text);

// --- DOS packed date and time ---------------------------------------------

// year = 1980 + the 7-bit field, second = 2 x the 5-bit field. Nothing is
// validated (month 0 or 15 comes back as stored).
DateTimeRec UnpackDosDateTime(DosDateTime t);
// Stores year - 1980, month, day, hour, minute and second / 2, each cut to
// the width of its field so that one out-of-range value never spills into
// its neighbour (a year before 1980 or after 2107 wraps within 7 bits).
DosDateTime PackDosDateTime(const DateTimeRec& r);

// "MM-DD-YY" of a packed time: month, day and the year's last two digits,
// two digits each.
std::string PackedDateText(DosDateTime t);
// "HH:MM:SS" of a packed time, two digits each; the seconds are even.
std::string PackedTimeText(DosDateTime t);
// Both texts written into `date` and `time`, in place where they are as
// long already: PackedDateText, and the first `timeLength` characters (at
// most 8) of PackedTimeText.
void PutPackedTexts(DosDateTime t, std::string& date, std::string& time,
                    std::size_t timeLength);

// The packed form of the current date and time. util does not read the
// clock itself: callers pass the local time they got from the file layer's
// Env (its Now()), whose hundredths are dropped here simply by not being in
// a DateTimeRec.
DosDateTime CurrentPackedTime(const DateTimeRec& now);

// --- Digits and month names ----------------------------------------------

// The last two decimal digits of `value` at out[0] and out[1]; a value below
// 10 gets `fill` ('0', or ' ' for a blank-filled hour) for its tens.
// (Inline: the JAM reader formats every header's date and time with it.)
inline void PutTwoDigits(char* out, unsigned value, char fill = '0') {
  out[0] = value < 10 ? fill : static_cast<char>('0' + value / 10 % 10);
  out[1] = static_cast<char>('0' + value % 10);
}
// The same as a text, '0'-filled: 5 gives "05", 1994 gives "94".
std::string TwoDigits(unsigned value);
// DateTimeFromTexts, with the date taken from `now` when `date_text` is
// empty and the hour and minute when `time_text` is: a message built without
// a date or time of its own is dated now.
DateTimeRec DateTimeFromTextsOrNow(std::string_view date_text,
                                   std::string_view time_text,
                                   const DateTimeRec& now);

// "MM-DD-YY" and "HH:MM" of a date and time record, two digits each (the
// texts a message is dated with when its writer gives none).
std::string DateTextOf(const DateTimeRec& r);
std::string TimeTextOf(const DateTimeRec& r);

// "Jan".."Dec" for months 1..12, "???" for any other number.
std::string MonthAbbrev(int month);
// 1..12 for "Jan".."Dec" in any case, else 0.
int MonthFromAbbrev(std::string_view text);

// --- Templates ---------------------------------------------------------

// Builds a date text from a template. Tokens, found in either case: DD day,
// MM month, II minute, SS second (2 digits, '0'-filled), HH hour (2
// characters, blank-filled), YYYY the year in 4 digits, or else YY its last
// two, NNN the month's abbreviation. Only the first occurrence of each token
// is replaced, tokens are looked for in the unchanged template, and text
// that would run past the template's end is dropped; the result is as long
// as the template. For 1995-06-04 09:05:00, "DD.MM.YYYY" gives "04.06.1995"
// and "HH:II" gives " 9:05".
std::string FormatDateTemplate(const DateTimeRec& r,
                               const std::string& template_text);

}  // namespace kelmar::util

#endif  // KELMAR_UTIL_DATES_H_
