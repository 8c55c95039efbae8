// A byte-addressed file with one write-back window. The *.MSG backend reads
// and writes its message files through it a byte, a word or a short string
// at a time; the window turns those into few whole-buffer transfers.
#ifndef KELMAR_FILEIO_BUFFERED_FILE_H_
#define KELMAR_FILEIO_BUFFERED_FILE_H_

#include <cstdint>
#include <memory>
#include <string>

#include "fileio/file_access.h"

namespace kelmar::fileio {

// Every operation answers true on success; false on a closed object, or
// with the failing status in error() when a file transfer failed (and what
// failed in file().failure()).
// The object keeps no lock; bytes in the window are seen by others only once
// written back. Positions are 32-bit: a larger file is seen as its first
// 2 GiB.
class BufferedFile {
 public:
  // Null when the buffer cannot be had (or `bufferSize` is 0).
  static std::unique_ptr<BufferedFile> Create(std::uint16_t bufferSize);
  explicit BufferedFile(std::uint16_t bufferSize);
  virtual ~BufferedFile();  // closes (writing back) when open

  // Opens `path` in `mode` (writes need a read/write mode), closing an open
  // file first. A missing file is created empty first (without truncating
  // one that another program creates meanwhile), or not at all when
  // `createMissing` is false: then a missing file is false with
  // kFileNotFound in error().
  virtual bool Open(const std::string& path, OpenMode mode,
                    bool createMissing = true);
  // Opens an unnamed, empty file in directory `dir` (DataFile::
  // OpenUnnamedIn), closing an open file first; file().LinkAs names it once
  // FlushBuffer has written it whole. False with the status in
  // error() (kInvalidFunction: the file system has no unnamed files).
  virtual bool OpenUnnamedIn(const std::string& dir);
  // Writes back and closes. When that fails the object stays open.
  virtual bool Close();
  // Up to `count` bytes from Position(); *done is less at the end of the
  // file (0 at or past it, which is still true). A file that another
  // program cut shorter ends the read at its new end.
  virtual bool ReadBytes(void* dest, std::uint16_t count, std::uint16_t* done);
  // A write that would pass the last 32-bit position writes nothing and is
  // false with kShortWrite.
  virtual bool WriteBytes(const void* src, std::uint16_t count);
  // Any position >= 0; past the end of the file, a later write leaves a gap
  // of zero bytes. A negative position is false and changes nothing.
  virtual bool SeekTo(std::int32_t position);
  virtual bool FlushBuffer();
  virtual bool FillBuffer();
  virtual std::int32_t SizeOnDisk();
  virtual std::int32_t Position() const { return position_; }

  bool isOpen() const { return isOpen_; }
  DataFile& file() { return file_; }
  // The status of the last file transfer that failed; 0 before any.
  Status error() const { return error_; }

 private:
  DataFile file_;
  std::unique_ptr<std::uint8_t[]> buffer_;
  std::int32_t bufferStart_ = 0;
  std::int32_t bufferSize_ = 0;
  std::uint16_t validCount_ = 0;
  std::int32_t knownEnd_ = 0;
  bool dirty_ = false;
  bool isOpen_ = false;
  std::int32_t position_ = 0;
  Status error_ = kOk;
};

}  // namespace kelmar::fileio

#endif  // KELMAR_FILEIO_BUFFERED_FILE_H_
