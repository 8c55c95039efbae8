/*
 * Works out a CPU count from the thread's affinity mask and the control group's quota, taking the
 * smaller. UsableCpus asks for the mask first, falls back to the machine's processors, then
 * applies the cap found by walking up the groups. Throughout, 0 means unknown or unlimited, so it
 * is tested for before any comparison.
 */
#include "fileio/cpu_count.h"

#include <sched.h>

#include <charconv>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace kelmar::fileio {
namespace {

constexpr std::string_view kCgroupRoot = "/sys/fs/cgroup";

// The whole text must be one number: "12x" stops at the x and is refused, as are an empty text and
// a number too large.
bool ReadNumber(std::string_view text, std::uint64_t* value) {
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, *value);
  return ec == std::errc() && ptr == end;
}

std::string ReadSmallFile(const std::string& path) {
  std::ifstream in(path);
  if (!in) return {};
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The cgroup v2 directory of this process ("" when it is in none): the
// "0::" line of /proc/self/cgroup names it below the hierarchy's root.
std::string OwnCgroup() {
  std::istringstream lines(ReadSmallFile("/proc/self/cgroup"));
  std::string line;
  while (std::getline(lines, line)) {
    // Keeps the leading slash: "0::/a/b" gives "/a/b".
    if (line.rfind("0::", 0) == 0) return line.substr(3);
  }
  return {};
}

// The lowest cpu.max cap from the process's group up to the root; 0 for
// none.
unsigned CgroupCpuCap() {
  std::string group = OwnCgroup();
  if (group.empty() || group.front() != '/') return 0;
  unsigned cap = 0;
  // For "/a/b" this reads "/a/b", "/a" and "/", because a parent's quota binds its children too. A
  // missing cpu.max reads as empty and sets no cap.
  for (;;) {
    const unsigned here = CpusOfCpuMax(
        ReadSmallFile(std::string(kCgroupRoot) + group + "/cpu.max"));
    if (here != 0 && (cap == 0 || here < cap)) cap = here;
    if (group == "/") break;
    const std::size_t slash = group.find_last_of('/');
    // "/a" has its slash at 0 and must become "/", not the empty text, for the loop to end.
    group = slash == 0 ? "/" : group.substr(0, slash);
  }
  return cap;
}

unsigned AffinityCpus() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return 0;
  const int count = CPU_COUNT(&set);
  return count > 0 ? static_cast<unsigned>(count) : 0;
}

}  // namespace

unsigned CpusOfCpuMax(std::string_view text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) {
    text.remove_suffix(1);
  }
  const std::size_t space = text.find(' ');
  if (space == std::string_view::npos) return 0;
  std::uint64_t quota = 0;
  std::uint64_t period = 0;
  if (!ReadNumber(text.substr(0, space), &quota) ||
      !ReadNumber(text.substr(space + 1), &period) || quota == 0 ||
      period == 0) {
    return 0;  // "max": no limit
  }
  // Rounds up: 150000 over 100000 gives 2, and 50000 gives 1.
  const std::uint64_t cpus = (quota + period - 1) / period;
  return cpus > 4096 ? 4096 : static_cast<unsigned>(cpus);
}

unsigned UsableCpus() {
  unsigned cpus = AffinityCpus();
  if (cpus == 0) cpus = std::thread::hardware_concurrency();
  const unsigned cap = CgroupCpuCap();
  if (cap != 0 && (cpus == 0 || cap < cpus)) cpus = cap;
  return cpus;
}

}  // namespace kelmar::fileio
