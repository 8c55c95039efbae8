// The message numbers of a *.MSG area directory, kept from one directory
// search to the next.
//
// A walk asks for "the next number after n" once per message; searching the
// directory for every step would cost n searches of n entries. The numbers
// of one search are kept sorted and searched again only when the directory
// has changed since: its modification time (nanoseconds) or size differs.
//
// File systems stamp directories from a clock that ticks: a change made in
// the same tick as the one before it leaves the stamp as it was, so a search
// made in the stamp's own tick may miss a file added just after it and
// still see the same stamp. A search is therefore trusted only when it
// started at least one tick after the stamp; until then every query
// searches again. Once a search is trusted, any later change gets a stamp
// of a later tick, which differs.
//
// The tick is judged from the stamp itself. File systems that keep stamps
// in whole or even seconds (FAT, ext3, HFS+), in hundredths (exFAT) or in
// milliseconds have stamps without digits below the millisecond, and their
// clock may tick as slowly as that (two seconds on FAT): kCoarseWindowNs.
// A stamp with digits below the millisecond comes from a file system that
// keeps its clock's whole resolution, and such clocks are a system timer
// tick (at most 10 ms on Linux, 15.6 ms on Windows servers) or finer:
// kFineWindowNs, with room for late ticks. A fine stamp that happens to
// fall on a whole millisecond (one in a million) is only judged coarse.
// A stamp in the future (a file server's clock ahead of ours) is never
// trusted.
#ifndef KELMAR_FIDOMSG_MSG_DIRECTORY_H_
#define KELMAR_FIDOMSG_MSG_DIRECTORY_H_

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "fileio/file_access.h"
#include "kelmar/fileio/status.h"

namespace kelmar::fidomsg {

class MsgDirectory {
 public:
  // One message file: its number and how its name is spelt. Eight bytes,
  // so that the listing of a directory of a million messages stays small:
  // the usual spellings ("5.msg", "5.MSG") are a code, any other name is
  // kept apart (NameOf gives the name as stored).
  struct Entry {
    std::int32_t number = 0;
    std::uint32_t spelling = 0;  // kLowerName, kUpperName or 2 + index
  };
  static constexpr std::uint32_t kLowerName = 0;  // "<number>.msg"
  static constexpr std::uint32_t kUpperName = 1;  // "<number>.MSG"

  // How long after a stamp a search must start to be trusted: for stamps
  // kept in milliseconds or coarser, and for stamps of finer digits.
  static constexpr std::int64_t kCoarseWindowNs = 2'000'000'000;
  static constexpr std::int64_t kFineWindowNs = 100'000'000;

  // Nanoseconds since 1970 of the wall clock that stamps files.
  using ClockNs = std::int64_t (*)();
  static std::int64_t SystemClockNs();

  // The window for a directory stamped at `mtimeNs`.
  static std::int64_t TickWindowNs(std::int64_t mtimeNs);

  // `clock` (the system's by default) tells when a search starts.
  explicit MsgDirectory(ClockNs clock = &SystemClockNs) : clock_(clock) {}

  // `dir` is the area directory with its trailing '/', or "" for the
  // current directory. Forgets every number.
  void SetDir(const std::string& dir);

  // Brings the numbers up to date with the directory (searching it again
  // when it changed or the last search is not trusted) and returns them,
  // sorted by number. Several entries may carry one number ("5.msg" and
  // "5.MSG"); the first of them in name order stands for the number. A
  // directory that does not exist has no numbers.
  const std::vector<Entry>& Fresh();

  // The numbers as last seen, brought up to date only when the directory's
  // stamp differs from the one recorded. Meant for choosing the number of a
  // new message: a number taken meanwhile is caught by the rename, which
  // never replaces, so the stamp check alone is enough for the first try
  // (the next try after a taken number asks Fresh).
  const std::vector<Entry>& Recent();

  // Fresh, but a listing this object has just made (no query of it since)
  // stands while the directory's stamp is still the one it recorded, even
  // within the stamp's own tick. For answers that a file saved in that
  // tick cannot make wrong, only late (the highest number asked right
  // after a walk ran past the end), so that a directory another program
  // keeps changing is not listed twice in a row.
  const std::vector<Entry>& FreshOrJustListed();

  // The numbers as last listed, without looking at the directory (a listing
  // is made only when there is none yet). A walk steps through these: files
  // that others add get numbers above them, and a walk that runs past their
  // end asks Fresh.
  const std::vector<Entry>& Listed();

  // Takes over the numbers `other` (on the same directory) has listed, as
  // they are, with what it knows of their freshness: the entries are held
  // once for both, each object making its own copy only when it changes
  // them or lists again. False (nothing taken) when `other` is on another
  // directory or has no listing that it could make.
  bool ShareListingOf(const MsgDirectory& other);

  // Forgets an entry whose file turned out to be gone (an open failed),
  // without looking at the directory.
  void Drop(std::int32_t number, const std::string& name);

  // Records a message file this process has just added or removed, so that
  // a writer does not search the directory after each of its own saves.
  // The recorded stamp becomes the directory's present one; exact queries
  // (Fresh) still search again once.
  void NoteAdded(std::int32_t number, const std::string& name);
  void NoteRemoved(std::int32_t number, const std::string& name);
  // Records that this process changed the directory without changing its
  // messages (a temporary file made or removed).
  void NoteOwnChange();

  // The directory held open since its last listing, to open the files
  // listed relative to it; null where none could be had (they are then
  // opened by their paths). Shared with the listing.
  const fileio::DirHandle* Handle() const { return listing_->handle.get(); }

  // The name of an entry of this directory's lists, as stored.
  std::string NameOf(const Entry& entry) const;
  // The same into `name`, whose room is kept.
  void AssignNameOf(const Entry& entry, std::string* name) const;

  // Entry lookups in a list returned above. Null when there is none.
  static const Entry* Find(const std::vector<Entry>& entries,
                           std::int32_t number);
  // The smallest number >= n / the largest number <= n; 0 when none.
  static std::int32_t NextAtOrAfter(const std::vector<Entry>& entries,
                                    std::int32_t n);
  static std::int32_t PriorAtOrBefore(const std::vector<Entry>& entries,
                                      std::int32_t n);
  // Find and NextAtOrAfter for a walk: the entry at index `*at` (where
  // the walk's last answer stood) and the one after it are tried before
  // any search, and `*at` is set to the index of the answer. Any `*at` is
  // safe: the entries tried are checked against their neighbours.
  static const Entry* Find(const std::vector<Entry>& entries,
                           std::int32_t number, std::size_t* at);
  static std::int32_t NextAtOrAfter(const std::vector<Entry>& entries,
                                    std::int32_t n, std::size_t* at);
  // The number of distinct message numbers.
  static std::int32_t CountNumbers(const std::vector<Entry>& entries);

  // How many directory searches were made (for tests of the walk's cost).
  int searches() const { return searches_; }
  // Status of the last search: kPathNotFound for a directory that is not
  // there (it has no numbers), the system's status when it could not be
  // read.
  Status searchStatus() const { return searchStatus_; }

 private:
  struct Stamp {
    bool exists = false;
    std::int64_t mtimeNs = 0;
    std::int64_t size = 0;
    friend bool operator==(const Stamp&, const Stamp&) = default;
  };

  // The entries and the names of no usual spelling, held once by the
  // objects that share a listing (ShareListingOf).
  struct Listing {
    std::vector<Entry> entries;
    std::vector<std::string> otherNames;
    // The directory as it was listed, held open (see Handle).
    std::shared_ptr<const fileio::DirHandle> handle;
  };

  Stamp ReadStamp() const;
  void Search();
  // The listing for changing: this object's own copy first when it is
  // shared.
  Listing& Own();
  Entry MakeEntry(Listing& listing, std::int32_t number, std::string name);
  // The entry of a name of a usual spelling ("5.msg", "5.MSG"); false for
  // any other name (MessageNumberOfName and MakeEntry tell those).
  static bool UsualEntry(std::string_view name, Entry* entry);
  bool Less(const Entry& a, const Entry& b) const;
  bool Names(const Entry& entry, std::int32_t number,
             const std::string& name) const;

  ClockNs clock_;
  std::string dir_;
  // Never null. Shared with other objects after ShareListingOf (and then
  // `shared_` on both) until each changes it or lists again.
  std::shared_ptr<Listing> listing_ = std::make_shared<Listing>();
  mutable bool shared_ = false;
  // The shared listing this object listed anew over: kept until SetDir,
  // so that its directory descriptor is closed by this object, in the
  // thread (and descriptor table) it was opened in, and not by whichever
  // sharer goes last.
  std::shared_ptr<Listing> retired_;
  Stamp stamp_;
  bool valid_ = false;    // the listing comes from a search of dir_
  bool trusted_ = false;  // ... and may be kept while the stamp stays
  int searches_ = 0;
  // Queries answered since the last search (FreshOrJustListed).
  int queriesSinceSearch_ = 0;
  Status searchStatus_ = kOk;
};

}  // namespace kelmar::fidomsg

#endif  // KELMAR_FIDOMSG_MSG_DIRECTORY_H_
