// A JAM area whose four files are cut from one input: header file, text
// file, index file and last-read file, in this order, separated by
// kFileSeparator (missing pieces make missing files). The area is opened
// and read from end to end.
#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_support.h"
#include "jam/jam_msg_base.h"

namespace {

constexpr const char* kExtensions[] = {".jhr", ".jdt", ".jdx", ".jlr"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  using namespace kelmar;
  static fuzz::ScratchDir scratch;
  scratch.Reset();
  std::vector<std::string_view> pieces = fuzz::SplitInput(data, size);
  for (std::size_t i = 0; i < pieces.size() && i < 4; ++i) {
    scratch.WriteFile(std::string("area") + kExtensions[i], pieces[i]);
  }

  jam::JamMsgBase area;
  area.SetArea((scratch.path() / "area").string());
  if (area.OpenArea() == kOk) {
    fuzz::WalkArea(area, fuzz::LimitsFor(size), size % 4 == 0);
    area.CloseArea();
  }
  return 0;
}
