// The MsgBase conformance suite on Squish areas.
#include "squish/squish_msg_base.h"
#include "testing/msg_base_conformance.h"

namespace {

struct SquishConformanceTraits : kelmar::testing::ConformanceTraits {
  SquishConformanceTraits() {
    name = "Squish";
    typeLetter = 'S';
    make = [] { return kelmar::squish::SquishMsgBase::Create(); };
    areaText = [](const std::string& dir) { return dir + "/area"; };
    maxNameLength = 35;
    maxSubjectLength = 71;
    // The message header has no cost field.
    keepsCost = false;
  }
};

}  // namespace

KELMAR_INSTANTIATE_CONFORMANCE(Squish, SquishConformanceTraits);
