// A Squish area whose three files are cut from one input: data file, index
// file and last-read file, in this order, separated by kFileSeparator
// (missing pieces make missing files). The area is opened and read from
// end to end.
#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_support.h"
#include "squish/squish_msg_base.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  using namespace kelmar;
  testing::ScratchDir& scratch =
      fuzz::ScratchWithInput(data, size, {"area.sqd", "area.sqi", "area.sql"});

  auto area = squish::SquishMsgBase::Create();
  if (area == nullptr) return 0;
  area->SetArea(scratch.Join("area"));
  if (area->OpenArea() == kOk) {
    // Positions are the unique ids; where a damaged index repeats an id or
    // holds id 0, that message gets a token of its own, so positions come
    // back to their message whatever the ids hold.
    fuzz::WalkArea(*area, fuzz::LimitsFor(size), size % 4 == 0,
                   /*checkPositions=*/true);
    area->CloseArea();
  }
  return 0;
}
