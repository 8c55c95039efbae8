// Turns an area string ("F/var/fido/netmail", "J/var/fido/jam/general") into
// an opened MsgBase. The one place where backend classes are named; what
// else is known of each format is in its description (area_format.h).
#ifndef KELMAR_MSGBASE_AREA_FACTORY_H_
#define KELMAR_MSGBASE_AREA_FACTORY_H_

#include <string>

#include "kelmar/msgbase/area_format.h"
#include "kelmar/msgbase/msg_base.h"

namespace kelmar::msgbase {

// Creates the backend named by the first letter (any case) and hands it the
// rest of the text. False with an empty handle for an unknown letter, an
// empty text, or a backend that cannot be constructed.
bool CreateMsgBase(MsgBaseHandle& handle, const std::string& areaSpec);
// CreateMsgBase, then OpenArea; false (handle empty) when either fails.
bool OpenMsgArea(MsgBaseHandle& handle, const std::string& areaSpec);
// The same, telling in `*status` why not: OpenArea's status when the open
// failed (kFileNotFound for a missing area, ...), kUnknownAreaType for an
// empty text or a letter that names no backend, kNoBuffer when the object
// could not be made; kOk with true.
bool OpenMsgArea(MsgBaseHandle& handle, const std::string& areaSpec,
                 Status* status);
// CloseArea and destroy; true when the close gave status 0. False and
// nothing else on an empty handle.
bool CloseMsgArea(MsgBaseHandle& handle);
void DisposeMsgBase(MsgBaseHandle& handle);

// The type letters that name a backend, upper case, in alphabetical order.
std::string KnownAreaTypes();
// Whether the message identifier control line (^AMSGID) of the area's
// messages is taken for the writer's address
// (AreaFormat::msgIdGivesWriterAddress). False for Squish areas, whose
// report takes the address from the origin line alone; true for every other
// area string, unknown ones included.
bool MsgIdGivesWriterAddress(const std::string& areaSpec);

// The board field of the area string's format (AreaFormat::board); no
// digits for every other area string.
BoardField BoardFieldOf(const std::string& areaSpec);

// The cost for the area string's format (AreaFormat::walkCost); that of JAM
// for unknown ones (nothing to spare).
ParallelWalkCost ParallelWalkCostOf(const std::string& areaSpec);

// The text that CreateMsgBase hands to the backend's SetArea: everything
// after the type letter, whole (paths are not cut to DOS lengths), with
// each '\' turned into '/' (sysops paste DOS-style paths). "" for a text
// of one letter or none.
std::string AreaTextOf(const std::string& areaSpec);

}  // namespace kelmar::msgbase

#endif  // KELMAR_MSGBASE_AREA_FACTORY_H_
