// The MsgBase conformance suite on a *.MSG area.
#include <string>

#include "testing/msg_base_conformance.h"

namespace {

struct FidoConformanceTraits : kelmar::testing::ConformanceTraits {
  FidoConformanceTraits() {
    name = "*.MSG";
    typeLetter = 'F';
    areaText = [](const std::string& dir) { return dir + "/area"; };
    hasUpdateLock = false;
    // Reply links and last-read records are 16-bit words.
    maxStoredNumber = 65535;
    // 1.msg is kept for the high-water mark: the first message is 2.
    emptyHighestNumber = 1;
  }
};

}  // namespace

KELMAR_INSTANTIATE_CONFORMANCE(Fido, FidoConformanceTraits);
