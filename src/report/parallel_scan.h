// The working pass's walk over the area, in one thread or in several. With
// several, worker threads each open their own object on the area and read
// batches of consecutive message numbers (ReadMessage): without a decoder
// each worker tallies its batch (TallyKeys, batch_tally.h) and the calling
// thread merges the tallies strictly in batch order (MergeTally); with one the
// batch's records are kept and the calling thread applies them in message
// order (ApplyMessage). Either way the tables, and every first appearance,
// tie order and last address in them, come out as the walk of one thread
// leaves them.
#ifndef KELMAR_REPORT_PARALLEL_SCAN_H_
#define KELMAR_REPORT_PARALLEL_SCAN_H_

#include <cstdint>
#include <functional>
#include <string>

#include "kelmar/msgbase/area_factory.h"
#include "report/run_state.h"

namespace kelmar::report {

// Fills the handle with the area object of an area string (the second
// parameter as given), after SetArea and before OpenArea; false with an
// empty handle when there is none for it.
using AreaCreator =
    std::function<bool(msgbase::MsgBaseHandle&, const std::string&)>;

struct ScanPlan {
  unsigned threads = 1;
  // Message numbers are split into about TotalMessages / batchMessages
  // batches, as many for each worker; a batch that holds more than four
  // times as many messages is finished by the calling thread, so memory
  // stays bounded.
  std::uint32_t batchMessages = 1024;
  // Below this count (of the counting pass) one thread reads the area.
  std::uint32_t minMessages = 4096;
  // What the worker threads' area objects may hold together for the
  // messages of the area (ParallelWalkCostOf); fewer workers where more
  // would hold more, one thread where fewer than two fit.
  std::uint64_t workerMemory = std::uint64_t{24} << 20;
};

// The plan of a run: KELMAR_THREADS (a number from 1 to 64) sets the
// threads, otherwise the CPUs the process may run on (its affinity mask,
// capped by its control group's CPU quota) up to 8.
ScanPlan ScanPlanFromEnvironment();

// The counting pass's walk: `counted` is called once for every message of
// run.Area from the first on, but for those that the format's walk meets
// deleted (WalkMeetsDeleted); the calls come from the calling thread, in
// the order of the walk. Several threads count only where an object's
// memory does not grow with the area (ParallelWalkCostOf: not Squish,
// whose objects read the whole index, nor *.MSG), when plan.threads > 1,
// the numbers from the first message to HighestNumber span at least
// plan.minMessages, the area is a single one and `createArea` gives
// WorkersFor more objects that open. Returns the number of threads that
// counted. REQUIRES: run.Area is open.
unsigned CountArea(RunState& run, const AreaCreator& createArea,
                   const ScanPlan& plan, const std::function<void()>& counted);

// The number of worker threads the plan gives `messages` messages of the
// run's area: plan.threads, fewer when their objects would together hold
// more than plan.workerMemory for the messages, and 1 (no workers) for a
// format whose objects each list the area's directory, or where fewer than
// two fit.
unsigned WorkersFor(const RunState& run, const ScanPlan& plan,
                    std::uint64_t messages);

// The working pass's walk: every message of run.Area from the first on,
// ScanMessage's work on each, and `counted` called after each message that
// counts in ProcessedMessages. Several threads only when WorkersFor gives
// more than one, run.TotalMessages >= plan.minMessages and `createArea`
// gives that many more objects on run.areaPath that open; otherwise one
// thread on run.Area. The last batch
// is open at its end, so messages saved during the walk are met as by one
// thread. Returns the number of threads that read the area (the workers,
// WorkersFor(run, plan, run.TotalMessages), or 1). REQUIRES: run.Area is
// open.
unsigned ScanArea(RunState& run, const AreaCreator& createArea,
                  const ScanPlan& plan, const std::function<void()>& counted);

}  // namespace kelmar::report

#endif  // KELMAR_REPORT_PARALLEL_SCAN_H_
