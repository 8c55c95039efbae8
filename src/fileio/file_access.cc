/*
 * Gives record and byte access to files, searches directories and finds names regardless of case,
 * with the system reached through CurrentEnv(). A DataFile is bound to a path, opened with a
 * record size and then used by record number or byte offset; what goes wrong is kept in its
 * failure record and copied to a sink if one is set. The free functions build on that: some repeat
 * an operation while access is denied, others open, use and close a file in one call. A ReadWindow
 * keeps a run of a file's bytes so that small reads can be served from memory. The searches pass
 * directory entries through one shared filter.
 */
#include "fileio/file_access.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <new>

#include "util/strings.h"

namespace kelmar::fileio {

namespace {

// An open mode holds the access in its low three bits and the sharing in bits 4 to 6. For 0x22 the
// access is 2, so writing is wanted, and (0x22 >> 4) & 7 is 2, so others are denied writing.
constexpr std::uint8_t kAccessBits = 0x07;
constexpr std::uint8_t kSharingShift = 4;
constexpr std::uint8_t kSharingBits = 0x07;
constexpr std::uint8_t kDenyWriteSharing = 2;

// Only these two bits of a search mask are looked at by Finder; the read-only and archive bits
// change nothing in what it finds.
constexpr std::uint8_t kAttrHidden = 0x02;
constexpr std::uint8_t kAttrDirectory = 0x10;
// What FileExists searches with: read-only, hidden, archive; no directories.
constexpr std::uint8_t kExistsMask = 0x23;

// Bytes of zeros written at a time by ExtendFile; its file is open with record size 1, so this is
// a record count as well.
constexpr std::uint32_t kExtendChunk = 8000;

using util::LowerChar;

bool EqualNoCase(const std::string& a, const std::string& b) {
  // Equal sizes are also what keeps b[i] in range below.
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (LowerChar(a[i]) != LowerChar(b[i])) return false;
  }
  return true;
}

bool HasWildcard(const std::string& name) {
  return name.find_first_of("*?") != std::string::npos;
}

// Splits "dir/name" into its directory ("" for none, "/" for the root) and
// its last component.
void SplitPath(const std::string& path, std::string* dir, std::string* name) {
  // "a/b/c" gives "a/b" and "c", "/c" gives "/" and "c", and "a/" gives "a" and an empty name.
  std::string::size_type slash = path.find_last_of('/');
  if (slash == std::string::npos) {
    dir->clear();
    *name = path;
  } else {
    *dir = slash == 0 ? std::string("/") : path.substr(0, slash);
    *name = path.substr(slash + 1);
  }
}

std::string JoinPath(const std::string& dir, const std::string& name) {
  // Without a directory the name stays as it is, relative to the working directory.
  if (dir.empty()) return name;
  return util::WithDirSeparator(dir) + name;
}

bool MatchFrom(const char* p, const char* n) {
  // Iterative glob with one backtrack point for the last '*'.
  const char* starP = nullptr;
  // Where in the name the part taken by the last star ends. For "a*bc" on "abbc" the star first
  // takes nothing, 'c' then fails against the second 'b', and the retry lets the star take one
  // 'b', after which "bc" matches. Earlier stars need no retry, as a later one can take up
  // whatever they leave.
  const char* starN = nullptr;
  while (*n != '\0') {
    // Tested before the plain comparison, since a file name may hold a '*' itself and would
    // otherwise use up the star as an ordinary character.
    if (*p == '*') {
      starP = p++;
      starN = n;
    } else if (*p == '?' || (*p != '\0' && LowerChar(*p) == LowerChar(*n))) {
      ++p;
      ++n;
    } else if (starP != nullptr) {
      p = starP + 1;
      n = ++starN;
    } else {
      return false;
    }
  }
  while (*p == '*') ++p;
  // The name is used up, so the pattern matches only if nothing but stars was left of it.
  return *p == '\0';
}

// Status of an OpenExistingRetry-like loop over `op` on `file`. A sharing
// conflict is paced: on DOS the tries of a loop took long enough for the
// other program to finish its save, while here 150 immediate tries pass in
// about a millisecond and a writer on a busy board would give up.
template <typename Op>
Status RetryWhileDenied(const DataFile& file, Op op) {
  // Starting as denied lets the loop begin; if FileRetries is 0, `op` never runs and the answer is
  // access denied. Any status other than access denied, success or not, ends the loop at once.
  Status status = kAccessDenied;
  std::uint16_t tries = FileRetries;
  while (status == kAccessDenied && tries > 0) {
    status = op();
    --tries;
    // Only a conflict found by DenyWrite is worth waiting for; a refusal for other reasons is
    // tried again without a pause. After the last try there is no sleep, as nothing follows it.
    if (status == kAccessDenied && file.sharingConflict() && tries > 0) {
      CurrentEnv()->SleepMs(SharingRetryDelay);
    }
  }
  return status;
}

// The system's error number behind `status` when errno still holds it; 0
// when the status did not come from one (a test's Env, a format's check).
// A missing file in a missing directory is ENOENT that the Env tells as
// path not found.
int SystemErrorOf(Status status) {
  // Taken before StatusFromErrno is called. An errno that maps to another status than the one
  // given belongs to some other call, and is answered with 0 instead of being told as the cause.
  const int err = errno;
  if (err == 0) return 0;
  if (StatusFromErrno(err) == status) return err;
  return err == ENOENT && status == kPathNotFound ? err : 0;
}

}  // namespace

// --- DirHandle ---

DirHandle::~DirHandle() {
  if (isOpen()) CurrentEnv()->Close(fd_);
}

Status DirHandle::Open(const std::string& dir) {
  if (isOpen()) {
    CurrentEnv()->Close(fd_);
    // Cleared before the new open, so that a failure leaves the handle closed and the destructor
    // does not close the old number a second time.
    fd_ = -1;
  }
  int fd = -1;
  const Status status = CurrentEnv()->OpenDir(dir, &fd);
  if (status == kOk) fd_ = fd;
  return status;
}

// --- DataFile ---

DataFile::~DataFile() {
  // Goes through Close, so a failure here is still recorded: a sink that was set must be alive
  // when an open file is destroyed.
  if (isOpen()) Close();
}

Status DataFile::Bind(const std::string& path) {
  // A failure of this close is recorded but not returned; binding itself succeeds with any path.
  if (isOpen()) Close();
  // A zero character ends the name, as in the DOS name field; the path is
  // otherwise kept whole, since a cut path names another file.
  // Assigned into the text kept: a file bound name after name (a *.MSG
  // load a message) makes no new text.
  const std::string::size_type nul = path.find('\0');
  path_.assign(path, 0, nul);
  return kOk;
}

Status DataFile::Fail(FileOperation operation, Status status) {
  // For refusals decided in this class, where no system call was made: the system error is 0,
  // whatever errno holds.
  Record(operation, status, 0);
  return status;
}

Status DataFile::SystemFailed(FileOperation operation, Status status) {
  // Depends on errno as the Env call left it, so it has to run before any other call that could
  // change it, a Close of the descriptor included.
  Record(operation, status, SystemErrorOf(status));
  return status;
}

void DataFile::Record(FileOperation operation, Status status, int systemError) {
  // Overwrites the previous failure. A later success does not clear it, so the record means
  // something only right after a call that failed.
  failure_.status = status;
  failure_.operation = operation;
  failure_.path = path_;
  failure_.systemError = systemError;
  if (sink_ != nullptr) *sink_ = failure_;
}

Status DataFile::OpenExisting(OpenMode openMode, std::uint16_t recordSize,
                              bool readOnlyFallback, bool listed) {
  // Cleared on every try, as RetryWhileDenied reads it after each one to choose between pausing
  // and trying again at once.
  sharingConflict_ = false;
  // Position, Size and ReadRecords divide by the record size, so zero must never be adopted. This
  // check comes before the close: a call refused here leaves a file that was open as it was, while
  // later failures leave it closed.
  if (recordSize == 0) return Fail(FileOperation::kOpen, kInvalidFunction);
  if (isOpen()) Close();
  const auto mode = static_cast<std::uint8_t>(openMode);
  // Zero access bits mean reading; any other value asks for read and write together, as the Env is
  // given no write-only access here.
  const bool wantWrite = (mode & kAccessBits) != 0;
  const bool denyWrite =
      ((mode >> kSharingShift) & kSharingBits) == kDenyWriteSharing;
  Env* env = CurrentEnv();
  int fd = -1;
  bool readOnly = !wantWrite;
  // errno tells the failure's system error only when this open set it.
  errno = 0;
  const auto open = [&](Access access) {
    return listed ? env->OpenListed(path_, access, &fd)
                  : env->Open(path_, access, Disposition::kOpenExisting, &fd);
  };
  Status status = open(wantWrite ? Access::kReadWrite : Access::kRead);
  // Only a refusal leads to the second open; a missing file, for instance, is reported from the
  // first. The descriptor then counts as read-only, and the writing methods refuse it themselves.
  if (status == kAccessDenied && wantWrite && readOnlyFallback) {
    // The system refuses write access (another user's base, a read-only
    // mount); the caller only reads, so a read-only descriptor does.
    errno = 0;
    status = open(Access::kRead);
    readOnly = true;
  }
  if (status != kOk) return SystemFailed(FileOperation::kOpen, status);
  if (denyWrite) {
    errno = 0;
    Status shared = env->DenyWrite(fd);
    // A system without sharing support shares everything, as DOS without
    // SHARE did.
    if (shared != kOk && shared != kInvalidFunction) {
      // Recorded before the descriptor is closed, since that close may change errno.
      SystemFailed(FileOperation::kOpen, shared);
      env->Close(fd);
      // Marks the one kind of denial that may pass when another program closes the file. The
      // descriptor is not adopted, so the next try opens the file anew.
      sharingConflict_ = shared == kAccessDenied;
      return shared;
    }
  }
  Adopt(fd, recordSize, readOnly);
  return kOk;
}

Status DataFile::OpenListedIn(const DirHandle* dir, const std::string& name,
                              std::uint16_t recordSize) {
  sharingConflict_ = false;
  if (recordSize == 0) return Fail(FileOperation::kOpen, kInvalidFunction);
  if (isOpen()) Close();
  Env* env = CurrentEnv();
  int fd = -1;
  errno = 0;
  // With an open directory handle the file is opened by `name` relative to it, else by the bound
  // path. Both must mean the same file, because path_ is also what a failure reports.
  const Status status =
      dir != nullptr && dir->isOpen()
          ? env->OpenListedAt(dir->fd(), name, path_, Access::kRead, &fd)
          : env->OpenListed(path_, Access::kRead, &fd);
  if (status != kOk) return SystemFailed(FileOperation::kOpen, status);
  Adopt(fd, recordSize, true);
  return kOk;
}

Status DataFile::MakeWritable() {
  if (!isOpen()) return Fail(FileOperation::kOpen, kInvalidHandle);
  // Already writable, so callers may ask for this before each write without reopening anything.
  if (!readOnly_) return kOk;
  Env* env = CurrentEnv();
  int fd = -1;
  errno = 0;
  const Status status = env->ReopenForWriting(fd_, path_, &fd);
  // Up to here fd_ is untouched: if the reopen fails, the file stays open and readable through the
  // old descriptor.
  if (status != kOk) return SystemFailed(FileOperation::kOpen, status);
  // The read-only descriptor has done its work; the system releases it
  // even when its close reports a failure.
  env->Close(fd_);
  fd_ = fd;
  readOnly_ = false;
  return kOk;
}

Status DataFile::OpenForAppend(std::uint16_t recordSize) {
  if (recordSize == 0) return Fail(FileOperation::kOpen, kInvalidFunction);
  if (isOpen()) Close();
  int fd = -1;
  errno = 0;
  // A missing file is a failure here and is not created.
  Status status = CurrentEnv()->Open(path_, Access::kAppend,
                                     Disposition::kOpenExisting, &fd);
  if (status != kOk) return SystemFailed(FileOperation::kOpen, status);
  Adopt(fd, recordSize, false);
  return kOk;
}

Status DataFile::Create(std::uint16_t recordSize) {
  // Empties a file that exists already; CreateOrOpen keeps its contents.
  return OpenWith(recordSize, Disposition::kCreateTruncate);
}

Status DataFile::CreateOrOpen(std::uint16_t recordSize) {
  return OpenWith(recordSize, Disposition::kCreateOrOpen);
}

Status DataFile::OpenWith(std::uint16_t recordSize, Disposition disposition) {
  if (recordSize == 0) return Fail(FileOperation::kCreate, kInvalidFunction);
  if (isOpen()) Close();
  int fd = -1;
  errno = 0;
  Status status =
      CurrentEnv()->Open(path_, Access::kReadWrite, disposition, &fd);
  // Told as a failed create for both dispositions, also when the file existed and could not be
  // opened.
  if (status != kOk) return SystemFailed(FileOperation::kCreate, status);
  Adopt(fd, recordSize, false);
  return kOk;
}

Status DataFile::OpenAnonymous(std::uint16_t recordSize) {
  if (recordSize == 0) return Fail(FileOperation::kCreate, kInvalidFunction);
  if (isOpen()) Close();
  int fd = -1;
  errno = 0;
  // path_ is left alone, so a later failure on this file carries whatever name was bound before.
  Status status = CurrentEnv()->OpenAnonymousTemp(&fd);
  if (status != kOk) return SystemFailed(FileOperation::kCreate, status);
  Adopt(fd, recordSize, false);
  return kOk;
}

Status DataFile::OpenUnnamedIn(const std::string& dir,
                               std::uint16_t recordSize) {
  if (recordSize == 0) return Fail(FileOperation::kCreate, kInvalidFunction);
  if (isOpen()) Close();
  int fd = -1;
  // The file has no name yet, so failures name its directory until LinkAs gives it one.
  path_ = dir;
  errno = 0;
  Status status = CurrentEnv()->OpenUnnamedIn(dir, &fd);
  if (status != kOk) return SystemFailed(FileOperation::kCreate, status);
  Adopt(fd, recordSize, false);
  return kOk;
}

Status DataFile::LinkAs(const std::string& path) {
  if (!isOpen()) return Fail(FileOperation::kLink, kInvalidHandle);
  errno = 0;
  Status status = CurrentEnv()->LinkNoReplace(fd_, path);
  if (status == kOk) {
    // From now on failures are told under the new name; the descriptor stays the same and the file
    // stays open.
    path_ = path;
  } else {
    // Fills the record and the sink with path_, the name the file has so far, which is why both
    // are corrected afterwards.
    SystemFailed(FileOperation::kLink, status);
    // The name that could not be given is the one to tell.
    failure_.path = path;
    if (sink_ != nullptr) sink_->path = path;
  }
  return status;
}

void DataFile::Adopt(int fd, std::uint16_t recordSize, bool readOnly) {
  // The common end of the opens, reached only once they have succeeded. The former descriptor must
  // be closed by then, since it is overwritten here.
  fd_ = fd;
  recordSize_ = recordSize;
  readOnly_ = readOnly;
}

Status DataFile::Close() {
  if (!isOpen()) return kInvalidHandle;
  int fd = fd_;
  // Given up before the system close, so the file counts as closed even if that fails. A second
  // Close then answers kInvalidHandle and records nothing.
  fd_ = -1;
  readOnly_ = false;
  const Status status = CurrentEnv()->Close(fd);
  return status == kOk ? kOk : SystemFailed(FileOperation::kClose, status);
}

Status DataFile::Seek(std::int64_t record) {
  if (!isOpen()) return Fail(FileOperation::kSeek, kInvalidHandle);
  if (record < 0) return Fail(FileOperation::kSeek, kInvalidFunction);
  // Multiplied in 64 bits, so large files do not overflow: record 3 of 190 bytes starts at byte
  // 570.
  const Status status = CurrentEnv()->Seek(fd_, record * recordSize_);
  return status == kOk ? kOk : SystemFailed(FileOperation::kSeek, status);
}

Status DataFile::Position(std::int64_t* record) {
  if (!isOpen()) return Fail(FileOperation::kSeek, kInvalidHandle);
  std::int64_t at = 0;
  // The byte position is rounded down to a whole record: byte 400 with records of 190 bytes is
  // record 2.
  Status status = CurrentEnv()->Tell(fd_, &at);
  if (status != kOk) return SystemFailed(FileOperation::kSeek, status);
  *record = at / recordSize_;
  return kOk;
}

Status DataFile::Size(std::int64_t* records) {
  if (!isOpen()) return Fail(FileOperation::kSize, kInvalidHandle);
  std::int64_t bytes = 0;
  // An incomplete record at the end is not counted: 1000 bytes hold 5 records of 190, and the last
  // 50 bytes are left out.
  Status status = CurrentEnv()->Size(fd_, &bytes);
  if (status != kOk) return SystemFailed(FileOperation::kSize, status);
  *records = bytes / recordSize_;
  return kOk;
}

bool DataFile::AtEof() {
  std::int64_t at = 0;
  std::int64_t size = 0;
  // A failed call counts as the end, so that a loop reading until the end stops instead of running
  // on. The comparison is in whole records, so a partial one at the end is not waited for.
  if (Position(&at) != kOk || Size(&size) != kOk) return true;
  return at >= size;
}

Status DataFile::Truncate() {
  if (!isOpen()) return Fail(FileOperation::kTruncate, kInvalidHandle);
  if (readOnly_) return Fail(FileOperation::kTruncate, kAccessDenied);
  std::int64_t at = 0;
  // Cuts at the byte position, not at a record boundary; both calls must succeed, and the first
  // failure is the one recorded.
  Status status = CurrentEnv()->Tell(fd_, &at);
  if (status == kOk) status = CurrentEnv()->Truncate(fd_, at);
  return status == kOk ? kOk : SystemFailed(FileOperation::kTruncate, status);
}

Status DataFile::TruncateAt(std::int64_t length) {
  if (!isOpen()) return Fail(FileOperation::kTruncate, kInvalidHandle);
  if (readOnly_) return Fail(FileOperation::kTruncate, kAccessDenied);
  // The length is in bytes, whatever the record size, and the current position plays no part.
  if (length < 0) return Fail(FileOperation::kTruncate, kInvalidFunction);
  const Status status = CurrentEnv()->Truncate(fd_, length);
  return status == kOk ? kOk : SystemFailed(FileOperation::kTruncate, status);
}

Status DataFile::ReadRecords(void* buf, std::uint32_t count,
                             std::uint32_t* got) {
  *got = 0;
  if (!isOpen()) return Fail(FileOperation::kRead, kInvalidHandle);
  std::size_t bytes = 0;
  // The count is widened before the multiplication, so it cannot overflow in 32 bits where size_t
  // has 64. `*got` is set from whole records even if the read fails: 400 bytes of 190-byte records
  // give 2.
  Status status = CurrentEnv()->Read(
      fd_, buf, static_cast<std::size_t>(count) * recordSize_, &bytes);
  *got = static_cast<std::uint32_t>(bytes / recordSize_);
  return status == kOk ? kOk : SystemFailed(FileOperation::kRead, status);
}

Status DataFile::WriteRecords(const void* buf, std::uint32_t count) {
  if (!isOpen()) return Fail(FileOperation::kWrite, kInvalidHandle);
  // A base that could only be opened read-only: writing is access denied,
  // as it would be on the shared disk.
  if (readOnly_) return Fail(FileOperation::kWrite, kAccessDenied);
  // Comes after the checks above, so an empty write to a closed or read-only file is still
  // refused.
  if (count == 0) return kOk;
  const Status status = CurrentEnv()->Write(
      fd_, buf, static_cast<std::size_t>(count) * recordSize_);
  return status == kOk ? kOk : SystemFailed(FileOperation::kWrite, status);
}

Status DataFile::ReadAt(std::int64_t offset, void* buf, std::size_t length,
                        std::size_t* got) {
  *got = 0;
  if (!isOpen()) return Fail(FileOperation::kRead, kInvalidHandle);
  // A byte offset, independent of the record size. A read that ends early is told by `*got`;
  // ReadExactAt is the one that makes it a failure.
  if (offset < 0) return Fail(FileOperation::kRead, kInvalidFunction);
  if (length == 0) return kOk;
  const Status status = CurrentEnv()->ReadAt(fd_, offset, buf, length, got);
  return status == kOk ? kOk : SystemFailed(FileOperation::kRead, status);
}

Status DataFile::ReadOnceAt(std::int64_t offset, void* buf, std::size_t length,
                            std::size_t* got) {
  *got = 0;
  if (!isOpen()) return Fail(FileOperation::kRead, kInvalidHandle);
  if (offset < 0) return Fail(FileOperation::kRead, kInvalidFunction);
  if (length == 0) return kOk;
  // Takes the same checks as ReadAt but passes the request to the Env's single-read call; the
  // window's "Once" methods are built on it.
  const Status status = CurrentEnv()->ReadOnceAt(fd_, offset, buf, length, got);
  return status == kOk ? kOk : SystemFailed(FileOperation::kRead, status);
}

Status DataFile::ReadExactAt(std::int64_t offset, void* buf,
                             std::size_t length) {
  std::size_t got = 0;
  const Status status = ReadAt(offset, buf, length, &got);
  if (status != kOk) return status;
  // The system reported no error, so the failure carries system error 0. With length 0 nothing is
  // missing and the result is kOk.
  return got < length ? Fail(FileOperation::kRead, kShortRead) : kOk;
}

Status DataFile::WriteAt(std::int64_t offset, const void* buf,
                         std::size_t length) {
  if (!isOpen()) return Fail(FileOperation::kWrite, kInvalidHandle);
  // Refused here and not left to the system, so the answer is the same access denied that
  // WriteRecords and the truncating methods give.
  if (readOnly_) return Fail(FileOperation::kWrite, kAccessDenied);
  if (offset < 0) return Fail(FileOperation::kWrite, kInvalidFunction);
  if (length == 0) return kOk;
  const Status status = CurrentEnv()->WriteAt(fd_, offset, buf, length);
  return status == kOk ? kOk : SystemFailed(FileOperation::kWrite, status);
}

Status DataFile::LockBytes(std::int64_t offset, std::int64_t length) {
  if (!isOpen()) return Fail(FileOperation::kLock, kInvalidHandle);
  const Status status = CurrentEnv()->LockRange(fd_, offset, length);
  // No lock support is no failure to the lock helpers.
  if (status == kOk || status == kInvalidFunction) return status;
  return SystemFailed(FileOperation::kLock, status);
}

Status DataFile::UnlockBytes(std::int64_t offset, std::int64_t length) {
  if (!isOpen()) return Fail(FileOperation::kUnlock, kInvalidHandle);
  const Status status = CurrentEnv()->UnlockRange(fd_, offset, length);
  if (status == kOk || status == kInvalidFunction) return status;
  return SystemFailed(FileOperation::kUnlock, status);
}

Status DataFile::Sync() {
  if (!isOpen()) return Fail(FileOperation::kSync, kInvalidHandle);
  const Status status = CurrentEnv()->Sync(fd_);
  return status == kOk ? kOk : SystemFailed(FileOperation::kSync, status);
}

// --- ReadWindow ---

Status ReadWindow::Fill(DataFile& file, std::int64_t offset) {
  return Fill(file, offset, capacity_);
}

Status ReadWindow::Fill(DataFile& file, std::int64_t offset,
                        std::size_t limit) {
  // Emptied first: if the allocation or the read fails, the window covers nothing and old bytes
  // cannot be taken for those at the new offset.
  Invalidate();
  if (!buffer_) {
    // Allocated on first use and kept for later fills. Running out of memory becomes kNoBuffer,
    // not an exception.
    buffer_.reset(new (std::nothrow) std::uint8_t[capacity_]);
    if (!buffer_) return kNoBuffer;
  }
  std::size_t got = 0;
  const Status status =
      file.ReadAt(offset, buffer_.get(), std::min(limit, capacity_), &got);
  if (status != kOk) return status;
  // Set only after a good read. count_ is what arrived, which may be less than was asked for, so
  // the window ends where the data does.
  start_ = offset;
  count_ = got;
  return kOk;
}

Status ReadWindow::FillFromStartOnce(DataFile& file) {
  Invalidate();
  if (!buffer_) {
    buffer_.reset(new (std::nothrow) std::uint8_t[capacity_]);
    if (!buffer_) return kNoBuffer;
  }
  std::size_t got = 0;
  // One read from the start of the file; if it brings less than the capacity, ExtendOnce can add
  // what follows.
  const Status status = file.ReadOnceAt(0, buffer_.get(), capacity_, &got);
  if (status != kOk) return status;
  start_ = 0;
  count_ = got;
  return kOk;
}

Status ReadWindow::ExtendOnce(DataFile& file, std::size_t* got) {
  *got = 0;
  // Nothing to extend: no buffer yet, no valid start, or no room. That is kOk with `*got` 0, so a
  // caller looping on this must stop at 0.
  if (!buffer_ || start_ < 0 || count_ >= capacity_) return kOk;
  // Reads behind the bytes already held: with start 0, 100 bytes held and a capacity of 512 it
  // asks for up to 412 bytes at offset 100 and puts them at buffer_ + 100.
  const Status status =
      file.ReadOnceAt(start_ + static_cast<std::int64_t>(count_),
                      buffer_.get() + count_, capacity_ - count_, got);
  if (status != kOk) {
    *got = 0;
    // count_ has not moved, so the bytes held before the failed read stay usable.
    return status;
  }
  count_ += *got;
  return kOk;
}

Status ReadWindow::ReadUncovered(DataFile& file, std::int64_t offset, void* out,
                                 std::size_t length, std::size_t* got) {
  *got = 0;
  // Too long for the window, so it is read straight into the caller's memory, and what the window
  // holds stays valid.
  if (length > capacity_) return file.ReadAt(offset, out, length, got);
  if (!Covers(offset, length)) {
    const Status status = Fill(file, offset);
    if (status != kOk) return status;
  }
  // The run from `offset` to the end of the held bytes. If the file ends 10 bytes after `offset`,
  // a request for 50 copies 10 and says so in `*got`.
  const std::span<const std::uint8_t> run = RunFrom(offset);
  *got = std::min(length, run.size());
  // An empty run may have a null data pointer, which memcpy must not be given even for 0 bytes.
  if (*got > 0) std::memcpy(out, run.data(), *got);
  return kOk;
}

// --- Retrying operations ---

bool AssignFileName(DataFile& file, const std::string& path) {
  // Binding closes a file that was open, so an earlier use of `file` ends here.
  return file.Bind(path) == kOk;
}

bool OpenExistingRetry(DataFile& file, OpenMode mode,
                       std::uint16_t recordSize) {
  // Here and in the retrying functions below, false leaves the reason of the last try in
  // file.failure().
  return RetryWhileDenied(
             file, [&] { return file.OpenExisting(mode, recordSize); }) == kOk;
}

bool OpenExistingReadable(DataFile& file, OpenMode mode,
                          std::uint16_t recordSize) {
  return RetryWhileDenied(file, [&] {
           // The read-only second open happens inside each try, so a file that merely refuses
           // writing opens at the first one; what is left to retry is mostly a sharing conflict.
           return file.OpenExisting(mode, recordSize, true);
         }) == kOk;
}

bool OpenListedReadable(DataFile& file, OpenMode mode,
                        std::uint16_t recordSize) {
  return RetryWhileDenied(file, [&] {
           return file.OpenExisting(mode, recordSize, true, true);
         }) == kOk;
}

bool OpenListedReadOnly(DataFile& file, const DirHandle* dir,
                        const std::string& name, std::uint16_t recordSize) {
  return RetryWhileDenied(file, [&] {
           // Reads only and asks for no sharing, so there is no conflict to wait for: a denied
           // open is repeated without pauses.
           return file.OpenListedIn(dir, name, recordSize);
         }) == kOk;
}

bool ReadBlockRetry(DataFile& file, void* buf, std::uint32_t count,
                    std::uint32_t* got) {
  // The answer is only whether the read failed; how many whole records came is in `*got`.
  return RetryWhileDenied(
             file, [&] { return file.ReadRecords(buf, count, got); }) == kOk;
}

bool WriteBlockRetry(DataFile& file, const void* buf, std::uint32_t count) {
  return RetryWhileDenied(file,
                          [&] { return file.WriteRecords(buf, count); }) == kOk;
}

Status LockRange(DataFile& file, std::int64_t offset, std::int64_t length) {
  Status status = file.LockBytes(offset, length);
  // Where the system has no locks the range counts as locked, and nothing keeps other programs
  // out.
  return status == kInvalidFunction ? kOk : status;
}

Status UnlockRange(DataFile& file, std::int64_t offset, std::int64_t length) {
  Status status = file.UnlockBytes(offset, length);
  return status == kInvalidFunction ? kOk : status;
}

Status LockRangeRetry(DataFile& file, std::int64_t offset,
                      std::int64_t length) {
  // Starts as a violation so that the first try is made. Only a range held by someone else is
  // tried again; any other status ends the loop.
  Status status = kLockViolation;
  std::uint16_t tries = FileRetries;
  while (status == kLockViolation && tries > 0) {
    status = LockRange(file, offset, length);
    --tries;
    if (status == kLockViolation) CurrentEnv()->SleepMs(LockRetryDelay);
  }
  return status == kInvalidFunction ? kOk : status;
}

// The status is dropped; a failed sync shows only in the file's failure record and its sink.
void CommitFile(DataFile& file) { file.Sync(); }

bool SeekRecord(DataFile& file, std::int64_t record) {
  return file.Seek(record) == kOk;
}

// --- Whole-file helpers ---

std::int64_t FileSizeByName(const std::string& path) {
  FileInfo info;
  // -1 means not found, which keeps a missing file apart from an empty one of size 0; callers test
  // for >= 0.
  if (CurrentEnv()->Stat(path, &info) != kOk) return -1;
  if (info.isDirectory) return 0;  // DOS directory entries carry no size
  if (!info.isRegular) return -1;  // FIFOs and devices are never found
  return info.size;
}

bool FileExists(const std::string& path) {
  std::string dir;
  std::string name;
  SplitPath(path, &dir, &name);
  if (HasWildcard(name)) {
    // A pattern exists when anything matches it, as with a DOS search.
    std::vector<FoundFile> found;
    // Only the last component may hold wildcards; the directory part is taken literally.
    return FindFiles(dir, name, kExistsMask, &found) == kOk && !found.empty();
  }
  FileInfo info;
  return CurrentEnv()->Stat(path, &info) == kOk && info.isRegular;
}

bool DirExists(const std::string& path) {
  FileInfo info;
  // An empty path means the current directory, as it does in JoinPath.
  return CurrentEnv()->Stat(path.empty() ? std::string(".") : path, &info) ==
             kOk &&
         info.isDirectory;
}

Status ReadFileBlock(const std::string& path, void* buf, std::uint32_t count) {
  return ReadFileBlockAt(path, buf, count, 0);
}

Status ReadFileBlockAt(const std::string& path, void* buf, std::uint32_t count,
                       std::int64_t offset) {
  // Answers a missing file with its own status before any retries, and also keeps directories and
  // devices from being opened.
  if (!FileExists(path)) return kNoFileStatus;
  Status status = kOk;
  DataFile file;
  if (!AssignFileName(file, path)) status = file.failure().status;
  // With record size 1 the offset and the count below are in bytes. Each step runs only if those
  // before it succeeded, so the first failure is returned; the destructor then closes the file.
  if (status == kOk && !OpenExistingRetry(file, ReadDenyNone, 1)) {
    status = file.failure().status;
  }
  if (status == kOk) status = file.Seek(offset);
  if (status == kOk) {
    std::uint32_t got = 0;
    if (!ReadBlockRetry(file, buf, count, &got)) status = file.failure().status;
  }
  if (status == kOk) status = file.Close();
  return status;
}

Status WriteFileBlock(const std::string& path, const void* buf,
                      std::uint32_t count) {
  return WriteFileBlockAt(path, buf, count, 0);
}

namespace {

// Opens `path` read/write in ReadWriteDenyNone when it exists, else creates
// it; a file that appears in between is opened, never truncated.
Status OpenOrCreate(DataFile& file, const std::string& path) {
  Status status = kOk;
  if (!AssignFileName(file, path)) status = file.failure().status;
  if (status != kOk) return status;
  if (FileExists(path)) {
    if (!OpenExistingRetry(file, ReadWriteDenyNone, 1)) {
      status = file.failure().status;
    }
  } else {
    // FileExists is false for a directory too; this open then fails and its status tells so.
    status = file.CreateOrOpen(1);
  }
  return status;
}

}  // namespace

Status WriteFileBlockAt(const std::string& path, const void* buf,
                        std::uint32_t count, std::int64_t offset) {
  DataFile file;
  Status status = OpenOrCreate(file, path);
  if (status == kOk) status = file.Seek(offset);
  // With a count of 0 the file is still created if it was missing, but nothing is written. Bytes
  // behind the written block stay as they were.
  if (status == kOk && count > 0) {
    if (!WriteBlockRetry(file, buf, count)) status = file.failure().status;
  }
  // The close is part of the result, since a system may report a failed write only then.
  if (status == kOk) status = file.Close();
  return status;
}

Status ExtendFile(const std::string& path, std::int64_t size) {
  std::unique_ptr<std::uint8_t[]> zeros(new (std::nothrow)
                                            std::uint8_t[kExtendChunk]);
  if (!zeros) return kNoBuffer;
  std::memset(zeros.get(), 0, kExtendChunk);
  DataFile file;
  Status status = OpenOrCreate(file, path);
  std::int64_t current = 0;
  if (status == kOk) status = file.Size(&current);
  // Writing starts at the present end, so existing bytes are kept. A file that already has `size`
  // bytes or more is not written to.
  if (status == kOk) status = file.Seek(current);
  // Runs while more than one chunk is missing. From 0 to 20000 it writes 8000 twice and leaves
  // 4000; from 0 to 16000 it writes 8000 once and leaves a full 8000 to the last write.
  while (status == kOk && size - kExtendChunk > current) {
    if (!WriteBlockRetry(file, zeros.get(), kExtendChunk)) {
      status = file.failure().status;
    } else {
      current += kExtendChunk;
    }
  }
  if (status == kOk && current < size) {
    if (!WriteBlockRetry(file, zeros.get(),
                         static_cast<std::uint32_t>(size - current))) {
      status = file.failure().status;
    }
  }
  if (status == kOk) status = file.Close();
  return status;
}

std::string MakeTempName(const std::string& dir, Status* why) {
  std::string path;
  errno = 0;
  const Status status = CurrentEnv()->MakeTempName(dir, &path);
  if (status != kOk) {
    // Set only on failure; on success `*why` keeps its former value. Failure itself is told by the
    // empty string.
    if (why != nullptr) *why = status;
    return std::string();
  }
  return path;
}

bool MakeDirPath(const std::string& dir) {
  if (DirExists(dir)) return true;
  std::string path = util::WithDirSeparator(dir);
  Env* env = CurrentEnv();
  // Every prefix that ends before a separator, the leading root excepted;
  // failures (mostly: it exists) are ignored.
  for (std::size_t i = 1; i < path.size(); ++i) {
    // For "/a//b/" this makes "/a" and then "/a//b"; the second of two slashes is skipped, since
    // its prefix would name the same directory again.
    if (path[i] == '/' && path[i - 1] != '/') env->MakeDir(path.substr(0, i));
  }
  // Decides the result: it does not matter who made the directories, only that the last one is
  // there.
  return DirExists(dir);
}

// --- Names ---

std::string NormalizeSeparators(const std::string& path) {
  std::string out = path;
  for (char& c : out) {
    if (c == '\\') c = '/';
  }
  return out;
}

std::string ResolveNameNoCase(const std::string& dir, const std::string& name) {
  std::string exact = JoinPath(dir, name);
  FileInfo info;
  Env* env = CurrentEnv();
  // The exact spelling wins, even where other files differ from it only in case, and it spares
  // listing the directory.
  if (env->Stat(exact, &info) == kOk) return exact;
  // Resolve one component at a time below `dir`.
  std::string resolved = dir;
  std::string::size_type start = 0;
  while (start <= name.size()) {
    std::string::size_type slash = name.find('/', start);
    std::string part = name.substr(
        start, slash == std::string::npos ? std::string::npos : slash - start);
    std::string next = JoinPath(resolved, part);
    // An empty part, from a doubled or trailing slash, needs no lookup. A part that exists as
    // asked is kept; only the others are searched for, so "Sub/File" finds a stored "SUB/file" one
    // component at a time.
    if (!part.empty() && env->Stat(next, &info) != kOk) {
      // The components found so far keep their stored spelling; from the
      // first one without a unique match on, the asked spelling stands (a
      // file about to be created in an existing directory, say).
      const std::string rest = name.substr(start);
      std::vector<DirEntry> entries;
      if (env->ListDir(resolved, &entries) != kOk) {
        return JoinPath(resolved, rest);
      }
      const std::string* match = nullptr;
      bool ambiguous = false;
      for (const DirEntry& entry : entries) {
        if (!EqualNoCase(entry.name, part)) continue;
        // Two entries that differ only in case, neither of them as asked: choosing one would
        // depend on the order of the listing, so none is taken.
        ambiguous = match != nullptr;
        if (ambiguous) break;
        match = &entry.name;
      }
      if (match == nullptr || ambiguous) return JoinPath(resolved, rest);
      next = JoinPath(resolved, *match);
    }
    resolved = next;
    // The last component is done. Otherwise the next one is looked for below the stored spelling
    // of this one.
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  return resolved;
}

std::string ExistingAreaFileName(const std::string& basePath,
                                 const std::string& ext) {
  const std::string exact = basePath + ext;
  // The cheapest look comes first. If nothing is found at all, this same spelling is returned, so
  // the caller still has to check that the file exists.
  if (FileSizeByName(exact) >= 0) return exact;
  // The programs that share the areas write their extensions in one case
  // or the other; a look at those two spellings spares listing what may be
  // a directory of thousands of files.
  for (const std::string& spelled :
       {util::LowerText(ext), util::UpperText(ext)}) {
    if (spelled == ext) continue;
    const std::string name = basePath + spelled;
    if (FileSizeByName(name) >= 0) return name;
  }
  std::string dir;
  std::string base;
  SplitPath(basePath, &dir, &base);
  // Only this step also allows for another case in the base name; the two before vary the
  // extension alone.
  const std::string found =
      ResolveNameNoCase(dir.empty() ? std::string(".") : dir, base + ext);
  // Needed because ResolveNameNoCase returns a path even when it found no match.
  if (FileSizeByName(found) >= 0) return found;
  return exact;
}

std::string NewAreaFileName(const std::string& basePath, const std::string& ext,
                            const std::vector<std::string>& extensions) {
  // A file that is there under any case is used as it is, so no second one differing only in case
  // is created beside it.
  const std::string existing = ExistingAreaFileName(basePath, ext);
  if (FileExists(existing)) return existing;
  for (const std::string& other : extensions) {
    if (EqualNoCase(other, ext)) continue;
    const std::string name = ExistingAreaFileName(basePath, other);
    // The size test keeps the subtraction below from wrapping around. The first sibling that
    // passes decides, so the order of `extensions` matters.
    if (!FileExists(name) || name.size() < other.size()) continue;
    // The sibling's extension as stored: its last other.size() characters.
    bool upper = false;
    bool lower = false;
    for (std::size_t i = name.size() - other.size(); i < name.size(); ++i) {
      upper = upper || (name[i] >= 'A' && name[i] <= 'Z');
      lower = lower || (name[i] >= 'a' && name[i] <= 'z');
    }
    // With a sibling stored as "mail.XYZ", ".abc" becomes ".ABC". Only the extension follows the
    // sibling; the base name stays as the caller gave it. An extension in mixed case, or without
    // letters, shows no preference, and `ext` is used as given.
    if (upper && !lower) return basePath + util::UpperText(ext);
    if (lower && !upper) return basePath + util::LowerText(ext);
    return basePath + ext;
  }
  // No sibling exists yet, so the first file of a new set gets a lower-case extension.
  return basePath + util::LowerText(ext);
}

bool WildcardMatchNoCase(const std::string& pattern, const std::string& name) {
  // A star and then plain characters ("*.MSG", the search of every
  // listing of a *.MSG area): the name's end tells at once.
  if (pattern.size() > 1 && pattern[0] == '*' &&
      pattern.find_first_of("*?", 1) == std::string::npos) {
    // For "*.MSG" the tail is 4 characters, so "12.msg" is compared from its third character on. A
    // name shorter than the tail cannot match, and that test keeps the pointer below inside the
    // name.
    const std::size_t tail = pattern.size() - 1;
    if (name.size() < tail) return false;
    const char* end = name.data() + (name.size() - tail);
    for (std::size_t i = 0; i < tail; ++i) {
      if (LowerChar(pattern[i + 1]) != LowerChar(end[i])) return false;
    }
    return true;
  }
  if (MatchFrom(pattern.c_str(), name.c_str())) return true;
  // DOS habit: "NAME.*" also finds "NAME" without an extension.
  if (pattern.size() >= 2 &&
      pattern.compare(pattern.size() - 2, 2, ".*") == 0 &&
      name.find('.') == std::string::npos) {
    // Matched again without the ".*". This is also how "*.*" finds "README": the full pattern
    // wants a dot, the remaining "*" does not.
    return MatchFrom(pattern.substr(0, pattern.size() - 2).c_str(),
                     name.c_str());
  }
  return false;
}

Status FindFiles(const std::string& dir, const std::string& pattern,
                 std::uint8_t attrMask, std::vector<FoundFile>* found) {
  // Cleared at the start, so results of an earlier search never mix in; if the listing fails
  // midway, the entries found until then remain.
  found->clear();
  return FindFilesEach(dir, pattern, attrMask, [found](FoundFile& file) {
    found->push_back(std::move(file));
  });
}

namespace {

// The entries of a listing that a search for `pattern` with `attrMask`
// finds, as found files.
std::function<void(DirEntry&)> Finder(
    const std::string& pattern, std::uint8_t attrMask,
    const std::function<void(FoundFile&)>& visit) {
  // Holds `pattern` and `visit` by reference, so it must not outlive the caller's arguments; both
  // searches use it up within one call.
  return [&pattern, attrMask, &visit](DirEntry& entry) {
    const bool hidden = !entry.name.empty() && entry.name[0] == '.';
    // The mask widens a search: directories and names with a leading dot are found only if their
    // bit is set, while ordinary files need none. A hidden directory needs both bits.
    if (entry.info.isDirectory && (attrMask & kAttrDirectory) == 0) return;
    if (hidden && (attrMask & kAttrHidden) == 0) return;
    if (!WildcardMatchNoCase(pattern, entry.name)) return;
    FoundFile file;
    // Moved out only after the name has passed the pattern, as the entry has no usable name from
    // here on.
    file.name = std::move(entry.name);
    file.size = entry.info.isDirectory ? 0 : entry.info.size;
    file.isDirectory = entry.info.isDirectory;
    file.isHidden = hidden;
    file.isReadOnly = !entry.info.ownerWritable;
    visit(file);
  };
}

}  // namespace

Status FindFilesEach(const std::string& dir, const std::string& pattern,
                     std::uint8_t attrMask,
                     const std::function<void(FoundFile&)>& visit) {
  return CurrentEnv()->ListDirEach(dir, Finder(pattern, attrMask, visit));
}

Status FindFileNamesEach(const std::string& dir, const std::string& pattern,
                         std::uint8_t attrMask,
                         const std::function<void(FoundFile&)>& visit) {
  // The filter itself needs only an entry's name and whether it is a directory; size and
  // isReadOnly in a found file are copied from whatever this listing put in the entry.
  return CurrentEnv()->ListDirKindsEach(dir, Finder(pattern, attrMask, visit));
}

Status RemoveFile(const std::string& path) {
  // Cleared here, as in the two functions below, so that CallFailure, called right after a
  // failure, finds only an error number that this call left.
  errno = 0;
  return CurrentEnv()->Remove(path);
}

Status RenameFile(const std::string& from, const std::string& to) {
  errno = 0;
  // The Env call is the one that does not replace, so a file already named `to` is not
  // overwritten.
  return CurrentEnv()->RenameNoReplace(from, to);
}

Status StatPath(const std::string& path, FileInfo* info) {
  errno = 0;
  return CurrentEnv()->Stat(path, info);
}

Failure CallFailure(FileOperation operation, const std::string& path,
                    Status status) {
  if (status == kOk) return Failure{};
  // Reads errno, so it belongs directly after the failed call, before anything else that may set
  // it.
  return Failure{status, operation, path, SystemErrorOf(status)};
}

}  // namespace kelmar::fileio
