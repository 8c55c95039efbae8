// An Ezycom board whose header and text files are cut from one input:
// AREA1/MSGH001.BBS and AREA1/MSGT001.BBS, in this order, separated by
// kFileSeparator (a missing header piece makes the board new and empty).
// Board 1 is opened and read from end to end.
#include <cstddef>
#include <cstdint>
#include <string>

#include "ezycom/ezycom_msg_base.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  using namespace kelmar;
  testing::ScratchDir& scratch = fuzz::ScratchWithInput(
      data, size, {"AREA1/MSGH001.BBS", "AREA1/MSGT001.BBS"});
  std::unique_ptr<ezycom::EzyMsgBase> board = ezycom::EzyMsgBase::Create();
  if (board == nullptr) return 0;
  board->SetArea("0001" + scratch.path());
  if (board->OpenArea() == kOk) {
    fuzz::WalkArea(*board, fuzz::LimitsFor(size), size % 4 == 0);
    board->CloseArea();
  }
  return 0;
}
