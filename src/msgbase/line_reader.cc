#include "msgbase/line_reader.h"

#include <algorithm>
#include <cstring>

namespace kelmar::msgbase {

// The general loop, from the first character of `run` (at the cursor,
// not empty) on: a line in several stretches, cut at the width, or running
// past the run.
std::string_view ReadLineOfAnyShape(std::string_view run, TextRuns& text,
                                    const LineRules& rules, std::size_t width,
                                    bool skipBlank, TextCursor& cursor,
                                    bool& lineWrapped, std::string& buffer,
                                    std::size_t start, std::size_t taken) {
  using namespace line_reading;
  const StopTable& stops = StopsOf(rules);
  std::size_t runStart = cursor.position;  // the position of run[0]
  // The line: run[from, from + length) while it stands in the run in one
  // piece, else buffer[0, length).
  bool inBuffer = false;
  std::size_t from = start;
  std::size_t length = taken;
  // Where a full line is cut: after its last blank (0: no blank). While the
  // line stands in the run the blank is looked for only when it is needed;
  // the pieces of a line in the buffer note theirs as they come.
  std::size_t cutLength = 0;
  std::size_t cutPosition = 0;
  const auto cutOfView = [&] {
    if (const void* blank = memrchr(run.data() + from, kBlank, length)) {
      const auto at = static_cast<std::size_t>(static_cast<const char*>(blank) -
                                               run.data());
      cutLength = at - from + 1;
      cutPosition = runStart + at + 1;
    }
  };
  const auto toBuffer = [&] {
    if (!inBuffer) {
      cutOfView();
      buffer.assign(run.data() + from, length);
      inBuffer = true;
    }
  };
  const auto line = [&](std::size_t n) {
    return inBuffer ? std::string_view(buffer.data(), n) : run.substr(from, n);
  };
  std::size_t i = start + taken;  // the next character, in the run

  while (true) {
    if (i == run.size()) {
      // This run is used up: the next one, or the text's end.
      toBuffer();
      runStart += run.size();
      run = text.RunAt(runStart);
      i = 0;
      if (run.empty()) {
        cursor.position = runStart;
        // Found by reading past the line, or (Hudson) by the next read
        // that finds nothing at all.
        if (!rules.endAfterLastLine || length == 0) cursor.atEnd = true;
        return line(length);
      }
    }
    if (length == width) {
      // Full, with a character after it: cut after the last blank, or
      // here.
      if (!inBuffer) cutOfView();
      if (cutLength == 0) {
        cursor.position = runStart + i;
        return line(length);
      }
      cursor.position = cutPosition;
      return line(cutLength);
    }
    const auto code = static_cast<unsigned char>(run[i]);
    if (code == kCarriageReturn) {
      cursor.position = runStart + i + 1;
      lineWrapped = false;
      return line(length);
    }
    if (stops[code]) {
      // Not part of the line; what comes after no longer joins it in the
      // run.
      ++i;
      if (length > 0) toBuffer();
      continue;
    }
    if (run[i] == kBlank && skipBlank && length == 0) {
      skipBlank = false;
      ++i;
      continue;
    }
    // Ordinary characters and blanks up to the next stop or the width, at
    // once.
    const std::size_t n =
        StretchLength(run.data() + i, std::min(run.size() - i, width - length),
                      run.size() - i, stops);
    if (inBuffer) {
      if (const void* blank = memrchr(run.data() + i, kBlank, n)) {
        const auto at = static_cast<std::size_t>(
            static_cast<const char*>(blank) - run.data());
        cutLength = length + (at - i) + 1;
        cutPosition = runStart + at + 1;
      }
      buffer.append(run.data() + i, n);
    } else {
      from = i;
    }
    length += n;
    i += n;
  }
}

}  // namespace kelmar::msgbase
