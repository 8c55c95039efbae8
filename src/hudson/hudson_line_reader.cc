#include "hudson/hudson_line_reader.h"

#include <algorithm>

#include "kelmar/msgbase/msg_base.h"

namespace kelmar::hudson {

namespace {

constexpr char kLineFeed = 10;
constexpr char kCarriageReturn = 13;
constexpr char kSoftReturn = static_cast<char>(0x8D);
constexpr char kBlank = ' ';

}  // namespace

void ReadHudsonLine(std::string_view text, std::uint16_t width,
                    LineCursor& cursor, std::string& line) {
  line.clear();
  if (width == 0) return;
  const std::size_t w = std::min<std::size_t>(width, msgbase::kMaxLineWidth);
  std::size_t pos = cursor.pos;
  if (pos >= text.size()) cursor.textEnd = true;

  bool skipBlank = cursor.lineWrapped;
  cursor.lineWrapped = true;
  std::size_t breakLength = 0;
  std::size_t breakPos = pos;
  bool ended = false;

  // The loop stops at the width without looking at what follows, so a word
  // that ends exactly at the width is carried over whole, as is one that
  // does not fit.
  while (pos < text.size() && line.size() < w && !ended) {
    const char c = text[pos];
    if (c == kCarriageReturn) {
      ended = true;
      cursor.lineWrapped = false;
    } else if (c == kLineFeed || c == kSoftReturn) {
      // Not line ends; never part of a line.
    } else if (c == kBlank) {
      if (!skipBlank || !line.empty()) {
        line.push_back(c);
        breakLength = line.size();
        breakPos = pos + 1;
      } else {
        // The blank that separated this line from the cut line before it.
        skipBlank = false;
      }
    } else {
      // Any other byte, 0 included, belongs to the line.
      line.push_back(c);
    }
    ++pos;
  }

  if (ended || pos >= text.size()) {
    // The end of the text is signalled by the call that finds nothing left,
    // not by the one that returns the last line.
    if (!ended && line.empty()) cursor.textEnd = true;
    cursor.pos = pos;
    return;
  }
  if (breakLength == 0) {
    cursor.pos = pos;
    return;
  }
  line.resize(breakLength);
  cursor.pos = breakPos;
}

}  // namespace kelmar::hudson
