// A JAM area whose four files are cut from one input: header file, text
// file, index file and last-read file, in this order, separated by
// kFileSeparator (missing pieces make missing files). The area is opened
// through the factory and read from end to end.
#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_support.h"
#include "msgbase/area_factory.h"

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

  msgbase::MsgBaseHandle area;
  if (msgbase::OpenMsgArea(area, "J" + (scratch.path() / "area").string())) {
    fuzz::WalkArea(*area, fuzz::LimitsFor(size));
    msgbase::CloseMsgArea(area);
  }
  return 0;
}
