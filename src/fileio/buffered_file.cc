#include "fileio/buffered_file.h"

#include <cstdint>
#include <cstring>
#include <new>

namespace kelmar::fileio {

std::unique_ptr<BufferedFile> BufferedFile::Create(std::uint16_t bufferSize) {
  std::unique_ptr<BufferedFile> file(new (std::nothrow)
                                         BufferedFile(bufferSize));
  if (!file || !file->buffer_) return nullptr;
  return file;
}

BufferedFile::BufferedFile(std::uint16_t bufferSize) : bufferSize_(bufferSize) {
  // A window of no bytes could never move forward: no buffer, no object.
  // Value-initialized, so that gap bytes counted in without reading are
  // zeros rather than stale memory.
  if (bufferSize > 0)
    buffer_.reset(new (std::nothrow) std::uint8_t[bufferSize]());
}

BufferedFile::~BufferedFile() {
  if (isOpen_) Close();
}

bool BufferedFile::Open(const std::string& path, OpenMode mode,
                        bool createMissing) {
  bool ok = true;
  if (isOpen_) ok = Close();
  if (ok && createMissing && !FileExists(path)) {
    // Creates without truncating: another program may have made the file
    // since the test.
    const Status made = WriteFileBlock(path, nullptr, 0);
    if (made != kOk) {
      // Told by file() as its other failures are.
      file_.Bind(path);
      error_ = file_.Fail(FileOperation::kCreate, made);
    }
    ok = made == kOk;
  }
  if (ok) {
    AssignFileName(file_, path);
    ok = OpenExistingRetry(file_, mode, 1);
    if (!ok) error_ = file_.failure().status;
    isOpen_ = ok;
    position_ = 0;
    bufferStart_ = 0;
    validCount_ = 0;
    dirty_ = false;
    knownEnd_ = SizeOnDisk();
  }
  return ok;
}

bool BufferedFile::OpenUnnamedIn(const std::string& dir) {
  if (isOpen_ && !Close()) return false;
  const Status status = file_.OpenUnnamedIn(dir, 1);
  if (status != kOk) error_ = status;
  isOpen_ = status == kOk;
  position_ = 0;
  bufferStart_ = 0;
  validCount_ = 0;
  dirty_ = false;
  knownEnd_ = 0;
  return isOpen_;
}

bool BufferedFile::Close() {
  bool ok = true;
  if (dirty_) ok = FlushBuffer();
  if (ok) {
    Status status = file_.Close();
    if (status != kOk) error_ = status;
    ok = status == kOk;
  }
  if (ok) isOpen_ = false;
  return ok;
}

std::int32_t BufferedFile::SizeOnDisk() {
  std::int64_t size = 0;
  if (!file_.isOpen() || file_.Size(&size) != kOk) return 0;
  // Positions are 32-bit; a larger file is seen as its first 2 GiB.
  if (size > INT32_MAX) return INT32_MAX;
  return static_cast<std::int32_t>(size);
}

bool BufferedFile::SeekTo(std::int32_t position) {
  bool result = isOpen_;
  const std::int64_t p = position;
  const std::int64_t start = bufferStart_;
  if (p < 0) return false;
  if (p >= start && p <= start + validCount_ - 1) {
    position_ = position;
  } else if (p >= knownEnd_ && p >= start && p < start + bufferSize_ - 1 &&
             start + validCount_ >= knownEnd_) {
    // At or past the end of the file, inside the window: count the bytes up
    // to `p` in without reading. They are cleared, so a gap written back
    // holds zeros. Only when the window's valid bytes reach the end of the
    // file: otherwise the bytes counted in would stand for file data that
    // was never read, and the write-back would put stale buffer bytes over
    // it (seeking to the end of a freshly opened file to append, say). Such
    // a seek moves the window to `p` instead.
    position_ = position;
    if (p - start > validCount_) {
      std::memset(buffer_.get() + validCount_, 0,
                  static_cast<std::size_t>(p - start - validCount_));
      validCount_ = static_cast<std::uint16_t>(p - start);
    }
  } else {
    if (validCount_ > 0 && dirty_) result = FlushBuffer() && result;
    bufferStart_ = position;
    position_ = position;
    validCount_ = 0;
  }
  return result;
}

bool BufferedFile::ReadBytes(void* dest, std::uint16_t count,
                             std::uint16_t* done) {
  auto* out = static_cast<std::uint8_t*>(dest);
  *done = 0;
  bool ok = SeekTo(position_);
  while (*done < count && ok) {
    if (validCount_ == 0) ok = FillBuffer();
    if (!ok) break;
    std::int32_t n = count - *done;
    const std::int32_t inBuffer = validCount_ - (position_ - bufferStart_);
    if (inBuffer < n) n = inBuffer;
    if (n > 0) {
      std::memcpy(out + *done, buffer_.get() + (position_ - bufferStart_),
                  static_cast<std::size_t>(n));
      *done = static_cast<std::uint16_t>(*done + n);
    }
    ok = SeekTo(position_ + n);
    // FillBuffer lowers knownEnd_ when the file turned out shorter, so a
    // file cut by another program ends the read here too.
    if (position_ >= knownEnd_) break;
  }
  return ok;
}

bool BufferedFile::WriteBytes(const void* src, std::uint16_t count) {
  const auto* in = static_cast<const std::uint8_t*>(src);
  std::int32_t written = 0;
  bool ok = isOpen_;
  if (ok && std::int64_t{position_} + count > INT32_MAX) {
    // Past the last 32-bit position nothing could be addressed again: the
    // disk is as good as full.
    error_ = file_.Fail(FileOperation::kWrite, kShortWrite);
    return false;
  }
  while (written < count && ok) {
    std::int32_t n = count - written;
    const std::int32_t offset = position_ - bufferStart_;
    if (position_ >= knownEnd_) {
      // Appending: the bytes written become file contents.
      std::int32_t want = offset + n;
      if (want > validCount_) {
        if (want > bufferSize_) want = bufferSize_;
        validCount_ = static_cast<std::uint16_t>(want);
      }
    }
    if (validCount_ - offset < n) n = validCount_ - offset;
    if (n > 0) {
      std::memcpy(buffer_.get() + offset, in + written,
                  static_cast<std::size_t>(n));
      written += n;
      dirty_ = true;
    } else {
      n = 0;
    }
    ok = SeekTo(position_ + n);
    if (ok && validCount_ == 0) {
      // The window has just moved. When the rest of the data covers it
      // entirely nothing needs reading; otherwise its old contents come
      // first.
      if (count - written < bufferSize_) {
        ok = FillBuffer();
      } else {
        validCount_ = static_cast<std::uint16_t>(bufferSize_);
      }
    }
  }
  return ok;
}

bool BufferedFile::FlushBuffer() {
  const Status seek = file_.Seek(bufferStart_);
  if (seek != kOk) error_ = seek;
  bool ok = seek == kOk;
  if (ok) ok = WriteBlockRetry(file_, buffer_.get(), validCount_);
  if (!ok && seek == kOk) error_ = file_.failure().status;
  const std::int64_t end =
      static_cast<std::int64_t>(bufferStart_) + validCount_;
  if (end > knownEnd_) knownEnd_ = static_cast<std::int32_t>(end);
  if (ok) dirty_ = false;
  return ok;
}

bool BufferedFile::FillBuffer() {
  if (dirty_) FlushBuffer();
  Status status = file_.Seek(bufferStart_);
  if (status != kOk) {
    error_ = status;
    return false;
  }
  bool ok = true;
  std::uint32_t got = 0;
  if (SizeOnDisk() > bufferStart_) {
    // The window never stands for bytes past the last 32-bit position (a
    // larger file is seen as its first 2 GiB).
    const std::int32_t room = INT32_MAX - bufferStart_;
    const std::int32_t want = bufferSize_ < room ? bufferSize_ : room;
    ok = ReadBlockRetry(file_, buffer_.get(), static_cast<std::uint32_t>(want),
                        &got);
    if (!ok) error_ = file_.failure().status;
  }
  validCount_ = static_cast<std::uint16_t>(got);
  // A fill that comes up short has found the end of the file. When that is
  // before the end the object knew, another program has cut the file:
  // believe the disk, or reads and writes there would wait forever for
  // bytes that never come.
  const std::int64_t end = static_cast<std::int64_t>(bufferStart_) + got;
  if (ok && got < static_cast<std::uint32_t>(bufferSize_) && end < knownEnd_) {
    knownEnd_ = static_cast<std::int32_t>(end);
  }
  return ok;
}

}  // namespace kelmar::fileio
