#include "fidomsg/fido_area_format.h"

#include <cstddef>

#include "fidomsg/fido_format.h"
#include "fidomsg/fido_msg_base.h"

namespace kelmar::fidomsg {

namespace {

msgbase::MsgBaseHandle Create() { return FidoMsgBase::Create(); }

constexpr msgbase::StatusTextEntry kStatusTexts[] = {
    {kFidoMsgNotFound, "*.MSG: message file not found"},
    {kFidoMsgOpenFailed, "*.MSG: message file cannot be opened"},
    {kFidoNoTempName, "*.MSG: no temporary name in the area"},
    {kFidoTempOpenFailed, "*.MSG: temporary file cannot be opened"},
    {kFidoNoNewMessage, "*.MSG: no message being built"},
    {kFidoNoFreeNumber, "*.MSG: no free message number"},
    {kFidoAreaNotCreated, "*.MSG: area directory not created"},
};

}  // namespace

constinit const msgbase::AreaFormat kAreaFormat = {
    .letter = 'F',
    .name = "*.MSG",
    .article = "a",
    .missingWhat = "*.MSG directory",
    .missingNamesBoard = false,
    .helpLine =
        "  F<dir>         *.MSG area, directory    F/var/spool/fido/netmail",
    .usageLine = "   *.Msg  => F<path>             Fc:\\fd\\mail",
    .create = &Create,
    .prepareCreate = nullptr,
    // An object keeps its directory listing, 8 bytes a message; the objects
    // of one walk share the first one's (AdoptWalkState) and list the
    // directory again only where the walk runs past its end. Each message
    // file is opened and closed by the object that reads it.
    .walkCost = {false, 8, true, true, true},
    .msgIdGivesWriterAddress = true,
    .textLimit = 0,
    .board = {},
    .statusTexts = kStatusTexts,
};

}  // namespace kelmar::fidomsg
