// How many CPUs this process may run on: the CPUs of its affinity mask
// (taskset, a scheduler's pinning), fewer where its control group caps its
// CPU time (a container's CPU limit, cgroup v2 cpu.max).
#ifndef KELMAR_FILEIO_CPU_COUNT_H_
#define KELMAR_FILEIO_CPU_COUNT_H_

#include <string_view>

namespace kelmar::fileio {

// The CPUs the calling thread may run on, capped by the CPU quota of the
// process's control group and its parents. Where the system gives no
// mask, the machine's processors; 0 when nothing tells.
unsigned UsableCpus();

// The whole CPUs a cpu.max text ("max 100000", "150000 100000") allows,
// rounded up; 0 for no limit or a text that is not one.
unsigned CpusOfCpuMax(std::string_view text);

}  // namespace kelmar::fileio

#endif  // KELMAR_FILEIO_CPU_COUNT_H_
