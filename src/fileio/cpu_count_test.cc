/*
 * Checks the CPU count against affinity masks narrowed for the test thread, and the cpu.max parser
 * against a table of texts. ScopedAffinity narrows the mask in a block and restores it at the
 * block's end, so the count can be compared before, during and after.
 */
#include "fileio/cpu_count.h"

#include <gtest/gtest.h>
#include <sched.h>

#include <vector>

namespace kelmar::fileio {
namespace {

// Runs the test thread on `count` CPUs of its mask while alive; restores
// the mask after.
class ScopedAffinity {
 public:
  // With fewer than `count` CPUs in the mask it changes nothing and ok() is false.
  explicit ScopedAffinity(int count) {
    CPU_ZERO(&saved_);
    ok_ = sched_getaffinity(0, sizeof saved_, &saved_) == 0 &&
          CPU_COUNT(&saved_) >= count;
    if (!ok_) return;
    cpu_set_t set;
    CPU_ZERO(&set);
    int taken = 0;
    // Takes CPUs from the saved mask, which need not start at 0: from 4, 5 and 6, a count of 2
    // takes 4 and 5.
    for (int cpu = 0; cpu < CPU_SETSIZE && taken < count; ++cpu) {
      if (CPU_ISSET(cpu, &saved_)) {
        CPU_SET(cpu, &set);
        ++taken;
      }
    }
    ok_ = sched_setaffinity(0, sizeof set, &set) == 0;
  }
  ~ScopedAffinity() { sched_setaffinity(0, sizeof saved_, &saved_); }
  ScopedAffinity(const ScopedAffinity&) = delete;
  ScopedAffinity& operator=(const ScopedAffinity&) = delete;
  bool ok() const { return ok_; }

 private:
  cpu_set_t saved_;
  bool ok_ = false;
};

TEST(UsableCpusTest, FollowsTheAffinityMask) {
  const unsigned all = UsableCpus();
  ASSERT_GE(all, 1U);
  {
    ScopedAffinity one(1);
    ASSERT_TRUE(one.ok());
    // Holds under a quota too, since even half a CPU is rounded up to 1.
    EXPECT_EQ(UsableCpus(), 1U);
  }
  {
    ScopedAffinity two(2);
    if (!two.ok()) GTEST_SKIP() << "fewer than two CPUs to run on";
    // A control group's quota may allow fewer than the mask.
    EXPECT_EQ(UsableCpus(), all < 2 ? all : 2U);
  }
  EXPECT_EQ(UsableCpus(), all);
}

TEST(UsableCpusTest, CpuMaxQuotaInWholeCpusRoundedUp) {
  struct Case {
    const char* text;
    unsigned cpus;
  };
  // Covers trailing blanks, a missing space, zero on either side and digits followed by a letter.
  const std::vector<Case> cases = {
      {"max 100000\n", 0},   {"200000 100000\n", 2},  {"150000 100000", 2},
      {"50000 100000\n", 1}, {"100000 100000\n", 1},  {"", 0},
      {"garbage", 0},        {"0 100000", 0},         {"100000 0", 0},
      {"12x 100000", 0},     {"800000 100000 \n", 8},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CpusOfCpuMax(c.text), c.cpus) << '"' << c.text << '"';
  }
}

}  // namespace
}  // namespace kelmar::fileio
