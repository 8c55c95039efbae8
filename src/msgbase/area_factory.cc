#include "kelmar/msgbase/area_factory.h"

#include <algorithm>
#include <string_view>

// The backends' descriptions, one include each.
#include "ezycom/ezycom_area_format.h"
#include "fidomsg/fido_area_format.h"
#include "hudson/hudson_area_format.h"
#include "jam/jam_area_format.h"
#include "squish/squish_area_format.h"

namespace kelmar::msgbase {

namespace {

// Every format the program knows, in the order of the usage texts. A
// backend joins with its include above and one line here.
constexpr const AreaFormat* kFormats[] = {
    &ezycom::kAreaFormat,   // E
    &hudson::kAreaFormat,   // H
    &squish::kAreaFormat,   // S
    &jam::kAreaFormat,      // J
    &fidomsg::kAreaFormat,  // F
};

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

std::span<const AreaFormat* const> AreaFormats() { return kFormats; }

const AreaFormat* FormatOf(std::string_view areaSpec) {
  if (areaSpec.empty()) return nullptr;
  char letter = areaSpec.front();
  if (letter >= 'a' && letter <= 'z') {
    letter = static_cast<char>(letter - 'a' + 'A');
  }
  for (const AreaFormat* format : kFormats) {
    if (format->letter == letter) return format;
  }
  return nullptr;
}

std::string KnownAreaTypes() {
  std::string letters;
  for (const AreaFormat* format : kFormats) letters.push_back(format->letter);
  std::sort(letters.begin(), letters.end());
  return letters;
}

bool MsgIdGivesWriterAddress(const std::string& areaSpec) {
  const AreaFormat* format = FormatOf(areaSpec);
  return format == nullptr || format->msgIdGivesWriterAddress;
}

BoardField BoardFieldOf(const std::string& areaSpec) {
  const AreaFormat* format = FormatOf(areaSpec);
  return format != nullptr ? format->board : BoardField{};
}

ParallelWalkCost ParallelWalkCostOf(const std::string& areaSpec) {
  const AreaFormat* format = FormatOf(areaSpec);
  return format != nullptr ? format->walkCost : ParallelWalkCost{};
}

bool CreateMsgBase(MsgBaseHandle& handle, const std::string& areaSpec) {
  handle.reset();
  const AreaFormat* format = FormatOf(areaSpec);
  if (format == nullptr) return false;
  handle = format->create();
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
    *status = FormatOf(areaSpec) != nullptr ? kNoBuffer : kUnknownAreaType;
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
