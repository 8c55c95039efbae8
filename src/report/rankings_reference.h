// The rankings as plain quadratic sorts, written the way the report's
// rules state them. They define the order that report/rankings.h computes
// faster, and serve as the reference in its tests and benchmarks.
#ifndef KELMAR_REPORT_RANKINGS_REFERENCE_H_
#define KELMAR_REPORT_RANKINGS_REFERENCE_H_

#include <cstddef>
#include <utility>
#include <vector>

#include "report/tables.h"

namespace kelmar::report::reference {

// For i, for j from i: when before(entry j, entry i), swap them at once.
template <class Rec, class Before>
void ExchangeSort(std::vector<Rec>& recs, Before before) {
  for (std::size_t i = 0; i < recs.size(); ++i) {
    for (std::size_t j = i; j < recs.size(); ++j) {
      if (before(recs[j], recs[i])) std::swap(recs[i], recs[j]);
    }
  }
}

// For i: the best is i; for j from i, when key(best) <= key(j), j becomes
// the best; then swap i and the best.
template <class Rec, class Key>
void SelectionSort(std::vector<Rec>& recs, Key key) {
  for (std::size_t i = 0; i < recs.size(); ++i) {
    std::size_t best = i;
    for (std::size_t j = i; j < recs.size(); ++j) {
      if (key(recs[best]) <= key(recs[j])) best = j;
    }
    std::swap(recs[i], recs[best]);
  }
}

inline void RankQuoters(std::vector<UserRec>& users) {
  SelectionSort(users, [](const UserRec& u) { return u.quoteRatio; });
}

inline void RankWriters(std::vector<UserRec>& users) {
  ExchangeSort(users, [](const UserRec& j, const UserRec& i) {
    return i.written < j.written ||
           (i.written == j.written && i.bytes < j.bytes);
  });
}

inline void RankReceivers(std::vector<UserRec>& users) {
  ExchangeSort(users, [](const UserRec& j, const UserRec& i) {
    return i.received < j.received;
  });
}

inline void RankSubjects(std::vector<SubjectRec>& subjects) {
  ExchangeSort(subjects, [](const SubjectRec& j, const SubjectRec& i) {
    return i.count < j.count ||
           (i.count == j.count && i.text.size() < j.text.size());
  });
}

inline void RankTearlines(std::vector<TearlineRec>& tearlines) {
  ExchangeSort(tearlines, [](const TearlineRec& j, const TearlineRec& i) {
    return i.count < j.count ||
           (i.count == j.count && i.text.size() > j.text.size());
  });
}

}  // namespace kelmar::report::reference

#endif  // KELMAR_REPORT_RANKINGS_REFERENCE_H_
