// The five rankings of the report, the quote ratios they start from, and
// the cut of a list to the /T limit.
//
// The order of entries with equal keys is part of the report, so every
// ranking gives exactly the order of its plain quadratic sort (kept in
// report/rankings_reference.h): the quoters a selection sort that swaps
// each position with the last best entry of the rest, the others an
// exchange sort (for i, for j from i, swap i and j at once when j must
// come before i). The user table is reordered three times in a row, each
// ranking starting from the order the previous one left.
//
// Both sorts are computed in O(n log n) instead of O(n^2) comparisons, so
// that tables of hundreds of thousands of entries sort in well under a
// second; they return a permutation, which the rankings then apply to the
// records.
#ifndef KELMAR_REPORT_RANKINGS_H_
#define KELMAR_REPORT_RANKINGS_H_

#include <cstddef>
#include <cstdint>
#include <vector>

#include "report/tables.h"

namespace kelmar::report {

// A sort key: a record must come before another when its key is greater,
// primary first, then secondary.
struct RankKey {
  std::uint64_t primary = 0;
  std::int64_t secondary = 0;
  friend bool operator<(const RankKey& a, const RankKey& b) {
    return a.primary < b.primary ||
           (a.primary == b.primary && a.secondary < b.secondary);
  }
};

// The order of the exchange sort: for i from 0, for j from i, when
// keys[i'] < keys[j'] of the entries now at i and j, they are swapped.
// Returns order, where order[p] is the index in `keys` of the entry that
// ends at position p. Computed without running the passes: the keys come
// out in descending order, and the order within each group of equal keys
// follows from where the group's entries stand among the greater ones
// (see rankings.cc). O(n log n), whatever the keys.
std::vector<std::uint32_t> ExchangeSortOrder(const std::vector<RankKey>& keys);

// The order of the selection sort: for i from 0, the last entry of
// positions i.. with the greatest key is swapped with entry i. Returns
// order as above. O(n log n). REQUIRES: no key is NaN.
std::vector<std::uint32_t> SelectionSortOrder(const std::vector<double>& keys);

// Moves records into the order that a *SortOrder function returned.
template <class Rec>
void ApplyOrder(std::vector<Rec>& records,
                const std::vector<std::uint32_t>& order) {
  std::vector<Rec> sorted;
  sorted.reserve(records.size());
  for (std::uint32_t from : order) sorted.push_back(std::move(records[from]));
  records.swap(sorted);
}

// For every entry whose lines is above 0: quoteRatio =
// (quotedLines / lines + quotedBytes / bytes) / 2. Others keep 0.
void ComputeQuoteRatios(std::vector<UserRec>& users);

// Each sorts its table in place. The results: RankQuoters the last
// position (from 1) whose entry has lines > 0 and quoteRatio > 0, or 0;
// RankWriters the number of leading entries with written > 0;
// RankReceivers the same for received; RankSubjects the number of
// subjects. Their orders: quoteRatio descending (selection sort); written,
// then bytes, descending; received descending; count descending, then the
// longer text first; tearlines count descending, then the shorter first.
std::size_t RankQuoters(std::vector<UserRec>& users);
std::size_t RankWriters(std::vector<UserRec>& users);
std::size_t RankReceivers(std::vector<UserRec>& users);
std::size_t RankSubjects(std::vector<SubjectRec>& subjects);
void RankTearlines(std::vector<TearlineRec>& tearlines);

// n cut to listLimit when the limit is above 0 and n exceeds it. A limit
// of 0 means no cut; a negative one is taken as no limit too.
std::size_t ApplyListLimit(std::size_t n, std::int32_t listLimit);

}  // namespace kelmar::report

#endif  // KELMAR_REPORT_RANKINGS_H_
