/*
 * Ties the JAM backend to the format-neutral msgbase::AreaFormat, one constant holding its letter,
 * user-facing texts, creation function and status messages.
 */
#include "jam/jam_area_format.h"

#include <cstddef>

#include "jam/jam_format.h"
#include "jam/jam_msg_base.h"

namespace kelmar::jam {

namespace {

// Returns the handle type itself, so its address fits `create` below whatever pointer type the
// class's own Create gives.
msgbase::MsgBaseHandle Create() { return JamMsgBase::Create(); }

// kJamShortRead has no entry because it is just another name for the shared kShortRead.
constexpr msgbase::StatusTextEntry kStatusTexts[] = {
    {kJamNoMemory, "JAM: not enough memory"},
    {kJamHeaderFull, "JAM: header full"},
    {kJamBadHeaderOffset, "JAM: index points beyond the headers"},
    {kJamBadSignature, "JAM: header without signature"},
    {kJamBadSubfields, "JAM: damaged subfields"},
    {kJamBadText, "JAM: text beyond the text file"},
    {kJamAreaFull, "JAM: area full"},
    {kJamNoDraft, "JAM: no message being built"},
};

}  // namespace

// constinit makes the compiler reject any initializer that needs run-time work, so static
// initializers elsewhere can read this before main.
constinit const msgbase::AreaFormat kAreaFormat = {
    .letter = 'J',
    .name = "JAM",
    .article = "a",
    .missingWhat = "JAM area",
    .missingNamesBoard = false,
    .helpLine =
        "  J<path>        JAM area, base name      "
        "J/var/spool/fido/jam/general",
    .usageLine = "   Jam    => J<path>             Jc:\\msg\\general",
    .create = &Create,
    .prepareCreate = nullptr,
    .walkCost = {},
    .msgIdGivesWriterAddress = true,
    .textLimit = 0,
    .board = {},
    .statusTexts = kStatusTexts,
};

}  // namespace kelmar::jam
