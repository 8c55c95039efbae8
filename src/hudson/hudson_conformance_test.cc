// The MsgBase conformance suite on board 1 of a Hudson base.
#include <string>

#include "testing/msg_base_conformance.h"

namespace {

struct HudsonConformanceTraits : kelmar::testing::ConformanceTraits {
  HudsonConformanceTraits() {
    name = "Hudson";
    typeLetter = 'H';
    areaText = [](const std::string& dir) { return "001" + dir; };
    // Numbers, links and last-read values are words.
    maxStoredNumber = 0xFFFF;
    maxSubjectLength = 72;
    // A point goes into the text as an FMPT or TOPT line when a message is
    // built, and is read back from there: the header has no room for it.
  }
};

}  // namespace

KELMAR_INSTANTIATE_CONFORMANCE(Hudson, HudsonConformanceTraits);
