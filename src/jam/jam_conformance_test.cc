// The MsgBase conformance suite on a JAM area.
#include <string>

#include "testing/msg_base_conformance.h"

namespace {

struct JamConformanceTraits : kelmar::testing::ConformanceTraits {
  JamConformanceTraits() {
    name = "JAM";
    typeLetter = 'J';
    areaText = [](const std::string& dir) { return dir + "/area"; };
    maxNameLength = 65;
    maxSubjectLength = 100;
    // JAM has no "is a return receipt" attribute.
    flagsKept = kelmar::testing::kAllConformanceFlags &
                ~kelmar::testing::kFlagIsReceipt;
  }
};

}  // namespace

KELMAR_INSTANTIATE_CONFORMANCE(Jam, JamConformanceTraits);
