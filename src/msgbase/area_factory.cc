#include "kelmar/msgbase/area_factory.h"

#include <algorithm>

// The backends, one include each.
#include "ezycom/ezycom_msg_base.h"
#include "fidomsg/fido_msg_base.h"
#include "hudson/hudson_msg_base.h"
#include "jam/jam_msg_base.h"
#include "squish/squish_msg_base.h"

namespace kelmar::msgbase {

namespace {

template <class Backend>
MsgBaseHandle Construct() {
  return Backend::Create();
}

// Every format the program knows, by its type letter (upper case). A backend
// joins with its include above and one line here; its static Create() gives
// an empty handle when there is no memory for it.
struct BackendEntry {
  char letter;
  MsgBaseHandle (*create)();
  ParallelWalkCost walkCost;
};
constexpr BackendEntry kBackends[] = {
    {'E', &Construct<ezycom::EzyMsgBase>, {}},
    // A *.MSG object keeps its directory listing, 8 bytes a message.
    {'F', &Construct<fidomsg::FidoMsgBase>, {true, 8}},
    {'H', &Construct<hudson::HudsonMsgBase>, {}},
    {'J', &Construct<jam::JamMsgBase>, {}},
    // A Squish object keeps the whole index, 12 bytes a message.
    {'S', &Construct<squish::SquishMsgBase>, {false, 12}},
};

char TypeLetter(const std::string& areaSpec) {
  if (areaSpec.empty()) return '\0';
  const char letter = areaSpec.front();
  return letter >= 'a' && letter <= 'z'
             ? static_cast<char>(letter - 'a' + 'A')
             : letter;
}

MsgBaseHandle NewBackend(char letter) {
  for (const BackendEntry& entry : kBackends) {
    if (entry.letter == letter) return entry.create();
  }
  return nullptr;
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

std::string KnownAreaTypes() {
  std::string letters;
  for (const BackendEntry& entry : kBackends) letters.push_back(entry.letter);
  return letters;
}

bool MsgIdGivesWriterAddress(const std::string& areaSpec) {
  // Squish tossers put their own address in the identifier line of
  // messages they pass on; the origin line keeps the writer's.
  return TypeLetter(areaSpec) != 'S';
}

BoardField BoardFieldOf(const std::string& areaSpec) {
  switch (TypeLetter(areaSpec)) {
    case 'H':
      return {3, 1, hudson::kMaxBoards};
    case 'E':
      return {4, 1, ezycom::kWideLayout.maxBoard};
    default:
      return {};
  }
}

ParallelWalkCost ParallelWalkCostOf(const std::string& areaSpec) {
  const char letter = TypeLetter(areaSpec);
  for (const BackendEntry& entry : kBackends) {
    if (entry.letter == letter) return entry.walkCost;
  }
  return {};
}

bool CreateMsgBase(MsgBaseHandle& handle, const std::string& areaSpec) {
  handle.reset();
  if (areaSpec.empty()) return false;
  handle = NewBackend(TypeLetter(areaSpec));
  if (!handle) return false;
  handle->SetArea(AreaTextOf(areaSpec));
  return true;
}

bool OpenMsgArea(MsgBaseHandle& handle, const std::string& areaSpec) {
  Status status = kOk;
  return OpenMsgArea(handle, areaSpec, &status);
}

bool OpenMsgArea(MsgBaseHandle& handle, const std::string& areaSpec,
                 Status* status) {
  if (!CreateMsgBase(handle, areaSpec)) {
    const std::string known = KnownAreaTypes();
    const bool letterKnown =
        !areaSpec.empty() &&
        known.find(TypeLetter(areaSpec)) != std::string::npos;
    *status = letterKnown ? kNoBuffer : kUnknownAreaType;
    return false;
  }
  *status = handle->OpenArea();
  if (*status != kOk) {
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
