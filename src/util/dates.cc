/*
 * Moves dates and times between three forms: header texts, DateTimeRec fields and the packed DOS
 * value. Texts are read by NumberAt at fixed positions, and their two-digit years then pass
 * through TwoDigitYear; packed values are unpacked into a DateTimeRec before they are written as
 * text. Parsing, packing and unpacking refuse nothing: unreadable digits become 0, and values out
 * of range are carried on or masked. No clock is read here; the current time comes in as an
 * argument.
 */
#include "kelmar/util/dates.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "util/strings.h"

namespace kelmar::util {

namespace {

constexpr std::uint16_t kDosEpochYear = 1980;
constexpr std::uint16_t kWindowStart = 80;  // 80..99 are 19xx

// Bit positions and widths of the DOS packed date and time.
constexpr int kYearShift = 25;
constexpr int kMonthShift = 21;
constexpr int kDayShift = 16;
constexpr int kHourShift = 11;
constexpr int kMinuteShift = 5;
// Seven bits hold 0..127, which limits packed years to 1980..2107.
constexpr std::uint32_t kYearMask = 0x7F;
constexpr std::uint32_t kMonthMask = 0x0F;
constexpr std::uint32_t kDayMask = 0x1F;
constexpr std::uint32_t kHourMask = 0x1F;
constexpr std::uint32_t kMinuteMask = 0x3F;
// Five bits count steps of two seconds, so an odd second is lost in packing.
constexpr std::uint32_t kSecondMask = 0x1F;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

constexpr const char* kMonthNames[12] = {"Jan", "Feb", "Mar", "Apr",
                                         "May", "Jun", "Jul", "Aug",
                                         "Sep", "Oct", "Nov", "Dec"};

// TextToNumber of characters from..from+count-1, kept to 16 bits as the
// header fields keep it. Two digits, the form nearly every header has,
// are read directly.
std::uint16_t NumberAt(std::string_view text, std::size_t from,
                       std::size_t count) {
  // Positions count from 1, and a text that ends early gives a shorter or empty piece.
  const std::string_view piece = SubView(text, from, count);
  if (piece.size() == 2 && IsDigit(piece[0]) && IsDigit(piece[1])) {
    return static_cast<std::uint16_t>((piece[0] - '0') * 10 + (piece[1] - '0'));
  }
  // The cast wraps a negative number: "-1" is kept as 65535.
  return static_cast<std::uint16_t>(TextToNumber(piece));
}

// "aa-bb-cc" (with `separator` between), the last two digits of each
// number: the texts of the header dates and times, built in place.
// The first `length` characters (at most 8) of TwoDigitFields into `out`.
void PutTwoDigitFields(unsigned a, unsigned b, unsigned c, char separator,
                       std::string& out, std::size_t length) {
  char text[8];
  text[2] = text[5] = separator;
  PutTwoDigits(&text[0], a);
  PutTwoDigits(&text[3], b);
  PutTwoDigits(&text[6], c);
  // The string must have its final length before the copy, which writes straight into its buffer;
  // one that already fits is simply overwritten.
  if (out.size() != length) out.resize(length);
  std::memcpy(out.data(), text, length);
}

std::string TwoDigitFields(unsigned a, unsigned b, unsigned c, char separator) {
  // Filling with the separator leaves it standing at indexes 2 and 5, between the pairs.
  std::string text(8, separator);
  PutTwoDigits(&text[0], a);
  PutTwoDigits(&text[3], b);
  PutTwoDigits(&text[6], c);
  return text;
}

// Overwrites result[pos..] with `field`, dropping what runs past the end.
void Overwrite(std::string* result, std::size_t pos, const std::string& field) {
  // A day of 123 written over a final "DD" leaves "12".
  for (std::size_t i = 0; i < field.size() && pos + i < result->size(); ++i) {
    (*result)[pos + i] = field[i];
  }
}

}  // namespace

// 79 gives 2079 and 80 gives 1980. 65535, a -1 kept as a word, adds up to 67435, which the cast
// wraps to 1899.
std::uint16_t TwoDigitYear(std::uint16_t yy) {
  const unsigned century = yy < kWindowStart ? 2000 : 1900;
  return static_cast<std::uint16_t>(century + yy);
}

// Reads MM-DD-YY. The characters between the pairs are not looked at, so other separators pass; an
// empty text gives year 2000, month 0 and day 0.
YmdDate ParseDateText(std::string_view text) {
  YmdDate date;
  date.year = TwoDigitYear(NumberAt(text, 7, 2));
  date.month = NumberAt(text, 1, 2);
  date.day = NumberAt(text, 4, 2);
  return date;
}

// The pairs follow each other without separators. "0101" lacks the year, which reads as 0 and so
// becomes 2000.
YmdDate ParseDdMmYy(std::string_view text) {
  YmdDate date;
  date.day = NumberAt(text, 1, 2);
  date.month = NumberAt(text, 3, 2);
  date.year = TwoDigitYear(NumberAt(text, 5, 2));
  return date;
}

std::string FormatDmy(const YmdDate& date) {
  return NumberToText(date.day) + "-" + NumberToText(date.month) + "-" +
         NumberToText(date.year);
}

DateTimeRec DateTimeFromTexts(std::string_view date_text,
                              std::string_view time_text) {
  const YmdDate date = ParseDateText(date_text);
  DateTimeRec r;
  r.year = date.year;
  r.month = date.month;
  r.day = date.day;
  r.hour = NumberAt(time_text, 1, 2);
  r.minute = NumberAt(time_text, 4, 2);
  // Seconds are not read even when the text has them.
  r.second = 0;
  return r;
}

// 0x1E25645C splits into the date word 0x1E25 (15, 1, 5) and the time word 0x645C (12, 34, 28),
// giving 1995-01-05 12:34:56. Impossible values such as month 15 or second 62 come through
// unchanged.
DateTimeRec UnpackDosDateTime(DosDateTime t) {
  DateTimeRec r;
  r.year = static_cast<std::uint16_t>(kDosEpochYear +
                                      ((t >> kYearShift) & kYearMask));
  r.month = static_cast<std::uint16_t>((t >> kMonthShift) & kMonthMask);
  r.day = static_cast<std::uint16_t>((t >> kDayShift) & kDayMask);
  r.hour = static_cast<std::uint16_t>((t >> kHourShift) & kHourMask);
  r.minute = static_cast<std::uint16_t>((t >> kMinuteShift) & kMinuteMask);
  r.second = static_cast<std::uint16_t>(2 * (t & kSecondMask));
  return r;
}

DosDateTime PackDosDateTime(const DateTimeRec& r) {
  // Unsigned arithmetic: a year before 1980 wraps instead of going negative.
  const std::uint32_t years =
      static_cast<std::uint32_t>(r.year) - kDosEpochYear;
  // Each value is masked before it is shifted, so it cannot spill into its neighbour: month 16
  // becomes 0 instead of setting the lowest year bit. A year of 1979 is stored as 127 and unpacks
  // as 2107.
  return ((years & kYearMask) << kYearShift) |
         ((r.month & kMonthMask) << kMonthShift) |
         ((r.day & kDayMask) << kDayShift) |
         ((r.hour & kHourMask) << kHourShift) |
         ((r.minute & kMinuteMask) << kMinuteShift) |
         ((static_cast<std::uint32_t>(r.second) / 2) & kSecondMask);
}

std::string PackedDateText(DosDateTime t) {
  return DateTextOf(UnpackDosDateTime(t));
}

std::string PackedTimeText(DosDateTime t) {
  const DateTimeRec r = UnpackDosDateTime(t);
  return TwoDigitFields(r.hour, r.minute, r.second, ':');
}

// Gives the same texts as PackedDateText and PackedTimeText, but in the caller's strings. A
// timeLength of 5 keeps "HH:MM"; anything above 8 counts as 8, the size of the whole text.
void PutPackedTexts(DosDateTime t, std::string& date, std::string& time,
                    std::size_t timeLength) {
  const DateTimeRec r = UnpackDosDateTime(t);
  PutTwoDigitFields(r.month, r.day, r.year, '-', date, 8);
  PutTwoDigitFields(r.hour, r.minute, r.second, ':', time,
                    std::min<std::size_t>(timeLength, 8));
}

DosDateTime CurrentPackedTime(const DateTimeRec& now) {
  return PackDosDateTime(now);
}

std::string TwoDigits(unsigned value) {
  std::string text(2, '0');
  PutTwoDigits(text.data(), value % 100);
  return text;
}

DateTimeRec DateTimeFromTextsOrNow(std::string_view date_text,
                                   std::string_view time_text,
                                   const DateTimeRec& now) {
  DateTimeRec r = DateTimeFromTexts(date_text, time_text);
  // Only an empty text is replaced. One that is present but unreadable keeps its parsed values,
  // such as year 2000 with month 0. The second stays 0 even when the time comes from `now`.
  if (date_text.empty()) {
    r.year = now.year;
    r.month = now.month;
    r.day = now.day;
  }
  if (time_text.empty()) {
    r.hour = now.hour;
    r.minute = now.minute;
  }
  return r;
}

std::string DateTextOf(const DateTimeRec& r) {
  return TwoDigitFields(r.month, r.day, r.year, '-');
}

std::string TimeTextOf(const DateTimeRec& r) {
  std::string text = "00:00";
  PutTwoDigits(&text[0], r.hour);
  PutTwoDigits(&text[3], r.minute);
  return text;
}

std::string MonthAbbrev(int month) {
  if (month < 1 || month > 12) return "???";
  return kMonthNames[month - 1];
}

int MonthFromAbbrev(std::string_view text) {
  // The length test must come before the three characters are indexed; it also refuses longer
  // names such as "Janu".
  if (text.size() != 3) return 0;
  const char first = LowerChar(text[0]);
  const char second = LowerChar(text[1]);
  const char third = LowerChar(text[2]);
  for (int m = 0; m < 12; ++m) {
    const char* name = kMonthNames[m];  // capital, then two small letters
    if (first == LowerChar(name[0]) && second == name[1] && third == name[2]) {
      return m + 1;
    }
  }
  return 0;
}

// Tokens are looked up in an upper-case copy that is never written to, so fields already filled in
// cannot be taken for tokens. Where fields overlap, the later table row wins: in "YYMMYYYY", 1995
// is written at index 0, then month 06 at index 2, leaving "1906YYYY".
std::string FormatDateTemplate(const DateTimeRec& r,
                               const std::string& template_text) {
  std::string result = template_text;
  const std::string search = UpperText(template_text);

  std::string year = PadLeft(NumberToText(r.year), '0', 4);
  // "YYYY" anywhere in the template selects four digits for the first "YY" found. The padding
  // above guarantees that two digits remain after the cut: year 5 is "0005", then "05".
  if (search.find("YYYY") == std::string::npos) year = year.substr(2);

  const struct {
    const char* token;
    std::string field;
  } kFields[] = {
      {"DD", PadLeft(NumberToText(r.day), '0', 2)},
      {"YY", year},
      {"MM", PadLeft(NumberToText(r.month), '0', 2)},
      {"HH", PadLeft(NumberToText(r.hour), ' ', 2)},
      {"SS", PadLeft(NumberToText(r.second), '0', 2)},
      {"II", PadLeft(NumberToText(r.minute), '0', 2)},
      {"NNN", MonthAbbrev(r.month)},
  };
  for (const auto& f : kFields) {
    const std::size_t pos = search.find(f.token);
    if (pos != std::string::npos) Overwrite(&result, pos, f.field);
  }
  return result;
}

}  // namespace kelmar::util
