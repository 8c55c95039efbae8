// The texts of the statuses of the file layer, the interface and every
// backend. Each backend's own codes come with its format's description,
// so this sits beside the factory, above the backends.
#include <string>
#include <system_error>

#include "kelmar/fileio/failure.h"
#include "kelmar/fileio/status.h"
#include "kelmar/msgbase/area_format.h"
#include "util/strings.h"

namespace kelmar {

namespace {

// Pairs a status with a string literal, which lives as long as the program.
struct Entry {
  Status status;
  const char* text;
};

// Searched from the top by StatusText, so the order matters only if a status were listed twice;
// the first entry would win.
constexpr Entry kTexts[] = {
    {kOk, "no error"},
    {kInvalidFunction, "invalid function"},
    {kFileNotFound, "file not found"},
    {kPathNotFound, "path not found"},
    {kTooManyOpenFiles, "too many open files"},
    {kAccessDenied, "access denied"},
    {kInvalidHandle, "invalid handle"},
    {kNoBuffer, "not enough memory"},
    {kLockViolation, "locked by another program"},
    {kShortRead, "file ends too early"},
    {kShortWrite, "short write (disk full?)"},
    {kNoFileStatus, "file could not be read"},
    {kNoUpdateLock, "the format has no update lock"},
    {kNoMessageLoaded, "no message loaded"},
    {kNumberOutOfRange, "number the format cannot store"},
    {kUnknownAreaType, "unknown area type"},
};

}  // namespace

// Looks in the shared table first, then in each format's own, so a format cannot reword a shared
// status. A status found nowhere still gets a text, made from its number.
std::string StatusText(Status status) {
  for (const Entry& e : kTexts) {
    if (e.status == status) return e.text;
  }
  for (const msgbase::AreaFormat* format : msgbase::AreaFormats()) {
    for (const msgbase::StatusTextEntry& e : format->statusTexts) {
      if (e.status == status) return e.text;
    }
  }
  return "status " + util::NumberToText(status);
}

// Failure::Text relies on the empty name for kNone to leave the operation out.
const char* FileOperationName(FileOperation operation) {
  switch (operation) {
    case FileOperation::kNone:
      return "";
    case FileOperation::kOpen:
      return "open";
    case FileOperation::kCreate:
      return "create";
    case FileOperation::kRead:
      return "read";
    case FileOperation::kWrite:
      return "write";
    case FileOperation::kSeek:
      return "seek";
    case FileOperation::kSize:
      return "size";
    case FileOperation::kTruncate:
      return "truncate";
    case FileOperation::kLock:
      return "lock";
    case FileOperation::kUnlock:
      return "unlock";
    case FileOperation::kSync:
      return "sync";
    case FileOperation::kClose:
      return "close";
    case FileOperation::kLink:
      return "link";
    case FileOperation::kRename:
      return "rename";
    case FileOperation::kRemove:
      return "remove";
    case FileOperation::kStat:
      return "stat";
  }
  // Reached only by a value that is none of the cases above.
  return "";
}

// Builds "open PATH: file not found (status N; system text)", leaving out what is not set. A
// failure with kOk gives just "no error", whatever its other fields hold.
std::string Failure::Text() const {
  if (status == kOk) return StatusText(kOk);
  std::string text = FileOperationName(operation);
  if (!path.empty()) {
    if (!text.empty()) text += ' ';
    text += path;
  }
  // With neither operation nor path, as LastFailure may return it, the text starts directly with
  // the status.
  if (!text.empty()) text += ": ";
  // The bracket opened here is closed in the return, so the system's wording lands inside it.
  text += StatusText(status) + " (status " + util::NumberToText(status);
  // The system's own wording, as strerror gives it (and safe in threads).
  if (systemError != 0) {
    text += "; " + std::generic_category().message(systemError);
  }
  return text + ")";
}

}  // namespace kelmar
