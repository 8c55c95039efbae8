#include "fuzz/fuzz_support.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "fuzz/line_model.h"

namespace kelmar::fuzz {

std::vector<std::string_view> SplitInput(const std::uint8_t* data,
                                         std::size_t size) {
  std::string_view rest(reinterpret_cast<const char*>(data), size);
  std::vector<std::string_view> pieces;
  for (;;) {
    std::size_t at = rest.find(kFileSeparator);
    if (at == std::string_view::npos) break;
    pieces.push_back(rest.substr(0, at));
    rest.remove_prefix(at + kFileSeparator.size());
  }
  pieces.push_back(rest);
  return pieces;
}

void FuzzFail(const char* what) {
  std::fprintf(stderr, "kelmar fuzz: %s\n", what);
  std::fflush(stderr);
  std::abort();
}

testing::ScratchDir& Scratch() {
  static testing::ScratchDir dir;
  if (!dir.created()) {
    std::string error;
    if (!dir.Create("kelmar-fuzz-", &error)) {
      FuzzFail(("cannot create a scratch directory: " + error).c_str());
    }
  }
  return dir;
}

void PutScratchFile(const std::string& name, std::string_view bytes) {
  if (!testing::WriteFileBytes(Scratch().Join(name), bytes)) {
    FuzzFail("cannot write a scratch file");
  }
}

testing::ScratchDir& ScratchWithInput(
    const std::uint8_t* data, std::size_t size,
    const std::function<std::string(std::size_t piece)>& nameOf) {
  testing::ScratchDir& scratch = Scratch();
  scratch.Clear();
  const std::vector<std::string_view> pieces = SplitInput(data, size);
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    const std::string name = nameOf(i);
    if (name.empty()) break;
    const std::filesystem::path path(scratch.Join(name));
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);
    PutScratchFile(name, pieces[i]);
  }
  return scratch;
}

testing::ScratchDir& ScratchWithInput(const std::uint8_t* data,
                                      std::size_t size,
                                      const std::vector<std::string>& names) {
  return ScratchWithInput(data, size, [&names](std::size_t i) {
    return i < names.size() ? names[i] : std::string();
  });
}

WalkLimits LimitsFor(std::size_t inputSize) {
  // A message needs at least an index record or a file; a line needs at
  // least one character of text or of a header field turned into a control
  // line. The slack covers lines a backend makes of fixed header fields.
  return WalkLimits{inputSize + 64, 2 * inputSize + 256};
}

namespace {

// Messages visited per walk. An input of a few kilobytes can hold hundreds
// of index records pointing at one damaged header; visiting them all costs
// much and reaches nothing new, so a walk stops after this many. A walk
// that stands still (GoNext or GoPrior leaving the position as it was)
// fails at once, which is how a walk that never ends shows.
constexpr std::size_t kMaxVisited = 64;

// Compares the lines ReadLine gave at width 80 with the model of the line
// reader run over the characters NextChar delivered. (ReadLine takes runs
// from a backend's read buffer and pushes characters back through
// SetTextPosition; the model takes one character at a time and never asks
// the backend.)
void CompareLines(const testing::MessageFields& message) {
  LineModel model{message.text};
  std::size_t number = 0;
  for (const testing::WalkLine& line : message.lines) {
    ++number;
    const std::string expected = model.ReadLine(80);
    if (line.text != expected || line.wrapped != model.wrapped ||
        line.atEnd != model.atEnd) {
      std::fprintf(stderr,
                   "line %zu: \"%s\" wrapped %d end %d, the model's \"%s\" "
                   "wrapped %d end %d\n",
                   number, line.text.c_str(), static_cast<int>(line.wrapped),
                   static_cast<int>(line.atEnd), expected.c_str(),
                   static_cast<int>(model.wrapped),
                   static_cast<int>(model.atEnd));
      FuzzFail("ReadLine differs from the line reader's steps");
    }
  }
}

}  // namespace

void WalkArea(msgbase::MsgBase& base, const WalkLimits& limits, bool thorough,
              bool checkPositions) {
  testing::WalkOptions options;
  options.bounds.messages = std::min(kMaxVisited, limits.messages);
  options.bounds.linesPerText = limits.linesPerText;
  options.bounds.charsPerText = limits.linesPerText * 256;
  options.lineWidth = 80;
  options.backward = thorough;
  options.addressedTo = thorough;
  options.counters = thorough;
  options.checkPositions = checkPositions;
  const testing::WalkSummary summary = testing::WalkWholeArea(base, options);
  if (!summary.problem.empty()) FuzzFail(summary.problem.c_str());
  for (const testing::MessageFields& message : summary.messages) {
    CompareLines(message);
  }
}

}  // namespace kelmar::fuzz
