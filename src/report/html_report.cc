/*
 * Turns a finished RunState into one HTML page, with its style sheet and SVG charts inline, so the
 * result needs no file beside it. HtmlReport makes a Page, whose Build appends head, summary and
 * sections in reading order to a single string and then hands that string out. Each ranked section
 * orders its list first and prints the top rows; the chart sections turn counters into Bar records
 * that feed both the drawing and the table below it. Names, subjects and paths from the messages
 * go through HtmlText, which repairs bad UTF-8 and escapes markup, while headings, captions and
 * numbers are appended as they are. Elements opened by one helper are often closed by its caller,
 * so the order of calls inside a section matters.
 */
#include "report/html_report.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "kelmar/util/dates.h"
#include "kelmar/util/fido_addr.h"
#include "report/rankings.h"
#include "report/report_writer.h"
#include "util/calendar.h"

namespace kelmar::report {

namespace {

// Sunday is index 0, and Weekdays pairs these names with WeekdayCounts by index, so the order here
// must match that counter's order.
constexpr std::array<const char*, 7> kDayNames = {
    "Sunday",   "Monday", "Tuesday", "Wednesday",
    "Thursday", "Friday", "Saturday"};
// Indexed by month - 1. PeriodBars puts the year in place of "Jan" when it draws by month.
constexpr std::array<const char*, 12> kMonthNames = {
    "Jan", "Feb", "Mar", "Apr", "May", "Jun",
    "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Over this many days the period is drawn by week, over this many weeks
// by month: some 90 bars at most, each wide enough to see and to point at,
// and ten years are 120 months.
constexpr std::uint32_t kMostDayBars = 92;
// Compared with the span in weeks, rounded up, so 735 days is the longest span still drawn by
// week. A span that begins in midweek can take one bar more, since the bars start on a Monday.
constexpr std::uint32_t kMostWeekBars = 105;

// The page's style. Two colour schemes of the same roles; every text
// colour is at least 4.5:1 against each background it stands on, the bars
// and axes at least 3:1 against the page (WCAG 2 AA), in both schemes.
constexpr char kStyle[] = R"css(
:root{--bg:#ffffff;--fg:#1b1b1b;--muted:#4a4a4a;--bar:#1f5f99;--axis:#767676;
--head:#e3e9f0;--stripe:#f2f4f7;--line:#c4ccd6;color-scheme:light dark}
@media (prefers-color-scheme:dark){:root{--bg:#121417;--fg:#e6e6e6;
--muted:#b5b5b5;--bar:#7fb8ee;--axis:#8a8a8a;--head:#252a31;--stripe:#1c1f24;
--line:#3a414b}}
*{box-sizing:border-box}
html{background:var(--bg);color:var(--fg);-webkit-text-size-adjust:100%}
body{margin:0 auto;padding:1rem .75rem 2rem;max-width:62rem;
font:1rem/1.45 system-ui,-apple-system,"Segoe UI",Roboto,"Noto Sans",sans-serif}
h1{font-size:1.6rem;margin:.2rem 0 .4rem;line-height:1.2}
h2{font-size:1.25rem;margin:2rem 0 .5rem;padding-top:.5rem;
border-top:1px solid var(--line)}
p{margin:.4rem 0}
.program,.note{color:var(--muted);font-size:.9rem}
dl.facts{display:grid;grid-template-columns:max-content minmax(0,1fr);
gap:.25rem 1rem;margin:.5rem 0}
dl.facts dt{color:var(--muted)}
@media (max-width:32rem){dl.facts{grid-template-columns:minmax(0,1fr);gap:0}
dl.facts dd{margin-bottom:.4rem}}
dl.facts dd{margin:0;font-variant-numeric:tabular-nums}
dd,td.text,li{overflow-wrap:anywhere}
ul.areas{margin:0;padding-left:1.1rem}
.scroll{overflow-x:auto;max-width:100%;margin:.5rem 0}
table{border-collapse:collapse;font-size:.92rem}
caption{text-align:left;font-weight:600;padding:.25rem 0}
th,td{padding:.25rem .6rem;text-align:left;vertical-align:top}
thead th{background:var(--head);border-bottom:2px solid var(--axis)}
tbody tr:nth-child(even){background:var(--stripe)}
td.num,th.num{text-align:right;font-variant-numeric:tabular-nums;
white-space:nowrap}
td.text{min-width:8rem;max-width:28rem}
figure{margin:1rem 0}
figcaption{font-weight:600;margin-bottom:.25rem}
svg.chart{display:block;width:100%;height:auto;max-width:46rem}
svg.chart .bar{fill:var(--bar)}
svg.chart .axis{stroke:var(--axis);stroke-width:1}
svg.chart .grid{stroke:var(--line);stroke-width:1}
svg.chart text{fill:var(--fg);font-size:13px;font-family:inherit}
svg.chart text.value{font-size:12px}
details{margin:.4rem 0}
summary{cursor:pointer}
@media print{:root{--bg:#ffffff;--fg:#000000;--muted:#333333;--bar:#1f5f99;
--axis:#555555;--head:#e8e8e8;--stripe:#f4f4f4;--line:#bbbbbb}
body{max-width:none;padding:0;font-size:10pt}
.scroll{overflow:visible}
h2{break-after:avoid}
figure,tr{break-inside:avoid}
details>summary{display:none}}
)css";

// Writes cp as one to four bytes of UTF-8: the lead byte tells the length and each later byte
// carries six bits. U+2400 becomes E2 90 80. Nothing is checked here, so the caller must not pass
// a surrogate or a value above 0x10FFFF; HtmlText keeps to this because NextCodePoint never
// returns one.
void AppendCodePoint(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

constexpr std::uint32_t kReplacement = 0xFFFD;

// The code point that starts at text[*i], *i moved past it; kReplacement
// (one byte consumed) for a byte that starts no well-formed sequence.
std::uint32_t NextCodePoint(std::string_view text, std::size_t* i) {
  // The cast matters where plain char is signed: a byte above 0x7F would otherwise be negative and
  // fail the range tests below.
  const auto byte = [&text](std::size_t k) {
    return static_cast<unsigned char>(text[k]);
  };
  const unsigned char lead = byte(*i);
  std::size_t length = 0;
  std::uint32_t cp = 0;
  // The smallest code point that needs the sequence's length. A decoded value below it was written
  // in more bytes than it needs, which UTF-8 forbids.
  std::uint32_t least = 0;
  if (lead < 0x80) {
    ++*i;
    // C0 and C1 are left out because they could only start an overlong form of an ASCII character.
    // At the upper end F5 and above are left out because they could only encode values beyond
    // 0x10FFFF.
    return lead;
  } else if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    cp = lead & 0x1Fu;
    least = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    cp = lead & 0x0Fu;
    least = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    cp = lead & 0x07u;
    least = 0x10000;
  } else {
    // A stray continuation byte (80 to BF) or an impossible lead byte stands for itself alone.
    ++*i;
    return kReplacement;
  }
  // A sequence cut off by the end of the text. This test must come before the loop, which reads up
  // to length - 1 bytes further on.
  if (*i + length > text.size()) {
    ++*i;
    return kReplacement;
  }
  for (std::size_t k = 1; k < length; ++k) {
    const unsigned char next = byte(*i + k);
    // Only the lead byte is consumed on failure, so the byte that broke the sequence is read again
    // as a start of its own. In C3 3C the first byte gives U+FFFD and the '<' is still seen, and
    // escaped, by HtmlText.
    if ((next & 0xC0) != 0x80) {
      ++*i;
      return kReplacement;
    }
    cp = (cp << 6) | (next & 0x3Fu);
  }
  // The bytes were well shaped but the value may not be: E0 80 AF decodes to 0x2F, below 0x800; F4
  // 90 80 80 decodes to 0x110000; ED A0 80 decodes to the surrogate 0xD800. Each gives U+FFFD for
  // the lead byte, and the bytes after it then give one each.
  if (cp < least || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    ++*i;
    return kReplacement;
  }
  *i += length;
  return cp;
}

// The mask drops bit 0 and the plane number, so the last two code points of each plane match:
// 0x1FFFE and 0x1FFFF both give 0xFFFE.
bool IsNoncharacter(std::uint32_t cp) {
  return (cp >= 0xFDD0 && cp <= 0xFDEF) || (cp & 0xFFFE) == 0xFFFE;
}

std::string Number(std::uint64_t value) { return FormatInt(value, 0); }

std::string Percent(std::uint64_t part, std::uint64_t whole) {
  return FormatPercent(part, whole, 0, 1) + "%";
}

// SVG coordinates with one decimal.
std::string Coord(double value) {
  char text[32];
  // SVG wants a point as the decimal sign, which snprintf writes in the C locale, the one a
  // program starts in. 583.96 becomes "584.0".
  std::snprintf(text, sizeof text, "%.1f", value);
  return text;
}

// Year, month and day padded with zeros, as the datetime attribute needs: 5 March 1997 is
// "1997-03-05". The braces around the fields refuse to compile if a field could lose value on its
// way to unsigned.
std::string IsoText(const util::YmdDate& date) {
  char text[32];
  std::snprintf(text, sizeof text, "%04u-%02u-%02u", unsigned{date.year},
                unsigned{date.month}, unsigned{date.day});
  return text;
}

// The month is tested first, so DaysInMonth is asked only about months 1 to 12.
bool IsCalendarDay(const util::YmdDate& date) {
  return date.month >= 1 && date.month <= 12 && date.day >= 1 &&
         date.day <= util::DaysInMonth(date.year, date.month);
}

// A date as the text report shows it, in a time element when it is a day
// of the calendar.
std::string DateElement(const util::YmdDate& date) {
  const std::string shown = HtmlText(util::FormatDmy(date));
  // A datetime attribute must hold a real date, so an impossible one is shown as plain text
  // without the element.
  if (!IsCalendarDay(date)) return shown;
  return "<time datetime=\"" + IsoText(date) + "\">" + shown + "</time>";
}

// One bar of a chart: its label under the bar (may be ""), its full name
// for the tooltip and the text alternative, and, for the period, the first
// and last day it counts.
struct Bar {
  std::string label;
  std::string name;
  std::uint64_t count = 0;
  // ISO dates, or both empty for bars that stand for no dates, such as weekdays. Chart tests only
  // `from`, and writes both into attributes without escaping, so they should come from IsoText.
  std::string from;
  std::string to;
};

// The bars of the period: by day, week (from Monday) or month, whichever
// keeps their number small enough. `unit` is set to "day", "week" or
// "month".
std::vector<Bar> PeriodBars(const std::vector<std::uint32_t>& dayCounts,
                            std::string* unit) {
  std::vector<Bar> bars;
  std::size_t first = 0;
  std::size_t last = 0;
  // The index is a day number, and counting starts at 1. That frees 0 to mean "none found yet" in
  // `first`, and whatever is counted at index 0 is never drawn.
  for (std::size_t n = 1; n < dayCounts.size(); ++n) {
    if (dayCounts[n] == 0) continue;
    if (first == 0) first = n;
    last = n;
  }
  if (first == 0) {
    *unit = "day";
    return bars;
  }
  const auto dateOf = [](std::size_t n) {
    return util::DayNumberToDate(static_cast<util::DayNum>(n));
  };
  // Both ends count, and so do quiet days between them: a first day 10 and a last day 12 make a
  // span of 3.
  const std::size_t span = last - first + 1;
  if (span <= kMostDayBars) {
    *unit = "day";
    // Days without messages get a bar of count 0 too, so distance along the axis stays true to
    // time.
    for (std::size_t n = first; n <= last; ++n) {
      const util::YmdDate date = dateOf(n);
      bars.push_back(
          Bar{std::to_string(date.day) + " " + kMonthNames[date.month - 1u],
              IsoText(date), dayCounts[n], IsoText(date), IsoText(date)});
    }
    return bars;
  }
  if ((span + 6) / 7 <= kMostWeekBars) {
    *unit = "week";
    // Day 1 (1900-01-01) is a Monday, so a week never starts before it.
    std::size_t start = first - (first % 7 + 6) % 7;
    // The start was moved back to a Monday. For first = 10, a Wednesday, (10 % 7 + 6) % 7 is 2 and
    // start is 8; for a Sunday such as 7 it is 6 and start is 1.
    for (; start <= last; start += 7) {
      // Held to the last day number there is, because `end` is turned into a date below.
      const std::size_t end =
          std::min<std::size_t>(start + 6, util::kLastDayNumber);
      std::uint64_t count = 0;
      // The last week may run past the end of the vector, hence the second bound.
      for (std::size_t n = start; n <= end && n < dayCounts.size(); ++n) {
        count += dayCounts[n];
      }
      const util::YmdDate date = dateOf(start);
      // The short label gives only the month and year of the week's Monday, so neighbouring weeks
      // share it; the name carries the exact day and is what the table and tooltip show.
      bars.push_back(Bar{std::string(kMonthNames[date.month - 1u]) + " " +
                             std::to_string(date.year),
                         "week from " + IsoText(date), count, IsoText(date),
                         IsoText(dateOf(end))});
    }
    return bars;
  }
  *unit = "month";
  const util::YmdDate firstDate = dateOf(first);
  const util::YmdDate lastDate = dateOf(last);
  int year = firstDate.year;
  int month = firstDate.month;
  // Back to the first of the month: when the first message falls on the 16th, 15 days are taken
  // off. From here on n is the day number of the 1st of `month`, and the loop must move n, month
  // and year together to keep that so.
  std::size_t n = first - (firstDate.day - 1u);
  // Year and month are compared as a pair, so December 1996 to February 1997 gives three bars.
  // Comparing months alone would end at once.
  while (year < lastDate.year ||
         (year == lastDate.year && month <= lastDate.month)) {
    const std::size_t length =
        static_cast<std::size_t>(util::DaysInMonth(year, month));
    std::uint64_t count = 0;
    // The month of the last message may reach beyond the counted days, so k is also held to the
    // vector's size.
    for (std::size_t k = n; k < n + length && k < dayCounts.size(); ++k) {
      count += dayCounts[k];
    }
    const std::size_t end =
        std::min<std::size_t>(n + length - 1, util::kLastDayNumber);
    char name[32];
    // Period finds the Januaries by the two digits after the dash, so this "YYYY-MM" form must
    // stay in step with the test there.
    std::snprintf(name, sizeof name, "%04d-%02d", year, month);
    bars.push_back(
        Bar{month == 1
                ? std::to_string(year)
                : std::string(kMonthNames[static_cast<std::size_t>(month - 1)]),
            name, count, IsoText(dateOf(n)), IsoText(dateOf(end))});
    n += length;
    if (++month > 12) {
      month = 1;
      ++year;
    }
  }
  return bars;
}

// Good for one report: Build moves the text out, so it should be called once. The run is held by
// reference and must outlive the Page.
class Page {
 public:
  explicit Page(const RunState& run) : run_(run) {}

  std::string Build() {
    // A copy, since the ranking steps below take lists they may change and the caller's run is
    // const. The sections that need ranked or completed records must read from this copy, not from
    // run_.tables.
    Tables tables = run_.tables;
    const std::string areaText = HtmlText(run_.areaPath);
    Out("<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n");
    Out("<meta charset=\"utf-8\" />\n");
    Out("<meta name=\"viewport\" content=\"width=device-width, "
        "initial-scale=1\" />\n");
    Out("<meta name=\"generator\" content=\"KELMAR " + HtmlText(kVersion) +
        "\" />\n");
    Out("<title>Mail statistics: " + areaText + "</title>\n");
    // The sheet goes in unescaped, because browsers do not decode character references inside a
    // style element: an escaped '>' would break selectors such as details>summary. For the same
    // reason kStyle must not contain a closing style tag.
    Out(std::string("<style id=\"style\">") + kStyle +
        "</style>\n</head>\n<body>\n");
    Out("<header>\n<h1>Mail statistics: " + areaText + "</h1>\n");
    Out("<p class=\"program\">KELMAR Mail statistics V" + HtmlText(kVersion) +
        HtmlText(kAuthorCredit) + "</p>\n</header>\n<main>\n");
    Summary();
    // Below this test covered() is above zero, so the sections can use it as the whole of their
    // percentages.
    if (run_.CoveredMessages > 0) {
      std::vector<UserRec>& users = tables.users;
      // Done before the sections because the quoters' and writers' tables print each user's ratio
      // from these same records.
      ComputeQuoteRatios(users);
      // The three user sections share one vector and rank it anew, so each ranking must come
      // directly before its table. The section takes the vector by reference and arguments are
      // evaluated before the body runs, so it sees the new order whichever argument is evaluated
      // first.
      Quoters(users, RankQuoters(users));
      Writers(users, RankWriters(users));
      Receivers(users, RankReceivers(users));
      Subjects(tables.subjects, RankSubjects(tables.subjects));
      Weekdays(tables);
      Hours(tables);
      Period(tables);
      Tearlines(tables);
    } else {
      Out("<p id=\"nothing\">No messages were covered: the area is empty, "
          "or none is dated in the period asked for.</p>\n");
    }
    Out("</main>\n</body>\n</html>\n");
    // page_ is a member, so a plain return would copy the whole page; the move hands its buffer
    // over and leaves the Page spent.
    return std::move(page_);
  }

 private:
  void Out(const std::string& text) { page_ += text; }

  std::uint64_t covered() const { return run_.CoveredMessages; }

  void Summary() {
    Out("<section id=\"summary\" aria-labelledby=\"summary-h\">\n");
    Out("<h2 id=\"summary-h\">Area and period</h2>\n<dl class=\"facts\">\n");
    if (run_.moreAreas.empty()) {
      Out("<dt>Area</dt><dd id=\"area\">" + HtmlText(run_.areaPath) +
          "</dd>\n");
    } else {
      Out("<dt>Areas read as one</dt><dd><ul class=\"areas\" id=\"areas\">");
      Out("<li>" + HtmlText(run_.areaPath) + "</li>");
      for (const std::string& area : run_.moreAreas) {
        Out("<li>" + HtmlText(area) + "</li>");
      }
      Out("</ul></dd>\n");
    }
    Out("<dt>Total messages found</dt><dd id=\"found\">" +
        Number(run_.TotalMessages) + "</dd>\n");
    Out("<dt>Messages covered in the report</dt><dd id=\"covered\">" +
        Number(run_.CoveredMessages) + "</dd>\n");
    // With nothing covered there is no earliest or latest message to name, so the entry is left
    // out.
    if (covered() > 0) {
      Out("<dt>Processed period</dt><dd><span id=\"from\">" +
          DateElement(run_.EarliestDate) + "</span> to <span id=\"to\">" +
          DateElement(run_.LatestDate) + "</span></dd>\n");
    }
    Out("</dl>\n</section>\n");
  }

  // Opens a section that the caller must close. The heading gets the id with "-h" added, which
  // aria-labelledby points to, so ids must be unique on the page. Both arguments are written
  // unescaped and should be fixed text.
  void SectionStart(const std::string& id, const std::string& heading) {
    Out("<section id=\"" + id + "\" aria-labelledby=\"" + id + "-h\">\n");
    Out("<h2 id=\"" + id + "-h\">" + heading + "</h2>\n");
  }

  // A table's start: its caption and column heads ('#' for a number
  // column, which is right-aligned).
  void TableStart(const std::string& id, const std::string& caption,
                  const std::vector<std::string>& heads) {
    Out("<div class=\"scroll\">\n<table id=\"" + id + "\">\n<caption>" +
        caption + "</caption>\n<thead><tr>");
    for (const std::string& head : heads) {
      // "#Msgs" becomes a right-aligned column headed "Msgs". front() needs at least one
      // character, so a head must not be an empty string.
      const bool number = head.front() == '#';
      Out(std::string("<th scope=\"col\"") + (number ? " class=\"num\"" : "") +
          ">" + (number ? head.substr(1) : head) + "</th>");
    }
    Out("</tr></thead>\n<tbody>\n");
  }

  // Closes what TableStart left open: the body, the table and the scrolling div around it.
  void TableEnd() { Out("</tbody>\n</table>\n</div>\n"); }

  // Does not escape, unlike Text below, so it is meant for formatted numbers only. Anything that
  // came from a message belongs in Text.
  static std::string Num(const std::string& text) {
    return "<td class=\"num\">" + text + "</td>";
  }
  static std::string Text(const std::string& text) {
    return "<td class=\"text\">" + HtmlText(text) + "</td>";
  }

  // `count` is what the ranking returned, and the rows are the first `shown` entries of the ranked
  // vector. The sentence above the table gives the full count, the caption the number left after
  // the list limit. The other ranked sections work the same way.
  void Quoters(const std::vector<UserRec>& users, std::size_t count) {
    const std::size_t shown = ApplyListLimit(count, run_.ListLimit);
    SectionStart("quoters", "Quoters");
    Out("<p>There are " + Number(count) +
        " users who used quoted text in their messages.</p>\n");
    TableStart("quoters-table",
               "Blacklist-Top " + Number(shown) + " of the quoters",
               {"#Nr", "Name", "Address", "#Msgs", "#Quoted lines",
                "#Quoted bytes", "#Avg ratio"});
    for (std::size_t i = 0; i < shown; ++i) {
      const UserRec& user = users[i];
      // A zone of 0 marks a user without a usable address, and the cell says so instead of
      // printing one.
      Out("<tr>" + Num(Number(i + 1)) + Text(user.spelling) +
          Text(user.address.zone != 0 ? util::AddrToText(user.address)
                                      : std::string("Invalid Origin")) +
          Num(Number(user.written)) +
          Num(Percent(user.quotedLines, user.lines)) +
          Num(Percent(user.quotedBytes, user.bytes)) +
          Num(FormatRatioPercent(user, 0) + "%") + "</tr>\n");
    }
    TableEnd();
    Out("</section>\n");
  }

  void Writers(const std::vector<UserRec>& users, std::size_t count) {
    const std::size_t shown = ApplyListLimit(count, run_.ListLimit);
    SectionStart("writers", "Writers");
    Out("<p>There are " + Number(count) + " users who wrote a message.</p>\n");
    TableStart("writers-table", "Top " + Number(shown) + " of the writers",
               {"#Nr", "Name", "#Msgs", "#Pct.", "#Bytes", "#Bytes/msg",
                "#Quote ratio", "Note"});
    for (std::size_t i = 0; i < shown; ++i) {
      const UserRec& user = users[i];
      // The share is of the covered messages, not of those by the writers listed, so a table cut
      // by the list limit need not add up to 100%.
      Out("<tr>" + Num(Number(i + 1)) + Text(user.spelling) +
          Num(Number(user.written)) + Num(Percent(user.written, covered())) +
          Num(Number(user.bytes)) +
          Num(FormatFraction(user.bytes, user.written, 0, 0)) +
          Num(FormatRatioPercent(user, 0) + "%") +
          Text(user.lines == 0 ? "Posted an empty message" : "") + "</tr>\n");
    }
    TableEnd();
    Out("</section>\n");
  }

  // Reads the same records as Writers but prints `received`, and relies on the vector having been
  // ranked again since.
  void Receivers(const std::vector<UserRec>& users, std::size_t count) {
    const std::size_t shown = ApplyListLimit(count, run_.ListLimit);
    SectionStart("receivers", "Receivers");
    Out("<p>There are " + Number(count) +
        " users who received a message.</p>\n");
    TableStart("receivers-table", "Top " + Number(shown) + " of the receivers",
               {"#Nr", "Name", "#Msgs", "#Pct."});
    for (std::size_t i = 0; i < shown; ++i) {
      const UserRec& user = users[i];
      Out("<tr>" + Num(Number(i + 1)) + Text(user.spelling) +
          Num(Number(user.received)) + Num(Percent(user.received, covered())) +
          "</tr>\n");
    }
    TableEnd();
    Out("</section>\n");
  }

  void Subjects(const std::vector<SubjectRec>& subjects, std::size_t count) {
    const std::size_t shown = ApplyListLimit(count, run_.ListLimit);
    SectionStart("subjects", "Subjects");
    Out("<p>There are " + Number(count) + " different subjects.</p>\n");
    TableStart("subjects-table", "Top " + Number(shown) + " of the subjects",
               {"#Nr", "Subject", "#Msgs"});
    for (std::size_t i = 0; i < shown; ++i) {
      Out("<tr>" + Num(Number(i + 1)) + Text(subjects[i].spelling) +
          Num(Number(subjects[i].count)) + "</tr>\n");
    }
    TableEnd();
    Out("</section>\n");
  }

  // A bar chart in SVG: a title and a description (the text alternative,
  // which names every bar's count unless `summary` is given instead), a
  // baseline, a scale at 0, half and the top, and one bar each, labelled
  // every `labelEvery` bars. Every bar carries its count, also as a
  // tooltip.
  void Chart(const std::string& id, const std::string& title,
             const std::vector<Bar>& bars, std::size_t labelEvery,
             const std::string& summary = "") {
    // In viewBox units; the style sheet scales the whole drawing to the page. The margins leave a
    // plot of 584 by 200 with its baseline at y = 220. The figure element opened below is not
    // closed here: the caller adds a table to it and then closes it.
    constexpr double kWidth = 640;
    constexpr double kHeight = 250;
    constexpr double kLeft = 48;
    constexpr double kRight = 8;
    constexpr double kTop = 20;
    constexpr double kBottom = 30;
    const double plotWidth = kWidth - kLeft - kRight;
    const double plotHeight = kHeight - kTop - kBottom;
    // Starts at 1, not 0, because heights and grid lines are divided by it. If all counts are 0
    // the bars simply have no height.
    std::uint64_t most = 1;
    for (const Bar& bar : bars) most = std::max(most, bar.count);
    std::string described = summary;
    if (described.empty()) {
      // Builds a sentence such as "Sunday: 12, Monday: 30." from the full names, not the short
      // labels.
      for (const Bar& bar : bars) {
        if (!described.empty()) described += ", ";
        described += bar.name + ": " + Number(bar.count);
      }
      described += ".";
    }
    Out("<figure id=\"" + id + "\">\n<figcaption id=\"" + id + "-t\">" +
        HtmlText(title) + "</figcaption>\n");
    Out("<svg class=\"chart\" xmlns=\"http://www.w3.org/2000/svg\" "
        "viewBox=\"0 0 " +
        Coord(kWidth) + " " + Coord(kHeight) +
        "\" role=\"img\" aria-labelledby=\"" + id + "-st " + id + "-sd\">\n");
    Out("<title id=\"" + id + "-st\">" + HtmlText(title) + "</title>\n");
    Out("<desc id=\"" + id + "-sd\">" + HtmlText(described) + "</desc>\n");
    // The scale: 0, half the top and the top, with grid lines.
    const std::uint64_t ticks[] = {0, most / 2, most};
    for (std::size_t t = 0; t < 3; ++t) {
      // With a top of 1 the half rounds down to 0, and its line and number would land on the
      // baseline's.
      if (t == 1 && (most < 2 || ticks[1] == 0)) continue;
      // SVG's y grows downwards, so the value is taken off the baseline. The line stands at the
      // rounded number it is labelled with: for a top of 5 the half is 2, at y = 220 - 80 = 140,
      // not midway at 120.
      const double y = kTop + plotHeight -
                       plotHeight * static_cast<double>(ticks[t]) /
                           static_cast<double>(most);
      Out("<line class=\"" + std::string(t == 0 ? "axis" : "grid") +
          "\" x1=\"" + Coord(kLeft) + "\" y1=\"" + Coord(y) + "\" x2=\"" +
          Coord(kWidth - kRight) + "\" y2=\"" + Coord(y) + "\" />\n");
      // The number ends 6 units left of the axis, and the 4 units down bring the middle of the
      // digits about level with the line, as y sets the text's baseline.
      Out("<text x=\"" + Coord(kLeft - 6) + "\" y=\"" + Coord(y + 4) +
          "\" text-anchor=\"end\">" + Number(ticks[t]) + "</text>\n");
    }
    // The max keeps an empty list from dividing by zero.
    const double slot =
        plotWidth / static_cast<double>(std::max<std::size_t>(bars.size(), 1));
    // Part of each slot stays empty, less of it when bars are many and thin. Seven bars get slots
    // of 83.4 with 16.7 free; 92 bars get slots of 6.3 with 0.8 free.
    const double gap = slot * (bars.size() > 40 ? 0.12 : 0.2);
    Out("<g class=\"bars\">\n");
    for (std::size_t i = 0; i < bars.size(); ++i) {
      const Bar& bar = bars[i];
      // A count of 30 under a top of 40 is 150 high, so its rectangle starts at y = 70 and ends on
      // the baseline at 220.
      const double height = plotHeight * static_cast<double>(bar.count) /
                            static_cast<double>(most);
      const double x = kLeft + slot * static_cast<double>(i) + gap / 2;
      Out("<rect class=\"bar\" x=\"" + Coord(x) + "\" y=\"" +
          Coord(kTop + plotHeight - height) + "\" width=\"" +
          Coord(slot - gap) + "\" height=\"" + Coord(height) +
          "\" data-name=\"" + HtmlText(bar.name) + "\" data-count=\"" +
          Number(bar.count) + "\"" +
          (bar.from.empty()
               ? std::string()
               : " data-from=\"" + bar.from + "\" data-to=\"" + bar.to + "\"") +
          "><title>" + HtmlText(bar.name) + ": " + Number(bar.count) +
          "</title></rect>\n");
    }
    Out("</g>\n<g class=\"labels\">\n");
    // labelEvery must be at least 1, or the loop would not advance. Each label is centred under
    // its own bar, half a slot in.
    for (std::size_t i = 0; i < bars.size(); i += labelEvery) {
      const double x = kLeft + slot * (static_cast<double>(i) + 0.5);
      Out("<text x=\"" + Coord(x) + "\" y=\"" + Coord(kHeight - 10) +
          "\" text-anchor=\"middle\">" + HtmlText(bars[i].label) + "</text>\n");
    }
    Out("</g>\n</svg>\n");
  }

  // A figure's visible numbers, as the text report gives them.
  void CountTable(const std::string& id, const std::string& caption,
                  const std::string& head, const std::vector<Bar>& bars) {
    // Meant to follow Chart inside the figure it left open. It uses the bars' names and counts
    // only, so labels and dates may be empty.
    TableStart(id, caption, {head, "#Msgs", "#Pct."});
    for (const Bar& bar : bars) {
      Out("<tr>" + Text(bar.name) + Num(Number(bar.count)) +
          Num(Percent(bar.count, covered())) + "</tr>\n");
    }
    TableEnd();
  }

  void Weekdays(const Tables& tables) {
    SectionStart("weekdays", "Posting frequency per week");
    std::vector<Bar> bars;
    for (std::size_t d = 0; d < 7; ++d) {
      // The first three letters serve as label, "Sunday" as "Sun". The empty dates keep the
      // data-from and data-to attributes off these bars.
      bars.push_back(Bar{std::string(kDayNames[d]).substr(0, 3), kDayNames[d],
                         tables.WeekdayCounts[d], "", ""});
    }
    Chart("weekday-chart", "Messages by weekday", bars, 1);
    CountTable("weekdays-table", "Messages by weekday", "Day", bars);
    Out("</figure>\n</section>\n");
  }

  void Hours(const Tables& tables) {
    SectionStart("hours", "Posting frequency per day");
    std::vector<Bar> bars;
    for (std::size_t h = 0; h < 24; ++h) {
      char label[8];
      std::snprintf(label, sizeof label, "%02zu", h);
      bars.push_back(Bar{label, std::string(label) + ":00",
                         tables.HourOfDayCounts[h], "", ""});
    }
    // Every third hour is labelled: 00, 03 and so on to 21.
    Chart("hour-chart", "Messages by hour of the day", bars, 3);
    // The table is coarser than the chart and has its own counters, HourCounts, rather than sums
    // of the hourly ones. For k = 3 the name is "06:00-07:59".
    std::vector<Bar> intervals;
    for (std::size_t k = 0; k < 12; ++k) {
      char name[16];
      std::snprintf(name, sizeof name, "%02zu:00-%02zu:59", 2 * k, 2 * k + 1);
      intervals.push_back(Bar{"", name, tables.HourCounts[k], "", ""});
    }
    CountTable("hours-table", "Messages by two hours", "Interval", intervals);
    Out("</figure>\n</section>\n");
  }

  void Period(const Tables& tables) {
    std::string unit;
    const std::vector<Bar> bars = PeriodBars(tables.DayCounts, &unit);
    SectionStart("period", "Messages over the period");
    // Possible even when messages were covered, if no day from number 1 on has a count. The return
    // closes the section itself, since no figure is open yet, and lets the code below use front()
    // and back().
    if (bars.empty()) {
      Out("<p>No message has a date of the calendar.</p>\n</section>\n");
      return;
    }
    std::size_t busiest = 0;
    for (std::size_t i = 0; i < bars.size(); ++i) {
      // The strict comparison keeps the earliest of equally busy bars.
      if (bars[i].count > bars[busiest].count) busiest = i;
    }
    const std::string title = "Messages per " + unit;
    // Given to Chart in place of the list of all counts. The dates are those of the bars, so by
    // week they run from a Monday to a Sunday, as in "14 weeks from 1997-01-06 to 1997-04-13", and
    // may reach past the first and last message.
    const std::string summary =
        Number(bars.size()) + " " + unit + "s from " + bars.front().from +
        " to " + bars.back().to + "; the most messages, " +
        Number(bars[busiest].count) + ", in " + bars[busiest].name +
        ". The table below lists every " + unit + ".";
    // Some eight labels under the bars; months are labelled by January.
    std::size_t every = unit == "month"
                            ? 12 * ((bars.size() + 12 * 10 - 1) / (12 * 10))
                            : std::max<std::size_t>(1, (bars.size() + 7) / 8);
    // For 92 days the step is (92 + 7) / 8 = 12, which puts eight labels under bars 0, 12 and on
    // to 84. The labels are changed on a copy, which goes to the chart; the table is written from
    // `bars`.
    std::vector<Bar> labelled = bars;
    if (unit == "month") {
      // Only the Januaries carry their year, the rest no label.
      for (Bar& bar : labelled) {
        // In "1997-01" the part from index 5 is "01". The size test comes first because substr
        // throws when the start lies beyond the end.
        if (bar.name.size() < 7 || bar.name.substr(5) != "01") bar.label = "";
      }
      // The labels are thinned out already, so every bar is visited. A step of 12 from a period
      // that begins in March would meet only Marches, whose labels are now empty.
      every = 1;
    }
    Chart("period-chart", title, labelled, every, summary);
    // The table sits folded inside the figure; the print rules in kStyle hide this summary line.
    Out("<details>\n<summary>Every " + unit + "'s messages</summary>\n");
    TableStart("period-table", title,
               {unit == "month"  ? "Month"
                : unit == "week" ? "Week"
                                 : "Day",
                "#Msgs"});
    for (const Bar& bar : bars) {
      Out("<tr>" + Text(bar.name) + Num(Number(bar.count)) + "</tr>\n");
    }
    TableEnd();
    Out("</details>\n</figure>\n</section>\n");
  }

  // Takes the tables as non-const because it ranks its list itself, unlike the sections that get a
  // count from Build. All tearlines count towards the number in the sentence; only the table is
  // cut by the list limit.
  void Tearlines(Tables& tables) {
    std::vector<TearlineRec>& tearlines = tables.tearlines;
    RankTearlines(tearlines);
    const std::size_t shown = ApplyListLimit(tearlines.size(), run_.ListLimit);
    SectionStart("tearlines", "Tearlines");
    Out("<p>There are " + Number(tearlines.size()) +
        " different tearlines.</p>\n");
    TableStart("tearlines-table", "Top " + Number(shown) + " of the tearlines",
               {"#Nr", "Tearline", "#Msgs"});
    for (std::size_t i = 0; i < shown; ++i) {
      Out("<tr>" + Num(Number(i + 1)) + Text(tearlines[i].spelling) +
          Num(Number(tearlines[i].count)) + "</tr>\n");
    }
    TableEnd();
    Out("<p class=\"note\">The tearlines are truncated to 35 characters like "
        "the FidoNet standard.</p>\n");
    Out("<p id=\"tearline-lines\">In " + Number(covered()) + " msgs, " +
        Number(tables.TearlineLines) + " (" +
        Percent(tables.TearlineLines, covered()) +
        ") lines have a &quot;--- &quot; tearline.</p>\n");
    Out("</section>\n");
  }

  const RunState& run_;
  std::string page_;
};

}  // namespace

// Makes any bytes fit for element text and for quoted attribute values, as both kinds of quote are
// escaped. Call it once per text: a second pass would turn "&amp;" into "&amp;amp;".
std::string HtmlText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // No step in the loop head, because NextCodePoint moves i, by at least one byte each time, so
  // the loop ends on malformed input too.
  for (std::size_t i = 0; i < text.size();) {
    std::uint32_t cp = NextCodePoint(text, &i);
    switch (cp) {
      case '&':
        out += "&amp;";
        // Inside the switch, continue goes on with the for loop, so an escaped character skips the
        // checks and the append below.
        continue;
      case '<':
        out += "&lt;";
        continue;
      case '>':
        out += "&gt;";
        continue;
      case '"':
        out += "&quot;";
        continue;
      case '\'':
        out += "&#39;";
        continue;
      default:
        break;
    }
    // Control characters are made visible instead of dropped: a tab, 0x09, becomes U+2409. This
    // holds for line feeds as well, so the result stays on one line.
    if (cp < 0x20) {
      cp += 0x2400;  // SYMBOL FOR NULL and on
    } else if (cp == 0x7F) {
      cp = 0x2421;  // SYMBOL FOR DELETE
    } else if ((cp >= 0x80 && cp <= 0x9F) || IsNoncharacter(cp)) {
      // These decode correctly but are not allowed in HTML text, so they are shown the same way as
      // broken bytes.
      cp = kReplacement;
    }
    AppendCodePoint(out, cp);
  }
  return out;
}

// The Page lives only for this expression, so its reference to `run` cannot outlast the call, and
// the returned string owns its text.
std::string HtmlReport(const RunState& run) { return Page(run).Build(); }

}  // namespace kelmar::report
