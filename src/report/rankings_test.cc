/*
 * Runs the fast rankings and the plain quadratic sorts on equal copies of a table and demands the
 * same order, ties included. The user names and the index lists keep each entry's starting
 * position, so a wrong order among equal keys shows up even where the keys themselves look right.
 * The generators have fixed seeds, so a failing round can be repeated. Small hand-made tables then
 * check the counts that the rankings return, the quote ratios and the cut to the list limit.
 */
#include "report/rankings.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "report/rankings_reference.h"

namespace kelmar::report {
namespace {

class RankingsTest : public ::testing::Test {
 protected:
  // Users with few distinct values of every key, so that ties abound.
  static std::vector<UserRec> RandomUsers(std::mt19937& rng, std::size_t n,
                                          int spread) {
    // With spread 1 each number is 0 or 1, with spread 5 one of six values, so larger tables are
    // full of equal keys.
    std::uniform_int_distribution<int> small(0, spread);
    const double ratios[] = {0.0, 0.25, 1.0 / 3.0, 0.5, 1.0};
    std::uniform_int_distribution<int> ratio(0, 4);
    std::vector<UserRec> users(n);
    for (std::size_t i = 0; i < n; ++i) {
      UserRec& u = users[i];
      // The name keeps the starting index, which lets Names tell two users with equal keys apart.
      u.name = "user" + std::to_string(i);
      u.written = static_cast<std::uint32_t>(small(rng));
      u.received = static_cast<std::uint32_t>(small(rng));
      u.bytes = static_cast<std::uint64_t>(small(rng)) * 10;
      u.quoteRatio = ratios[ratio(rng)];
      u.lines = u.quoteRatio > 0 || small(rng) > 0 ? 1 : 0;
    }
    return users;
  }

  static std::vector<std::string> Names(const std::vector<UserRec>& users) {
    std::vector<std::string> names;
    for (const UserRec& u : users) names.push_back(u.name);
    return names;
  }
  template <class Rec>
  static std::vector<std::string> Texts(const std::vector<Rec>& recs) {
    std::vector<std::string> texts;
    for (const Rec& r : recs)
      texts.push_back(r.text + "#" + std::to_string(r.count));
    return texts;
  }
};

// The user table goes through the three rankings in a row, each starting
// from the order the one before left; the fast sorts must give exactly the
// plain sorts' order at every step.
TEST_F(RankingsTest, UserRankingsMatchThePlainSortsOnTablesFullOfTies) {
  std::mt19937 rng(1234);
  for (int round = 0; round < 300; ++round) {
    // Runs from 0 to 177 in steps of 3, so the empty table comes up too.
    const std::size_t n = static_cast<std::size_t>(round % 60) * 3;
    const int spread = 1 + round % 5;
    std::vector<UserRec> fast = RandomUsers(rng, n, spread);
    std::vector<UserRec> plain = fast;

    // Neither table is reset between the rankings. An ASSERT ends the test at the first
    // difference, because the next ranking would start from unequal tables.
    RankQuoters(fast);
    reference::RankQuoters(plain);
    ASSERT_EQ(Names(fast), Names(plain)) << "quoters, round " << round;
    RankWriters(fast);
    reference::RankWriters(plain);
    ASSERT_EQ(Names(fast), Names(plain)) << "writers, round " << round;
    RankReceivers(fast);
    reference::RankReceivers(plain);
    ASSERT_EQ(Names(fast), Names(plain)) << "receivers, round " << round;
  }
}

TEST_F(RankingsTest, SubjectAndTearlineRankingsMatchThePlainSorts) {
  std::mt19937 rng(99);
  for (int round = 0; round < 300; ++round) {
    const std::size_t n = static_cast<std::size_t>(round % 50) * 4;
    // When round % 4 is 0 every count is 1, and the text length alone decides the order.
    std::uniform_int_distribution<int> count(1, 1 + round % 4);
    std::uniform_int_distribution<int> length(1, 1 + round % 6);
    std::vector<SubjectRec> subjects;
    std::vector<TearlineRec> tearlines;
    for (std::size_t i = 0; i < n; ++i) {
      // Texts of few distinct lengths, each unique by its letters.
      std::string text(static_cast<std::size_t>(length(rng)), 'a');
      text[0] = static_cast<char>('A' + i % 26);
      text += std::string(i / 26 % 2, 'z');
      subjects.push_back({text, static_cast<std::uint32_t>(count(rng)), {}});
      // The index at the end makes each tearline unique; its one to three digits also vary the
      // length that the ranking compares.
      tearlines.push_back({text + std::to_string(i),
                           static_cast<std::uint32_t>(count(rng)),
                           {}});
    }
    std::vector<SubjectRec> plainSubjects = subjects;
    std::vector<TearlineRec> plainTearlines = tearlines;
    EXPECT_EQ(RankSubjects(subjects), n);
    reference::RankSubjects(plainSubjects);
    ASSERT_EQ(Texts(subjects), Texts(plainSubjects)) << "round " << round;
    RankTearlines(tearlines);
    reference::RankTearlines(plainTearlines);
    ASSERT_EQ(Texts(tearlines), Texts(plainTearlines)) << "round " << round;
  }
}

// Shapes that make long record chains or none: ascending, descending, all
// equal, and the smallest tables.
TEST_F(RankingsTest, ExchangeOrderMatchesOnSortedAndEqualKeys) {
  for (std::size_t n : {0u, 1u, 2u, 3u, 17u, 64u, 65u}) {
    std::vector<std::vector<RankKey>> shapes(4);
    for (std::size_t i = 0; i < n; ++i) {
      shapes[0].push_back({i, 0});
      shapes[1].push_back({n - i, 0});
      shapes[2].push_back({7, 7});
      // The primary repeats every 3 entries and the secondary every 2, so entries 0, 6 and 12
      // share the key (0, 0).
      shapes[3].push_back({i % 3, -static_cast<std::int64_t>(i % 2)});
    }
    for (const std::vector<RankKey>& keys : shapes) {
      std::vector<std::uint32_t> plain(keys.size());
      for (std::size_t i = 0; i < plain.size(); ++i) {
        plain[i] = static_cast<std::uint32_t>(i);
      }
      // The sort moves indexes instead of keys, so plain[p] ends as the index of the entry at
      // position p, the form that ExchangeSortOrder returns.
      reference::ExchangeSort(plain, [&](std::uint32_t j, std::uint32_t i) {
        return keys[i] < keys[j];
      });
      EXPECT_EQ(ExchangeSortOrder(keys), plain) << "n " << n;
    }
  }
}

TEST_F(RankingsTest, ExchangeOrderMatchesOnRandomKeysOfEveryTieDensity) {
  std::mt19937 rng(7);
  // With 1 the primary is always 0 and only the secondaries -1, 0 and 1 differ; with 1000000 ties
  // are rare among fewer than 400 keys.
  const int distinct[] = {1, 2, 3, 5, 10, 50, 1000000};
  for (int round = 0; round < 700; ++round) {
    const std::size_t n = static_cast<std::size_t>(rng() % 400);
    const int d = distinct[round % 7];
    std::vector<RankKey> keys;
    for (std::size_t i = 0; i < n; ++i) {
      keys.push_back({rng() % static_cast<unsigned>(d),
                      static_cast<std::int64_t>(rng() % 3) - 1});
    }
    std::vector<std::uint32_t> plain(n);
    for (std::size_t i = 0; i < n; ++i)
      plain[i] = static_cast<std::uint32_t>(i);
    reference::ExchangeSort(plain, [&](std::uint32_t j, std::uint32_t i) {
      return keys[i] < keys[j];
    });
    ASSERT_EQ(ExchangeSortOrder(keys), plain) << "round " << round;
  }
}

TEST_F(RankingsTest, SelectionOrderPutsTheLastOfEqualRatiosFirst) {
  const std::vector<double> keys = {0.5, 0.25, 0.5, 0.0, 0.5, 0.0};
  // Pass 1 takes the 0.5 at index 4 (sending the first 0.5 there), pass 2
  // that one; among the zeros at the end the last one always comes first.
  std::vector<std::uint32_t> plain = {0, 1, 2, 3, 4, 5};
  reference::SelectionSort(plain, [&](std::uint32_t i) { return keys[i]; });
  EXPECT_EQ(SelectionSortOrder(keys), plain);
  // The passes in full: 4 1 2 3 0 5, then 4 0 2 3 1 5, no change for index 2, then 4 0 2 1 3 5 as
  // 0.25 beats the zeros, and last 4 0 2 1 5 3.
  EXPECT_EQ(plain, (std::vector<std::uint32_t>{4, 0, 2, 1, 5, 3}));
}

TEST_F(RankingsTest, RankResultsCountTheQualifyingEntries) {
  std::vector<UserRec> users(5);
  users[0].written = 2;  // lines 0: not a quoter
  users[1].lines = 3;
  users[1].quotedLines = 1;
  users[1].bytes = 30;
  users[1].quotedBytes = 10;
  users[1].written = 1;
  users[2].received = 4;
  users[3].lines = 2;
  users[3].bytes = 8;  // no quotes: ratio 0
  users[3].received = 1;
  // The ratios are checked by index before the first ranking, since the rankings reorder the table
  // and users[1] may then be another user.
  ComputeQuoteRatios(users);
  EXPECT_DOUBLE_EQ(users[1].quoteRatio, (1.0 / 3 + 10.0 / 30) / 2);
  EXPECT_EQ(users[3].quoteRatio, 0.0);
  EXPECT_EQ(RankQuoters(users), 1u);
  EXPECT_EQ(RankWriters(users), 2u);
  EXPECT_EQ(RankReceivers(users), 2u);
  std::vector<UserRec> none(3);
  EXPECT_EQ(RankQuoters(none), 0u);
  EXPECT_EQ(RankWriters(none), 0u);
  EXPECT_EQ(RankReceivers(none), 0u);
}

TEST_F(RankingsTest, ListLimitCutsOnlyLongerLists) {
  struct Case {
    std::size_t n;
    std::int32_t limit;
    std::size_t shown;
  };
  // A list exactly as long as the limit stays whole. The last case has a limit above 65535, which
  // 16 bits would turn into 4464.
  for (const Case& c : std::vector<Case>{{12, 5, 5},
                                         {5, 5, 5},
                                         {3, 5, 3},
                                         {12, 0, 12},
                                         {0, 0, 0},
                                         {12, -3, 12},  // negative: no limit
                                         {100000, 70000, 70000}}) {
    EXPECT_EQ(ApplyListLimit(c.n, c.limit), c.shown) << c.n << " " << c.limit;
  }
}

}  // namespace
}  // namespace kelmar::report
