/*
 * Makes a stdio stream whose work is done by an Env on one descriptor, through glibc's
 * fopencookie. OpenEnvStream hands the stream a heap Cookie with the Env, the descriptor and the
 * place for the first error; the callbacks get it back with every call, and the one for close
 * frees it. Each callback clears errno, calls the Env and turns a failed Status into an error
 * number, which goes to errno and to the caller's first error.
 */
#ifndef _GNU_SOURCE
#define _GNU_SOURCE 1  // fopencookie
#endif

#include "fileio/env_stream.h"

#include <sys/types.h>

#include <cerrno>
#include <cstdint>
#include <memory>

#include "fileio/env.h"

namespace kelmar::fileio {

namespace {

// The error number a status stands for where the system left none.
int NearestErrorOf(Status status) {
  switch (status) {
    case kFileNotFound:
    case kPathNotFound:
      return ENOENT;
    case kTooManyOpenFiles:
      return EMFILE;
    case kAccessDenied:
      return EACCES;
    case kInvalidHandle:
      return EBADF;
    case kShortWrite:
      return ENOSPC;
    case kNoBuffer:
      return ENOMEM;
    case kInvalidFunction:
      return EINVAL;
    default:
      return EIO;
  }
}

// Each call runs with errno 0, so that ErrorNumberOf sees only what the
// Env left, and puts back the caller's errno when it succeeds.
class SavedErrno {
 public:
  SavedErrno() : saved_(errno) { errno = 0; }
  ~SavedErrno() {
    if (!failed_) errno = saved_;
  }
  void Failed() { failed_ = true; }

 private:
  int saved_;
  bool failed_ = false;
};

struct Cookie {
  Env* env;
  int fd;
  int* firstError;

  // Sets errno (and the first error) for a failed call; `failed` answered.
  template <typename T>
  T Failed(SavedErrno& call, Status status, T failed) {
    // Worked out first, since it looks at the errno the Env left; the mark on `call` then keeps
    // its destructor from putting the old errno back over the new one.
    const int err = ErrorNumberOf(status);
    if (firstError != nullptr && *firstError == 0) *firstError = err;
    call.Failed();
    errno = err;
    return failed;
  }
};

ssize_t ReadFromEnv(void* cookie, char* buf, std::size_t n) {
  auto* c = static_cast<Cookie*>(cookie);
  std::size_t got = 0;
  SavedErrno call;
  const Status status = c->env->Read(c->fd, buf, n, &got);
  if (status != kOk) return c->Failed(call, status, ssize_t{-1});
  return static_cast<ssize_t>(got);
}

ssize_t WriteToEnv(void* cookie, const char* buf, std::size_t n) {
  auto* c = static_cast<Cookie*>(cookie);
  SavedErrno call;
  const Status status = c->env->Write(c->fd, buf, n);
  // 0 bytes: the stream marks its error.
  if (status != kOk) return c->Failed(call, status, ssize_t{0});
  return static_cast<ssize_t>(n);
}

int SeekInEnv(void* cookie, off64_t* offset, int whence) {
  auto* c = static_cast<Cookie*>(cookie);
  // SEEK_SET keeps 0 as the base. With SEEK_END on a 100-byte file an offset of -10 becomes 90,
  // and that absolute position goes back through `offset`, as fopencookie asks.
  std::int64_t from = 0;
  SavedErrno call;
  Status status = kOk;
  if (whence == SEEK_CUR) status = c->env->Tell(c->fd, &from);
  if (whence == SEEK_END) status = c->env->Size(c->fd, &from);
  if (status != kOk) return c->Failed(call, status, -1);
  const std::int64_t to = from + static_cast<std::int64_t>(*offset);
  status = c->env->Seek(c->fd, to);
  if (status != kOk) return c->Failed(call, status, -1);
  *offset = static_cast<off64_t>(to);
  return 0;
}

int CloseInEnv(void* cookie) {
  // Owned here, so the cookie is freed whether the Env's close succeeds or not.
  std::unique_ptr<Cookie> c(static_cast<Cookie*>(cookie));
  SavedErrno call;
  const Status status = c->env->Close(c->fd);
  if (status != kOk) return c->Failed(call, status, -1);
  return 0;
}

}  // namespace

int ErrorNumberOf(Status status) {
  const int err = errno;
  if (err != 0 && StatusFromErrno(err) == status) return err;
  return NearestErrorOf(status);
}

std::FILE* OpenEnvStream(Env* env, int fd, const char* mode, int* firstError) {
  auto cookie = std::make_unique<Cookie>(Cookie{env, fd, firstError});
  cookie_io_functions_t calls{};
  calls.read = &ReadFromEnv;
  calls.write = &WriteToEnv;
  calls.seek = &SeekInEnv;
  calls.close = &CloseInEnv;
  std::FILE* stream = ::fopencookie(cookie.get(), mode, calls);
  if (stream == nullptr) {
    // Kept over the Env's close, which may set errno itself; the caller is to see why the stream
    // could not be made.
    const int err = errno;
    env->Close(fd);
    errno = err;
    return nullptr;
  }
  cookie.release();  // the stream's close frees it
  return stream;
}

}  // namespace kelmar::fileio
