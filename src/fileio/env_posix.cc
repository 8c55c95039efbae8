// The POSIX Env: the one place that talks to the system and sees errno.
#ifndef _GNU_SOURCE
#define _GNU_SOURCE 1  // O_TMPFILE, F_OFD_SETLK, renameat2
#endif

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "fileio/env.h"

namespace kelmar::fileio {

Status StatusFromErrno(int err) {
  switch (err) {
    case 0:
      return kOk;
    case ENOENT:
      return kFileNotFound;
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP:
      return kPathNotFound;
    case EMFILE:
    case ENFILE:
      return kTooManyOpenFiles;
    case EACCES:
    case EPERM:
    case EROFS:
    case ETXTBSY:
    case EEXIST:
    case EISDIR:
    case EBUSY:
    case EAGAIN:  // also EWOULDBLOCK: a sharing (flock) conflict
      return kAccessDenied;
    case EBADF:
      return kInvalidHandle;
    // No lock support, or a request the system does not take.
    case ENOLCK:
    case EOPNOTSUPP:
#if defined(ENOTSUP) && ENOTSUP != EOPNOTSUPP
    case ENOTSUP:
#endif
    case EINVAL:
    case ENOSYS:
      return kInvalidFunction;
    // The disk is full: what DOS reports as a write that came up short.
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
      return kShortWrite;
    case ENOMEM:
      return kNoBuffer;
    default:
      // EIO, EXDEV and the rest: a failure all the same, never success.
      return kAccessDenied;
  }
}

namespace {

// The directory part of `path` ("" when there is none).
std::string DirPart(const std::string& path) {
  std::string::size_type slash = path.find_last_of('/');
  if (slash == std::string::npos) return std::string();
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// ENOENT means 2 when the directory is there and 3 when a directory on the
// way is missing, as DOS tells the two apart.
Status MissingStatus(const std::string& path) {
  std::string dir = DirPart(path);
  if (dir.empty()) return kFileNotFound;
  struct stat st;
  if (::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    return kFileNotFound;
  }
  return kPathNotFound;
}

Status PathStatus(const std::string& path, int err) {
  if (err == ENOENT) return MissingStatus(path);
  return StatusFromErrno(err);
}

void FillInfo(const struct stat& st, FileInfo* info) {
  info->isDirectory = S_ISDIR(st.st_mode);
  info->isRegular = S_ISREG(st.st_mode);
  info->ownerWritable = (st.st_mode & S_IWUSR) != 0;
  info->size = static_cast<std::int64_t>(st.st_size);
  info->mtimeNs = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 +
                  st.st_mtim.tv_nsec;
}

// The name of descriptor `fd` of the calling thread under /proc: the
// thread's own table (a thread may keep one of its own,
// OwnDescriptorTable), or the process's where the system has no
// /proc/thread-self.
std::string ProcFdPath(int fd) {
  static const bool threadSelf = ::access("/proc/thread-self/fd", F_OK) == 0;
  return (threadSelf ? "/proc/thread-self/fd/" : "/proc/self/fd/") +
         std::to_string(fd);
}

std::string TempDirectory() {
  const char* dir = std::getenv("TMPDIR");
  if (dir != nullptr && dir[0] != '\0') return dir;
  return "/tmp";
}

class PosixEnvImpl final : public Env {
 public:
  Status Open(const std::string& path, Access access, Disposition disposition,
              int* fd) override {
    int flags = O_CLOEXEC | O_NOCTTY;
    // Non-blocking so that a FIFO under a message-base name cannot hang the
    // open; it is refused below. The flag stays on the regular files that
    // are kept: reads and writes of a regular file never wait for data, so
    // it changes nothing there, and clearing it would cost every open two
    // more calls.
    flags |= O_NONBLOCK;
    flags |= access == Access::kRead ? O_RDONLY : O_RDWR;
    if (access == Access::kAppend) flags |= O_APPEND;
    if (disposition == Disposition::kCreateOrOpen) flags |= O_CREAT;
    if (disposition == Disposition::kCreateTruncate) flags |= O_CREAT | O_TRUNC;
    int got;
    do {
      got = ::open(path.c_str(), flags, 0666);
    } while (got < 0 && errno == EINTR);
    if (got < 0) return PathStatus(path, errno);
    struct stat st;
    if (::fstat(got, &st) != 0 || !S_ISREG(st.st_mode)) {
      // Directories, FIFOs, sockets and devices are not files to DOS
      // programs: opening one is access denied.
      ::close(got);
      return kAccessDenied;
    }
    *fd = got;
    return kOk;
  }

  Status OpenListed(const std::string& path, Access access, int* fd) override {
    // Non-blocking for the same reason as Open: a FIFO put under the name
    // since the listing cannot hang the open.
    int flags = O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
    flags |= access == Access::kRead ? O_RDONLY : O_RDWR;
    if (access == Access::kAppend) flags |= O_APPEND;
    int got;
    do {
      got = ::open(path.c_str(), flags);
    } while (got < 0 && errno == EINTR);
    if (got < 0) return PathStatus(path, errno);
    *fd = got;
    return kOk;
  }

  Status OpenDir(const std::string& dir, int* dirFd) override {
    // A descriptor only to name the directory by: no read access needed.
    const std::string path = dir.empty() ? std::string(".") : dir;
    int got;
    do {
      got = ::open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    } while (got < 0 && errno == EINTR);
    if (got < 0)
      return errno == ENOENT ? kPathNotFound : StatusFromErrno(errno);
    *dirFd = got;
    return kOk;
  }

  Status OpenListedAt(int dirFd, const std::string& name,
                      const std::string& path, Access access,
                      int* fd) override {
    // As OpenListed, relative to the directory's descriptor.
    int flags = O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
    flags |= access == Access::kRead ? O_RDONLY : O_RDWR;
    if (access == Access::kAppend) flags |= O_APPEND;
    int got;
    do {
      got = ::openat(dirFd, name.c_str(), flags);
    } while (got < 0 && errno == EINTR);
    if (got < 0) return PathStatus(path, errno);
    *fd = got;
    return kOk;
  }

  Status ReopenForWriting(int fd, const std::string& path,
                          int* newFd) override {
    // The descriptor's own file through /proc, which follows it whatever
    // became of its name; the system checks write access as for any open.
    const int flags = O_RDWR | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
    const std::string proc = ProcFdPath(fd);
    int got;
    do {
      got = ::open(proc.c_str(), flags);
    } while (got < 0 && errno == EINTR);
    if (got >= 0) {
      *newFd = got;
      return kOk;
    }
    const int err = errno;
    if (err != ENOENT || ::access("/proc/self/fd", F_OK) == 0) {
      return StatusFromErrno(err);
    }
    // No /proc: the file by its name, when that still names it.
    do {
      got = ::open(path.c_str(), flags);
    } while (got < 0 && errno == EINTR);
    if (got < 0) return PathStatus(path, errno);
    struct stat was;
    struct stat now;
    if (::fstat(fd, &was) != 0 || ::fstat(got, &now) != 0 ||
        was.st_dev != now.st_dev || was.st_ino != now.st_ino) {
      ::close(got);
      return kFileNotFound;
    }
    *newFd = got;
    return kOk;
  }

  Status OpenAnonymousTemp(int* fd) override {
    std::string dir = TempDirectory();
#ifdef O_TMPFILE
    int got = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (got >= 0) {
      *fd = got;
      return kOk;
    }
#endif
    // The file system has no unnamed files: make a named one and unlink it
    // at once.
    std::string name = dir + "/kelmarXXXXXX";
    std::vector<char> tmpl(name.begin(), name.end());
    tmpl.push_back('\0');
    int made = ::mkstemp(tmpl.data());
    if (made < 0) return PathStatus(name, errno);
    ::unlink(tmpl.data());
    ::fcntl(made, F_SETFD, FD_CLOEXEC);
    *fd = made;
    return kOk;
  }

  Status OpenUnnamedIn(const std::string& dir, int* fd) override {
#ifdef O_TMPFILE
    const std::string base = dir.empty() ? std::string(".") : dir;
    int got;
    do {
      got = ::open(base.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
    } while (got < 0 && errno == EINTR);
    if (got >= 0) {
      *fd = got;
      return kOk;
    }
    const int err = errno;
    // A file system without unnamed files answers EOPNOTSUPP; a kernel that
    // does not know the flag reads it as O_DIRECTORY alone (EISDIR).
    if (err == EOPNOTSUPP || err == EISDIR || err == EINVAL || err == ENOSYS) {
      return kInvalidFunction;
    }
    return err == ENOENT ? kPathNotFound : StatusFromErrno(err);
#else
    (void)dir;
    (void)fd;
    return kInvalidFunction;
#endif
  }

  Status LinkNoReplace(int fd, const std::string& to) override {
    // linkat never replaces an existing name (EEXIST, access denied). The
    // descriptor is named through /proc, which needs no privilege; where
    // /proc is not mounted, AT_EMPTY_PATH (a privileged process only).
    const std::string proc = ProcFdPath(fd);
    if (::linkat(AT_FDCWD, proc.c_str(), AT_FDCWD, to.c_str(),
                 AT_SYMLINK_FOLLOW) == 0) {
      return kOk;
    }
    int err = errno;
    if (err == ENOENT && ::access("/proc/self/fd", F_OK) != 0) {
      if (::linkat(fd, "", AT_FDCWD, to.c_str(), AT_EMPTY_PATH) == 0) {
        return kOk;
      }
      err = errno;
    }
    return PathStatus(to, err);
  }

  Status Close(int fd) override {
    if (fd < 0) return kInvalidHandle;
    // Linux releases the descriptor even when close reports EINTR, so it is
    // never retried.
    if (::close(fd) != 0 && errno != EINTR) return StatusFromErrno(errno);
    return kOk;
  }

  Status Read(int fd, void* buf, std::size_t n, std::size_t* got) override {
    auto* dest = static_cast<unsigned char*>(buf);
    std::size_t done = 0;
    while (done < n) {
      ssize_t r = ::read(fd, dest + done, n - done);
      if (r < 0) {
        if (errno == EINTR) continue;
        *got = done;
        return StatusFromErrno(errno);
      }
      if (r == 0) break;  // end of file
      done += static_cast<std::size_t>(r);
    }
    *got = done;
    return kOk;
  }

  Status Write(int fd, const void* buf, std::size_t n) override {
    const auto* src = static_cast<const unsigned char*>(buf);
    std::size_t done = 0;
    while (done < n) {
      ssize_t w = ::write(fd, src + done, n - done);
      if (w < 0) {
        if (errno == EINTR) continue;
        // Some bytes went out before the disk filled: a short write.
        if (done > 0) return kShortWrite;
        return StatusFromErrno(errno);
      }
      if (w == 0) return kShortWrite;
      done += static_cast<std::size_t>(w);
    }
    return kOk;
  }

  Status ReadAt(int fd, std::int64_t offset, void* buf, std::size_t n,
                std::size_t* got) override {
    *got = 0;
    if (offset < 0) return kInvalidFunction;
    auto* dest = static_cast<unsigned char*>(buf);
    std::size_t done = 0;
    while (done < n) {
      ssize_t r =
          ::pread(fd, dest + done, n - done,
                  static_cast<off_t>(offset) + static_cast<off_t>(done));
      if (r < 0) {
        if (errno == EINTR) continue;
        *got = done;
        return StatusFromErrno(errno);
      }
      if (r == 0) break;  // end of file
      done += static_cast<std::size_t>(r);
    }
    *got = done;
    return kOk;
  }

  Status ReadOnceAt(int fd, std::int64_t offset, void* buf, std::size_t n,
                    std::size_t* got) override {
    *got = 0;
    if (offset < 0) return kInvalidFunction;
    ssize_t r;
    do {
      r = ::pread(fd, buf, n, static_cast<off_t>(offset));
    } while (r < 0 && errno == EINTR);
    if (r < 0) return StatusFromErrno(errno);
    *got = static_cast<std::size_t>(r);
    return kOk;
  }

  Status WriteAt(int fd, std::int64_t offset, const void* buf,
                 std::size_t n) override {
    if (offset < 0) return kInvalidFunction;
    const auto* src = static_cast<const unsigned char*>(buf);
    std::size_t done = 0;
    while (done < n) {
      ssize_t w =
          ::pwrite(fd, src + done, n - done,
                   static_cast<off_t>(offset) + static_cast<off_t>(done));
      if (w < 0) {
        if (errno == EINTR) continue;
        if (done > 0) return kShortWrite;
        return StatusFromErrno(errno);
      }
      if (w == 0) return kShortWrite;
      done += static_cast<std::size_t>(w);
    }
    return kOk;
  }

  Status Seek(int fd, std::int64_t offset) override {
    if (offset < 0) return kInvalidFunction;
    if (::lseek(fd, static_cast<off_t>(offset), SEEK_SET) < 0) {
      return StatusFromErrno(errno);
    }
    return kOk;
  }

  Status Tell(int fd, std::int64_t* offset) override {
    off_t at = ::lseek(fd, 0, SEEK_CUR);
    if (at < 0) return StatusFromErrno(errno);
    *offset = static_cast<std::int64_t>(at);
    return kOk;
  }

  Status Size(int fd, std::int64_t* size) override {
    struct stat st;
    if (::fstat(fd, &st) != 0) return StatusFromErrno(errno);
    *size = static_cast<std::int64_t>(st.st_size);
    return kOk;
  }

  Status Truncate(int fd, std::int64_t length) override {
    if (length < 0) return kInvalidFunction;
    int r;
    do {
      r = ::ftruncate(fd, static_cast<off_t>(length));
    } while (r != 0 && errno == EINTR);
    if (r != 0) return StatusFromErrno(errno);
    return kOk;
  }

  Status Sync(int fd) override {
    if (::fsync(fd) != 0) return StatusFromErrno(errno);
    return kOk;
  }

  Status DenyWrite(int fd) override {
    int r;
    do {
      r = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (r != 0 && errno == EINTR);
    if (r == 0) return kOk;
    if (errno == EWOULDBLOCK) return kAccessDenied;
    return StatusFromErrno(errno);
  }

  Status LockRange(int fd, std::int64_t offset, std::int64_t length) override {
    return RangeLock(fd, F_WRLCK, offset, length);
  }

  Status UnlockRange(int fd, std::int64_t offset,
                     std::int64_t length) override {
    return RangeLock(fd, F_UNLCK, offset, length);
  }

  Status Stat(const std::string& path, FileInfo* info) override {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return PathStatus(path, errno);
    FillInfo(st, info);
    return kOk;
  }

  Status Remove(const std::string& path) override {
    if (::unlink(path.c_str()) != 0) return PathStatus(path, errno);
    return kOk;
  }

  Status RenameNoReplace(const std::string& from,
                         const std::string& to) override {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(),
                    RENAME_NOREPLACE) == 0) {
      return kOk;
    }
    int err = errno;
    if (err != EINVAL && err != ENOSYS && err != EOPNOTSUPP) {
      return PathStatus(err == ENOENT ? from : to, err);
    }
    // The file system cannot rename without replacing: link the new name
    // (which fails when it exists) and drop the old one.
    if (::link(from.c_str(), to.c_str()) == 0) {
      if (::unlink(from.c_str()) != 0) return StatusFromErrno(errno);
      return kOk;
    }
    err = errno;
    if (err != EPERM) return PathStatus(err == ENOENT ? from : to, err);
    // No hard links here (or `from` is a directory): check, then rename.
    // Not atomic, the best such a file system allows.
    struct stat st;
    if (::lstat(to.c_str(), &st) == 0) return kAccessDenied;
    if (::rename(from.c_str(), to.c_str()) != 0) {
      return PathStatus(from, errno);
    }
    return kOk;
  }

  Status RenameReplacing(const std::string& from,
                         const std::string& to) override {
    if (::rename(from.c_str(), to.c_str()) != 0) {
      const int err = errno;
      return PathStatus(err == ENOENT ? from : to, err);
    }
    return kOk;
  }

  Status MakeDir(const std::string& path) override {
    if (::mkdir(path.c_str(), 0777) != 0) return PathStatus(path, errno);
    return kOk;
  }

  Status ListDir(const std::string& dir,
                 std::vector<DirEntry>* entries) override {
    entries->clear();
    return ListDirEach(dir, [entries](DirEntry& entry) {
      entries->push_back(std::move(entry));
    });
  }

  Status ListDirEach(const std::string& dir,
                     const std::function<void(DirEntry&)>& visit) override {
    std::string base = dir.empty() ? std::string(".") : dir;
    DIR* d = ::opendir(base.c_str());
    if (d == nullptr) {
      int err = errno;
      return err == ENOENT ? kPathNotFound : StatusFromErrno(err);
    }
    std::string prefix = base;
    if (prefix.back() != '/') prefix += '/';
    while (struct dirent* e = ::readdir(d)) {
      std::string name = e->d_name;
      if (name == "." || name == "..") continue;
      struct stat st;
      // Follows symbolic links; a dangling one is no entry.
      if (::stat((prefix + name).c_str(), &st) != 0) continue;
      if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) continue;
      DirEntry entry;
      entry.name = name;
      FillInfo(st, &entry.info);
      visit(entry);
    }
    ::closedir(d);
    return kOk;
  }

  Status ListDirKindsEach(
      const std::string& dir,
      const std::function<void(DirEntry&)>& visit) override {
    // The kinds as the names-only listing tells them.
    return PosixEnvImpl::ListDirNamesEach(
        dir,
        [](void* context, std::string_view name, bool isDirectory) {
          DirEntry entry;
          entry.name = name;
          entry.info.isRegular = !isDirectory;
          entry.info.isDirectory = isDirectory;
          (*static_cast<const std::function<void(DirEntry&)>*>(context))(entry);
        },
        const_cast<void*>(static_cast<const void*>(&visit)));
  }

  Status ListDirNamesEach(const std::string& dir, DirNameVisit visit,
                          void* context) override {
    DIR* d = ::opendir(dir.empty() ? "." : dir.c_str());
    if (d == nullptr) {
      int err = errno;
      return err == ENOENT ? kPathNotFound : StatusFromErrno(err);
    }
    while (struct dirent* e = ::readdir(d)) {
      const char* name = e->d_name;
      if (name[0] == '.' &&
          (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) {
        continue;
      }
      bool isDirectory = false;
      if (e->d_type == DT_REG) {
        isDirectory = false;
      } else if (e->d_type == DT_DIR) {
        isDirectory = true;
      } else if (e->d_type == DT_LNK || e->d_type == DT_UNKNOWN) {
        // The file system keeps no kind, or the entry is a symbolic link:
        // its target tells (a dangling one is no entry).
        struct stat st;
        if (::fstatat(::dirfd(d), name, &st, 0) != 0) continue;
        if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) continue;
        isDirectory = S_ISDIR(st.st_mode);
      } else {
        continue;  // FIFOs, sockets, devices
      }
      visit(context, std::string_view(name), isDirectory);
    }
    ::closedir(d);
    return kOk;
  }

  Status MakeTempName(const std::string& dir, std::string* path) override {
    std::string prefix = dir;
    if (!prefix.empty() && prefix.back() != '/') prefix += '/';
    std::string name = prefix + "kmXXXXXX";
    std::vector<char> tmpl(name.begin(), name.end());
    tmpl.push_back('\0');
    int fd = ::mkstemp(tmpl.data());
    if (fd < 0) return PathStatus(name, errno);
    Status status = kOk;
    if (::close(fd) != 0 && errno != EINTR) status = StatusFromErrno(errno);
    if (::unlink(tmpl.data()) != 0 && status == kOk) {
      status = StatusFromErrno(errno);
    }
    if (status == kOk) *path = tmpl.data();
    return status;
  }

  Status CreateUnique(const std::string& prefix, const std::string& like,
                      std::string* path, int* fd) override {
    const std::string name = prefix + "XXXXXX";
    std::vector<char> tmpl(name.begin(), name.end());
    tmpl.push_back('\0');
    const int made = ::mkostemp(tmpl.data(), O_CLOEXEC);
    if (made < 0) return PathStatus(name, errno);
    // mkstemp makes the file 0600; it takes the bits of the file it will
    // stand for. Failures leave it as it is: only the owner or root may
    // hand a file on, and otherwise it stays ours.
    struct stat st;
    if (!like.empty() && ::stat(like.c_str(), &st) == 0) {
      ::fchmod(made, static_cast<mode_t>(st.st_mode & 07777));
      [[maybe_unused]] const int ignored = ::fchown(made, st.st_uid, st.st_gid);
    } else {
      const mode_t mask = ::umask(0);
      ::umask(mask);
      ::fchmod(made, static_cast<mode_t>(0666 & ~mask));
    }
    *path = tmpl.data();
    *fd = made;
    return kOk;
  }

  std::string CurrentDir() override {
    std::vector<char> buf(PATH_MAX + 1);
    if (::getcwd(buf.data(), buf.size()) == nullptr) return std::string();
    return buf.data();
  }

  LocalTime Now() override {
    struct timespec ts;
    ::clock_gettime(CLOCK_REALTIME, &ts);
    time_t secs = ts.tv_sec;
    struct tm tm;
    LocalTime now;
    if (::localtime_r(&secs, &tm) == nullptr) return now;
    now.year = tm.tm_year + 1900;
    now.month = tm.tm_mon + 1;
    now.day = tm.tm_mday;
    now.hour = tm.tm_hour;
    now.minute = tm.tm_min;
    now.second = tm.tm_sec > 59 ? 59 : tm.tm_sec;  // no leap second in DOS
    now.hundredths = static_cast<int>(ts.tv_nsec / 10000000);
    return now;
  }

  void SleepMs(unsigned ms) override {
    struct timespec left;
    left.tv_sec = static_cast<time_t>(ms / 1000);
    left.tv_nsec = static_cast<long>(ms % 1000) * 1000000L;
    while (::nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
  }

 private:
  static Status RangeLock(int fd, short type, std::int64_t offset,
                          std::int64_t length) {
    // An empty range locks nothing (F_OFD_SETLK would read a length of 0 as
    // "to the end of the file and beyond").
    if (length == 0) return kOk;
    if (offset < 0 || length < 0) return kInvalidFunction;
    struct flock fl = {};
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    fl.l_start = static_cast<off_t>(offset);
    fl.l_len = static_cast<off_t>(length);
    fl.l_pid = 0;  // required for open-file-description locks
    int r;
    do {
      r = ::fcntl(fd, F_OFD_SETLK, &fl);
    } while (r != 0 && errno == EINTR);
    if (r == 0) return kOk;
    if (errno == EAGAIN || errno == EACCES) return kLockViolation;
    return StatusFromErrno(errno);
  }
};

Env* g_current = nullptr;

}  // namespace

Env* PosixEnv() {
  // Never destroyed: files may still be closed from static destructors.
  static Env* const env = new PosixEnvImpl;
  return env;
}

Env* CurrentEnv() { return g_current != nullptr ? g_current : PosixEnv(); }

void SetEnvForTesting(Env* env) { g_current = env; }

util::DateTimeRec CurrentDateTime() {
  const LocalTime t = CurrentEnv()->Now();
  util::DateTimeRec r;
  r.year = static_cast<std::uint16_t>(t.year);
  r.month = static_cast<std::uint16_t>(t.month);
  r.day = static_cast<std::uint16_t>(t.day);
  r.hour = static_cast<std::uint16_t>(t.hour);
  r.minute = static_cast<std::uint16_t>(t.minute);
  r.second = static_cast<std::uint16_t>(t.second);
  return r;
}

}  // namespace kelmar::fileio
