// Helpers shared by the fuzz targets: cutting one input into several files,
// a scratch directory per process, and a walk that reads everything an area
// offers (the test kit's walk) while checking what every caller of MsgBase
// relies on.
//
// A broken promise (a line holding a carriage return, a walk that never
// ends) is reported with FuzzFail, which aborts so that libFuzzer saves the
// input; memory faults are left to the sanitizers.
#ifndef KELMAR_FUZZ_FUZZ_SUPPORT_H_
#define KELMAR_FUZZ_FUZZ_SUPPORT_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "kelmar/msgbase/msg_base.h"
#include "testing/test_kit.h"

namespace kelmar::fuzz {

// Separates the files of one input. Seeds are packed with it
// (fuzz/make_seeds.sh) and the dictionaries offer it to the mutator.
inline constexpr std::string_view kFileSeparator = "\n@@KELMAR-FILE@@\n";

// Cuts the input at every separator; n separators give n + 1 pieces (some
// possibly empty). The pieces point into the input.
std::vector<std::string_view> SplitInput(const std::uint8_t* data,
                                         std::size_t size);

// Prints the reason and aborts, so that libFuzzer keeps the input.
[[noreturn]] void FuzzFail(const char* what);

// The process's scratch directory under the system's temporary directory,
// made at the first call (FuzzFail when it cannot be) and removed at exit.
// Targets empty it (Clear) before each input.
testing::ScratchDir& Scratch();
// Writes `bytes` to the file `name` inside the scratch directory.
void PutScratchFile(const std::string& name, std::string_view bytes);
// Empties the scratch directory and writes the pieces of the input
// (SplitInput) into it, piece i as the file nameOf(i) (its directories made
// as needed) until nameOf answers "" or the pieces run out. The scratch
// directory.
testing::ScratchDir& ScratchWithInput(
    const std::uint8_t* data, std::size_t size,
    const std::function<std::string(std::size_t piece)>& nameOf);
// The same with piece i written as names[i].
testing::ScratchDir& ScratchWithInput(const std::uint8_t* data,
                                      std::size_t size,
                                      const std::vector<std::string>& names);

// Bounds of one walk, from the size of the input: every step of a walk and
// every line of a text must consume something the input provided, so a walk
// that goes past these is a loop.
struct WalkLimits {
  std::size_t messages;
  std::size_t linesPerText;
};
WalkLimits LimitsFor(std::size_t inputSize);

// Walks the open area from its first message to its end (at most 64 messages),
// loading every header and text and calling every reading getter, and
// compares every line with the model of the line reader. With `thorough`
// also the walk back, the addressed-to scan and the counters (each costs a
// search of the area, so the targets ask for them on a share of their
// inputs). Fails on any problem the walk reports; `checkPositions` as in
// testing::WalkOptions.
void WalkArea(msgbase::MsgBase& base, const WalkLimits& limits, bool thorough,
              bool checkPositions = true);

}  // namespace kelmar::fuzz

#endif  // KELMAR_FUZZ_FUZZ_SUPPORT_H_
