/*
 * Describes the Ezycom format to format-independent code as one constant record: its texts and
 * limits as data, its behaviour as two function pointers. One pointer makes the message base
 * object, and the other takes such an object and makes the directory its header file belongs in.
 */
#include "ezycom/ezycom_area_format.h"

#include <cstddef>
#include <string>

#include "ezycom/ezycom_format.h"
#include "ezycom/ezycom_msg_base.h"
#include "fileio/file_access.h"

namespace kelmar::ezycom {

namespace {

msgbase::MsgBaseHandle Create() { return EzyMsgBase::Create(); }

// A board's files lie in an AREA directory of its base, which the backend
// never makes (a mistyped base must not appear): a sysop sets the
// directories up.
bool PrepareCreate(msgbase::MsgBase& area) {
  // The cast is unchecked, so `area` must be an object that Create made. For a header path
  // "/ezy/AREA1/MSGH005.BBS" the directory made is "/ezy/AREA1"; a path without a slash needs none
  // and succeeds at once.
  const std::string& header = static_cast<EzyMsgBase&>(area).HeaderPath();
  const std::size_t slash = header.find_last_of('/');
  return slash == std::string::npos ||
         fileio::MakeDirPath(header.substr(0, slash));
}

constexpr msgbase::StatusTextEntry kStatusTexts[] = {
    {kEzyBadTextOffset, "Ezycom: text offset beyond the text file"},
    {kEzyNoMessage, "Ezycom: no such message"},
    {kEzyTextFileFull, "Ezycom: text file full"},
    {kEzyTextTooLong, "Ezycom: text longer than a header can hold"},
    {kEzyMessageMoved, "Ezycom: the record holds another message now"},
    {kEzyBaseBusy, "Ezycom: another program is writing the base"},
};

}  // namespace

// constinit makes the compiler reject any initializer that needs run-time work, so start-up code
// in other translation units can read this record whatever the initialization order.
constinit const msgbase::AreaFormat kAreaFormat = {
    .letter = 'E',
    .name = "Ezycom",
    .article = "an",
    .missingWhat = "Ezycom message base",
    .missingNamesBoard = true,
    .helpLine =
        "  E<board><dir>  Ezycom board, 4 digits   E0005/var/spool/fido/ezycom",
    .usageLine = "   Ezy    => E<board no><path>   E0001C:\\ezy\\msgbase",
    .create = &Create,
    .prepareCreate = &PrepareCreate,
    .walkCost = {},
    .msgIdGivesWriterAddress = true,
    .textLimit = static_cast<std::size_t>(kMaxTextChars),
    .board = {4, 1, kWideLayout.maxBoard},
    .statusTexts = kStatusTexts,
};

}  // namespace kelmar::ezycom
