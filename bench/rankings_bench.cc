// The five rankings on tables of 200,000 entries full of ties, beside the
// plain quadratic sorts (the reference that defines their order) on 20,000.
// Ties are what make the exchange sort's passes long: few distinct counts,
// few distinct byte sums and text lengths, as in a big echo where most
// people wrote one or two messages.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "report/rankings.h"
#include "report/rankings_reference.h"
#include "report/tables.h"

namespace {

using kelmar::report::SubjectRec;
using kelmar::report::TearlineRec;
using kelmar::report::UserRec;
namespace reference = kelmar::report::reference;

constexpr int kFastSize = 200000;
constexpr int kReferenceSize = 20000;

// Most users wrote one message or none; a few wrote many.
std::uint32_t SmallCount(std::mt19937& random) {
  const std::uint32_t r = random() % 100;
  if (r < 40) return 0;
  if (r < 75) return 1;
  if (r < 90) return 2 + random() % 3;
  return 5 + random() % 40;
}

std::vector<UserRec> Users(int n) {
  std::mt19937 random(42);
  std::vector<UserRec> users(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) {
    UserRec& u = users[static_cast<std::size_t>(i)];
    u.name = "User " + std::to_string(i);
    u.written = SmallCount(random);
    u.received = SmallCount(random);
    u.lines = u.written * (random() % 4) * 10;
    u.quotedLines = u.lines / (1 + random() % 4);
    // Byte sums from a few values, so that written and bytes tie together.
    u.bytes = u.lines * 40;
    u.quotedBytes = u.quotedLines * 40;
  }
  kelmar::report::ComputeQuoteRatios(users);
  return users;
}

std::vector<SubjectRec> Subjects(int n) {
  std::mt19937 random(7);
  std::vector<SubjectRec> subjects(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) {
    SubjectRec& s = subjects[static_cast<std::size_t>(i)];
    s.count = 1 + SmallCount(random);
    s.text = std::string(8 + random() % 12, 'a') + std::to_string(i % 10);
  }
  return subjects;
}

std::vector<TearlineRec> Tearlines(int n) {
  std::mt19937 random(9);
  std::vector<TearlineRec> tearlines(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) {
    TearlineRec& t = tearlines[static_cast<std::size_t>(i)];
    t.count = 1 + SmallCount(random);
    t.text = "--- " + std::string(4 + random() % 20, 'g');
  }
  return tearlines;
}

// Times `rank` on a fresh copy of `table` per iteration.
template <class Table, class Rank>
void Run(benchmark::State& state, const Table& table, Rank rank) {
  for (auto _ : state) {
    state.PauseTiming();
    Table copy = table;
    state.ResumeTiming();
    rank(copy);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() *
                          static_cast<std::int64_t>(table.size()));
}

void BM_RankQuoters(benchmark::State& state) {
  Run(state, Users(static_cast<int>(state.range(0))),
      [](std::vector<UserRec>& u) { kelmar::report::RankQuoters(u); });
}
void BM_RankQuotersReference(benchmark::State& state) {
  Run(state, Users(static_cast<int>(state.range(0))),
      [](std::vector<UserRec>& u) { reference::RankQuoters(u); });
}
void BM_RankWriters(benchmark::State& state) {
  Run(state, Users(static_cast<int>(state.range(0))),
      [](std::vector<UserRec>& u) { kelmar::report::RankWriters(u); });
}
void BM_RankWritersReference(benchmark::State& state) {
  Run(state, Users(static_cast<int>(state.range(0))),
      [](std::vector<UserRec>& u) { reference::RankWriters(u); });
}
void BM_RankReceivers(benchmark::State& state) {
  Run(state, Users(static_cast<int>(state.range(0))),
      [](std::vector<UserRec>& u) { kelmar::report::RankReceivers(u); });
}
void BM_RankReceiversReference(benchmark::State& state) {
  Run(state, Users(static_cast<int>(state.range(0))),
      [](std::vector<UserRec>& u) { reference::RankReceivers(u); });
}
void BM_RankSubjects(benchmark::State& state) {
  Run(state, Subjects(static_cast<int>(state.range(0))),
      [](std::vector<SubjectRec>& s) { kelmar::report::RankSubjects(s); });
}
void BM_RankSubjectsReference(benchmark::State& state) {
  Run(state, Subjects(static_cast<int>(state.range(0))),
      [](std::vector<SubjectRec>& s) { reference::RankSubjects(s); });
}
void BM_RankTearlines(benchmark::State& state) {
  Run(state, Tearlines(static_cast<int>(state.range(0))),
      [](std::vector<TearlineRec>& t) { kelmar::report::RankTearlines(t); });
}
void BM_RankTearlinesReference(benchmark::State& state) {
  Run(state, Tearlines(static_cast<int>(state.range(0))),
      [](std::vector<TearlineRec>& t) { reference::RankTearlines(t); });
}

// The three user rankings in the report's order, each starting from the
// order the one before left.
void BM_RankUsersInSequence(benchmark::State& state) {
  Run(state, Users(static_cast<int>(state.range(0))),
      [](std::vector<UserRec>& u) {
        kelmar::report::RankQuoters(u);
        kelmar::report::RankWriters(u);
        kelmar::report::RankReceivers(u);
      });
}

#define KELMAR_RANKING(name)                                           \
  BENCHMARK(BM_##name)->Arg(kFastSize)->Unit(benchmark::kMillisecond); \
  BENCHMARK(BM_##name##Reference)                                      \
      ->Arg(kReferenceSize)                                            \
      ->Unit(benchmark::kMillisecond)                                  \
      ->Iterations(1)

KELMAR_RANKING(RankQuoters);
KELMAR_RANKING(RankWriters);
KELMAR_RANKING(RankReceivers);
KELMAR_RANKING(RankSubjects);
KELMAR_RANKING(RankTearlines);
BENCHMARK(BM_RankUsersInSequence)
    ->Arg(kFastSize)
    ->Unit(benchmark::kMillisecond);

}  // namespace
