// A JAM area whose four files are cut from one input: header file, text
// file, index file and last-read file, in this order, separated by
// kFileSeparator (missing pieces make missing files). The area is opened
// and read from end to end.
#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_support.h"
#include "jam/jam_msg_base.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  using namespace kelmar;
  testing::ScratchDir& scratch = fuzz::ScratchWithInput(
      data, size, {"area.jhr", "area.jdt", "area.jdx", "area.jlr"});

  jam::JamMsgBase area;
  area.SetArea(scratch.Join("area"));
  if (area.OpenArea() == kOk) {
    fuzz::WalkArea(area, fuzz::LimitsFor(size), size % 4 == 0,
                   /*checkPositions=*/true);
    area.CloseArea();
  }
  return 0;
}
