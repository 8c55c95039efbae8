#include "msgbase/msg_base.h"

#include <algorithm>
#include <cstddef>

namespace kelmar::msgbase {

namespace {

constexpr unsigned char kNul = 0;
constexpr unsigned char kLineFeed = 10;
constexpr unsigned char kCarriageReturn = 13;
constexpr unsigned char kSoftReturn = 141;  // 0x8D, an editor's soft break
constexpr unsigned char kBlank = 32;
constexpr char kKludgeMark = '\x01';

}  // namespace

// The line reader works on the reading model alone (NextChar, AtTextEnd,
// TextPosition, SetTextPosition), so every backend shares it. It reads one
// character ahead: the character that stops the loop at the width has been
// fetched but not handled, and is given back through SetTextPosition. That
// is why a line of exactly `maxWidth` characters before its carriage return
// comes back wrapped.
std::string MsgBase::ReadLine(std::uint16_t maxWidth) {
  if (AtTextEnd()) return {};
  // Width 0 asks for nothing: no character is fetched, no state changes.
  if (maxWidth == 0) return {};
  // The line buffer holds 255 characters; a wider request works as 255.
  const std::size_t width = std::min<std::uint16_t>(maxWidth, kMaxLineWidth);

  std::string line;
  line.reserve(width);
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
    }
    if (!ended) {
      before = TextPosition();
      current = NextChar();
    }
  }

  if (ended || AtTextEnd()) return line;
  // The width was reached.
  if (cutLength == 0) {
    SetTextPosition(before);
    return line;
  }
  SetTextPosition(cutPosition);
  line.resize(cutLength);
  return line;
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
