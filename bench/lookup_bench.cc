// User and subject look-ups of the message scan: a hit on a table of a few
// hundred entries (a local echo) and of 100,000 (a big one), and a table
// filled from empty (every look-up a miss that appends).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "report/message_scan.h"
#include "report/tables.h"

namespace {

using kelmar::report::Tables;

// The index at the end keeps every name distinct although the twelve first names repeat: entries 0
// and 12 are "Jan van der Berg-0" and "Jan van der Berg-12". A table filled from n names is thus
// offered n different keys.
std::vector<std::string> Names(std::size_t n) {
  static const char* const kFirst[] = {"Jan",    "Piet",  "Kees",  "Anna",
                                       "Maria",  "John",  "Bernd", "Sven",
                                       "Ingrid", "Paolo", "Mike",  "Rita"};
  std::vector<std::string> names;
  names.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    names.push_back(std::string(kFirst[i % 12]) + " van der Berg-" +
                    std::to_string(i));
  }
  return names;
}

// The texts share one long prefix and differ only in the number at the end, so a comparison from
// the front has to pass the whole prefix before it can tell two of them apart.
std::vector<std::string> SubjectTexts(std::size_t n) {
  std::vector<std::string> subjects;
  subjects.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    subjects.push_back("Re: a question about the tosser configuration #" +
                       std::to_string(i));
  }
  return subjects;
}

// Look-ups in the order of a walk: random entries, mixed case as people
// type names.
std::vector<std::string> Probes(const std::vector<std::string>& keys) {
  // A fixed seed gives the same probes in every run, which keeps timings comparable.
  std::mt19937 random(5);
  std::vector<std::string> probes;
  for (int i = 0; i < 4096; ++i) {
    // `keys` must not be empty, as the remainder by its size would divide by zero.
    std::string p = keys[random() % keys.size()];
    // Every odd probe is put in upper case, ASCII letters only; it finds its entry only where the
    // look-up ignores case.
    if (i % 2) {
      for (char& c : p) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
      }
    }
    probes.push_back(std::move(p));
  }
  return probes;
}

void BM_FindUserHit(benchmark::State& state) {
  const auto names = Names(static_cast<std::size_t>(state.range(0)));
  Tables tables;
  // Filled before the timed loop, so the cost of appending stays out of the result.
  for (const auto& n : names) kelmar::report::FindOrAddUser(tables, n);
  const auto probes = Probes(names);
  std::size_t i = 0;
  for (auto _ : state) {
    // The mask wraps the index over the 4096 probes (4096 & 4095 is 0), so it must change together
    // with the count in Probes.
    benchmark::DoNotOptimize(
        kelmar::report::FindOrAddUser(tables, probes[i++ & 4095]));
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_AddUsersFromEmpty(benchmark::State& state) {
  const auto names = Names(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    // A new table per iteration makes each pass start from empty; its construction and destruction
    // are timed too.
    Tables tables;
    for (const auto& n : names) kelmar::report::FindOrAddUser(tables, n);
    benchmark::DoNotOptimize(tables.users.size());
  }
  // One iteration adds range(0) names, so the rate is per name, not per filled table.
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_AddSubjectHit(benchmark::State& state) {
  const auto subjects = SubjectTexts(static_cast<std::size_t>(state.range(0)));
  Tables tables;
  for (const auto& s : subjects) kelmar::report::AddSubject(tables, s);
  const auto probes = Probes(subjects);
  std::size_t i = 0;
  for (auto _ : state) {
    kelmar::report::AddSubject(tables, probes[i++ & 4095]);
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_AddSubjectsFromEmpty(benchmark::State& state) {
  const auto subjects = SubjectTexts(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    Tables tables;
    for (const auto& s : subjects) kelmar::report::AddSubject(tables, s);
    benchmark::DoNotOptimize(tables.subjects.size());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

// With 300 entries the 4096 probes repeat keys often; with 100,000 they touch at most 4096 of
// them.
BENCHMARK(BM_FindUserHit)->Arg(300)->Arg(100000);
BENCHMARK(BM_AddUsersFromEmpty)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AddSubjectHit)->Arg(300)->Arg(100000);
BENCHMARK(BM_AddSubjectsFromEmpty)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace
