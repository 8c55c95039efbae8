/*
 * Counts the records of a batch into a tally and folds finished tallies into the run's tables.
 * Start empties a tally for the next batch, Add looks each text up once and counts it under the
 * worker's own number for it, and MergeTally turns these numbers into entries of the run. The
 * numbering outlives a batch on both sides, in TallyKeys and in TallyEntries, so one worker's
 * tallies must be merged without a gap and in the order they were started, or the two would
 * disagree on what a number means.
 */
#include "report/batch_tally.h"

#include "report/message_scan.h"
#include "report/text_analysis.h"
#include "util/calendar.h"

namespace kelmar::report {

namespace {

constexpr std::int32_t kHoursPerDay = 24;

void ClearKeys(NewKeys& keys, std::size_t first) {
  keys.first = static_cast<std::uint32_t>(first);
  keys.texts.clear();
  keys.hashes.clear();
}

// The entry of `text` in `table` (by `index`), appended with the count 0
// when new.
template <class Rec>
std::size_t FindOrAddText(std::vector<Rec>& table, KeyIndex& index,
                          const std::string& text, std::uint64_t hash) {
  const auto textOf = [](const Rec& rec) -> const std::string& {
    return rec.text;
  };
  const std::size_t found = index.Find(table, text, hash, textOf);
  if (found != KeyIndex::kNotFound) return found;
  Rec rec;
  // Stored cut to the key length, so a longer text leaves the same entry whichever of its
  // spellings beyond that length came first.
  rec.text = text.substr(0, index.keyLength());
  table.push_back(std::move(rec));
  index.Insert(hash, table.size() - 1);
  return table.size() - 1;
}

// The run's entry of each key of `texts` that `entries` (the worker's map
// for one kind) does not know yet: the new keys come in the order of their
// numbers, each after those the worker's earlier batches met.
template <class Find>
std::uint32_t EntryOf(std::vector<std::uint32_t>& entries, std::uint32_t key,
                      const NewKeys& texts, Find find) {
  // An unknown key equals entries.size(): Touch numbers a new text and lists it in the tally in
  // the same call, so new keys turn up here in rising order. With 5 entries known and texts.first
  // 5, key 5 takes texts[0] and lands at index 5, then key 6 takes texts[1].
  if (key >= entries.size()) {
    const std::size_t k = key - texts.first;
    entries.push_back(
        static_cast<std::uint32_t>(find(texts.texts[k], texts.hashes[k])));
  }
  return entries[key];
}

}  // namespace

TallyKeys::TallyKeys(std::size_t limit) : limit_(limit) {}

void TallyKeys::Start(Tally& tally) {
  // A new batch number makes the marks in batchOf stale at once, without a pass over them.
  ++batch_;
  // One kind above the limit restarts all three, as the tally has a single flag for them. The
  // sizes are tested between batches, so a batch may run past the limit before the next one starts
  // afresh.
  tally.renumbered = users_.texts.size() > limit_ ||
                     subjects_.texts.size() > limit_ ||
                     tearlines_.texts.size() > limit_;
  if (tally.renumbered) {
    for (Kind* kind : {&users_, &subjects_, &tearlines_}) {
      kind->index.Clear();
      kind->texts.clear();
      kind->batchOf.clear();
      kind->placeOf.clear();
    }
  }
  tally.processed = 0;
  tally.covered = 0;
  // The starting dates are extremes the wrong way round, so that the first covered date replaces
  // them.
  tally.earliest = Tally{}.earliest;
  tally.latest = Tally{}.latest;
  tally.users.clear();
  tally.subjects.clear();
  tally.tearlines.clear();
  // Must follow the clearing above: the first new number is 0 after a restart, else the count of
  // texts already known.
  ClearKeys(tally.newUsers, users_.texts.size());
  ClearKeys(tally.newSubjects, subjects_.texts.size());
  ClearKeys(tally.newTearlines, tearlines_.texts.size());
  tally.tearlineLines = 0;
  tally.weekdayCounts = {};
  tally.hourCounts = {};
  tally.hourOfDayCounts = {};
  tally.days.clear();
}

template <class Entry>
std::size_t TallyKeys::Touch(Kind& kind, NewKeys& fresh,
                             std::vector<Entry>& entries,
                             const std::string& text, std::uint64_t hash) {
  const auto textOf = [](const std::string& known) -> const std::string& {
    return known;
  };
  std::size_t key = kind.index.Find(kind.texts, text, hash, textOf);
  if (key == KeyIndex::kNotFound) {
    key = kind.texts.size();
    kind.texts.push_back(text.substr(0, kind.index.keyLength()));
    kind.index.Insert(hash, key);
    // 0 is no batch's number, since Start counts from 1, so the test below lists the new text in
    // this tally.
    kind.batchOf.push_back(0);
    kind.placeOf.push_back(0);
    fresh.texts.push_back(kind.texts.back());
    fresh.hashes.push_back(hash);
  }
  if (kind.batchOf[key] != batch_) {
    kind.batchOf[key] = batch_;
    kind.placeOf[key] = static_cast<std::uint32_t>(entries.size());
    Entry entry;
    entry.key = static_cast<std::uint32_t>(key);
    entries.push_back(entry);
  }
  // A place rather than a reference, because a later call may grow `entries` and move its
  // elements.
  return kind.placeOf[key];
}

void TallyKeys::Add(Tally& tally, const MessageRecord& rec) {
  if (rec.deleted) return;
  ++tally.processed;
  if (!rec.covered) return;
  ++tally.covered;
  const util::YmdDate& date = rec.date;
  util::DayNum day = 0;
  // A date without a day number, such as month 13, skips the weekday and the day list, but the
  // message still counts for its users, subject and hour.
  if (util::TryDayNumber(date.year, date.month, date.day, &day)) {
    ++tally.weekdayCounts[static_cast<std::size_t>(util::WeekdayOf(day))];
  }
  const std::size_t writer =
      Touch(users_, tally.newUsers, tally.users, rec.from, rec.fromHash);
  ++tally.users[writer].written;
  // When writer and receiver share a key, both places are the same and one entry gets both counts.
  const std::size_t receiver =
      Touch(users_, tally.newUsers, tally.users, rec.to, rec.toHash);
  ++tally.users[receiver].received;

  if (util::DateOnOrAfter(tally.earliest, date)) tally.earliest = date;
  if (util::DateOnOrAfter(date, tally.latest)) tally.latest = date;

  const std::int32_t hour = rec.hour;
  if (hour >= 0 && hour < kHoursPerDay) {
    ++tally.hourOfDayCounts[static_cast<std::size_t>(hour)];
    // Two hours share a slot: 12 and 13 both count in slot 6.
    ++tally.hourCounts[static_cast<std::size_t>(hour / 2)];
  }
  ++tally
        .subjects[Touch(subjects_, tally.newSubjects, tally.subjects,
                        rec.subject, rec.subjectHash)]
        .count;
  // The reference holds from here on because no user is added below.
  TallyUser& user = tally.users[writer];
  AddTextSums(user, rec);
  if (rec.addressFound) user.address = rec.address;
  for (std::size_t i = 0; i < rec.tearlineCount; ++i) {
    ++tally.tearlineLines;
    ++tally
          .tearlines[Touch(tearlines_, tally.newTearlines, tally.tearlines,
                           rec.tearlines[i], rec.tearlineHashes[i])]
          .count;
  }
  if (day != 0) tally.days.push_back(day);
}

void MergeTally(RunState& run, TallyEntries& entries, const Tally& tally,
                const std::function<void()>& counted) {
  Tables& to = run.tables;
  // After a restart the old numbers mean other texts, so the map is dropped. The run's tables
  // stay, and the texts sent again find their existing entries there.
  if (tally.renumbered) {
    entries.users.clear();
    entries.subjects.clear();
    entries.tearlines.clear();
  }
  // The tally's entries in the order they were first named: those that
  // are new to the run are appended in that order, as its records would
  // have appended them.
  const auto findUser = [&to](const std::string& name, std::uint64_t hash) {
    return FindOrAddUser(to, name, hash);
  };
  const util::FidoAddr none;
  for (const TallyUser& user : tally.users) {
    UserRec& into =
        to.users[EntryOf(entries.users, user.key, tally.newUsers, findUser)];
    into.lines += user.lines;
    into.quotedLines += user.quotedLines;
    into.written += user.written;
    into.received += user.received;
    into.bytes += user.bytes;
    into.quotedBytes += user.quotedBytes;
    // A batch that gave no address leaves the one from earlier batches in place.
    if (!(user.address == none)) into.address = user.address;
  }
  const auto findSubject = [&to](const std::string& text, std::uint64_t hash) {
    return FindOrAddText(to.subjects, to.subjectIndex, text, hash);
  };
  for (const TallyText& subject : tally.subjects) {
    to.subjects[EntryOf(entries.subjects, subject.key, tally.newSubjects,
                        findSubject)]
        .count += subject.count;
  }
  const auto findTearline = [&to](const std::string& text, std::uint64_t hash) {
    return FindOrAddText(to.tearlines, to.tearlineIndex, text, hash);
  };
  for (const TallyText& tearline : tally.tearlines) {
    to.tearlines[EntryOf(entries.tearlines, tearline.key, tally.newTearlines,
                         findTearline)]
        .count += tearline.count;
  }
  to.TearlineLines += tally.tearlineLines;
  for (std::size_t i = 0; i < to.WeekdayCounts.size(); ++i) {
    to.WeekdayCounts[i] += tally.weekdayCounts[i];
  }
  for (std::size_t i = 0; i < to.HourCounts.size(); ++i) {
    to.HourCounts[i] += tally.hourCounts[i];
  }
  for (std::size_t i = 0; i < to.HourOfDayCounts.size(); ++i) {
    to.HourOfDayCounts[i] += tally.hourOfDayCounts[i];
  }
  for (const std::uint32_t day : tally.days) CountActivity(to, day, -1);
  // Without a covered message the tally still holds its starting dates, which belong to no
  // message.
  if (tally.covered > 0) {
    if (util::DateOnOrAfter(run.EarliestDate, tally.earliest)) {
      run.EarliestDate = tally.earliest;
    }
    if (util::DateOnOrAfter(tally.latest, run.LatestDate)) {
      run.LatestDate = tally.latest;
    }
  }
  run.CoveredMessages += tally.covered;
  // Counted one by one so that the callback sees each value of ProcessedMessages; the tables
  // already hold the whole tally at the first call.
  for (std::uint32_t i = 0; i < tally.processed; ++i) {
    ++run.ProcessedMessages;
    counted();
  }
}

}  // namespace kelmar::report
