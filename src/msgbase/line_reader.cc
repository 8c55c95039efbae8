#include "msgbase/line_reader.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#include "fileio/byte_scan.h"
#include "kelmar/msgbase/msg_base.h"

namespace kelmar::msgbase {

namespace {

constexpr unsigned char kNul = 0;
constexpr unsigned char kLineFeed = 10;
constexpr unsigned char kCarriageReturn = 13;
constexpr unsigned char kSoftReturn = 141;  // 0x8D, an editor's soft break
constexpr char kBlank = ' ';

// The characters a line does not take as they come (each is handled one by
// one, the rest go in as stretches): with the 0 byte or without it.
using StopTable = std::array<bool, 256>;

constexpr StopTable MakeStops(bool withZero) {
  StopTable stops{};
  stops[kNul] = withZero;
  stops[kLineFeed] = true;
  stops[kCarriageReturn] = true;
  stops[kSoftReturn] = true;
  return stops;
}

constexpr StopTable kStopsWithZero = MakeStops(true);
constexpr StopTable kStopsKeepingZero = MakeStops(false);

// The index of the first of the sixteen characters at `text` that is a
// stop; 16 when none is. One compare of sixteen bytes finds the candidates
// (every code up to CR and the soft return), the table sorts them out.
inline std::size_t FirstStopOfBlock(const char* text, const StopTable& stops) {
  unsigned candidates =
      fileio::BytesAtMostOrEqual(text, kCarriageReturn, kSoftReturn);
  for (; candidates != 0; candidates &= candidates - 1) {
    const auto k = static_cast<std::size_t>(std::countr_zero(candidates));
    if (stops[static_cast<unsigned char>(text[k])]) return k;
  }
  return 16;
}

// The number of leading characters of `text[0, limit)` that are no stops.
// `readable` (at least `limit`) characters stand at `text`: the scan takes
// sixteen at a time while they are there, the last sixteen of them once
// more (overlapping what was taken) for the rest, and goes one by one only
// through a run shorter than sixteen.
inline std::size_t StretchLength(const char* text, std::size_t limit,
                                 std::size_t readable, const StopTable& stops) {
  std::size_t n = 0;
  for (; n + 16 <= readable; n += 16) {
    const std::size_t first = FirstStopOfBlock(text + n, stops);
    if (first < 16) return std::min(n + first, limit);
    if (n + 16 >= limit) return limit;
  }
  if (n > 0) {
    // Everything before `n` is known to hold none.
    const std::size_t from = readable - 16;
    return std::min(from + FirstStopOfBlock(text + from, stops), limit);
  }
  while (n < limit && !stops[static_cast<unsigned char>(text[n])]) ++n;
  return n;
}

}  // namespace

std::string_view ReadTextLine(TextRuns& text, const LineRules& rules,
                              std::uint16_t maxWidth, TextCursor& cursor,
                              bool& lineWrapped, std::string& buffer) {
  if (cursor.atEnd && !rules.endAfterLastLine) {
    if (rules.wrappedAtEnd) lineWrapped = true;
    return {};
  }
  if (maxWidth == 0) return {};
  const std::size_t width = std::min(maxWidth, kMaxLineWidth);
  const StopTable& stops =
      rules.zeroInLine ? kStopsKeepingZero : kStopsWithZero;

  // The blank that separated this line from a cut line before it is
  // dropped: the first one, past the characters no line takes.
  bool skipBlank = lineWrapped;
  lineWrapped = true;

  std::size_t runStart = cursor.position;  // the position of run[0]
  std::string_view run = text.RunAt(runStart);
  if (run.empty()) {
    // Nothing left: this read finds the end.
    cursor.atEnd = true;
    return {};
  }
  {
    // Most lines are one stretch of ordinary characters and blanks (after
    // the LF of a CR LF pair) ended by a carriage return before the width:
    // taken at once, as a view.
    const char* const chars = run.data();
    const std::size_t size = run.size();
    const std::size_t start = chars[0] == kLineFeed ? 1 : 0;
    if (start < size && !(skipBlank && chars[start] == kBlank)) {
      const std::size_t n = StretchLength(
          chars + start, std::min(size - start, width), size - start, stops);
      const std::size_t end = start + n;
      if (n < width && end < size && chars[end] == kCarriageReturn) {
        cursor.position = runStart + end + 1;
        lineWrapped = false;
        return {chars + start, n};
      }
    }
  }
  // The line: run[from, from + length) while it stands in the run in one
  // piece, else buffer[0, length).
  bool inBuffer = false;
  std::size_t from = 0;
  std::size_t length = 0;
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
  std::size_t i = 0;  // the next character, in the run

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
