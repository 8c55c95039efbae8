#include "fileio/output_file.h"

#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "fileio/file_identity.h"
#include "fileio/interrupt_cleanup.h"
#include "fileio/standard_output.h"

namespace kelmar::fileio {

namespace {

// Room left in a name of 255 bytes for the dot and ".XXXXXX" around it.
constexpr std::size_t kTempBaseMax = 200;

mode_t CreationMode() {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return static_cast<mode_t>(0666 & ~mask);
}

}  // namespace

OutputFile::~OutputFile() {
  if (stream_ != nullptr) Discard();
}

void OutputFile::Fail(int err) {
  reason_ = std::strerror(err != 0 ? err : EIO);
}

bool OutputFile::Create(const std::string& path) {
  if (stream_ != nullptr) Discard();
  tempPath_.clear();
  reason_.clear();
  existed_ = false;
  if (path.empty()) {
    Fail(ENOENT);
    return false;
  }

  // Standard output ("-", or a name the program claimed for it): written
  // as it is, as a device is.
  if (const int fd = ClaimedDescriptor(path); fd >= 0) {
    existed_ = true;
    const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    stream_ = copy < 0 ? nullptr : ::fdopen(copy, "wb");
    if (stream_ == nullptr) {
      Fail(errno);
      if (copy >= 0) ::close(copy);
    }
    return stream_ != nullptr;
  }

  // A symbolic link stays a link: the file it names is the one replaced.
  target_ = path;
  struct stat link {};
  if (::lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
    if (char* real = ::realpath(path.c_str(), nullptr); real != nullptr) {
      target_ = real;
      ::free(real);
    }
  }

  struct stat st {};
  mode_t mode = 0;
  bool keepOwner = false;
  if (::stat(target_.c_str(), &st) == 0) {
    existed_ = true;
    if (S_ISDIR(st.st_mode)) {
      Fail(EISDIR);
      return false;
    }
    if (!S_ISREG(st.st_mode)) {
      // A device or a FIFO: written as it is, nothing to put in place.
      stream_ = std::fopen(path.c_str(), "wb");
      if (stream_ == nullptr) Fail(errno);
      return stream_ != nullptr;
    }
    // A file the user may not write is not replaced behind his back.
    if (::access(target_.c_str(), W_OK) != 0) {
      Fail(errno);
      return false;
    }
    mode = static_cast<mode_t>(st.st_mode & 07777);
    keepOwner = true;
  } else if (errno == ENOENT || errno == ELOOP) {
    mode = CreationMode();
  } else {
    Fail(errno);
    return false;
  }

  const std::string base = LastComponent(target_);
  if (base.empty()) {
    Fail(EISDIR);
    return false;
  }
  std::string pattern =
      DirectoryOf(target_) + "/." + base.substr(0, kTempBaseMax) + ".XXXXXX";
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  const int fd = ::mkstemp(name.data());
  if (fd < 0) {
    const int err = errno;
    if (keepOwner && (err == EACCES || err == EPERM || err == EROFS)) {
      // A file the user may write in a directory he may not: written in
      // place, as it always was, since there is no room beside it.
      stream_ = std::fopen(path.c_str(), "wb");
      if (stream_ == nullptr) Fail(errno);
      return stream_ != nullptr;
    }
    Fail(err);
    return false;
  }
  tempPath_ = name.data();
  InterruptCleanup::SetRemovedFile(tempPath_);
  ::fchmod(fd, mode);
  if (keepOwner) {
    // Only the owner or root may hand a file on; otherwise it stays ours.
    [[maybe_unused]] const int ignored = ::fchown(fd, st.st_uid, st.st_gid);
  }
  stream_ = ::fdopen(fd, "wb");
  if (stream_ == nullptr) {
    Fail(errno);
    ::close(fd);
    DropTemporary();
    return false;
  }
  return true;
}

void OutputFile::DropTemporary() {
  if (!tempPath_.empty()) {
    ::unlink(tempPath_.c_str());
    InterruptCleanup::SetRemovedFile("");
    tempPath_.clear();
  }
}

bool OutputFile::Commit() {
  if (stream_ == nullptr) {
    Fail(EBADF);
    return false;
  }
  int err = 0;
  if (std::ferror(stream_) != 0) err = errno != 0 ? errno : EIO;
  if (err == 0 && std::fflush(stream_) != 0) err = errno;
  // On the disk before it replaces the previous file, so that a crash never
  // leaves an empty report where a complete one was.
  if (err == 0 && !tempPath_.empty() && ::fsync(::fileno(stream_)) != 0) {
    err = errno;
  }
  if (std::fclose(stream_) != 0 && err == 0) err = errno;
  stream_ = nullptr;
  if (err == 0 && !tempPath_.empty()) {
    // Our own temporary file replaces the previous report on purpose: a
    // plain rename, which swaps the two in one step (message-base files
    // are never renamed over like this).
    if (::rename(tempPath_.c_str(), target_.c_str()) != 0) {
      err = errno;
    } else {
      InterruptCleanup::SetRemovedFile("");
      tempPath_.clear();
    }
  }
  if (err != 0) {
    Fail(err);
    DropTemporary();
    return false;
  }
  return true;
}

void OutputFile::Discard() {
  if (stream_ != nullptr) {
    std::fclose(stream_);
    stream_ = nullptr;
  }
  DropTemporary();
}

}  // namespace kelmar::fileio
