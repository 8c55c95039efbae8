// Turns an area string ("F/var/fido/netmail", "J/var/fido/jam/general") into
// an opened MsgBase. The one place where backend classes are named.
#ifndef KELMAR_MSGBASE_AREA_FACTORY_H_
#define KELMAR_MSGBASE_AREA_FACTORY_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "kelmar/msgbase/msg_base.h"

namespace kelmar::msgbase {

using MsgBaseHandle = std::unique_ptr<MsgBase>;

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

// The type letters that name a backend, upper case, in no set order.
std::string KnownAreaTypes();
// Whether the message identifier control line (^AMSGID) of the area's
// messages is taken for the writer's address. False for Squish areas, whose
// report takes the address from the origin line alone; true for every other
// area string, unknown ones included.
bool MsgIdGivesWriterAddress(const std::string& areaSpec);

// The board number that begins the area text of a format that keeps
// several boards in one base (Hudson: 3 characters, boards 1..200; Ezycom:
// 4 characters, 1..1536, the boards of its later bases), by the area
// string's type letter. `digits` 0 for every other format.
struct BoardField {
  std::size_t digits = 0;
  std::uint16_t first = 0;
  std::uint16_t last = 0;
};
BoardField BoardFieldOf(const std::string& areaSpec);

// What several objects walking one area at once cost, for a caller that
// reads an area with one object in each of several threads.
struct ParallelWalkCost {
  // Each object lists the area's directory for itself and lists it again
  // at a GoFirst once others changed it (*.MSG): walkers in several threads
  // list a busy directory over and over, and one walker is the better way.
  bool listsDirectory = false;
  // The bytes an open object holds for each message of the area (Squish
  // reads its whole index); 0 where an object's memory does not grow with
  // the area.
  std::uint32_t bytesPerMessage = 0;
};
// The cost for the area string's format; that of JAM for unknown ones
// (nothing to spare).
ParallelWalkCost ParallelWalkCostOf(const std::string& areaSpec);

// The text that CreateMsgBase hands to the backend's SetArea: everything
// after the type letter, whole (paths are not cut to DOS lengths), with
// each '\' turned into '/' (sysops paste DOS-style paths). "" for a text
// of one letter or none.
std::string AreaTextOf(const std::string& areaSpec);

}  // namespace kelmar::msgbase

#endif  // KELMAR_MSGBASE_AREA_FACTORY_H_
