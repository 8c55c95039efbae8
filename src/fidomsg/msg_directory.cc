#include "fidomsg/msg_directory.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstring>

#include "fidomsg/fido_format.h"
#include "fileio/file_access.h"

namespace kelmar::fidomsg {

MsgDirectory::Entry MsgDirectory::MakeEntry(Listing& listing,
                                            std::int32_t number,
                                            std::string name) {
  Entry entry;
  entry.number = number;
  const std::string digits = std::to_string(number);
  if (name.size() == digits.size() + 4 && name.starts_with(digits) &&
      name.ends_with(".msg")) {
    entry.spelling = kLowerName;
  } else if (name.size() == digits.size() + 4 && name.starts_with(digits) &&
             name.ends_with(".MSG")) {
    entry.spelling = kUpperName;
  } else {
    entry.spelling = static_cast<std::uint32_t>(2 + listing.otherNames.size());
    listing.otherNames.push_back(std::move(name));
  }
  return entry;
}

namespace {

// Sorts entries by number, keeping the order of entries of one number: a
// radix sort of the (positive) numbers, 11 bits a pass, for the listings
// of big directories, which come in the file system's own order.
void SortByNumber(std::vector<MsgDirectory::Entry>& entries) {
  constexpr std::size_t kSmall = 256;
  const auto byNumber = [](const MsgDirectory::Entry& a,
                           const MsgDirectory::Entry& b) {
    return a.number < b.number;
  };
  if (entries.size() <= kSmall) {
    std::stable_sort(entries.begin(), entries.end(), byNumber);
    return;
  }
  constexpr unsigned kBits = 11;
  constexpr std::uint32_t kMask = (1U << kBits) - 1;
  // Only the digits the highest number has are sorted by: two passes
  // below 4,194,304.
  std::uint32_t highest = 0;
  for (const MsgDirectory::Entry& e : entries) {
    highest = std::max(highest, static_cast<std::uint32_t>(e.number));
  }
  std::vector<MsgDirectory::Entry> other(entries.size());
  std::vector<std::size_t> start(kMask + 2);
  for (unsigned shift = 0;
       shift < 32 && (shift == 0 || (highest >> shift) != 0); shift += kBits) {
    std::fill(start.begin(), start.end(), 0);
    for (const MsgDirectory::Entry& e : entries) {
      ++start[((static_cast<std::uint32_t>(e.number) >> shift) & kMask) + 1];
    }
    for (std::size_t i = 1; i < start.size(); ++i) start[i] += start[i - 1];
    for (const MsgDirectory::Entry& e : entries) {
      other[start[(static_cast<std::uint32_t>(e.number) >> shift) & kMask]++] =
          e;
    }
    entries.swap(other);
  }
}

}  // namespace

MsgDirectory::Listing& MsgDirectory::Own() {
  if (shared_) {
    retired_ = listing_;
    listing_ = std::make_shared<Listing>(*listing_);
    shared_ = false;
  }
  return *listing_;
}

bool MsgDirectory::ShareListingOf(const MsgDirectory& other) {
  if (&other == this || other.dir_ != dir_ || !other.valid_ ||
      other.searchStatus_ != kOk) {
    return false;
  }
  listing_ = other.listing_;
  shared_ = other.shared_ = true;
  stamp_ = other.stamp_;
  valid_ = true;
  trusted_ = other.trusted_;
  queriesSinceSearch_ = 1;  // not a listing of this object's own
  searchStatus_ = kOk;
  return true;
}

bool MsgDirectory::UsualEntry(std::string_view name, Entry* entry) {
  // "<number>.msg" or "<number>.MSG", the number without leading zeros and
  // of at most nine digits: what MessageNumberOfName and MakeEntry make of
  // it, told without building a text.
  std::size_t digits = 0;
  std::int32_t number = 0;
  while (digits < name.size() && name[digits] >= '0' && name[digits] <= '9') {
    if (++digits > 9) return false;
    number = number * 10 + (name[digits - 1] - '0');
  }
  if (digits == 0 || digits > 9 || name[0] == '0' ||
      name.size() != digits + 4 || name[digits] != '.') {
    return false;
  }
  const char* ext = name.data() + digits + 1;
  if (std::memcmp(ext, "msg", 3) == 0) {
    entry->spelling = kLowerName;
  } else if (std::memcmp(ext, "MSG", 3) == 0) {
    entry->spelling = kUpperName;
  } else {
    return false;
  }
  entry->number = number;
  return true;
}

std::string MsgDirectory::NameOf(const Entry& entry) const {
  if (entry.spelling == kLowerName)
    return std::to_string(entry.number) + ".msg";
  if (entry.spelling == kUpperName)
    return std::to_string(entry.number) + ".MSG";
  return listing_->otherNames[entry.spelling - 2];
}

void MsgDirectory::AssignNameOf(const Entry& entry, std::string* name) const {
  if (entry.spelling > kUpperName) {
    *name = listing_->otherNames[entry.spelling - 2];
    return;
  }
  char text[16];
  char* end = std::to_chars(text, text + 11, entry.number).ptr;
  std::memcpy(end, entry.spelling == kLowerName ? ".msg" : ".MSG", 4);
  name->assign(text, static_cast<std::size_t>(end + 4 - text));
}

bool MsgDirectory::Less(const Entry& a, const Entry& b) const {
  if (a.number != b.number) return a.number < b.number;
  // Equal numbers with different codes still need the name comparison, because two indexes into
  // otherNames_ can hold the same text.
  if (a.spelling == b.spelling) return false;
  return NameOf(a) < NameOf(b);
}

bool MsgDirectory::Names(const Entry& entry, std::int32_t number,
                         const std::string& name) const {
  return entry.number == number && NameOf(entry) == name;
}

std::int64_t MsgDirectory::SystemClockNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// A stamp ending in 123'456'789 ns leaves 456'789 and gets the 100 ms window; one ending in
// 370'000'000 ns leaves 0 and gets two seconds.
std::int64_t MsgDirectory::TickWindowNs(std::int64_t mtimeNs) {
  constexpr std::int64_t kMillisecondNs = 1'000'000;
  return mtimeNs % kMillisecondNs == 0 ? kCoarseWindowNs : kFineWindowNs;
}

void MsgDirectory::SetDir(const std::string& dir) {
  dir_ = dir;
  listing_ = std::make_shared<Listing>();
  shared_ = false;
  retired_.reset();
  stamp_ = Stamp();
  valid_ = false;
  trusted_ = false;
}

// A failed stat or a path that is no directory gives the default stamp, so a directory that
// appears later compares as changed.
MsgDirectory::Stamp MsgDirectory::ReadStamp() const {
  Stamp stamp;
  fileio::FileInfo info;
  if (fileio::StatPath(dir_.empty() ? std::string(".") : dir_, &info) == kOk &&
      info.isDirectory) {
    stamp.exists = true;
    stamp.mtimeNs = info.mtimeNs;
    stamp.size = info.size;
  }
  return stamp;
}

void MsgDirectory::Search() {
  // The clock is read before the stamp: a change made after that moment is
  // either in the listing or, when the search started a tick after the
  // stamp, stamped with a later tick.
  const std::int64_t started = clock_();
  stamp_ = ReadStamp();
  // A listing shared with other objects stays as they have it; one of this
  // object's own is made again in place.
  if (shared_) {
    retired_ = std::move(listing_);
    listing_ = std::make_shared<Listing>();
    shared_ = false;
  }
  Listing& listing = *listing_;
  listing.entries.clear();
  listing.otherNames.clear();
  // The directory is held open from its listing on: the files listed are
  // opened in the directory that was listed, without a walk of its path.
  auto handle = std::make_shared<fileio::DirHandle>();
  if (stamp_.exists && handle->Open(dir_) == kOk) {
    listing.handle = std::move(handle);
  } else {
    listing.handle.reset();
  }
  // The files are taken in one at a time: only the compact entries are
  // ever held. Only names and kinds are needed, so no message file is
  // looked at, and a usual name makes no text. The search is DOS's for
  // kMsgPattern with kMsgSearchMask: no directories, no hidden files (a
  // leading '.'); a usual name ("5.msg", "5.MSG") is one at once.
  searchStatus_ =
      stamp_.exists
          ? fileio::ListDirNamesEach(
                dir_,
                [this, &listing](std::string_view name, bool isDirectory) {
                  if (isDirectory) return;
                  Entry usual;
                  if (UsualEntry(name, &usual)) {
                    listing.entries.push_back(usual);
                    return;
                  }
                  if (name.empty() || name[0] == '.') return;
                  std::string text(name);
                  if (!fileio::WildcardMatchNoCase(kMsgPattern, text)) return;
                  std::int32_t number = 0;
                  if (!MessageNumberOfName(text, &number)) return;
                  listing.entries.push_back(
                      MakeEntry(listing, number, std::move(text)));
                })
          : kPathNotFound;
  if (searchStatus_ == kOk) {
    // By number first, which is all most entries need; only the spellings
    // of one number are told apart by name.
    std::vector<Entry>& entries = listing.entries;
    SortByNumber(entries);
    for (auto run = entries.begin(); run != entries.end();) {
      auto end = run + 1;
      while (end != entries.end() && end->number == run->number) ++end;
      if (end - run > 1) {
        std::sort(run, end, [this](const Entry& a, const Entry& b) {
          return Less(a, b);
        });
      }
      run = end;
    }
    entries.shrink_to_fit();
  } else {
    listing.entries.clear();
    listing.otherNames.clear();
  }
  valid_ = true;
  // A stamp in the future is never trusted either.
  trusted_ = !stamp_.exists ||
             started - stamp_.mtimeNs >= TickWindowNs(stamp_.mtimeNs);
  ++searches_;
  queriesSinceSearch_ = 0;
}

const std::vector<MsgDirectory::Entry>& MsgDirectory::Fresh() {
  if (!valid_ || !trusted_ || ReadStamp() != stamp_) {
    Search();
  } else {
    ++queriesSinceSearch_;
  }
  return listing_->entries;
}

const std::vector<MsgDirectory::Entry>& MsgDirectory::FreshOrJustListed() {
  if (valid_ && queriesSinceSearch_ == 0 && ReadStamp() == stamp_) {
    ++queriesSinceSearch_;
    return listing_->entries;
  }
  return Fresh();
}

const std::vector<MsgDirectory::Entry>& MsgDirectory::Listed() {
  if (!valid_) {
    Search();
  } else {
    ++queriesSinceSearch_;
  }
  return listing_->entries;
}

void MsgDirectory::Drop(std::int32_t number, const std::string& name) {
  ++queriesSinceSearch_;
  const std::vector<Entry>& listed = listing_->entries;
  auto at = std::find_if(listed.begin(), listed.end(), [&](const Entry& e) {
    return Names(e, number, name);
  });
  if (at == listed.end()) return;
  const auto place = at - listed.begin();
  std::vector<Entry>& entries = Own().entries;
  entries.erase(entries.begin() + place);
}

const std::vector<MsgDirectory::Entry>& MsgDirectory::Recent() {
  if (!valid_ || ReadStamp() != stamp_) {
    Search();
  } else {
    ++queriesSinceSearch_;
  }
  return listing_->entries;
}

void MsgDirectory::NoteAdded(std::int32_t number, const std::string& name) {
  if (!valid_) return;
  ++queriesSinceSearch_;
  Listing& listing = Own();
  const Entry entry = MakeEntry(listing, number, name);
  auto at = std::lower_bound(
      listing.entries.begin(), listing.entries.end(), entry,
      [this](const Entry& a, const Entry& b) { return Less(a, b); });
  if (at == listing.entries.end() || !Names(*at, number, name)) {
    listing.entries.insert(at, entry);
  }
  stamp_ = ReadStamp();
  trusted_ = false;
}

void MsgDirectory::NoteRemoved(std::int32_t number, const std::string& name) {
  if (!valid_) return;
  ++queriesSinceSearch_;
  Drop(number, name);
  stamp_ = ReadStamp();
  trusted_ = false;
}

void MsgDirectory::NoteOwnChange() {
  if (!valid_) return;
  ++queriesSinceSearch_;
  stamp_ = ReadStamp();
  trusted_ = false;
}

namespace {

// lower_bound passes the entry first and upper_bound the number first, hence both overloads.
struct NumberLess {
  bool operator()(const MsgDirectory::Entry& e, std::int32_t n) const {
    return e.number < n;
  }
  bool operator()(std::int32_t n, const MsgDirectory::Entry& e) const {
    return n < e.number;
  }
};

}  // namespace

// Lands on the first of several entries with one number. The pointer refers into the given vector
// and lasts only until that is changed.
const MsgDirectory::Entry* MsgDirectory::Find(const std::vector<Entry>& entries,
                                              std::int32_t number) {
  auto at =
      std::lower_bound(entries.begin(), entries.end(), number, NumberLess());
  if (at == entries.end() || at->number != number) return nullptr;
  return &*at;
}

std::int32_t MsgDirectory::NextAtOrAfter(const std::vector<Entry>& entries,
                                         std::int32_t n) {
  auto at = std::lower_bound(entries.begin(), entries.end(), n, NumberLess());
  return at == entries.end() ? 0 : at->number;
}

const MsgDirectory::Entry* MsgDirectory::Find(const std::vector<Entry>& entries,
                                              std::int32_t number,
                                              std::size_t* at) {
  // The first entry of `number` is the one whose left neighbour differs.
  const auto first = [&](std::size_t i) {
    return i < entries.size() && entries[i].number == number &&
           (i == 0 || entries[i - 1].number != number);
  };
  for (const std::size_t i : {*at, *at + 1}) {
    if (first(i)) {
      *at = i;
      return &entries[i];
    }
  }
  const Entry* entry = Find(entries, number);
  if (entry != nullptr) *at = static_cast<std::size_t>(entry - entries.data());
  return entry;
}

std::int32_t MsgDirectory::NextAtOrAfter(const std::vector<Entry>& entries,
                                         std::int32_t n, std::size_t* at) {
  // Entry i is the first at or after n when it is and its left neighbour
  // is below n.
  const auto lowerBound = [&](std::size_t i) {
    return i < entries.size() && entries[i].number >= n &&
           (i == 0 || entries[i - 1].number < n);
  };
  for (const std::size_t i : {*at, *at + 1}) {
    if (lowerBound(i)) {
      *at = i;
      return entries[i].number;
    }
  }
  auto found =
      std::lower_bound(entries.begin(), entries.end(), n, NumberLess());
  if (found == entries.end()) return 0;
  *at = static_cast<std::size_t>(found - entries.begin());
  return found->number;
}

// Steps back from the first number above n: in {2, 4}, 3 stops at 4 and gives 2, while 1 stops at
// the beginning and gives 0.
std::int32_t MsgDirectory::PriorAtOrBefore(const std::vector<Entry>& entries,
                                           std::int32_t n) {
  auto at = std::upper_bound(entries.begin(), entries.end(), n, NumberLess());
  return at == entries.begin() ? 0 : std::prev(at)->number;
}

// Duplicates are adjacent in sorted order, so {2, 5, 5, 7} counts 3.
std::int32_t MsgDirectory::CountNumbers(const std::vector<Entry>& entries) {
  std::int32_t count = 0;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (i == 0 || entries[i].number != entries[i - 1].number) ++count;
  }
  return count;
}

}  // namespace kelmar::fidomsg
