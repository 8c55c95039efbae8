#include "kelmar/msgbase/msg_base.h"

#include <algorithm>
#include <array>
#include <cstddef>

namespace kelmar::msgbase {

namespace {

constexpr unsigned char kNul = 0;
constexpr unsigned char kLineFeed = 10;
constexpr unsigned char kCarriageReturn = 13;
constexpr unsigned char kSoftReturn = 141;  // 0x8D, an editor's soft break
constexpr unsigned char kBlank = 32;
constexpr char kKludgeMark = '\x01';

// The characters that end a run: each is handled one by one.
constexpr std::array<bool, 256> MakeRunStops() {
  std::array<bool, 256> stops{};
  stops[kNul] = true;
  stops[kLineFeed] = true;
  stops[kCarriageReturn] = true;
  stops[kSoftReturn] = true;
  return stops;
}

constexpr std::array<bool, 256> kRunStops = MakeRunStops();

}  // namespace

// The line reader works on the reading model alone (NextChar, AtTextEnd,
// TextPosition, SetTextPosition), so every backend shares it. It reads one
// character ahead: the character that stops the loop at the width has been
// fetched but not handled, and is given back through SetTextPosition. That
// is why a line of exactly `maxWidth` characters before its carriage return
// comes back wrapped.
std::string MsgBase::ReadLine(std::uint16_t maxWidth) {
  std::string line;
  ReadLineInto(maxWidth, line);
  return line;
}

void MsgBase::ReadLineInto(std::uint16_t maxWidth, std::string& line) {
  line.clear();
  if (AtTextEnd()) return;
  // Width 0 asks for nothing: no character is fetched, no state changes.
  if (maxWidth == 0) return;
  // The line buffer holds 255 characters; a wider request works as 255.
  const std::size_t width = std::min<std::uint16_t>(maxWidth, kMaxLineWidth);

  bool ended = false;
  std::size_t cutLength = 0;
  std::int32_t cutPosition = TextPosition();
  bool skipBlank = lineWrapped;
  lineWrapped = true;

  std::int32_t before = TextPosition();
  char current = NextChar();
  while (!AtTextEnd() && line.size() < width && !ended) {
    const auto code = static_cast<unsigned char>(current);
    if (code == kNul || code == kLineFeed || code == kSoftReturn) {
      // Never part of a line.
    } else if (code == kCarriageReturn) {
      ended = true;
      lineWrapped = false;
    } else if (code == kBlank) {
      if (skipBlank && line.empty()) {
        // The blank that separated this line from a cut line before it.
        skipBlank = false;
      } else {
        line.push_back(current);
        cutLength = line.size();
        cutPosition = TextPosition();
      }
    } else {
      line.push_back(current);
      // Ordinary characters and blanks that stand ready in the backend's
      // buffer go in at once, blanks marking the cut as above: the same as
      // taking them one by one. The run ends before any character of its
      // own kind (zero, LF, CR, soft return) and at the width.
      const std::string_view run = TextRunAhead();
      const std::size_t limit = std::min(run.size(), width - line.size());
      std::size_t n = 0;
      while (n < limit && !kRunStops[static_cast<unsigned char>(run[n])]) ++n;
      // The last blank taken in is where a cut would go.
      const std::size_t lastBlank = run.substr(0, n).rfind(' ');
      if (n > 0) {
        const std::int32_t start = TextPosition();
        const std::size_t had = line.size();
        line.append(run.data(), n);
        if (lastBlank != std::string_view::npos) {
          cutLength = had + lastBlank + 1;
          cutPosition = start + static_cast<std::int32_t>(lastBlank) + 1;
        }
        SetTextPosition(start + static_cast<std::int32_t>(n));
      }
    }
    if (!ended) {
      before = TextPosition();
      current = NextChar();
    }
  }

  if (ended || AtTextEnd()) return;
  // The width was reached.
  if (cutLength == 0) {
    SetTextPosition(before);
    return;
  }
  SetTextPosition(cutPosition);
  line.resize(cutLength);
}

// A control line longer than the width comes back in pieces; the pieces
// after the first follow a piece that did not end at a carriage return and
// belong to the control line, so they are skipped with it.
std::string MsgBase::ReadNonKludgeLine(std::uint16_t maxWidth) {
  bool inControlLine = false;
  while (true) {
    const bool continues = inControlLine;
    std::string line = ReadLine(maxWidth);
    const bool isControl =
        continues || (!line.empty() && line.front() == kKludgeMark);
    if (!isControl) return line;
    if (AtTextEnd()) return {};
    inControlLine = lineWrapped;
  }
}

}  // namespace kelmar::msgbase
