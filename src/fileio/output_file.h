// A file that a program writes whole, such as a report: written under a
// temporary name in its own directory and put in place by a rename when it
// is complete, so that a run that fails, or is interrupted, leaves the
// previous file as it was and no temporary file behind. A file is made,
// written, committed, renamed and removed through the Env current at
// Create (so a test's Env can fail any of those steps); standard output and
// devices, which the Env does not open, are written with the C library.
#ifndef KELMAR_FILEIO_OUTPUT_FILE_H_
#define KELMAR_FILEIO_OUTPUT_FILE_H_

#include <cstdio>
#include <string>

namespace kelmar::fileio {

class Env;

class OutputFile {
 public:
  OutputFile() = default;
  // An uncommitted temporary file is removed.
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // Prepares writing `path`. For a regular file, or a name that does not
  // exist yet, a temporary file is created in the same directory (that of
  // the file a symbolic link names), with the mode (and, where allowed, the
  // owner) of the file it will replace; a new file gets the mode a plain
  // create would give it. The temporary file is registered with
  // InterruptCleanup. Anything else that exists (a device such as
  // /dev/null, a FIFO) is opened for writing directly: there is nothing to
  // replace; so is a writable file in a directory that refuses a new file
  // (there is no room beside it). False, with reason(), for a directory, a
  // missing directory, an existing file without write permission, or a new
  // name in a directory that refuses a new file. Standard output ("-", or
  // a name claimed for it, see standard_output.h) is written directly.
  bool Create(const std::string& path);

  // Where the bytes go. REQUIRES: Create succeeded, no Commit or Discard.
  std::FILE* stream() const { return stream_; }
  // Whether `path` named something when Create was called.
  bool existed() const { return existed_; }
  // The temporary file's path; "" when the output is written directly.
  const std::string& temporaryPath() const { return tempPath_; }

  // Flushes and closes the stream and puts the file in place. False, with
  // reason(), when a write failed earlier, or the flush, close or rename
  // fails; the temporary file is then removed and the previous file is as
  // it was.
  bool Commit();
  // Closes the stream and removes the temporary file; the previous file
  // stays as it was. Nothing on an output written directly but the close.
  void Discard();

  // The system's text for the last failure ("No space left on device").
  const std::string& reason() const { return reason_; }

 private:
  void Fail(int err);
  void DropTemporary();
  // Makes stream_ write through the Env to `fd`, which it then owns.
  bool StreamTo(int fd);
  // The error number of the stream's first failure.
  int StreamError() const;

  Env* env_ = nullptr;
  int fd_ = -1;  // the Env's descriptor behind stream_, -1 for the C library
  int streamError_ = 0;  // the error number of the stream's first failure
  std::FILE* stream_ = nullptr;
  std::string target_;
  std::string tempPath_;
  std::string reason_;
  bool existed_ = false;
};

}  // namespace kelmar::fileio

#endif  // KELMAR_FILEIO_OUTPUT_FILE_H_
