#include "report/parallel_scan.h"

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "report/message_scan.h"

namespace kelmar::report {

namespace {

constexpr unsigned kMaxThreads = 64;
constexpr unsigned kDefaultMaxThreads = 8;
// A batch's records beyond batchMessages times this are not kept.
constexpr std::uint32_t kBatchOverrun = 4;

// One batch of message numbers: GoFirst(first), and the walk stops at the
// first message numbered `end` or more, unless the batch is open.
struct Batch {
  std::int32_t first = 1;
  std::int64_t end = 0;
  bool open = false;
};

// A batch read by a worker: a record for each of its first `count` walk
// steps, and whether steps may follow that did not fit.
struct Slot {
  std::vector<MessageRecord> records;
  std::size_t count = 0;
  bool cut = false;
  bool ready = false;
};

// Walks `batch`, after passing its first `skip` steps, handing each
// message to `take` (the record, read with ReadMessage) until the batch
// ends or `take` answers false. `recordFor` gives the record to read the
// next message into. The batch ends at the message where GoFirst(end)
// lands, known by its position on this object, so that the next batch
// starts exactly there whatever the headers say; only when GoFirst(end)
// finds nothing does a message's own number end it.
template <class RecordFor, class Take>
void WalkBatch(msgbase::MsgBase& area, const Batch& batch, std::size_t skip,
               const ScanSettings& settings, std::string& line,
               RecordFor recordFor, Take take) {
  std::optional<std::int32_t> stop;
  if (!batch.open) {
    area.GoFirst(static_cast<std::int32_t>(batch.end));
    if (area.IsFound()) stop = area.MsgPosition();
  }
  area.GoFirst(batch.first);
  for (std::size_t i = 0; i < skip && area.IsFound(); ++i) area.GoNext();
  for (; area.IsFound(); area.GoNext()) {
    if (stop && area.MsgPosition() == *stop) return;
    MessageRecord& rec = recordFor();
    ReadMessage(area, settings, rec, line);
    if (!batch.open && !stop && rec.number >= batch.end) return;
    if (!take(rec)) return;
  }
}

class ParallelScan {
 public:
  ParallelScan(RunState& run, std::vector<msgbase::MsgBaseHandle> areas,
               std::vector<Batch> batches, std::size_t recordCap,
               const std::function<void()>& counted)
      : run_(run),
        areas_(std::move(areas)),
        batches_(std::move(batches)),
        recordCap_(recordCap),
        counted_(counted),
        settings_(SettingsOf(run)),
        slots_(2 * areas_.size()) {}

  void Run() {
    std::vector<std::thread> workers;
    workers.reserve(areas_.size());
    for (auto& area : areas_) {
      workers.emplace_back([this, &area] { Work(*area); });
    }
    for (std::size_t i = 0; i < batches_.size(); ++i) {
      Slot& slot = slots_[i % slots_.size()];
      {
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [&slot] { return slot.ready; });
      }
      for (std::size_t r = 0; r < slot.count; ++r) Apply(slot.records[r]);
      if (slot.cut) {
        // The rest of a crowded batch, read here in order.
        MessageRecord& rec = run_.scanRecord;
        WalkBatch(
            *run_.Area, batches_[i], slot.count, settings_, run_.lineBuffer,
            [&rec]() -> MessageRecord& { return rec; },
            [this](const MessageRecord& read) {
              Apply(read);
              return true;
            });
      }
      {
        std::lock_guard lock(mutex_);
        slot.ready = false;
        ++applied_;
      }
      free_.notify_all();
    }
    for (auto& worker : workers) worker.join();
    for (auto& area : areas_) msgbase::CloseMsgArea(area);
  }

 private:
  void Apply(const MessageRecord& rec) {
    if (ApplyMessage(run_, rec)) counted_();
  }

  void Work(msgbase::MsgBase& area) {
    std::string line;
    for (;;) {
      std::size_t i = 0;
      {
        std::unique_lock lock(mutex_);
        free_.wait(lock, [this] {
          return next_ >= batches_.size() || next_ < applied_ + slots_.size();
        });
        if (next_ >= batches_.size()) return;
        i = next_++;
      }
      Slot& slot = slots_[i % slots_.size()];
      slot.count = 0;
      slot.cut = false;
      WalkBatch(
          area, batches_[i], 0, settings_, line,
          [&slot]() -> MessageRecord& {
            if (slot.records.size() == slot.count) slot.records.emplace_back();
            return slot.records[slot.count];
          },
          [this, &slot](const MessageRecord&) {
            slot.cut = ++slot.count == recordCap_;
            return !slot.cut;
          });
      {
        std::lock_guard lock(mutex_);
        slot.ready = true;
      }
      ready_.notify_all();
    }
  }

  RunState& run_;
  std::vector<msgbase::MsgBaseHandle> areas_;
  const std::vector<Batch> batches_;
  const std::size_t recordCap_;
  const std::function<void()>& counted_;
  const ScanSettings settings_;
  std::vector<Slot> slots_;
  std::mutex mutex_;
  std::condition_variable ready_;  // a slot became ready
  std::condition_variable free_;   // a slot was applied
  std::size_t next_ = 0;           // the next batch a worker takes
  std::size_t applied_ = 0;        // the batches applied so far
};

// The batches of the area from its first message on, or none when the
// area is empty. The messages' numbers between the first one and
// HighestNumber are cut into about `count` equal spans; the last batch is
// open.
std::vector<Batch> CutBatches(msgbase::MsgBase& area, std::uint32_t count) {
  std::vector<Batch> batches;
  area.GoFirst(1);
  if (!area.IsFound()) return batches;
  area.LoadHeader();
  const std::int64_t first = area.MsgNumber();
  const std::int64_t span =
      std::max<std::int64_t>(1, std::int64_t{area.HighestNumber()} - first + 1);
  const std::int64_t wanted = std::max<std::int64_t>(1, count);
  const std::int64_t step = (span + wanted - 1) / wanted;
  for (std::int64_t lo = first; lo < first + span; lo += step) {
    Batch batch;
    // The first batch starts where the walk of one thread does.
    batch.first = batches.empty() ? 1 : static_cast<std::int32_t>(lo);
    batch.end = lo + step;
    batches.push_back(batch);
  }
  batches.back().open = true;
  return batches;
}

}  // namespace

ScanPlan ScanPlanFromEnvironment() {
  ScanPlan plan;
  const unsigned cores = std::thread::hardware_concurrency();
  plan.threads = std::clamp(cores, 1U, kDefaultMaxThreads);
  if (const char* text = std::getenv("KELMAR_THREADS"); text != nullptr) {
    char* end = nullptr;
    const long value = std::strtol(text, &end, 10);
    if (end != text && *end == '\0' && value >= 1 && value <= kMaxThreads) {
      plan.threads = static_cast<unsigned>(value);
    }
  }
  return plan;
}

unsigned ScanArea(RunState& run,
                  const std::function<bool(msgbase::MsgBaseHandle&,
                                           const std::string&)>& createArea,
                  const ScanPlan& plan, const std::function<void()>& counted) {
  msgbase::MsgBase& area = *run.Area;
  if (plan.threads > 1 && run.chain == nullptr &&
      run.TotalMessages >= plan.minMessages) {
    const std::uint32_t batchMessages =
        std::max<std::uint32_t>(1, plan.batchMessages);
    std::vector<Batch> batches = CutBatches(
        area, (run.TotalMessages + batchMessages - 1) / batchMessages);
    std::vector<msgbase::MsgBaseHandle> areas;
    for (unsigned i = 0; i < plan.threads && !batches.empty(); ++i) {
      msgbase::MsgBaseHandle handle;
      if (!createArea(handle, run.areaPath) || !handle ||
          handle->OpenArea() != kOk) {
        break;
      }
      areas.push_back(std::move(handle));
    }
    if (areas.size() == plan.threads) {
      ParallelScan scan(run, std::move(areas), std::move(batches),
                        std::size_t{batchMessages} * kBatchOverrun, counted);
      scan.Run();
      return plan.threads;
    }
    for (auto& opened : areas) msgbase::CloseMsgArea(opened);
  }
  area.GoFirst(1);
  while (area.IsFound()) {
    // A deleted message is passed over as the counting pass passed it.
    const bool countedHere = ScanMessage(run);
    area.GoNext();
    if (countedHere) counted();
  }
  return 1;
}

}  // namespace kelmar::report
