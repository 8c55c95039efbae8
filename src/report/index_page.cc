/*
 * Builds the index page as one string, a table row per entry in the order given. MonthCounts
 * serves the step before: it folds dated day counts into consecutive month counts, the form in
 * which Chart draws IndexEntry::months as inline SVG, scaled to the row's own busiest month. The
 * helpers keep no state between calls; texts from the entries go through HtmlText, and a page name
 * through UrlOf first.
 */
#include "report/index_page.h"

#include <algorithm>
#include <cstdio>

#include "report/html_report.h"

namespace kelmar::report {

namespace {

// Counts months from year 0, so a subtraction gives the distance across a year's end: "1994-12" is
// 23939 and "1995-01" is 23940. A text that is too short or does not start with two numbers gives
// -1.
int MonthIndex(const std::string& date) {
  if (date.size() < 7) return -1;
  int year = 0;
  int month = 0;
  if (std::sscanf(date.c_str(), "%4d-%2d", &year, &month) != 2) return -1;
  return year * 12 + (month - 1);
}

// A file name as a relative URL: every byte but letters, digits and
// ._-~ percent-encoded, so that no name reads as a scheme, query or
// fragment.
std::string UrlOf(const std::string& name) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string url;
  for (const char c : name) {
    // Unsigned, since a plain char above 0x7F can be negative and would index kHex out of range.
    const auto u = static_cast<unsigned char>(c);
    if ((u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') ||
        (u >= '0' && u <= '9') || c == '.' || c == '_' || c == '-' ||
        c == '~') {
      url += c;
    } else {
      url += '%';
      url += kHex[u >> 4];
      url += kHex[u & 15];
    }
  }
  return "./" + url;
}

constexpr int kChartWidth = 120;
constexpr int kChartHeight = 24;

std::string Chart(const std::vector<std::uint64_t>& months) {
  if (months.empty()) return "";
  const std::uint64_t top = *std::max_element(months.begin(), months.end());
  const int n = static_cast<int>(months.size());
  // Whole pixels, at least one: 7 months get 120 / 7 = 17 each and a chart 119 wide; more than 120
  // months make it wider than kChartWidth.
  const int bar = std::max(1, kChartWidth / n);
  std::string svg = "<svg class=\"chart\" width=\"" + std::to_string(bar * n) +
                    "\" height=\"" + std::to_string(kChartHeight) +
                    "\" role=\"img\" aria-label=\"messages per month\">";
  for (int i = 0; i < n; ++i) {
    const std::uint64_t count = months[static_cast<std::size_t>(i)];
    // Rounded up, so that a small month stays visible: with a top of 1000, one message gives (24 +
    // 999) / 1000 = 1 pixel and the top month 24. The test for 0 avoids a division by zero.
    const auto h =
        static_cast<int>(top == 0 ? 0 : (count * kChartHeight + top - 1) / top);
    svg += "<rect x=\"" + std::to_string(i * bar) + "\" y=\"" +
           std::to_string(kChartHeight - h) + "\" width=\"" +
           std::to_string(bar) + "\" height=\"" + std::to_string(h) +
           "\"><title>" + std::to_string(count) + "</title></rect>";
  }
  return svg + "</svg>";
}

}  // namespace

std::vector<std::uint64_t> MonthCounts(
    const std::vector<std::pair<std::string, std::uint64_t>>& days) {
  std::vector<std::uint64_t> months;
  int first = -1;
  for (const auto& [date, count] : days) {
    const int m = MonthIndex(date);
    if (m < 0) continue;
    if (first < 0) first = m;
    if (m < first) continue;
    const auto at = static_cast<std::size_t>(m - first);
    // Skipped months become zeros: January, then April, grows the vector from 1 to 4 entries.
    if (at >= months.size()) months.resize(at + 1, 0);
    months[at] += count;
  }
  return months;
}

std::string IndexPage(const std::vector<IndexEntry>& entries) {
  std::string page =
      "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
      "<meta name=\"viewport\" content=\"width=device-width, "
      "initial-scale=1\">\n"
      "<title>KELMAR: every area</title>\n<style>\n"
      "body{font-family:sans-serif;margin:1em;color:#222;background:#fff}\n"
      "table{border-collapse:collapse}\n"
      "th,td{padding:.2em .6em;border-bottom:1px solid #ccc;"
      "text-align:left}\n"
      "td.n{text-align:right}\n.chart rect{fill:#36c}\n"
      ".failed{color:#a00}\n"
      "</style>\n</head>\n<body>\n<h1>Every area</h1>\n"
      "<table id=\"areas\">\n<thead><tr><th>Area</th><th>Messages</th>"
      "<th>Period</th><th>Activity</th></tr></thead>\n<tbody>\n";
  for (const IndexEntry& e : entries) {
    page += "<tr><td>";
    if (e.reported && !e.page.empty()) {
      page += "<a href=\"" + HtmlText(UrlOf(e.page)) + "\">" + HtmlText(e.tag) +
              "</a>";
    } else {
      page += HtmlText(e.tag);
    }
    page += "</td>";
    if (!e.reported) {
      page += "<td class=\"failed\" colspan=\"3\">not reported</td></tr>\n";
      continue;
    }
    page += "<td class=\"n\">" + std::to_string(e.covered) + "</td><td>";
    if (!e.from.empty()) page += HtmlText(e.from) + " to " + HtmlText(e.to);
    page += "</td><td>" + Chart(e.months) + "</td></tr>\n";
  }
  return page + "</tbody>\n</table>\n</body>\n</html>\n";
}

}  // namespace kelmar::report
