// The texts of the statuses of the file layer, the interface and every
// backend. Each backend's own codes come with its format's description,
// so this sits beside the factory, above the backends.
#include <string>

#include "kelmar/fileio/status.h"
#include "kelmar/msgbase/area_format.h"
#include "util/strings.h"

namespace kelmar {

namespace {

struct Entry {
  Status status;
  const char* text;
};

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

}  // namespace kelmar
