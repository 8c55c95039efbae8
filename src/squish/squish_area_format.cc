#include "squish/squish_area_format.h"

#include <cstddef>

#include "squish/squish_format.h"
#include "squish/squish_msg_base.h"

namespace kelmar::squish {

namespace {

msgbase::MsgBaseHandle Create() { return SquishMsgBase::Create(); }

constexpr msgbase::StatusTextEntry kStatusTexts[] = {
    {kSquishIndexSeek, "Squish: index cannot be positioned"},
    {kSquishBadFrame, "Squish: damaged frame"},
    {kSquishGone, "Squish: message gone meanwhile"},
    {kSquishAreaOpen, "Squish: area is open"},
    {kSquishNoMemory, "Squish: not enough memory"},
    {kSquishBadBaseHeader, "Squish: damaged base header"},
    {kSquishAreaFull, "Squish: area full"},
};

}  // namespace

constinit const msgbase::AreaFormat kAreaFormat = {
    .letter = 'S',
    .name = "Squish",
    .article = "a",
    .missingWhat = "Squish area",
    .missingNamesBoard = false,
    .helpLine =
        "  S<path>        Squish area, base name   "
        "S/var/spool/fido/squish/general",
    .usageLine = "   Squish => S<path>             Sc:\\sqmail\\msdos",
    .create = &Create,
    .prepareCreate = nullptr,
    // An object keeps the whole index, 12 bytes a message.
    .walkCost = {false, 12, true},
    // Squish tossers put their own address in the identifier line of
    // messages they pass on; the origin line keeps the writer's.
    .msgIdGivesWriterAddress = false,
    .textLimit = 0,
    .board = {},
    .statusTexts = kStatusTexts,
};

}  // namespace kelmar::squish
