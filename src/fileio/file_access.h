// File access with sharing modes, immediate retries, paced byte-range locks
// and whole-file helpers. Every message-base backend reaches its files
// through this layer; other programs share the files while we run, so the
// sharing modes and locks here are an interface with them.
#ifndef KELMAR_FILEIO_FILE_ACCESS_H_
#define KELMAR_FILEIO_FILE_ACCESS_H_

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "fileio/env.h"
#include "kelmar/fileio/failure.h"
#include "kelmar/fileio/status.h"

namespace kelmar::fileio {

// Access and sharing of an open of an existing file, given to each open.
// The low three bits are the access (0 read, 2 read/write), bits 4..6 the
// sharing.
enum class OpenMode : std::uint8_t {
  kCompatibility = 0x02,  // read/write, no lock
  ReadDenyNone = 0x40,
  ReadWriteDenyNone = 0x42,
  ReadWriteDenyWrite = 0x22,
};
inline constexpr OpenMode ReadDenyNone = OpenMode::ReadDenyNone;
inline constexpr OpenMode ReadWriteDenyNone = OpenMode::ReadWriteDenyNone;
inline constexpr OpenMode ReadWriteDenyWrite = OpenMode::ReadWriteDenyWrite;

// The most tries of every retrying operation.
inline constexpr std::uint16_t FileRetries = 150;
// Pause after each lock try that met a lock violation.
inline constexpr std::uint16_t LockRetryDelay = 100;  // milliseconds
// Pause after each open that met another program's deny-write hold, so
// that FileRetries tries wait about 1.5 s for it to close the file.
inline constexpr std::uint16_t SharingRetryDelay = 10;  // milliseconds

// A directory held open, so that its files are opened relative to it
// (DataFile::OpenListedIn) without the system walking the directory's
// path for each. Closes itself when destroyed.
class DirHandle {
 public:
  DirHandle() = default;
  ~DirHandle();
  DirHandle(const DirHandle&) = delete;
  DirHandle& operator=(const DirHandle&) = delete;

  // `dir` with or without its trailing '/', "" the current directory. Not
  // kOk where the Env keeps no directory descriptors (kInvalidFunction) or
  // the directory cannot be had; files are then opened by their paths.
  Status Open(const std::string& dir);
  bool isOpen() const { return fd_ >= 0; }
  int fd() const { return fd_; }

 private:
  int fd_ = -1;
};

// An untyped file with a record size fixed at open. Positions, sizes and
// counts are in records. Closes itself when destroyed.
//
// Each operation that fails keeps what failed in the object (failure():
// the status, the operation, the path, the system's error number), and in
// the record given to ReportFailuresTo: an owner of several files (a
// message base) learns there which of them failed last, in its own object.
class DataFile {
 public:
  DataFile() = default;
  ~DataFile();
  DataFile(const DataFile&) = delete;
  DataFile& operator=(const DataFile&) = delete;

  // Attaches a path; the file stays closed (a bound open file is closed).
  Status Bind(const std::string& path);
  const std::string& path() const { return path_; }

  // Opens the bound, existing file in `mode`. With `readOnlyFallback`, a
  // read/write mode whose write access the system refuses (EACCES, EPERM,
  // EROFS) opens read-only instead, and readOnly() is then true; without
  // it no read-only open is attempted. Sharing conflicts are not affected.
  // With `listed`, the file is one a directory listing has just found
  // regular, and the open does not look at its kind again
  // (Env::OpenListed).
  Status OpenExisting(OpenMode mode, std::uint16_t recordSize,
                      bool readOnlyFallback = false, bool listed = false);
  // Opens the bound file read-only, without any sharing lock, as a file
  // that a listing of its directory has just found regular
  // (Env::OpenListed): by `name` relative to `dir` when that is open, by
  // the bound path otherwise (`dir` null or not open). readOnly() is
  // true until MakeWritable.
  Status OpenListedIn(const DirHandle* dir, const std::string& name,
                      std::uint16_t recordSize);
  // A file open read-only becomes open for reading and writing: the same
  // file, whatever has become of its name since the open. kOk at once for
  // a file open for writing; write access the system refuses is
  // kAccessDenied (the file stays open read-only).
  Status MakeWritable();
  // Opens the bound, existing file read/write without any sharing lock,
  // every write going to the file's end as it is at that moment (the
  // system's append mode), whatever Seek says: for files that several
  // programs append records to at once.
  Status OpenForAppend(std::uint16_t recordSize);
  // Creates the bound file or truncates it to length 0; read/write.
  Status Create(std::uint16_t recordSize);
  // Creates the bound file when missing, opens it read/write when present;
  // never truncates (another program may have created it meanwhile).
  Status CreateOrOpen(std::uint16_t recordSize);
  // Opens an anonymous temporary file (never named on disk), read/write.
  Status OpenAnonymous(std::uint16_t recordSize);
  // Opens an unnamed, empty file in directory `dir` (read/write) that
  // LinkAs names later; closed without a name, it is gone.
  // kInvalidFunction where the file system has no unnamed files.
  Status OpenUnnamedIn(const std::string& dir, std::uint16_t recordSize);
  // Gives the open file (one opened by OpenUnnamedIn) the name `path`.
  // Never replaces: an existing `path` is kAccessDenied.
  Status LinkAs(const std::string& path);
  Status Close();

  bool isOpen() const { return fd_ >= 0; }
  bool readOnly() const { return readOnly_; }
  std::uint16_t recordSize() const { return recordSize_; }

  // The last operation on this file that failed; status 0 before any.
  const Failure& failure() const { return failure_; }
  // Each failure from now on is also stored in `*sink` (not owned; nullptr
  // stops that).
  void ReportFailuresTo(Failure* sink) { sink_ = sink; }
  // Records a failure of `operation` on this file that its caller found
  // (a transfer the caller refuses, say; no system error); returns
  // `status`.
  Status Fail(FileOperation operation, Status status);
  // The last OpenExisting met another program's deny-write hold (as
  // against write access the system refuses).
  bool sharingConflict() const { return sharingConflict_; }

  Status Seek(std::int64_t record);
  Status Position(std::int64_t* record);
  Status Size(std::int64_t* records);
  bool AtEof();
  // Cuts the file at the current position.
  Status Truncate();
  // Cuts (or zero-extends) the file to `length` bytes; the position stays.
  Status TruncateAt(std::int64_t length);
  // Reads up to `count` records; fewer (end of file) is not a failure.
  Status ReadRecords(void* buf, std::uint32_t count, std::uint32_t* got);
  // Writes `count` records; fewer is kShortWrite.
  Status WriteRecords(const void* buf, std::uint32_t count);

  // Positioned transfers, in bytes whatever the record size; the file's
  // position (Seek, ReadRecords) is left alone, so one file serves reads and
  // writes at many places without a seek between them.
  // Up to `length` bytes at byte `offset`; *got is less only at the end of
  // the file (0 at or past it), which is not a failure.
  Status ReadAt(std::int64_t offset, void* buf, std::size_t length,
                std::size_t* got);
  // The same in one read of the system (Env::ReadOnceAt): *got less than
  // `length` is the end of the file on a local file system.
  Status ReadOnceAt(std::int64_t offset, void* buf, std::size_t length,
                    std::size_t* got);
  // Exactly `length` bytes at `offset`: a file that ends before is
  // kShortRead (what was there is in `buf`).
  Status ReadExactAt(std::int64_t offset, void* buf, std::size_t length);
  // `length` bytes at `offset`; fewer is kShortWrite, a read-only open
  // kAccessDenied.
  Status WriteAt(std::int64_t offset, const void* buf, std::size_t length);

  // Byte-range lock on this file, in bytes whatever the record size.
  Status LockBytes(std::int64_t offset, std::int64_t length);
  Status UnlockBytes(std::int64_t offset, std::int64_t length);
  Status Sync();

 private:
  Status OpenWith(std::uint16_t recordSize, Disposition disposition);
  // Records a failure of an Env call, with the system's error number when
  // errno still tells it; returns `status`.
  Status SystemFailed(FileOperation operation, Status status);
  void Record(FileOperation operation, Status status, int systemError);
  // Takes an open descriptor as this file's.
  void Adopt(int fd, std::uint16_t recordSize, bool readOnly);

  std::string path_;
  int fd_ = -1;
  std::uint16_t recordSize_ = 1;
  bool readOnly_ = false;
  bool sharingConflict_ = false;
  Failure failure_;
  Failure* sink_ = nullptr;
};

// A window over one DataFile: up to capacity() bytes read at once from a
// byte offset, so that neighbouring records, headers or text bytes come from
// one read. It holds what the file held when it was filled; nothing drops it
// but Invalidate and the next Fill, so whoever could meet bytes that another
// program (or its own write) changed since invalidates it first. The buffer
// is had at the first Fill, not at construction.
class ReadWindow {
 public:
  explicit ReadWindow(std::size_t capacity) : capacity_(capacity) {}
  ReadWindow(const ReadWindow&) = delete;
  ReadWindow& operator=(const ReadWindow&) = delete;

  // Replaces the window's bytes with up to capacity() bytes of `file` from
  // `offset` (fewer at the end of the file, none past it). A failed read
  // leaves the window empty and is its status; kNoBuffer when there is no
  // memory for the buffer.
  Status Fill(DataFile& file, std::int64_t offset);
  // The same, but at most `limit` bytes: a caller that knows where the file
  // ends asks no more, and the read that would only find the end is spared.
  Status Fill(DataFile& file, std::int64_t offset, std::size_t limit);
  // Fill(file, 0) in one read of the system (DataFile::ReadOnceAt): a
  // window left short of capacity() holds the whole file.
  Status FillFromStartOnce(DataFile& file);
  // One more read of the system (DataFile::ReadOnceAt) of the bytes that
  // follow the window's, into the room it has left; *got of them (0 at the
  // end of the file or with no room left). A failed read leaves the window
  // as it was.
  Status ExtendOnce(DataFile& file, std::size_t* got);
  // `length` bytes at `offset` from the window when it holds them; else the
  // window is filled at `offset` first (a `length` above capacity() is read
  // into `out` directly, the window left as it was). *got is less than
  // `length` only at the end of the file.
  Status Read(DataFile& file, std::int64_t offset, void* out,
              std::size_t length, std::size_t* got) {
    if (length > 0 && Covers(offset, length)) {
      std::memcpy(out, Data(offset), length);
      *got = length;
      return kOk;
    }
    return ReadUncovered(file, offset, out, length, got);
  }
  // The window holds every byte of [offset, offset + length); an empty
  // window covers nothing, not even an empty range.
  bool Covers(std::int64_t offset, std::size_t length) const {
    // Unsigned: an offset before the window wraps far beyond its end.
    const auto skip = static_cast<std::uint64_t>(offset - start_);
    return skip <= count_ && length <= count_ - skip && count_ > 0;
  }
  // The window holds the byte at `offset`: Covers(offset, 1).
  bool Holds(std::int64_t offset) const {
    return static_cast<std::uint64_t>(offset - start_) < count_;
  }
  // The bytes held from `offset` to the window's end; empty when `offset`
  // is not held.
  std::span<const std::uint8_t> RunFrom(std::int64_t offset) const {
    if (!Holds(offset)) return {};
    const auto skip = static_cast<std::size_t>(offset - start_);
    return {buffer_.get() + skip, count_ - skip};
  }
  // REQUIRES: Holds(offset).
  const std::uint8_t* Data(std::int64_t offset) const {
    return buffer_.get() + (offset - start_);
  }
  void Invalidate() {
    start_ = -1;
    count_ = 0;
  }

  std::int64_t start() const { return start_; }  // -1 when empty
  std::size_t size() const { return count_; }
  std::size_t capacity() const { return capacity_; }

 private:
  Status ReadUncovered(DataFile& file, std::int64_t offset, void* out,
                       std::size_t length, std::size_t* got);

  std::unique_ptr<std::uint8_t[]> buffer_;
  std::size_t capacity_;
  std::int64_t start_ = -1;
  std::size_t count_ = 0;
};

// --- Retrying operations (after false, file.failure() says what failed) ---

bool AssignFileName(DataFile& file, const std::string& path);
// Opens in `mode`, retrying kAccessDenied FileRetries times; after a try
// that met another program's deny-write hold it pauses SharingRetryDelay ms
// (write access the system refuses is not paced).
bool OpenExistingRetry(DataFile& file, OpenMode mode, std::uint16_t recordSize);
// As OpenExistingRetry, but when the system refuses write access to a file
// that is only to be read (walking or loading from a base another user
// owns) it opens read-only instead; writing then fails with kAccessDenied.
bool OpenExistingReadable(DataFile& file, OpenMode mode,
                          std::uint16_t recordSize);
// As OpenExistingReadable, for a file a directory listing has just found
// regular (DataFile::OpenExisting with `listed`).
bool OpenListedReadable(DataFile& file, OpenMode mode,
                        std::uint16_t recordSize);
// DataFile::OpenListedIn, retrying kAccessDenied as OpenExistingRetry does.
bool OpenListedReadOnly(DataFile& file, const DirHandle* dir,
                        const std::string& name, std::uint16_t recordSize);
bool ReadBlockRetry(DataFile& file, void* buf, std::uint32_t count,
                    std::uint32_t* got);
bool WriteBlockRetry(DataFile& file, const void* buf, std::uint32_t count);

// Byte-range locks; kInvalidFunction (no lock support) is returned as kOk.
Status LockRange(DataFile& file, std::int64_t offset, std::int64_t length);
Status UnlockRange(DataFile& file, std::int64_t offset, std::int64_t length);
// Up to FileRetries tries, pausing LockRetryDelay ms after each conflict.
Status LockRangeRetry(DataFile& file, std::int64_t offset, std::int64_t length);

void CommitFile(DataFile& file);  // fsync; failures ignored
bool SeekRecord(DataFile& file, std::int64_t record);

// --- Whole-file helpers ---

// Size in bytes of a file or directory entry, or -1 when there is none.
std::int64_t FileSizeByName(const std::string& path);
// A regular file exists (directories do not count).
bool FileExists(const std::string& path);
// The directory exists.
bool DirExists(const std::string& path);
Status ReadFileBlock(const std::string& path, void* buf, std::uint32_t count);
Status ReadFileBlockAt(const std::string& path, void* buf, std::uint32_t count,
                       std::int64_t offset);
Status WriteFileBlock(const std::string& path, const void* buf,
                      std::uint32_t count);
Status WriteFileBlockAt(const std::string& path, const void* buf,
                        std::uint32_t count, std::int64_t offset);
Status ExtendFile(const std::string& path, std::int64_t size);
// Full path of a name free at the time of return, or "" on failure (and
// then, given `why`, the status in *why).
std::string MakeTempName(const std::string& dir, Status* why = nullptr);
// Creates the directory and its missing parents; true when it exists after.
bool MakeDirPath(const std::string& dir);

// --- Names ---

// Turns '\' into '/' (sysops paste DOS-style paths).
std::string NormalizeSeparators(const std::string& path);
// Formats fix file names that are matched without regard to case. Gives
// `dir`/`name` when that spelling exists, else the unique case-insensitive
// match of `name` in `dir`. `name` may have several components ("AREA1/
// MsgH005.BBS"); each is matched in turn, and from the first one that has
// no unique match (none, or several spellings) on the asked spelling is
// kept, so the result also names where a new file should be created.
// `dir` itself is used as given.
std::string ResolveNameNoCase(const std::string& dir, const std::string& name);
// Formats whose files share a base path ("/fido/jam/general" + ".jhr"):
// the file of `ext` as it exists: basePath + ext, else basePath with `ext`
// in lower then in upper case, else the base's last component and `ext`
// matched without regard to case; basePath + ext when no such file exists.
std::string ExistingAreaFileName(const std::string& basePath,
                                 const std::string& ext);
// The name a new file of `ext` gets: the existing spelling when there is
// one; else `ext` in the case of the first sibling's extension found (the
// other members of `extensions`, in their order: upper or lower case as
// that one's letters are, the given spelling when they are mixed); lower
// case when the area has none of its files yet. The Linux programs that
// share such areas open and create only lower-case names.
std::string NewAreaFileName(const std::string& basePath, const std::string& ext,
                            const std::vector<std::string>& extensions);
// Directory search with a DOS wildcard pattern (`*`, `?`) matched without
// regard to case. `attrMask` as DOS: 0x10 admits directories, 0x02 hidden
// (a leading '.'). Names only, in no particular order.
struct FoundFile {
  std::string name;
  std::int64_t size = 0;
  bool isDirectory = false;
  bool isHidden = false;
  bool isReadOnly = false;
};
Status FindFiles(const std::string& dir, const std::string& pattern,
                 std::uint8_t attrMask, std::vector<FoundFile>* found);
// The same files, each handed to `visit` as the search finds it (a large
// directory is never held whole).
Status FindFilesEach(const std::string& dir, const std::string& pattern,
                     std::uint8_t attrMask,
                     const std::function<void(FoundFile&)>& visit);
// The same files by name and kind only (size 0, never read-only): no file
// of the directory is looked at, which in a directory of many files is
// most of a search's cost.
Status FindFileNamesEach(const std::string& dir, const std::string& pattern,
                         std::uint8_t attrMask,
                         const std::function<void(FoundFile&)>& visit);
bool WildcardMatchNoCase(const std::string& pattern, const std::string& name);
// Every regular file and directory of `dir` by name and kind, hidden ones
// too and without a pattern: `visit(std::string_view name, bool
// isDirectory)`, the name valid only during the call. For listings of big
// directories, which make no text of a name they pass over.
template <class Visit>
Status ListDirNamesEach(const std::string& dir, Visit&& visit) {
  return CurrentEnv()->ListDirNamesEach(
      dir,
      [](void* context, std::string_view name, bool isDirectory) {
        (*static_cast<std::remove_reference_t<Visit>*>(context))(name,
                                                                 isDirectory);
      },
      &visit);
}

Status RemoveFile(const std::string& path);
// Never replaces an existing target (kAccessDenied).
Status RenameFile(const std::string& from, const std::string& to);
Status StatPath(const std::string& path, FileInfo* info);

// What failed in one of the whole-file calls that answer a Status
// (RemoveFile, RenameFile, StatPath, MakeTempName): `operation` on `path`
// answered `status`, with the system's error number when errno still tells
// it. Those calls clear errno first, so this is asked right after the call.
Failure CallFailure(FileOperation operation, const std::string& path,
                    Status status);

}  // namespace kelmar::fileio

#endif  // KELMAR_FILEIO_FILE_ACCESS_H_
