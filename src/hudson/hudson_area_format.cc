/*
 * Ties the Hudson backend to the area factory through one constant record: how an area name is
 * spelled and its board checked, which function makes the object, and the words for the backend's
 * own status codes.
 */
#include "hudson/hudson_area_format.h"

#include <cstddef>

#include "hudson/hudson_format.h"
#include "hudson/hudson_msg_base.h"

namespace kelmar::hudson {

namespace {

// Turns the concrete base's pointer into the general handle, so that the record can hold a plain
// function pointer.
msgbase::MsgBaseHandle Create() { return HudsonMsgBase::Create(); }

constexpr msgbase::StatusTextEntry kStatusTexts[] = {
    {kHudsonDamaged, "Hudson: damaged message base"},
    {kHudsonInfoUnreadable, "Hudson: info file unreadable"},
    {kHudsonNoDirectory, "Hudson: directory cannot be made"},
    {kHudsonTextFull, "Hudson: text file full"},
    {kHudsonIndexRead, "Hudson: index unreadable"},
    {kHudsonShortText, "Hudson: text shorter than its header says"},
    {kHudsonTextTooLong, "Hudson: text longer than a header can hold"},
    {kHudsonMessageMoved, "Hudson: the record holds another message now"},
};

}  // namespace

// Constant initialization lets code that runs before main read this record. The text limit is 64
// blocks of 255, 16,320 characters, far below what a header can describe.
constinit const msgbase::AreaFormat kAreaFormat = {
    .letter = 'H',
    .name = "Hudson",
    .article = "a",
    .missingWhat = "Hudson message base",
    .missingNamesBoard = false,
    .helpLine =
        "  H<board><dir>  Hudson board, 3 digits   H042/var/spool/fido/hudson",
    .usageLine = "   Hudson => H<board no><path>   H042c:\\fd\\msgbase",
    .create = &Create,
    .prepareCreate = nullptr,
    .walkCost = {},
    .msgIdGivesWriterAddress = true,
    .textLimit = kMaxTextChars,
    .board = {3, 1, kMaxBoards},
    .statusTexts = kStatusTexts,
};

}  // namespace kelmar::hudson
