// The working pass's batches tallied apart from the run: a worker thread
// adds the records of each batch it reads to a tally of its own, and the
// calling thread merges the tallies into the run's tables strictly in batch
// order. Each tally lists the users, subjects and tearlines in the order
// its records first named them, with the sums of these records alone, and
// a user's address as the last of its records that gave one; merged in
// order, the tallies leave every first appearance, tie order and last
// address of the tables as ApplyMessage on each record leaves them. (Only
// without a decoder: with one, the records are applied one by one.)
//
// The texts are looked up once, in the worker: each worker numbers the
// names, subjects and tearlines it meets (TallyKeys), a tally names its
// entries by these numbers, and the calling thread keeps for each worker
// the run's entry of each number (TallyEntries). A number's text travels
// once, in the tally of the batch that met it first.
#ifndef KELMAR_REPORT_BATCH_TALLY_H_
#define KELMAR_REPORT_BATCH_TALLY_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "kelmar/util/dates.h"
#include "kelmar/util/fido_addr.h"
#include "report/message_record.h"
#include "report/run_state.h"
#include "report/tables.h"

namespace kelmar::report {

// What a batch adds to one user.
struct TallyUser {
  std::uint32_t key = 0;  // the worker's number of the name
  std::uint32_t written = 0;
  std::uint32_t received = 0;
  std::uint64_t lines = 0;
  std::uint64_t quotedLines = 0;
  std::uint64_t bytes = 0;
  std::uint64_t quotedBytes = 0;
  util::FidoAddr address;  // the last one given; zone 0 and all: none
};

// What a batch adds to one subject or tearline.
struct TallyText {
  std::uint32_t key = 0;  // the worker's number of the text
  std::uint32_t count = 0;
};

// The texts a batch met first among the worker's batches, numbered from
// `first` on in this order, cut to their key length, with their KeyHash.
struct NewKeys {
  std::uint32_t first = 0;
  std::vector<std::string> texts;
  std::vector<std::uint64_t> hashes;
};

struct Tally {
  // The worker numbered its texts afresh before this batch.
  bool renumbered = false;
  std::uint32_t processed = 0;  // ProcessedMessages, CoveredMessages
  std::uint32_t covered = 0;
  util::YmdDate earliest{2079, 12, 31};  // as RunState's at the start
  util::YmdDate latest{1980, 1, 1};
  std::vector<TallyUser> users;  // in the order first named
  std::vector<TallyText> subjects;
  std::vector<TallyText> tearlines;
  NewKeys newUsers;
  NewKeys newSubjects;
  NewKeys newTearlines;
  std::uint64_t tearlineLines = 0;
  std::array<std::uint32_t, 7> weekdayCounts{};
  std::array<std::uint32_t, 12> hourCounts{};
  std::array<std::uint32_t, 24> hourOfDayCounts{};
  // The day number of each covered message that has one, in order.
  std::vector<std::uint32_t> days;
};

// A worker's numbers of the texts it met, and where the current batch's
// tally holds each.
class TallyKeys {
 public:
  // More than `limit` texts of one kind, and the next batch numbers them
  // afresh: a worker holds no more than that many whatever the area.
  explicit TallyKeys(std::size_t limit = kDefaultLimit);

  // Empties `tally` for the next batch of this worker.
  void Start(Tally& tally);
  // Adds a record to the batch's tally as ApplyMessage adds it to a run
  // without a decoder. REQUIRES: Start(tally) began the batch.
  void Add(Tally& tally, const MessageRecord& rec);

  static constexpr std::size_t kDefaultLimit = 8192;

 private:
  struct Kind {
    explicit Kind(std::size_t keyLength) : index(keyLength) {}
    KeyIndex index;
    std::vector<std::string> texts;
    // The batch that last met each text, and the text's place in the
    // batch's tally.
    std::vector<std::uint32_t> batchOf;
    std::vector<std::uint32_t> placeOf;
  };
  // The place of `text` in `entries`, appended there when this batch had
  // not met it, and numbered (into `fresh`) when no batch had.
  template <class Entry>
  std::size_t Touch(Kind& kind, NewKeys& fresh, std::vector<Entry>& entries,
                    const std::string& text, std::uint64_t hash);

  std::size_t limit_;
  std::uint32_t batch_ = 0;  // the current batch, from 1 on
  Kind users_{kNameKeyLength};
  Kind subjects_{kSubjectKeyLength};
  Kind tearlines_{kTearlineKeyLength};
};

// The calling thread's map from one worker's numbers to the run's entries.
struct TallyEntries {
  std::vector<std::uint32_t> users;
  std::vector<std::uint32_t> subjects;
  std::vector<std::uint32_t> tearlines;
};

// Adds the tally to the run as ApplyMessage on each of its records in turn
// would, and calls `counted` after each message counted in
// ProcessedMessages. `entries` is the map of the worker whose tally it is;
// its tallies are merged in the order of their batches. REQUIRES:
// run.decoder is null.
void MergeTally(RunState& run, TallyEntries& entries, const Tally& tally,
                const std::function<void()>& counted);

}  // namespace kelmar::report

#endif  // KELMAR_REPORT_BATCH_TALLY_H_
