#include "fileio/output_file.h"

#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "fileio/env.h"
#include "fileio/env_stream.h"
#include "fileio/file_identity.h"
#include "fileio/interrupt_cleanup.h"
#include "fileio/standard_output.h"

namespace kelmar::fileio {

namespace {

// Room left in a name of 255 bytes for the dot and ".XXXXXX" around it.
constexpr std::size_t kTempBaseMax = 200;

}  // namespace

bool OutputFile::StreamTo(int fd) {
  fd_ = fd;
  streamError_ = 0;
  stream_ = OpenEnvStream(env_, fd, "wb", &streamError_);
  if (stream_ == nullptr) {
    Fail(errno);
    fd_ = -1;
    return false;
  }
  return true;
}

int OutputFile::StreamError() const {
  if (streamError_ != 0) return streamError_;
  return errno != 0 ? errno : EIO;
}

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
  fd_ = -1;
  streamError_ = 0;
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

  env_ = CurrentEnv();
  FileInfo info;
  errno = 0;
  const Status found = env_->Stat(target_, &info);
  bool replacing = false;
  if (found == kOk) {
    existed_ = true;
    if (info.isDirectory) {
      Fail(EISDIR);
      return false;
    }
    if (!info.isRegular) {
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
    replacing = true;
  } else if (found != kFileNotFound && found != kPathNotFound) {
    // Nothing there (a missing directory on the way is told by the create
    // below); anything else is a failure of its own.
    Fail(ErrorNumberOf(found));
    return false;
  }

  const std::string base = LastComponent(target_);
  if (base.empty()) {
    Fail(EISDIR);
    return false;
  }
  // The temporary file takes the mode (and, where allowed, the owner) of
  // the file it will replace; a new file the mode a plain create gives.
  const std::string prefix =
      DirectoryOf(target_) + "/." + base.substr(0, kTempBaseMax) + ".";
  std::string temp;
  int fd = -1;
  errno = 0;
  const Status made =
      env_->CreateUnique(prefix, replacing ? target_ : "", &temp, &fd);
  if (made != kOk) {
    if (replacing && made == kAccessDenied) {
      // A file the user may write in a directory he may not: written in
      // place, as it always was, since there is no room beside it.
      errno = 0;
      const Status opened = env_->Open(target_, Access::kReadWrite,
                                       Disposition::kCreateTruncate, &fd);
      if (opened != kOk) {
        Fail(ErrorNumberOf(opened));
        return false;
      }
      return StreamTo(fd);
    }
    Fail(ErrorNumberOf(made));
    return false;
  }
  tempPath_ = temp;
  InterruptCleanup::SetRemovedFile(tempPath_);
  if (!StreamTo(fd)) {
    DropTemporary();
    return false;
  }
  return true;
}

void OutputFile::DropTemporary() {
  if (!tempPath_.empty()) {
    env_->Remove(tempPath_);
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
  if (std::ferror(stream_) != 0) err = StreamError();
  if (err == 0 && std::fflush(stream_) != 0) err = StreamError();
  // On the disk before it replaces the previous file, so that a crash never
  // leaves an empty report where a complete one was.
  if (err == 0 && !tempPath_.empty()) {
    errno = 0;
    if (const Status synced = env_->Sync(fd_); synced != kOk) {
      err = ErrorNumberOf(synced);
    }
  }
  if (std::fclose(stream_) != 0 && err == 0) err = StreamError();
  stream_ = nullptr;
  fd_ = -1;
  if (err == 0 && !tempPath_.empty()) {
    // Our own temporary file replaces the previous report on purpose: a
    // plain rename, which swaps the two in one step (message-base files
    // are never renamed over like this).
    errno = 0;
    if (const Status renamed = env_->RenameReplacing(tempPath_, target_);
        renamed != kOk) {
      err = ErrorNumberOf(renamed);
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
    fd_ = -1;
  }
  DropTemporary();
}

}  // namespace kelmar::fileio
