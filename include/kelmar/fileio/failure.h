// What failed: a status together with the operation, the file and the
// system's error number behind it, for messages to people. The numeric
// status stays what callers compare; this says where it came from.
#ifndef KELMAR_FILEIO_FAILURE_H_
#define KELMAR_FILEIO_FAILURE_H_

#include <cstdint>
#include <string>

#include "kelmar/fileio/status.h"

namespace kelmar {

// The file operation that failed.
enum class FileOperation : std::uint8_t {
  kNone,  // not a file operation (a format's own finding), or none failed
  kOpen,
  kCreate,
  kRead,
  kWrite,
  kSeek,
  kSize,
  kTruncate,
  kLock,
  kUnlock,
  kSync,
  kClose,
  kLink,
  kRename,
  kRemove,
  kStat,
};

// "open", "read", ...; "" for kNone.
const char* FileOperationName(FileOperation operation);

struct Failure {
  Status status = kOk;
  FileOperation operation = FileOperation::kNone;
  std::string path;     // the file's path; "" when no file is known
  int systemError = 0;  // the system's error number (errno); 0 if none

  bool ok() const { return status == kOk; }
  // A short English text: "open /fido/general.jhr: file not found (status
  // 2; No such file or directory)"; the operation, the path and the
  // system's wording are left out where they are unknown, and a failure
  // without a status is "no error".
  std::string Text() const;
};

}  // namespace kelmar

#endif  // KELMAR_FILEIO_FAILURE_H_
