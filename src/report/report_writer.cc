/*
 * Turns collected mail statistics into a fixed-width text report, section by section, with a
 * progress line on the console for each ranking. Writer drives it: a section ranks its table,
 * prints how many entries qualified, cuts that number with ApplyListLimit and prints rows from the
 * front of the table. Three sections share the users table and reorder it, so each has to rank
 * immediately before it prints. The Format functions build the numeric columns with integer
 * arithmetic, 128 bits wide where products need it. ReportFile collects write failures, and their
 * absence is the result of WriteReport.
 */
#include "report/report_writer.h"

#include <algorithm>
#include <limits>
#include <string_view>
#include <vector>

#include "kelmar/util/dates.h"
#include "kelmar/util/fido_addr.h"
#include "report/charset.h"
#include "report/rankings.h"
#include "util/strings.h"

namespace kelmar::report {

namespace {

using u128 = unsigned __int128;

constexpr std::size_t kSeparatorWidth = 78;
constexpr char kHighSeparator = static_cast<char>(0xC4);
constexpr char kHighBar = static_cast<char>(0xFE);
// The same two characters in a UTF-8 report (/U).
constexpr std::string_view kUtf8Separator = "\u2500";  // box drawing line
constexpr std::string_view kUtf8Bar = "\u25A0";        // black square
constexpr std::uint64_t kFullBar = 50;
// Beyond these the exact quote-ratio fraction could overflow 128 bits.
constexpr std::uint64_t kExactRatioLimit = std::uint64_t{1} << 40;

// Indexed by position in WeekdayCounts, so the first bucket has to be Sunday and there can be no
// more than seven.
constexpr std::array<const char*, 7> kDayNames = {
    "Sunday",   "Monday", "Tuesday", "Wednesday",
    "Thursday", "Friday", "Saturday"};

constexpr u128 kMax64 = std::numeric_limits<std::uint64_t>::max();

// The driver formats its progress counts once per message: the digits are
// taken with 64-bit division wherever the number allows, which is far
// cheaper than 128-bit division.
std::string Digits(u128 value) {
  char digits[40];  // 2^128 has 39 digits
  char* const end = digits + sizeof digits;
  char* first = end;
  // Each pass strips one low digit until the rest fits 64 bits. That rest is still above zero, so
  // the loop below adds no false leading zero.
  while (value > kMax64) {
    *--first = static_cast<char>('0' + static_cast<int>(value % 10));
    value /= 10;
  }
  auto small = static_cast<std::uint64_t>(value);
  // Runs at least once, so that zero gives "0" and not an empty string.
  do {
    *--first = static_cast<char>('0' + static_cast<int>(small % 10));
    small /= 10;
  } while (small > 0);
  return std::string(first, end);
}

// num / den and its remainder.
struct Quotient {
  u128 whole;
  u128 rest;
};

// The divisor must not be zero. Both paths give the same result; the 64-bit one is only quicker.
Quotient Divide(u128 num, u128 den) {
  if (num <= kMax64 && den <= kMax64) {
    const auto n = static_cast<std::uint64_t>(num);
    const auto d = static_cast<std::uint64_t>(den);
    return {n / d, n % d};
  }
  return {num / den, num % den};
}

// Text already wider than the column is returned whole: a large number pushes its row to the right
// but loses no digits.
std::string RightAlign(std::string text, std::size_t width) {
  if (text.size() < width) text.insert(0, width - text.size(), ' ');
  return text;
}

// The report file, one line at a time, remembering the first failure.
class ReportFile {
 public:
  // The stream is borrowed and never closed here.
  explicit ReportFile(std::FILE* out) : out_(out) {}

  // Adds CR LF itself, so on a platform that translates newlines the stream has to be in binary
  // mode or the CR would be doubled. After a failure later lines are still attempted, but ok_
  // stays false.
  void Line(std::string_view text) {
    // Empty() passes a view whose data pointer is null; this test keeps it away from fwrite.
    if (!text.empty() &&
        std::fwrite(text.data(), 1, text.size(), out_) != text.size()) {
      ok_ = false;
    }
    if (std::fwrite("\r\n", 1, 2, out_) != 2) ok_ = false;
  }
  void Empty() { Line({}); }
  // Hands what the stream buffers to the file; true when every write
  // succeeded.
  bool Flush() {
    // fwrite may only have filled a buffer, so an error such as a full disk can first show up
    // here.
    if (std::fflush(out_) != 0) ok_ = false;
    return ok_;
  }

 private:
  std::FILE* out_;
  bool ok_ = true;
};

void ConsoleLine(Console& console, std::string_view text) {
  console.Write(text);
  console.EndLine();
}

// Holds references to the run and the console, which must outlive it. The run's own tables are
// rearranged, not copies, so their order differs after a report.
class Writer {
 public:
  Writer(RunState& run, std::FILE* out, Console& console)
      : run_(run), tables_(run.tables), file_(out), console_(console) {}

  bool Write() {
    // Comes before the sections because their rankings move entries, which would leave any index
    // by position stale.
    tables_.DropIndexes();
    Header();
    Quoters();
    Writers();
    Receivers();
    Subjects();
    ConsoleLine(console_, "Processing graphs...");
    Graphs();
    Tearlines();
    // Only failures on the report file count; console output has no influence on the result.
    return file_.Flush();
  }

 private:
  // The divisor for message percentages and bars. It must not be zero: Graphs and Tearlines divide
  // by it even when their tables are empty.
  std::uint64_t covered() const { return run_.CoveredMessages; }

  void WriteSeparator() {
    // utf8Report matters only together with HighAscii; without HighAscii the line is made of plain
    // '-' in either encoding.
    if (run_.HighAscii && run_.utf8Report) {
      file_.Line(Repeat(kUtf8Separator, kSeparatorWidth));
      return;
    }
    file_.Line(
        std::string(kSeparatorWidth, run_.HighAscii ? kHighSeparator : '-'));
  }

  // Needed because a UTF-8 character takes several bytes, which the repeating constructor of
  // std::string cannot handle. Here n counts characters, not bytes.
  static std::string Repeat(std::string_view piece, std::size_t n) {
    std::string text;
    text.reserve(piece.size() * n);
    for (std::size_t i = 0; i < n; ++i) text += piece;
    return text;
  }

  // A name, subject or tearline made `width` columns: its bytes as stored,
  // or with /U its spelling in UTF-8, counted in display columns.
  std::string Shown(const std::string& bytes, const std::string& spelling,
                    char fill, std::size_t width) const {
    if (run_.utf8Report) return PadToWidth(spelling, fill, width);
    // Outside UTF-8 one byte is one column. ReportText swaps bytes one for one, so applying it
    // after the padding leaves the width intact.
    return ReportText(util::PadRight(bytes, fill, width));
  }

  std::string Position(std::size_t i) { return FormatInt(i, 3) + ". "; }

  void Header() {
    file_.Line(std::string("KELMAR Mail statistics V") + kVersion +
               kAuthorCredit);
    file_.Line(std::string(51, '-'));
    file_.Empty();
    file_.Line("Total messages found in this area   : " +
               FormatInt(run_.TotalMessages, 5));
    file_.Line("Number of messages covered in report: " +
               FormatInt(run_.CoveredMessages, 5));
    file_.Empty();
    file_.Line("Processed period from: " + util::FormatDmy(run_.EarliestDate) +
               "  to  " + util::FormatDmy(run_.LatestDate));
    file_.Empty();
    WriteSeparator();
  }

  void Quoters() {
    // Has to come before the rows here and in Writers, since FormatRatioPercent can fall back on
    // the stored quoteRatio.
    ComputeQuoteRatios(tables_.users);
    std::size_t shown = RankQuoters(tables_.users);
    ConsoleLine(console_, "Sorting Users to: Quote Ratio's. ");
    file_.Empty();
    file_.Line("There are " + FormatInt(shown, 0) +
               " users who used quoted text in their messages.");
    // The sentence above reports the full count; from here on shown is the number of rows.
    shown = ApplyListLimit(shown, run_.ListLimit);
    file_.Line("Blacklist-Top " + FormatInt(shown, 0) + " of the Quoters.");
    file_.Empty();
    file_.Line(
        "                                               Nr   Quoting "
        "to:    Avg  ");
    file_.Line(
        "  Name                         Address         Msg  Lines  "
        "Bytes  Ratio:");
    file_.Line(
        "  ----                         -------         ---  -----  "
        "-----  ------");
    for (std::size_t i = 0; i < shown; ++i) {
      const UserRec& user = tables_.users[i];
      // Zone 0 marks an address that can't be shown. The substitute text has 14 characters and so
      // fits the 15-column field.
      const std::string address = user.address.zone != 0
                                      ? util::AddrToText(user.address)
                                      : std::string("Invalid Origin");
      file_.Line(Position(i + 1) + Shown(user.name, user.spelling, '.', 25) +
                 " " + util::PadRight(address, ' ', 15) +
                 FormatInt(user.written, 4) +
                 FormatPercent(user.quotedLines, user.lines, 6, 1) + "%" +
                 FormatPercent(user.quotedBytes, user.bytes, 6, 1) + "% " +
                 FormatRatioPercent(user, 6) + "%");
    }
    file_.Empty();
    WriteSeparator();
  }

  void Writers() {
    // The table is still in quoter order at this point. The first shown users must have written at
    // least one message, because written is the divisor of the average below.
    std::size_t shown = RankWriters(tables_.users);
    ConsoleLine(console_, "Sorting users to: Number of Written Messages.");
    file_.Empty();
    file_.Line("There are " + FormatInt(shown, 0) +
               " users who wrote a message.");
    shown = ApplyListLimit(shown, run_.ListLimit);
    file_.Line("Top " + FormatInt(shown, 0) + " of the writers.");
    file_.Line(
        "                               Total           Total   "
        "Average    Quote");
    file_.Line(
        "  Name                         Msgs:  Pct.     Bytes   "
        "Byte/Msg   Ratio:");
    file_.Line(
        "  ----                         -----  -----   ------   "
        "--------   ------");
    for (std::size_t i = 0; i < shown; ++i) {
      const UserRec& user = tables_.users[i];
      std::string line = Position(i + 1) +
                         Shown(user.name, user.spelling, ' ', 25) + " " +
                         FormatInt(user.written, 4) + "   " +
                         FormatPercent(user.written, covered(), 4, 1) + "%" +
                         "   " + FormatInt(user.bytes, 6) + "   " +
                         FormatFraction(user.bytes, user.written, 6, 0) +
                         "    " + FormatRatioPercent(user, 6) + "%";
      // Such a user has a quote ratio of 0.00 from FormatRatioPercent, so the remark tells an
      // empty message from one without quotes.
      if (user.lines == 0) line += " ?Posted an Empty Message? ";
      file_.Line(line);
    }
    file_.Empty();
    WriteSeparator();
  }

  void Receivers() {
    std::size_t shown = RankReceivers(tables_.users);
    ConsoleLine(console_, "Sorting users to: Number of Received Messages.");
    file_.Empty();
    file_.Line("There are " + FormatInt(shown, 0) +
               " users who received a message.");
    shown = ApplyListLimit(shown, run_.ListLimit);
    file_.Line("Top " + FormatInt(shown, 0) + " of the receivers.");
    file_.Line("                               Total       ");
    file_.Line("  Name                         Msgs:  Pct. ");
    file_.Line("  ----                         -----  -----");
    for (std::size_t i = 0; i < shown; ++i) {
      const UserRec& user = tables_.users[i];
      file_.Line(Position(i + 1) + Shown(user.name, user.spelling, ' ', 25) +
                 " " + FormatInt(user.received, 4) + "   " +
                 FormatPercent(user.received, covered(), 4, 1) + "%");
    }
    file_.Empty();
    WriteSeparator();
    // Subjects prints no blank line of its own before its first sentence, unlike the sections
    // above.
    file_.Empty();
  }

  void Subjects() {
    std::size_t shown = RankSubjects(tables_.subjects);
    ConsoleLine(console_, "Sorting Subjects.");
    file_.Line("There are " + FormatInt(shown, 0) + " different Subjects.");
    shown = ApplyListLimit(shown, run_.ListLimit);
    file_.Line("Top " + FormatInt(shown, 0) + " of the subjects.");
    file_.Empty();
    file_.Line(
        "  Subject                                                    "
        "      Nr.");
    file_.Line(
        "  -------                                                    "
        "      ---");
    for (std::size_t i = 0; i < shown; ++i) {
      const SubjectRec& subject = tables_.subjects[i];
      file_.Line(Position(i + 1) +
                 Shown(subject.text, subject.spelling, '.', 60) + " " +
                 FormatInt(subject.count, 4));
    }
    file_.Empty();
    WriteSeparator();
  }

  // A bucket's bar: BarLength bar characters in one string, where a
  // WriteBarChar would write them one at a time.
  std::string Bar(std::uint64_t count, std::uint64_t scale) {
    // Count and scale must belong to the same graph, as the scale is derived from that graph's
    // largest bucket.
    const std::uint64_t length = BarLength(count, covered(), scale);
    if (run_.HighAscii && run_.utf8Report) return Repeat(kUtf8Bar, length);
    return std::string(length, run_.HighAscii ? kHighBar : '*');
  }

  void Graphs() {
    const auto& days = tables_.WeekdayCounts;
    const auto& hours = tables_.HourCounts;
    file_.Empty();
    file_.Line("Average posting frequency per week: ");
    file_.Empty();
    file_.Line("Day        Msgs  Pct.   Graph");
    file_.Line("----       ----  -----  -----");
    // Weekdays and hours are scaled separately, so bars of equal length in the two graphs don't
    // stand for equal counts.
    const std::uint64_t dayScale =
        GraphScale(days.data(), days.size(), covered());
    for (std::size_t d = 0; d < days.size(); ++d) {
      file_.Line(util::PadRight(kDayNames[d], ' ', 11) + FormatInt(days[d], 4) +
                 "  " + FormatPercent(days[d], covered(), 4, 1) + "%  " +
                 Bar(days[d], dayScale));
    }
    file_.Empty();
    WriteSeparator();
    file_.Empty();
    file_.Line("Average posting frequency per day: ");
    file_.Empty();
    file_.Line("Interval   Msgs  Pct.   Graph");
    file_.Line("--------   ----  -----  -----");
    const std::uint64_t hourScale =
        GraphScale(hours.data(), hours.size(), covered());
    // Bucket k covers two hours starting at 2k: k = 4 is labelled " 8:00- 9:59".
    for (std::size_t k = 0; k < hours.size(); ++k) {
      // The label ends in a digit, so a count of four places or more is
      // set off by a blank of its own instead of running into it.
      const std::string count = hours[k] < 1000 ? FormatInt(hours[k], 4)
                                                : " " + FormatInt(hours[k], 0);
      file_.Line(FormatInt(2 * k, 2) + ":" + "00-" + FormatInt(2 * k + 1, 2) +
                 ":" + "59" + count + "  " +
                 FormatPercent(hours[k], covered(), 4, 1) + "%  " +
                 Bar(hours[k], hourScale));
    }
  }

  void Tearlines() {
    // No count is taken from this ranking: every entry in the table is reported as a different
    // tearline, and the row limit starts from the table size.
    RankTearlines(tables_.tearlines);
    ConsoleLine(console_, "Sorting TearLines.");
    file_.Empty();
    WriteSeparator();
    file_.Empty();
    file_.Line("There are " + FormatInt(tables_.tearlines.size(), 0) +
               " different tearlines.");
    file_.Empty();
    const std::size_t shown =
        ApplyListLimit(tables_.tearlines.size(), run_.ListLimit);
    file_.Line(
        "    TearLines.                                               "
        "      Nr.");
    file_.Line(
        "    ----------                                               "
        "      ---");
    for (std::size_t i = 0; i < shown; ++i) {
      const TearlineRec& tearline = tables_.tearlines[i];
      file_.Line(Position(i + 1) +
                 Shown(tearline.text, tearline.spelling, '.', 60) + " " +
                 FormatInt(tearline.count, 4));
    }
    file_.Empty();
    file_.Line(
        "The tearlines are truncated to 35 characters like the FidoNet "
        "standard.");
    file_.Line("In " + FormatInt(run_.CoveredMessages, 0) + " msgs, " +
               FormatInt(tables_.TearlineLines, 0) + " (" +
               FormatPercent(tables_.TearlineLines, covered(), 1, 1) +
               "%) lines have a \"--- \" tearline.");
    file_.Empty();
    WriteSeparator();
  }

  RunState& run_;
  Tables& tables_;
  ReportFile file_;
  Console& console_;
};

}  // namespace

// The width is a minimum; 0 gives the bare number for use inside a sentence.
std::string FormatInt(std::uint64_t value, std::size_t width) {
  return RightAlign(Digits(value), width);
}

// Scales num by 10^decimals, divides, rounds, then splits the integer at the decimal point. 100/16
// with one decimal: 1000/16 is 62 rest 8, rounded to 63, printed as "6.3". den must not be zero,
// and num times the scale must fit 128 bits.
std::string FormatFraction(u128 num, u128 den, std::size_t width,
                           int decimals) {
  u128 scale = 1;
  for (int d = 0; d < decimals; ++d) scale *= 10;
  const Quotient quotient = Divide(num * scale, den);
  u128 rounded = quotient.whole;
  // Same test as 2 * rest >= den, but without a doubling that could overflow.
  if (quotient.rest >= den - quotient.rest) ++rounded;  // half away from 0
  const Quotient parts = Divide(rounded, scale);
  std::string text = Digits(parts.whole);
  if (decimals > 0) {
    std::string fraction = Digits(parts.rest);
    // Restores zeros lost in the conversion: 5 hundredths become "05", giving "0.05" and not
    // "0.5". The rest is below scale, so it never has more than decimals digits.
    fraction.insert(0, static_cast<std::size_t>(decimals) - fraction.size(),
                    '0');
    text += "." + fraction;
  }
  return RightAlign(std::move(text), width);
}

std::string FormatPercent(std::uint64_t part, std::uint64_t whole,
                          std::size_t width, int decimals) {
  // Widened before the multiplication, as a large 64-bit part times 100 would wrap.
  return FormatFraction(u128{part} * 100, whole, width, decimals);
}

// The mean of the quoted share of lines and the quoted share of bytes. With 1 of 4 lines and 30 of
// 60 bytes quoted, num is 100 * (60 + 120) = 18000 and den is 480, which prints as 37.50.
std::string FormatRatioPercent(const UserRec& user, std::size_t width) {
  if (user.lines == 0) return FormatFraction(0, 1, width, 2);
  // As long as quoted amounts don't exceed their totals, these limits keep num below 2^88, leaving
  // room for the factor 100 that FormatFraction applies for two decimals. Zero bytes would make
  // den zero and so take the path below.
  if (user.lines < kExactRatioLimit && user.bytes < kExactRatioLimit &&
      user.bytes > 0) {
    // (ql / l + qb / b) / 2 x 100 = 100 (ql b + qb l) / (2 l b)
    const u128 num = u128{100} * (u128{user.quotedLines} * user.bytes +
                                  u128{user.quotedBytes} * user.lines);
    const u128 den = u128{2} * user.lines * user.bytes;
    return FormatFraction(num, den, width, 2);
  }
  // quoteRatio is a fraction of 1, so this gives hundredths of a percent: 0.375 becomes 3750, and
  // dividing by 100 prints 37.50.
  const double scaled = user.quoteRatio * 10000.0;
  return FormatFraction(static_cast<u128>(scaled + 0.5), 100, width, 2);
}

// Keeps a stray line break or tab in a name or subject from breaking the table. Bytes from 128 up
// pass unchanged.
std::string ReportText(const std::string& text) {
  std::string shown = text;
  for (char& c : shown) {
    // Without this cast a signed char would make high bytes negative, and they would be replaced
    // as if below 32.
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 32 || byte == 127) c = '?';
  }
  return shown;
}

// Gives the largest bucket's percentage of covered, rounded down and at least 1, so that BarLength
// never divides by a zero scale. covered must not be zero.
std::uint64_t GraphScale(const std::uint32_t* counts, std::size_t n,
                         std::uint64_t covered) {
  std::uint64_t scale = 1;
  for (std::size_t k = 0; k < n; ++k) {
    // A 32-bit count times 100 fits 64 bits.
    scale = std::max(
        scale, static_cast<std::uint64_t>(u128{counts[k]} * 100 / covered));
  }
  return scale;
}

// The bucket's percentage divided by scale, times kFullBar. With 200 covered and a scale of 25, a
// count of 50 gives 50 characters and a count of 10 gives 10. As the scale is rounded down, the
// largest bar can pass kFullBar: 51 of 200 is 25.5 percent, still scale 25, and gives 51.
std::uint64_t BarLength(std::uint64_t count, std::uint64_t covered,
                        std::uint64_t scale) {
  return static_cast<std::uint64_t>(u128{count} * 100 * kFullBar /
                                    (u128{covered} * scale));
}

// Returns false if any write or the final flush failed. The stream is flushed but left open for
// the caller to close.
bool WriteReport(RunState& run, std::FILE* out, Console& console) {
  return Writer(run, out, console).Write();
}

}  // namespace kelmar::report
