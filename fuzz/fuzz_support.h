// Helpers shared by the fuzz targets: cutting one input into several files,
// a scratch directory per process, and a walk that reads everything an area
// offers while checking what every caller of MsgBase relies on.
//
// A broken promise (a line holding a carriage return, a walk that never
// ends) is reported with FuzzFail, which aborts so that libFuzzer saves the
// input; memory faults are left to the sanitizers.
#ifndef KELMAR_FUZZ_FUZZ_SUPPORT_H_
#define KELMAR_FUZZ_FUZZ_SUPPORT_H_

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "kelmar/msgbase/msg_base.h"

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

// A directory of its own for this process under the system's temporary
// directory, emptied by Reset and removed at exit.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  // Removes everything inside, leaving the directory itself.
  void Reset();
  const std::filesystem::path& path() const { return path_; }
  // Writes `bytes` to the file `name` inside the directory.
  void WriteFile(const std::string& name, std::string_view bytes) const;
  // Sets the directory's modification time an hour back, as on an area
  // that nothing has written to lately. (A reader may distrust what it
  // listed of a directory changed within the last moments and list it again
  // at every step, which is right but slow for a fuzzer.)
  void Backdate() const;

 private:
  std::filesystem::path path_;
};

// Bounds of one walk, from the size of the input: every step of a walk and
// every line of a text must consume something the input provided, so a walk
// that goes past these is a loop.
struct WalkLimits {
  std::size_t messages;
  std::size_t linesPerText;
};
WalkLimits LimitsFor(std::size_t inputSize);

// Walks the open area from number 1 to its end (at most 64 messages),
// loading every header and text and calling every reading getter. With `thorough` also the walk
// back from the highest number, the addressed-to scan and the counters
// (each costs a search of the area, so the targets ask for them on a share
// of their inputs). Fails on a walk longer than the limits.
void WalkArea(msgbase::MsgBase& base, const WalkLimits& limits,
              bool thorough);

}  // namespace kelmar::fuzz

#endif  // KELMAR_FUZZ_FUZZ_SUPPORT_H_
