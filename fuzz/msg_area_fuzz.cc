// A *.MSG area: every piece of the input (cut at kFileSeparator) is one
// message file in the area's directory, numbered from 1, its name's
// extension in lower, upper and mixed case by turns. The area is opened
// and read from end to end.
#include <cstddef>
#include <cstdint>

#include "fidomsg/fido_msg_base.h"
#include "fuzz/fuzz_support.h"

namespace {

constexpr const char* kExtensions[] = {".msg", ".MSG", ".Msg"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  using namespace kelmar;
  testing::ScratchDir& scratch = fuzz::ScratchWithInput(
      data, size,
      [](std::size_t i) { return std::to_string(i + 1) + kExtensions[i % 3]; });

  // Mostly an area written long ago; now and then one written this moment.
  if (size % 8 != 5) scratch.Backdate();

  fidomsg::FidoMsgBase area;
  area.SetArea(scratch.path());
  if (area.OpenArea() == kOk) {
    fuzz::WalkArea(area, fuzz::LimitsFor(size), size % 4 == 0);
    area.CloseArea();
  }
  return 0;
}
