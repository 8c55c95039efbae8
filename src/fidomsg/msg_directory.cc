#include "fidomsg/msg_directory.h"

#include <algorithm>
#include <chrono>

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
  searchStatus_ = kOk;
  return true;
}

std::string MsgDirectory::NameOf(const Entry& entry) const {
  if (entry.spelling == kLowerName)
    return std::to_string(entry.number) + ".msg";
  if (entry.spelling == kUpperName)
    return std::to_string(entry.number) + ".MSG";
  return listing_->otherNames[entry.spelling - 2];
}

bool MsgDirectory::Less(const Entry& a, const Entry& b) const {
  if (a.number != b.number) return a.number < b.number;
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
  // looked at.
  searchStatus_ =
      stamp_.exists
          ? fileio::FindFileNamesEach(
                dir_, kMsgPattern, kMsgSearchMask,
                [this, &listing](fileio::FoundFile& file) {
                  std::int32_t number = 0;
                  if (file.isDirectory ||
                      !MessageNumberOfName(file.name, &number)) {
                    return;
                  }
                  listing.entries.push_back(
                      MakeEntry(listing, number, std::move(file.name)));
                })
          : kPathNotFound;
  if (searchStatus_ == kOk) {
    std::sort(listing.entries.begin(), listing.entries.end(),
              [this](const Entry& a, const Entry& b) { return Less(a, b); });
    listing.entries.shrink_to_fit();
  } else {
    listing.entries.clear();
    listing.otherNames.clear();
  }
  valid_ = true;
  // A stamp in the future is never trusted either.
  trusted_ = !stamp_.exists ||
             started - stamp_.mtimeNs >= TickWindowNs(stamp_.mtimeNs);
  ++searches_;
}

const std::vector<MsgDirectory::Entry>& MsgDirectory::Fresh() {
  if (!valid_ || !trusted_ || ReadStamp() != stamp_) Search();
  return listing_->entries;
}

const std::vector<MsgDirectory::Entry>& MsgDirectory::Listed() {
  if (!valid_) Search();
  return listing_->entries;
}

void MsgDirectory::Drop(std::int32_t number, const std::string& name) {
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
  if (!valid_ || ReadStamp() != stamp_) Search();
  return listing_->entries;
}

void MsgDirectory::NoteAdded(std::int32_t number, const std::string& name) {
  if (!valid_) return;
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
  Drop(number, name);
  stamp_ = ReadStamp();
  trusted_ = false;
}

void MsgDirectory::NoteOwnChange() {
  if (!valid_) return;
  stamp_ = ReadStamp();
  trusted_ = false;
}

namespace {

struct NumberLess {
  bool operator()(const MsgDirectory::Entry& e, std::int32_t n) const {
    return e.number < n;
  }
  bool operator()(std::int32_t n, const MsgDirectory::Entry& e) const {
    return n < e.number;
  }
};

}  // namespace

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

std::int32_t MsgDirectory::PriorAtOrBefore(const std::vector<Entry>& entries,
                                           std::int32_t n) {
  auto at = std::upper_bound(entries.begin(), entries.end(), n, NumberLess());
  return at == entries.begin() ? 0 : std::prev(at)->number;
}

std::int32_t MsgDirectory::CountNumbers(const std::vector<Entry>& entries) {
  std::int32_t count = 0;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (i == 0 || entries[i].number != entries[i - 1].number) ++count;
  }
  return count;
}

}  // namespace kelmar::fidomsg
