#include "msgbase/area_factory.h"

#include <algorithm>
#include <new>

// The backends, one include each.
#include "fidomsg/fido_msg_base.h"
#include "jam/jam_msg_base.h"

namespace kelmar::msgbase {

namespace {

// Constructs the backend of a type letter (upper case). Null when the letter
// names no format, when its backend is not built into this program, or when
// there is no memory for it. A backend joins with its include above and one
// line here:  case 'J': return new (std::nothrow) jam::JamMsgBase;
MsgBase* NewBackend(char letter) {
  switch (letter) {
    case 'E':  // Ezycom
      return nullptr;
    case 'H':  // Hudson
      return nullptr;
    case 'S':  // Squish
      return nullptr;
    case 'J':  // JAM
      return new (std::nothrow) jam::JamMsgBase;
    case 'F': {  // *.MSG
      auto* base = new (std::nothrow) fidomsg::FidoMsgBase;
      if (base != nullptr && !base->Constructed()) {
        delete base;
        return nullptr;
      }
      return base;
    }
    default:
      return nullptr;
  }
}

}  // namespace

// Sysops paste DOS paths, so a '\' is read as the directory separator. The
// text is not cut to the 128 characters of a DOS area text: a cut path would
// name a different directory, and a path too long for the system fails to
// open with a status.
std::string AreaTextOf(const std::string& areaSpec) {
  if (areaSpec.size() < 2) return {};
  std::string text = areaSpec.substr(1);
  std::replace(text.begin(), text.end(), '\\', '/');
  return text;
}

bool CreateMsgBase(MsgBaseHandle& handle, const std::string& areaSpec) {
  handle.reset();
  if (areaSpec.empty()) return false;
  char letter = areaSpec.front();
  if (letter >= 'a' && letter <= 'z') {
    letter = static_cast<char>(letter - 'a' + 'A');
  }
  handle.reset(NewBackend(letter));
  if (!handle) return false;
  handle->SetArea(AreaTextOf(areaSpec));
  return true;
}

bool OpenMsgArea(MsgBaseHandle& handle, const std::string& areaSpec) {
  if (!CreateMsgBase(handle, areaSpec)) return false;
  if (handle->OpenArea() != kOk) {
    DisposeMsgBase(handle);
    return false;
  }
  return true;
}

bool CloseMsgArea(MsgBaseHandle& handle) {
  if (!handle) return false;
  const bool closed = handle->CloseArea() == kOk;
  DisposeMsgBase(handle);
  return closed;
}

void DisposeMsgBase(MsgBaseHandle& handle) { handle.reset(); }

}  // namespace kelmar::msgbase
