// The texts of the statuses of the file layer, the interface and every
// backend. It names each backend's own codes, so it sits beside the
// factory, above the backends.
#include <array>
#include <string>
#include <utility>

#include "ezycom/ezycom_format.h"
#include "fidomsg/fido_format.h"
#include "hudson/hudson_format.h"
#include "jam/jam_format.h"
#include "kelmar/fileio/status.h"
#include "squish/squish_format.h"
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

    {fidomsg::kFidoMsgNotFound, "*.MSG: message file not found"},
    {fidomsg::kFidoMsgOpenFailed, "*.MSG: message file cannot be opened"},
    {fidomsg::kFidoNoTempName, "*.MSG: no temporary name in the area"},
    {fidomsg::kFidoTempOpenFailed, "*.MSG: temporary file cannot be opened"},
    {fidomsg::kFidoNoNewMessage, "*.MSG: no message being built"},
    {fidomsg::kFidoNoFreeNumber, "*.MSG: no free message number"},
    {fidomsg::kFidoAreaNotCreated, "*.MSG: area directory not created"},

    {squish::kSquishIndexSeek, "Squish: index cannot be positioned"},
    {squish::kSquishBadFrame, "Squish: damaged frame"},
    {squish::kSquishGone, "Squish: message gone meanwhile"},
    {squish::kSquishAreaOpen, "Squish: area is open"},
    {squish::kSquishNoMemory, "Squish: not enough memory"},
    {squish::kSquishBadBaseHeader, "Squish: damaged base header"},
    {squish::kSquishAreaFull, "Squish: area full"},

    {ezycom::kEzyBadTextOffset, "Ezycom: text offset beyond the text file"},
    {ezycom::kEzyNoMessage, "Ezycom: no such message"},
    {ezycom::kEzyTextFileFull, "Ezycom: text file full"},
    {ezycom::kEzyTextTooLong, "Ezycom: text longer than a header can hold"},
    {ezycom::kEzyMessageMoved, "Ezycom: the record holds another message now"},
    {ezycom::kEzyBaseBusy, "Ezycom: another program is writing the base"},

    {jam::kJamNoMemory, "JAM: not enough memory"},
    {jam::kJamHeaderFull, "JAM: header full"},
    {jam::kJamBadHeaderOffset, "JAM: index points beyond the headers"},
    {jam::kJamBadSignature, "JAM: header without signature"},
    {jam::kJamBadSubfields, "JAM: damaged subfields"},
    {jam::kJamBadText, "JAM: text beyond the text file"},
    {jam::kJamAreaFull, "JAM: area full"},
    {jam::kJamNoDraft, "JAM: no message being built"},

    {hudson::kHudsonDamaged, "Hudson: damaged message base"},
    {hudson::kHudsonInfoUnreadable, "Hudson: info file unreadable"},
    {hudson::kHudsonNoDirectory, "Hudson: directory cannot be made"},
    {hudson::kHudsonTextFull, "Hudson: text file full"},
    {hudson::kHudsonIndexRead, "Hudson: index unreadable"},
    {hudson::kHudsonShortText, "Hudson: text shorter than its header says"},
    {hudson::kHudsonTextTooLong, "Hudson: text longer than a header can hold"},
    {hudson::kHudsonMessageMoved,
     "Hudson: the record holds another message now"},
};

// Two entries of one number would make one of them unreachable.
constexpr bool AllDistinct() {
  for (std::size_t i = 0; i < std::size(kTexts); ++i) {
    for (std::size_t j = i + 1; j < std::size(kTexts); ++j) {
      if (kTexts[i].status == kTexts[j].status) return false;
    }
  }
  return true;
}
static_assert(AllDistinct(), "every status number means one thing");

}  // namespace

std::string StatusText(Status status) {
  for (const Entry& e : kTexts) {
    if (e.status == status) return e.text;
  }
  return "status " + util::NumberToText(status);
}

}  // namespace kelmar
