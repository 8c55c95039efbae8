// The statistics tables of one run: users, subjects, tearlines, weekday
// and two-hour counts, filled by the message scan and read by the report.
//
// Entries are appended in the order their keys are first seen and never
// removed; the rankings later reorder the three lists in place. There is no
// cap on a table: an echo of a million messages has well over 100,000
// subjects, so every count is at least 32 bits, the byte sums 64 bits, and
// the look-ups go through a hash index instead of a scan of the table.
#ifndef KELMAR_REPORT_TABLES_H_
#define KELMAR_REPORT_TABLES_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "kelmar/util/dates.h"
#include "kelmar/util/fido_addr.h"

namespace kelmar::report {

// Names and tearlines are kept by their first 35 characters, subjects by
// their first 60.
inline constexpr std::size_t kNameKeyLength = 35;
inline constexpr std::size_t kSubjectKeyLength = 60;
inline constexpr std::size_t kTearlineKeyLength = 35;
// Decoded to UTF-8 (/U, /J), names and subjects are kept by their whole
// spelling, which is cut to 35 or 60 characters of up to four bytes each.
inline constexpr std::size_t kSpelledKeyLength = 4 * kSubjectKeyLength;

// One person seen as writer or receiver; the same entry serves both roles.
struct UserRec {
  std::string name;         // the first 35 characters of the name as first seen
  std::uint64_t lines = 0;  // counted text lines of messages written
  std::uint64_t quotedLines = 0;  // of these, the quoted ones
  double quoteRatio = 0;          // ComputeQuoteRatios; 0 when lines is 0
  std::uint32_t written = 0;      // covered messages written
  std::uint32_t received = 0;     // covered messages addressed to the user
  std::uint64_t bytes = 0;        // sum of the lengths of the counted lines
  std::uint64_t quotedBytes = 0;  // sum of the lengths of the quoted lines
  util::FidoAddr address;         // zone 0: no address captured
  // With /U or /J: the name as first seen, in UTF-8 (ScanMessage).
  std::string spelling;
};

struct SubjectRec {
  std::string text;  // the first 60 characters of the subject as first seen
  std::uint32_t count = 0;
  std::string spelling;  // with /U or /J: `text` as first seen, in UTF-8
};

struct TearlineRec {
  std::string text;  // the first 35 characters, "--- " included
  std::uint32_t count = 0;
  std::string spelling;  // with /U or /J: `text` as first seen, in UTF-8
};

// The hash of the key of `text`: its first `keyLength` characters,
// upper-cased (only a..z change). Texts with equal keys hash alike, so a
// text and its key cut to `keyLength` give the same hash; texts whose keys
// differ may too (those that differ only in bit 5 of some bytes always do).
std::uint64_t KeyHash(std::string_view text, std::size_t keyLength);

// Finds entries by a key that is the first `keyLength` characters of a
// text, upper-cased (only a..z change), compared as whole texts. It holds
// entry numbers only; the texts stay in the table it indexes.
class KeyIndex {
 public:
  explicit KeyIndex(std::size_t keyLength) : keyLength_(keyLength) {}

  // The entry of `texts` whose key equals the key of `text`, or
  // kNotFound. REQUIRES: `texts` is the table this index was filled for.
  template <class Rec, class TextOf>
  std::size_t Find(const std::vector<Rec>& texts, const std::string& text,
                   TextOf textOf) const {
    return Find(texts, text, Hash(text), textOf);
  }
  // As above, with `hash` = KeyHash(text, the index's key length) computed
  // beforehand (in a worker thread, say).
  template <class Rec, class TextOf>
  std::size_t Find(const std::vector<Rec>& texts, const std::string& text,
                   std::uint64_t hash, TextOf textOf) const;
  // Records that entry `entry` holds `text`. REQUIRES: no entry with the
  // same key was inserted before.
  void Insert(const std::string& text, std::size_t entry) {
    Insert(Hash(text), entry);
  }
  // As above, by the text's hash (KeyHash).
  void Insert(std::uint64_t hash, std::size_t entry);
  void Clear();

  std::size_t keyLength() const { return keyLength_; }

  static constexpr std::size_t kNotFound = static_cast<std::size_t>(-1);

 private:
  std::uint64_t Hash(const std::string& text) const {
    return KeyHash(text, keyLength_);
  }
  bool SameKey(const std::string& a, const std::string& b) const;
  void Grow();

  std::size_t keyLength_;
  // Open addressing. The hash of each entry is kept in its slot, so that a
  // look-up reads one slot before it compares a text and growing needs no
  // texts.
  struct Slot {
    std::uint64_t hash = 0;
    std::uint32_t held = 0;  // entry number + 1, 0 for a free slot
  };
  std::vector<Slot> slots_;
  std::size_t used_ = 0;
};

struct Tables {
  std::vector<UserRec> users;
  std::vector<SubjectRec> subjects;
  std::vector<TearlineRec> tearlines;
  std::uint64_t TearlineLines = 0;  // every tearline line seen, repeats too
  std::array<std::uint32_t, 7> WeekdayCounts{};  // 0 Sunday .. 6 Saturday
  std::array<std::uint32_t, 12> HourCounts{};    // k: hours 2k and 2k + 1
  // The same messages by the hour (0..23) and by the day number of their
  // date (util::DayNum, 0 unused), as the web page and the JSON report
  // draw them; DayCounts grows to the latest day seen.
  std::array<std::uint32_t, 24> HourOfDayCounts{};
  std::vector<std::uint32_t> DayCounts;

  KeyIndex userIndex{kNameKeyLength};
  KeyIndex subjectIndex{kSubjectKeyLength};
  KeyIndex tearlineIndex{kTearlineKeyLength};
  // The date of the message counted last and its day number (0: none):
  // most messages share their date with the one before.
  util::YmdDate lastDate;
  std::uint16_t lastDay = 0;

  // Forgets the key indexes: the rankings reorder the tables, after which
  // an entry number in an index would name the wrong entry.
  void DropIndexes() {
    userIndex.Clear();
    subjectIndex.Clear();
    tearlineIndex.Clear();
  }
};

// Counts a covered message in HourOfDayCounts and DayCounts: `day` its
// date's day number (0: none, not counted), `hour` the hour its time text
// gives (outside 0..23: not counted).
void CountActivity(Tables& tables, std::uint32_t day, std::int32_t hour);

// Makes the user and subject indexes look entries up by their spelling
// (the decoded name or subject, whole) instead of their bytes; nothing when
// they do already. REQUIRES: the tables are empty or were filled by
// spelling.
void UseSpelledKeys(Tables& tables);

// --- KeyIndex templates ---------------------------------------------------

template <class Rec, class TextOf>
std::size_t KeyIndex::Find(const std::vector<Rec>& texts,
                           const std::string& text, std::uint64_t hash,
                           TextOf textOf) const {
  if (slots_.empty()) return kNotFound;
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t slot = static_cast<std::size_t>(hash) & mask;;
       slot = (slot + 1) & mask) {
    const std::uint32_t held = slots_[slot].held;
    if (held == 0) return kNotFound;
    if (slots_[slot].hash == hash && SameKey(textOf(texts[held - 1]), text)) {
      return held - 1;
    }
  }
}

}  // namespace kelmar::report

#endif  // KELMAR_REPORT_TABLES_H_
