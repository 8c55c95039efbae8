// OUTDIR/index.html of a run over every area: one row per area with its
// message count, period and a small chart of its messages per month,
// linking the area's page. Self-contained (no script, no file or address
// outside the page but the area pages beside it), every text escaped.
#ifndef KELMAR_REPORT_INDEX_PAGE_H_
#define KELMAR_REPORT_INDEX_PAGE_H_

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace kelmar::report {

struct IndexEntry {
  std::string tag;
  std::string page;  // the page's file name beside the index; "" : none
  bool reported = false;
  std::uint64_t covered = 0;
  std::string from;  // YYYY-MM-DD, "" when nothing was covered
  std::string to;
  // Covered messages per month from `from`'s month to `to`'s.
  std::vector<std::uint64_t> months;
};

// The months of a JSON report's "days" ([date, messages] pairs, dates
// YYYY-MM-DD, in order): one count per month from the first to the last.
std::vector<std::uint64_t> MonthCounts(
    const std::vector<std::pair<std::string, std::uint64_t>>& days);

// The page, UTF-8.
std::string IndexPage(const std::vector<IndexEntry>& entries);

}  // namespace kelmar::report

#endif  // KELMAR_REPORT_INDEX_PAGE_H_
