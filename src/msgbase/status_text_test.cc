// Every named status has a text of its own, and no two name one number.
#include <gtest/gtest.h>

#include <cerrno>
#include <map>
#include <string>

#include "ezycom/ezycom_format.h"
#include "fidomsg/fido_format.h"
#include "hudson/hudson_format.h"
#include "jam/jam_format.h"
#include "kelmar/fileio/failure.h"
#include "kelmar/fileio/status.h"
#include "squish/squish_format.h"

namespace kelmar {
namespace {

// Two things are checked for each row: that StatusText gives the expected text, and that no
// earlier row had the same number. The second matters because the file layer and all four formats
// draw their codes from one Status range, where a shared number would leave a caller unable to
// tell which condition it got. The table is kept by hand, so a new status is covered only once it
// has a row here.
TEST(StatusTextTest, EveryNamedStatusHasItsOwnNumberAndText) {
  struct Case {
    // Serves the failure output only: it labels the row and names the earlier holder when a number
    // turns up twice.
    const char* name;
    Status status;
    const char* text;
  };
  // Rows of a format's own codes expect its name in front, which keeps like conditions apart:
  // "JAM: area full" against "Squish: area full". The general codes at the top have no prefix.
  const Case cases[] = {
      {"kOk", kOk, "no error"},
      {"kInvalidFunction", kInvalidFunction, "invalid function"},
      {"kFileNotFound", kFileNotFound, "file not found"},
      {"kPathNotFound", kPathNotFound, "path not found"},
      {"kTooManyOpenFiles", kTooManyOpenFiles, "too many open files"},
      {"kAccessDenied", kAccessDenied, "access denied"},
      {"kInvalidHandle", kInvalidHandle, "invalid handle"},
      {"kNoBuffer", kNoBuffer, "not enough memory"},
      {"kLockViolation", kLockViolation, "locked by another program"},
      {"kShortRead", kShortRead, "file ends too early"},
      {"kShortWrite", kShortWrite, "short write (disk full?)"},
      {"kNoFileStatus", kNoFileStatus, "file could not be read"},
      {"kNoUpdateLock", kNoUpdateLock, "the format has no update lock"},
      {"kNoMessageLoaded", kNoMessageLoaded, "no message loaded"},
      {"kNumberOutOfRange", kNumberOutOfRange,
       "number the format cannot store"},
      {"kUnknownAreaType", kUnknownAreaType, "unknown area type"},
      {"kFidoMsgNotFound", fidomsg::kFidoMsgNotFound,
       "*.MSG: message file not found"},
      {"kFidoMsgOpenFailed", fidomsg::kFidoMsgOpenFailed,
       "*.MSG: message file cannot be opened"},
      {"kFidoNoTempName", fidomsg::kFidoNoTempName,
       "*.MSG: no temporary name in the area"},
      {"kFidoTempOpenFailed", fidomsg::kFidoTempOpenFailed,
       "*.MSG: temporary file cannot be opened"},
      {"kFidoNoNewMessage", fidomsg::kFidoNoNewMessage,
       "*.MSG: no message being built"},
      {"kFidoNoFreeNumber", fidomsg::kFidoNoFreeNumber,
       "*.MSG: no free message number"},
      {"kFidoAreaNotCreated", fidomsg::kFidoAreaNotCreated,
       "*.MSG: area directory not created"},
      {"kSquishIndexSeek", squish::kSquishIndexSeek,
       "Squish: index cannot be positioned"},
      {"kSquishBadFrame", squish::kSquishBadFrame, "Squish: damaged frame"},
      {"kSquishGone", squish::kSquishGone, "Squish: message gone meanwhile"},
      {"kSquishAreaOpen", squish::kSquishAreaOpen, "Squish: area is open"},
      {"kSquishNoMemory", squish::kSquishNoMemory, "Squish: not enough memory"},
      {"kSquishBadBaseHeader", squish::kSquishBadBaseHeader,
       "Squish: damaged base header"},
      {"kSquishAreaFull", squish::kSquishAreaFull, "Squish: area full"},
      {"kEzyBadTextOffset", ezycom::kEzyBadTextOffset,
       "Ezycom: text offset beyond the text file"},
      {"kEzyNoMessage", ezycom::kEzyNoMessage, "Ezycom: no such message"},
      {"kEzyTextFileFull", ezycom::kEzyTextFileFull, "Ezycom: text file full"},
      {"kEzyTextTooLong", ezycom::kEzyTextTooLong,
       "Ezycom: text longer than a header can hold"},
      {"kEzyMessageMoved", ezycom::kEzyMessageMoved,
       "Ezycom: the record holds another message now"},
      {"kEzyBaseBusy", ezycom::kEzyBaseBusy,
       "Ezycom: another program is writing the base"},
      {"kJamNoMemory", jam::kJamNoMemory, "JAM: not enough memory"},
      {"kJamHeaderFull", jam::kJamHeaderFull, "JAM: header full"},
      {"kJamBadHeaderOffset", jam::kJamBadHeaderOffset,
       "JAM: index points beyond the headers"},
      {"kJamBadSignature", jam::kJamBadSignature,
       "JAM: header without signature"},
      {"kJamBadSubfields", jam::kJamBadSubfields, "JAM: damaged subfields"},
      {"kJamBadText", jam::kJamBadText, "JAM: text beyond the text file"},
      {"kJamAreaFull", jam::kJamAreaFull, "JAM: area full"},
      {"kJamNoDraft", jam::kJamNoDraft, "JAM: no message being built"},
      {"kHudsonDamaged", hudson::kHudsonDamaged,
       "Hudson: damaged message base"},
      {"kHudsonInfoUnreadable", hudson::kHudsonInfoUnreadable,
       "Hudson: info file unreadable"},
      {"kHudsonNoDirectory", hudson::kHudsonNoDirectory,
       "Hudson: directory cannot be made"},
      {"kHudsonTextFull", hudson::kHudsonTextFull, "Hudson: text file full"},
      {"kHudsonIndexRead", hudson::kHudsonIndexRead,
       "Hudson: index unreadable"},
      {"kHudsonShortText", hudson::kHudsonShortText,
       "Hudson: text shorter than its header says"},
      {"kHudsonTextTooLong", hudson::kHudsonTextTooLong,
       "Hudson: text longer than a header can hold"},
      {"kHudsonMessageMoved", hudson::kHudsonMessageMoved,
       "Hudson: the record holds another message now"},
  };
  // Remembers which name first had each number, so that a clash can be reported with both names.
  std::map<Status, std::string> seen;
  for (const Case& c : cases) {
    // The trace lasts for one turn of the loop. As the checks below are EXPECT and not ASSERT, a
    // bad row does not end the loop and one run shows every bad row.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(StatusText(c.status), c.text);
    // On a number already present, emplace changes nothing, returns false and points at the
    // earlier entry. A second row with 400 would thus report "400 is also kEzyBadTextOffset".
    const auto [it, fresh] = seen.emplace(c.status, c.name);
    EXPECT_TRUE(fresh) << c.status << " is also " << it->second;
  }
  // The short-read aliases of the backends are the file layer's status.
  EXPECT_EQ(jam::kJamShortRead, kShortRead);
  // The aliases are compared here and have no rows above, because a row with kShortRead's number
  // would fail the uniqueness check.
  EXPECT_EQ(squish::kSquishShortRead, kShortRead);
  // The DOS numbers and the interface's keep their values.
  EXPECT_EQ(kAccessDenied, 5);
  // Literal numbers are needed here: the table goes through the constants and would still pass if
  // one of them moved to another unused value.
  EXPECT_EQ(kLockViolation, 33);
  EXPECT_EQ(kNoUpdateLock, 9000);
  EXPECT_EQ(hudson::kHudsonDamaged, 5000);
  EXPECT_EQ(ezycom::kEzyBadTextOffset, 400);
  // A number that has no name gets a text made from its decimal value instead of an empty or wrong
  // one.
  EXPECT_EQ(StatusText(4242), "status 4242");
}

// The expected line has the operation and the path in front of a colon, then the status text, then
// the status number in parentheses. What is not known is left out together with its separator:
// with neither operation nor path there is no colon, and with a system error of 0 there is no
// semicolon. A status of kOk drops all the other details.
TEST(FailureTextTest, NamesWhatIsKnownOfTheFailure) {
  struct Case {
    const char* name;
    // Filled by position in the rows below: status, operation, path, system error number.
    Failure failure;
    const char* text;
  };
  // The system texts expected here, such as "Input/output error" for EIO, are worded as glibc has
  // them in the C locale.
  const Case cases[] = {
      {"nothing failed", {}, "no error"},
      {"no failure, stray details",
       {kOk, FileOperation::kOpen, "/a/b.jhr", ENOENT},
       "no error"},
      {"everything known",
       {kFileNotFound, FileOperation::kOpen, "/fido/general.jhr", ENOENT},
       "open /fido/general.jhr: file not found (status 2; No such file or "
       "directory)"},
      {"no system error",
       {kShortRead, FileOperation::kRead, "/fido/general.jdt", 0},
       "read /fido/general.jdt: file ends too early (status 100)"},
      {"no file",
       {kTooManyOpenFiles, FileOperation::kCreate, "", EMFILE},
       "create: too many open files (status 4; Too many open files)"},
      {"a file but no operation",
       {kLockViolation, FileOperation::kNone, "/fido/MSGINFO.BBS", 0},
       "/fido/MSGINFO.BBS: locked by another program (status 33)"},
      {"a format's own finding",
       {hudson::kHudsonDamaged, FileOperation::kNone, "", 0},
       "Hudson: damaged message base (status 5000)"},
      {"a number that names nothing",
       {4242, FileOperation::kWrite, "x", EIO},
       "write x: status 4242 (status 4242; Input/output error)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.failure.Text(), c.text);
  }
  // Paired by index with the names below. A new operation goes into both arrays at the same place,
  // and both must stay equally long, since the loop takes its bound from this one alone.
  const FileOperation operations[] = {
      FileOperation::kOpen,     FileOperation::kCreate, FileOperation::kRead,
      FileOperation::kWrite,    FileOperation::kSeek,   FileOperation::kSize,
      FileOperation::kTruncate, FileOperation::kLock,   FileOperation::kUnlock,
      FileOperation::kSync,     FileOperation::kClose,  FileOperation::kLink,
      FileOperation::kRename,   FileOperation::kRemove, FileOperation::kStat};
  const char* names[] = {"open",  "create",   "read",   "write",  "seek",
                         "size",  "truncate", "lock",   "unlock", "sync",
                         "close", "link",     "rename", "remove", "stat"};
  for (std::size_t i = 0; i < std::size(operations); ++i) {
    // STREQ compares the characters; EXPECT_EQ on two C strings would compare their addresses.
    EXPECT_STREQ(FileOperationName(operations[i]), names[i]);
  }
  EXPECT_STREQ(FileOperationName(FileOperation::kNone), "");
}

}  // namespace
}  // namespace kelmar
