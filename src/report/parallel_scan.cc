#include "report/parallel_scan.h"

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "fileio/cpu_count.h"
#include "fileio/thread_files.h"
#include "report/batch_tally.h"
#include "report/message_scan.h"

namespace kelmar::report {

namespace {

constexpr unsigned kMaxThreads = 64;
constexpr unsigned kDefaultMaxThreads = 8;
// A batch's records beyond batchMessages times this are not kept.
constexpr std::uint32_t kBatchOverrun = 4;
// The size of a cache line on the machines the report runs on.
constexpr std::size_t kCacheLine = 64;

// One batch of message numbers: GoFirst(first), and the walk stops at the
// first message numbered `end` or more, unless the batch is open.
struct Batch {
  std::int32_t first = 1;
  std::int64_t end = 0;
  bool open = false;
};

// A batch read by a worker: its first `count` walk steps, tallied or as a
// record each, and whether steps may follow that did not fit. Each slot
// has its own cache lines: a worker filling one must not take the line of
// the slot another worker fills.
struct alignas(kCacheLine) Slot {
  // Without a decoder the batch's messages are tallied, else kept as
  // records (the decoder serves the calling thread alone).
  Tally tally;
  std::vector<MessageRecord> records;
  std::size_t count = 0;
  bool cut = false;
  bool ready = false;
};

// Walks `batch`, after passing its first `skip` steps: `read(numberNeeded)`
// loads each message and answers its number (any value when not
// `numberNeeded`), `take` then handles it and answers whether the walk goes
// on. The batch ends at the message where
// GoFirst(end) lands, known by its position on this object, so that the
// next batch starts exactly there whatever the headers say; only when
// GoFirst(end) finds nothing does a message's own number end it.
template <class Read, class Take>
void WalkSteps(msgbase::MsgBase& area, const Batch& batch, std::size_t skip,
               Read read, Take take) {
  std::optional<std::int32_t> stop;
  if (!batch.open) {
    area.GoFirst(static_cast<std::int32_t>(batch.end));
    if (area.IsFound()) stop = area.MsgPosition();
  }
  area.GoFirst(batch.first);
  for (std::size_t i = 0; i < skip && area.IsFound(); ++i) area.GoNext();
  for (; area.IsFound(); area.GoNext()) {
    if (stop && area.MsgPosition() == *stop) return;
    const bool numberNeeded = !batch.open && !stop;
    const std::int32_t number = read(numberNeeded);
    if (numberNeeded && number >= batch.end) return;
    if (!take()) return;
  }
}

// WalkSteps reading each message with ReadMessage into the record
// `recordFor` gives, and handing it to `take`.
template <class RecordFor, class Take>
void WalkBatch(msgbase::MsgBase& area, const Batch& batch, std::size_t skip,
               const ScanSettings& settings, RecordFor recordFor, Take take) {
  MessageRecord* rec = nullptr;
  WalkSteps(
      area, batch, skip,
      [&](bool) {
        rec = &recordFor();
        ReadMessage(area, settings, *rec);
        return rec->number;
      },
      [&] { return take(*rec); });
}

// The messages of `batch` that the counting pass counts: every one the walk
// meets, but for those whose header says deleted where the walk meets them.
// A header is loaded only for that, or where a message's number ends the
// batch.
std::uint32_t CountBatch(msgbase::MsgBase& area, const Batch& batch) {
  const bool loads = area.WalkMeetsDeleted();
  std::uint32_t count = 0;
  bool deleted = false;
  WalkSteps(
      area, batch, 0,
      [&](bool numberNeeded) {
        if (!loads && !numberNeeded) return 0;
        area.LoadHeader();
        deleted = loads && area.IsDeleted();
        return area.MsgNumber();
      },
      [&] {
        if (!deleted) ++count;
        return true;
      });
  return count;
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
        tallied_(run.decoder == nullptr),
        slots_(2 * areas_.size()),
        entries_(areas_.size()),
        free_(areas_.size()) {}

  void Run() {
    std::vector<std::thread> workers;
    workers.reserve(areas_.size());
    // Objects that open and close a file a message (*.MSG) would have
    // their threads wait on one another at the process's descriptor table:
    // each thread takes a table of its own, and its object goes in that
    // thread, with every file it opened there.
    const bool ownFiles =
        msgbase::ParallelWalkCostOf(run_.areaPath).filesPerMessage;
    for (std::size_t w = 0; w < areas_.size(); ++w) {
      workers.emplace_back([this, w, ownFiles] {
        if (ownFiles) fileio::OwnDescriptorTable();
        Work(w);
        if (ownFiles) msgbase::CloseMsgArea(areas_[w]);
      });
    }
    for (std::size_t i = 0; i < batches_.size(); ++i) {
      Slot& slot = slots_[i % slots_.size()];
      {
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [&slot] { return slot.ready; });
      }
      if (tallied_) {
        MergeTally(run_, entries_[i % areas_.size()], slot.tally, counted_);
      } else {
        for (std::size_t r = 0; r < slot.count; ++r) Apply(slot.records[r]);
      }
      if (slot.cut) {
        // The rest of a crowded batch, read here in order.
        MessageRecord& rec = run_.scanRecord;
        WalkBatch(
            *run_.Area, batches_[i], slot.count, settings_,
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
      // The slot came free for the batch slots_.size() further on, which
      // the same worker reads.
      free_[i % areas_.size()].notify_one();
    }
    for (auto& worker : workers) worker.join();
    for (auto& area : areas_) msgbase::CloseMsgArea(area);
  }

 private:
  void Apply(const MessageRecord& rec) {
    if (ApplyMessage(run_, rec)) counted_();
  }

  // Worker `w` reads the batches w, w + W, w + 2W, ... (W workers) into
  // the slots w and w + W in turn: what a slot holds stays with the one
  // worker that fills it, and only the calling thread reads it besides.
  // Tallied, the records themselves stay in the worker: the calling thread
  // reads only the tally, an entry for each name, subject and tearline
  // however many messages name it, and no text but those new to the
  // worker. (Memory that another core has read costs a worker a transfer
  // of every line it writes there again.)
  void Work(std::size_t w) {
    msgbase::MsgBase& area = *areas_[w];
    MessageRecord own;  // tallied: each message's record
    TallyKeys keys;
    for (std::size_t i = w; i < batches_.size(); i += areas_.size()) {
      {
        std::unique_lock lock(mutex_);
        free_[w].wait(lock, [this, i] { return i < applied_ + slots_.size(); });
      }
      Slot& slot = slots_[i % slots_.size()];
      std::size_t count = 0;
      if (tallied_) {
        Tally& tally = slot.tally;
        keys.Start(tally);
        WalkBatch(
            area, batches_[i], 0, settings_,
            [&own]() -> MessageRecord& { return own; },
            [this, &keys, &tally, &count](const MessageRecord& rec) {
              keys.Add(tally, rec);
              return ++count != recordCap_;
            });
      } else {
        std::vector<MessageRecord>& records = slot.records;
        WalkBatch(
            area, batches_[i], 0, settings_,
            [&records, &count]() -> MessageRecord& {
              if (records.size() == count) records.emplace_back();
              return records[count];
            },
            [this, &count](const MessageRecord&) {
              return ++count != recordCap_;
            });
      }
      {
        std::lock_guard lock(mutex_);
        slot.count = count;
        slot.cut = count == recordCap_;
        slot.ready = true;
      }
      ready_.notify_one();  // only the calling thread waits for it
    }
  }

  RunState& run_;
  std::vector<msgbase::MsgBaseHandle> areas_;
  const std::vector<Batch> batches_;
  const std::size_t recordCap_;
  const std::function<void()>& counted_;
  const ScanSettings settings_;
  const bool tallied_;
  std::vector<Slot> slots_;
  // The calling thread's: each worker's numbers of texts as the run's
  // entries.
  std::vector<TallyEntries> entries_;
  std::mutex mutex_;
  std::condition_variable ready_;  // a slot became ready
  // Worker w's: one of its slots was applied.
  std::vector<std::condition_variable> free_;
  std::size_t applied_ = 0;  // the batches applied so far
};

// The batches of the area from its first message on, or none when the
// area is empty. The messages' numbers between the first one and
// HighestNumber are cut into about `count` equal spans, or, with `count`
// 0, into spans of `perBatch` numbers; the last batch is open.
std::vector<Batch> CutBatches(msgbase::MsgBase& area,
                              const msgbase::ParallelWalkCost& cost,
                              std::uint32_t count, std::uint32_t perBatch = 1) {
  std::vector<Batch> batches;
  // Where the highest number is a message's, the last message needs no
  // search. (Each of these calls reads a busy *.MSG directory afresh: the
  // highest number is asked first, so that the walk from the first message
  // on begins with the listing the workers then share.)
  const bool highestIsAMessage = cost.highestIsAMessage;
  const std::int64_t highest = area.HighestNumber();
  area.GoFirst(1);
  if (!area.IsFound()) return batches;
  area.LoadHeader();
  const std::int64_t first = area.MsgNumber();
  std::int64_t span = std::max<std::int64_t>(1, highest - first + 1);
  // Where the highest number is no message (the index of a JAM area may end
  // in records that point nowhere, a Hudson board's last message lies below
  // the base's highest number), the batches end behind the last message,
  // found by halving: a GoFirst that finds nothing costs the rest of the
  // area, and the halves add up to about one walk. Batches beyond it would
  // each walk the whole empty rest. The last batch stays open, so its walk
  // still meets everything behind.
  if (!highestIsAMessage) {
    area.GoFirst(static_cast<std::int32_t>(first + span - 1));
  }
  if (!highestIsAMessage && span > 1 && !area.IsFound()) {
    std::int64_t found = first;            // GoFirst finds a message here
    std::int64_t none = first + span - 1;  // and none from here on
    while (none - found > 1) {
      const std::int64_t mid = found + (none - found) / 2;
      area.GoFirst(static_cast<std::int32_t>(mid));
      if (area.IsFound()) {
        found = mid;
      } else {
        none = mid;
      }
    }
    span = none - first;
  }
  const std::int64_t wanted = std::max<std::int64_t>(1, count);
  const std::int64_t step = count == 0 ? std::max<std::int64_t>(1, perBatch)
                                       : (span + wanted - 1) / wanted;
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

// `threads` more objects on the run's area, all open; none when one of
// them cannot be made or opened.
std::vector<msgbase::MsgBaseHandle> OpenWorkerAreas(
    const RunState& run, const AreaCreator& createArea, unsigned threads) {
  std::vector<msgbase::MsgBaseHandle> areas(threads);
  for (auto& handle : areas) {
    if (!createArea(handle, run.areaPath) || !handle) return {};
    // What the run's object holds read-only (Squish: its index) is shared,
    // not read again by each; where the area changed since, each object
    // reads its own.
    handle->AdoptWalkState(*run.Area);
  }
  // Opened at once, each in a thread of its own: an open may read a whole
  // index (Squish) or list a directory.
  std::vector<Status> opened(threads, kOk);
  {
    std::vector<std::thread> openers;
    openers.reserve(threads);
    for (unsigned i = 0; i < threads; ++i) {
      openers.emplace_back(
          [&opened, &areas, i] { opened[i] = areas[i]->OpenArea(); });
    }
    for (auto& opener : openers) opener.join();
  }
  if (std::all_of(opened.begin(), opened.end(),
                  [](Status s) { return s == kOk; })) {
    return areas;
  }
  for (unsigned i = 0; i < threads; ++i) {
    if (opened[i] == kOk) msgbase::CloseMsgArea(areas[i]);
  }
  return {};
}

// The counting pass in several threads: each worker counts whole batches
// (CountBatch) on its own object; the calling thread adds the batches up
// in order and calls `counted` once for each message counted.
void CountInParallel(std::vector<msgbase::MsgBaseHandle> areas,
                     const std::vector<Batch>& batches,
                     const std::function<void()>& counted) {
  std::vector<std::uint32_t> counts(batches.size(), 0);
  std::vector<char> done(batches.size(), 0);
  std::mutex mutex;
  std::condition_variable finished;
  std::size_t next = 0;
  std::vector<std::thread> workers;
  workers.reserve(areas.size());
  for (auto& area : areas) {
    workers.emplace_back([&, object = area.get()] {
      for (;;) {
        std::size_t i = 0;
        {
          std::lock_guard lock(mutex);
          if (next >= batches.size()) return;
          i = next++;
        }
        const std::uint32_t count = CountBatch(*object, batches[i]);
        {
          std::lock_guard lock(mutex);
          counts[i] = count;
          done[i] = 1;
        }
        finished.notify_one();  // only the calling thread waits for it
      }
    });
  }
  for (std::size_t i = 0; i < batches.size(); ++i) {
    {
      std::unique_lock lock(mutex);
      finished.wait(lock, [&] { return done[i] != 0; });
    }
    for (std::uint32_t k = 0; k < counts[i]; ++k) counted();
  }
  for (auto& worker : workers) worker.join();
  for (auto& area : areas) msgbase::CloseMsgArea(area);
}

}  // namespace

ScanPlan ScanPlanFromEnvironment() {
  ScanPlan plan;
  // The CPUs the process may run on, not the machine's: under taskset or
  // a container's CPU limit more threads only take turns.
  const unsigned cpus = fileio::UsableCpus();
  plan.threads = std::clamp(cpus, 1U, kDefaultMaxThreads);
  if (const char* text = std::getenv("KELMAR_THREADS"); text != nullptr) {
    char* end = nullptr;
    const long value = std::strtol(text, &end, 10);
    if (end != text && *end == '\0' && value >= 1 && value <= kMaxThreads) {
      plan.threads = static_cast<unsigned>(value);
    }
  }
  return plan;
}

unsigned WorkersFor(const RunState& run, const ScanPlan& plan,
                    std::uint64_t messages) {
  if (plan.threads < 2 || run.chain != nullptr) return 1;
  const msgbase::ParallelWalkCost cost =
      msgbase::ParallelWalkCostOf(run.areaPath);
  if (cost.listsDirectory) return 1;
  // Objects that share what they hold for the messages hold it once.
  const std::uint64_t perObject =
      cost.sharedByObjects ? 0 : std::uint64_t{cost.bytesPerMessage} * messages;
  if (cost.sharedByObjects &&
      std::uint64_t{cost.bytesPerMessage} * messages > plan.workerMemory) {
    return 1;
  }
  const std::uint64_t fit =
      perObject == 0 ? plan.threads : plan.workerMemory / perObject;
  return fit < 2 ? 1
                 : static_cast<unsigned>(
                       std::min<std::uint64_t>(plan.threads, fit));
}

unsigned CountArea(RunState& run, const AreaCreator& createArea,
                   const ScanPlan& plan, const std::function<void()>& counted) {
  msgbase::MsgBase& area = *run.Area;
  // Several threads count where a walk's steps read the files (JAM reads
  // each header it steps onto, Hudson and Ezycom load headers to pass the
  // deleted by) and an object costs no more than a few buffers to open, or
  // shares what it holds with the run's object (Squish's index). A walk of
  // a *.MSG listing in memory is counted sooner by one thread than workers
  // start.
  // No message is numbered above HighestNumber, so an area whose highest
  // number is below the threshold is counted by one thread without a look
  // at its first message.
  const msgbase::ParallelWalkCost cost =
      msgbase::ParallelWalkCostOf(run.areaPath);
  const bool cheapObjects = cost.bytesPerMessage == 0 ||
                            (cost.sharedByObjects && !cost.filesPerMessage);
  if (plan.threads > 1 && run.chain == nullptr && cheapObjects &&
      area.HighestNumber() >= std::int64_t{plan.minMessages}) {
    const std::vector<Batch> batches = CutBatches(
        area, cost, 0, std::max<std::uint32_t>(1, plan.batchMessages));
    const std::int64_t span =
        batches.empty() ? 0 : batches.back().end - batches.front().first;
    const unsigned workers =
        WorkersFor(run, plan, static_cast<std::uint64_t>(span));
    if (span >= std::int64_t{plan.minMessages} && workers > 1) {
      std::vector<msgbase::MsgBaseHandle> areas =
          OpenWorkerAreas(run, createArea, workers);
      if (!areas.empty()) {
        CountInParallel(std::move(areas), batches, counted);
        return workers;
      }
    }
  }
  const bool loads = area.WalkMeetsDeleted();
  for (area.GoFirst(1); area.IsFound(); area.GoNext()) {
    // A deleted message that the format's walk still visits is no part of
    // the area: neither pass counts it. Only such formats pay a header
    // load a step here.
    if (loads) {
      area.LoadHeader();
      if (area.IsDeleted()) continue;
    }
    counted();
  }
  return 1;
}

unsigned ScanArea(RunState& run, const AreaCreator& createArea,
                  const ScanPlan& plan, const std::function<void()>& counted) {
  msgbase::MsgBase& area = *run.Area;
  const unsigned workers = WorkersFor(run, plan, run.TotalMessages);
  if (workers > 1 && run.TotalMessages >= plan.minMessages) {
    const std::uint32_t batchMessages =
        std::max<std::uint32_t>(1, plan.batchMessages);
    // As many batches for each worker: worker w reads every workers-th
    // batch, and a worker with one more than the others would end last.
    const std::uint64_t round = std::uint64_t{batchMessages} * workers;
    const std::uint64_t rounds = (run.TotalMessages + round - 1) / round;
    std::vector<Batch> batches =
        CutBatches(area, msgbase::ParallelWalkCostOf(run.areaPath),
                   static_cast<std::uint32_t>(rounds * workers));
    std::vector<msgbase::MsgBaseHandle> areas;
    if (!batches.empty()) areas = OpenWorkerAreas(run, createArea, workers);
    if (!areas.empty()) {
      ParallelScan scan(run, std::move(areas), std::move(batches),
                        std::size_t{batchMessages} * kBatchOverrun, counted);
      scan.Run();
      return workers;
    }
  }
  // The settings stay for the whole walk (what the area chain's current
  // area changes ScanMessage takes anew).
  const ScanSettings settings = SettingsOf(run);
  area.GoFirst(1);
  while (area.IsFound()) {
    // A deleted message is passed over as the counting pass passed it.
    const bool countedHere = ScanMessage(run, settings);
    area.GoNext();
    if (countedHere) counted();
  }
  return 1;
}

}  // namespace kelmar::report
