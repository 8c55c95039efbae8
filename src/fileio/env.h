// The platform behind the file layer: file descriptors, names, directories,
// the clock and the pause. One POSIX implementation (env_posix.cc); tests
// wrap it to inject faults (FaultEnv in src/testing/test_support.h) or to skip
// the pauses.
//
// Everything above this interface speaks in Status numbers; errno never
// leaves the implementation as a result (StatusFromErrno is its one
// translation). The POSIX Env leaves errno as the system set it, which only
// what tells people of a failure takes: the system error number a DataFile
// keeps of its failure, and the texts of the report's files (ErrorNumberOf,
// env_stream.h).
#ifndef KELMAR_FILEIO_ENV_H_
#define KELMAR_FILEIO_ENV_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "kelmar/fileio/status.h"
#include "kelmar/util/dates.h"

namespace kelmar::fileio {

// Access requested when opening an existing file. kAppend is read/write
// with every write going to the end of the file as it is at that moment
// (O_APPEND), so that programs appending to one file never overwrite each
// other's records.
enum class Access { kRead, kReadWrite, kAppend };

// What an Open does when the file exists or not.
enum class Disposition {
  kOpenExisting,    // fail with kFileNotFound when missing
  kCreateOrOpen,    // create when missing, never truncate an existing file
  kCreateTruncate,  // create, or truncate an existing file to length 0
};

struct FileInfo {
  bool isDirectory = false;
  bool isRegular = false;
  bool ownerWritable = true;
  std::int64_t size = 0;
  std::int64_t mtimeNs = 0;  // modification time, nanoseconds since 1970
};

struct DirEntry {
  std::string name;  // the name as stored, no directory part
  FileInfo info;
};

// Local wall-clock time, as DOS programs saw it.
struct LocalTime {
  int year = 1980, month = 1, day = 1;  // month 1..12
  int hour = 0, minute = 0, second = 0, hundredths = 0;
};

class Env {
 public:
  virtual ~Env() = default;

  // Descriptors. `fd` is valid only after a kOk answer.
  virtual Status Open(const std::string& path, Access access,
                      Disposition disposition, int* fd) = 0;
  // Open(path, access, kOpenExisting) of a file that a listing (ListDir,
  // ListDirKindsEach) has just found regular, without looking at its kind
  // again: a directory put in its place meanwhile is refused as by Open
  // where the access writes, and anything else fails at its first read
  // (the open never waits). By default through Open.
  virtual Status OpenListed(const std::string& path, Access access, int* fd) {
    return Open(path, access, Disposition::kOpenExisting, fd);
  }
  // A descriptor of directory `dir` ("" the current one) to open its files
  // by (OpenListedAt), so that the system does not walk the directory's
  // path for each of them; closed with Close. kInvalidFunction where the
  // Env has none (the default): files are then opened by their paths.
  virtual Status OpenDir(const std::string& /*dir*/, int* /*dirFd*/) {
    return kInvalidFunction;
  }
  // OpenListed of the file `name` of the directory open on `dirFd`
  // (OpenDir), which `path` names whole: a missing directory is told from
  // a missing file as by OpenListed. By default OpenListed(path).
  virtual Status OpenListedAt(int /*dirFd*/, const std::string& /*name*/,
                              const std::string& path, Access access, int* fd) {
    return OpenListed(path, access, fd);
  }
  // A read/write descriptor of the file open on `fd`, opened there
  // read-only: the same file whatever has become of its name `path`
  // since (renamed, removed). Write access the system refuses is
  // kAccessDenied. By default Open(path) for reading and writing.
  virtual Status ReopenForWriting(int /*fd*/, const std::string& path,
                                  int* newFd) {
    return Open(path, Access::kReadWrite, Disposition::kOpenExisting, newFd);
  }
  // An unnamed read/write file in $TMPDIR (or /tmp), gone when closed.
  virtual Status OpenAnonymousTemp(int* fd) = 0;
  // An unnamed, empty read/write file in directory `dir` ("" the current
  // one): it has no name until LinkNoReplace gives it one and is gone when
  // closed without one, so a process killed while writing it leaves
  // nothing behind. kInvalidFunction where the file system has no unnamed
  // files (the default of an Env that cannot make them).
  virtual Status OpenUnnamedIn(const std::string& /*dir*/, int* /*fd*/) {
    return kInvalidFunction;
  }
  // Gives the file of `fd`, opened by OpenUnnamedIn, the name `to` in its
  // directory. Never replaces: an existing `to` is kAccessDenied.
  virtual Status LinkNoReplace(int /*fd*/, const std::string& /*to*/) {
    return kInvalidFunction;
  }
  virtual Status Close(int fd) = 0;
  // Reads up to n bytes at the current position; *got may be less than n at
  // the end of the file, which is not an error.
  virtual Status Read(int fd, void* buf, std::size_t n, std::size_t* got) = 0;
  // Writes n bytes at the current position; fewer is kShortWrite.
  virtual Status Write(int fd, const void* buf, std::size_t n) = 0;
  // Positioned transfers (pread/pwrite): at byte `offset`, leaving the
  // descriptor's position where it was. ReadAt gives *got < n only at the end
  // of the file; WriteAt putting out fewer than n bytes is kShortWrite.
  virtual Status ReadAt(int fd, std::int64_t offset, void* buf, std::size_t n,
                        std::size_t* got) = 0;
  // One positioned read of the system, without a second to find the end:
  // a local regular file gives fewer than n bytes only at its end, so a
  // short answer tells the file's size without asking for it. By default
  // through ReadAt.
  virtual Status ReadOnceAt(int fd, std::int64_t offset, void* buf,
                            std::size_t n, std::size_t* got) {
    return ReadAt(fd, offset, buf, n, got);
  }
  virtual Status WriteAt(int fd, std::int64_t offset, const void* buf,
                         std::size_t n) = 0;
  virtual Status Seek(int fd, std::int64_t offset) = 0;
  virtual Status Tell(int fd, std::int64_t* offset) = 0;
  virtual Status Size(int fd, std::int64_t* size) = 0;
  virtual Status Truncate(int fd, std::int64_t length) = 0;
  virtual Status Sync(int fd) = 0;
  // Sharing "deny write": a non-blocking exclusive flock() on the
  // descriptor. Another holder is kAccessDenied.
  virtual Status DenyWrite(int fd) = 0;
  // Open-file-description write lock (F_OFD_SETLK) on [offset, offset+len).
  // A conflict is kLockViolation; no lock support is kInvalidFunction.
  virtual Status LockRange(int fd, std::int64_t offset,
                           std::int64_t length) = 0;
  virtual Status UnlockRange(int fd, std::int64_t offset,
                             std::int64_t length) = 0;

  // Names.
  virtual Status Stat(const std::string& path, FileInfo* info) = 0;
  virtual Status Remove(const std::string& path) = 0;
  // Never replaces: an existing `to` is kAccessDenied.
  virtual Status RenameNoReplace(const std::string& from,
                                 const std::string& to) = 0;
  // Puts `from` in place of `to` in one step, replacing `to` when it
  // exists (rename). Only for a file that a program writes whole beside its
  // previous version (a report); message-base files, which other programs
  // create too, are renamed with RenameNoReplace.
  virtual Status RenameReplacing(const std::string& from,
                                 const std::string& to) = 0;
  virtual Status MakeDir(const std::string& path) = 0;
  // Regular files and directories only (no FIFOs, sockets or devices);
  // "." and ".." are left out.
  virtual Status ListDir(const std::string& dir,
                         std::vector<DirEntry>* entries) = 0;
  // The same entries, each handed to `visit` as it is read, so that a
  // directory of a million files is never held whole. By default through
  // ListDir.
  virtual Status ListDirEach(const std::string& dir,
                             const std::function<void(DirEntry&)>& visit) {
    std::vector<DirEntry> entries;
    const Status status = ListDir(dir, &entries);
    if (status != kOk) return status;
    for (DirEntry& entry : entries) visit(entry);
    return kOk;
  }
  // The same entries, but only their names and kinds (isDirectory,
  // isRegular) are told: size, time and write permission are left at
  // their defaults. The kinds come from the directory itself where the
  // file system keeps them there, so a directory of a million files is
  // listed without looking at each file. By default through ListDirEach.
  virtual Status ListDirKindsEach(const std::string& dir,
                                  const std::function<void(DirEntry&)>& visit) {
    return ListDirEach(dir, visit);
  }
  // The names and kinds of ListDirKindsEach, handed to `visit(context,
  // name, isDirectory)` as they are read: a name is valid only during its
  // call, and no text is made for it, so that a listing of a big directory
  // costs little more than the system's reading of it. Only regular files
  // and directories are told. By default through ListDirKindsEach.
  using DirNameVisit = void (*)(void* context, std::string_view name,
                                bool isDirectory);
  virtual Status ListDirNamesEach(const std::string& dir, DirNameVisit visit,
                                  void* context) {
    return ListDirKindsEach(dir, [visit, context](DirEntry& entry) {
      visit(context, entry.name, entry.info.isDirectory);
    });
  }
  // Creates a fresh file with a unique name in `dir` (mkstemp), closes and
  // deletes it, and gives its full path.
  virtual Status MakeTempName(const std::string& dir, std::string* path) = 0;
  // Creates a new file named `prefix` followed by six characters of the
  // system's choosing (mkstemp), open for reading and writing, and gives
  // its name. It gets the permission bits and, where the system allows,
  // the owner and group of the existing file `like`; with `like` "" the
  // bits a plain create gives.
  virtual Status CreateUnique(const std::string& prefix,
                              const std::string& like, std::string* path,
                              int* fd) = 0;
  virtual std::string CurrentDir() = 0;

  // Clock and pause.
  virtual LocalTime Now() = 0;
  virtual void SleepMs(unsigned ms) = 0;
};

// The process's Env: the POSIX one unless a test installed another.
Env* CurrentEnv();
// Installs `env` (not owned; nullptr restores the POSIX Env). For tests.
void SetEnvForTesting(Env* env);
Env* PosixEnv();

// The current local date and time of the process's Env, as the record the
// date utilities take (hundredths dropped).
util::DateTimeRec CurrentDateTime();

// The one translation of errno values into statuses.
Status StatusFromErrno(int err);

}  // namespace kelmar::fileio

#endif  // KELMAR_FILEIO_ENV_H_
