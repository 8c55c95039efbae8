#include "kelmar/msgbase/msg_base.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "fileio/byte_scan.h"

namespace kelmar::msgbase {

Failure MsgBase::LastFailure() {
  const Status status = LastStatus();
  if (status == kOk) return Failure{};
  if (fileFailure_.status == status) return fileFailure_;
  return Failure{status, FileOperation::kNone, std::string(), 0};
}

namespace {

constexpr unsigned char kNul = 0;
constexpr unsigned char kLineFeed = 10;
constexpr unsigned char kCarriageReturn = 13;
constexpr unsigned char kSoftReturn = 141;  // 0x8D, an editor's soft break
constexpr char kBlank = ' ';
constexpr char kKludgeMark = '\x01';

// The characters that are no part of a line's text: each is handled one by
// one, the rest go in as stretches.
constexpr std::array<bool, 256> MakeRunStops() {
  std::array<bool, 256> stops{};
  stops[kNul] = true;
  stops[kLineFeed] = true;
  stops[kCarriageReturn] = true;
  stops[kSoftReturn] = true;
  return stops;
}

constexpr std::array<bool, 256> kRunStops = MakeRunStops();

// One bit for each of the sixteen characters at `text` (bit 0 for the
// first) that may be zero, LF, CR or a soft return: at least those, and
// now and then another code below 14 (a tab, the code 1 of a control line),
// which the caller sorts out.
inline unsigned StopCandidatesOfBlock(const char* text) {
  return fileio::BytesAtMostOrEqual(text, kCarriageReturn, kSoftReturn);
}

// The index of the first candidate of `candidates` (bits for the sixteen
// characters at `text`) that really is one of the four codes; 16 when none
// is.
inline std::size_t FirstStopOf(const char* text, unsigned candidates) {
  for (; candidates != 0; candidates &= candidates - 1) {
    const auto k = static_cast<std::size_t>(std::countr_zero(candidates));
    if (kRunStops[static_cast<unsigned char>(text[k])]) return k;
  }
  return 16;
}

// The number of leading characters of `text[0, limit)` that are neither
// zero, LF, CR nor a soft return. `readable` (at least `limit`) characters
// stand at `text`: the scan takes sixteen at a time as long as they are
// there, the last sixteen of them once more (overlapping what was taken)
// for the rest, and goes one by one only through a run shorter than
// sixteen.
inline std::size_t StretchLength(const char* text, std::size_t limit,
                                 std::size_t readable) {
  std::size_t n = 0;
  for (; n + 16 <= readable; n += 16) {
    if (const unsigned found = StopCandidatesOfBlock(text + n); found != 0) {
      const std::size_t first = FirstStopOf(text + n, found);
      if (first < 16) return std::min(n + first, limit);
    }
    if (n + 16 >= limit) return limit;
  }
  if (n > 0) {
    // Everything before `n` is known to hold none of them.
    const std::size_t from = readable - 16;
    return std::min(
        from + FirstStopOf(text + from, StopCandidatesOfBlock(text + from)),
        limit);
  }
  while (n < limit && !kRunStops[static_cast<unsigned char>(text[n])]) ++n;
  return n;
}

// Where a line that reaches the width is cut: after its last blank.
struct LineCut {
  std::size_t length = 0;  // 0: no blank yet, the line is not cut
  std::int32_t position = 0;
};

// The general loop of LineInRun, from run index `i`, where the first
// `taken` characters of the line (0: none) stand in `line` already.
bool LineOfAnyShape(std::string_view run, std::size_t width, std::string& line,
                    std::size_t* used, std::size_t i, std::size_t taken,
                    bool& lineWrapped) {
  const char* const text = run.data();
  const std::size_t size = run.size();
  if (taken == 0) {
    if (lineWrapped) {
      // The blank that separated this line from a cut line before it is
      // dropped: the first one, past the codes that are no part of a line.
      while (i < size && text[i] != kCarriageReturn &&
             kRunStops[static_cast<unsigned char>(text[i])]) {
        ++i;
      }
      if (i < size && text[i] == kBlank) ++i;
    }
    line.clear();
  }
  std::size_t cutLength = 0;  // 0: no blank yet, the line is not cut
  std::size_t cutAt = 0;      // the run index after that blank
  // Stretches of ordinary characters and blanks, each up to the next
  // character of the other kinds or the width; the first one may be in
  // `line` already (`taken` characters from `i` on).
  while (true) {
    std::size_t n = taken;
    taken = 0;
    if (n == 0) {
      if (i >= size) break;
      n = StretchLength(text + i, std::min(size - i, width - line.size()),
                        size - i);
      line.append(text + i, n);
    }
    const std::size_t room = width - (line.size() - n);
    const std::size_t next = i + n;
    if (next == size) break;
    if (n < room && text[next] == kCarriageReturn) {
      *used = next + 1;
      lineWrapped = false;
      return true;
    }
    if (const void* blank = memrchr(text + i, kBlank, n)) {
      const auto at =
          static_cast<std::size_t>(static_cast<const char*>(blank) - text);
      cutLength = line.size() - (next - at) + 1;
      cutAt = at + 1;
    }
    if (n == room) {
      // Full, with the character at `next` fetched but not taken.
      if (cutLength == 0) {
        *used = next;
      } else {
        *used = cutAt;
        line.resize(cutLength);
      }
      lineWrapped = true;
      return true;
    }
    i = next + 1;  // past a zero, LF or soft return
  }
  return false;
}

// The same rules as the loop of ReadLineInto, on one run and without a
// call to the reading model: the line is complete once a carriage return
// ends it or a character of the run follows it at the width.
inline bool LineInRun(std::string_view run, std::size_t width,
                      std::string& line, std::size_t* used, bool& lineWrapped) {
  const char* const text = run.data();
  const std::size_t size = run.size();
  // Most lines are one stretch of ordinary characters and blanks (after
  // the LF of a CR LF pair), ended by a carriage return before the width.
  const std::size_t start = size > 0 && text[0] == kLineFeed ? 1 : 0;
  if (start < size && !(lineWrapped && text[start] == kBlank)) {
    const std::size_t n = StretchLength(
        text + start, std::min(size - start, width), size - start);
    const std::size_t end = start + n;
    line.clear();
    line.append(text + start, n);
    if (n < width && end < size && text[end] == kCarriageReturn) {
      *used = end + 1;
      lineWrapped = false;
      return true;
    }
    // The line goes on (or is cut) past this stretch: the blank after a
    // cut line no longer matters once the line holds a character.
    if (n > 0) {
      return LineOfAnyShape(run, width, line, used, start, n, lineWrapped);
    }
  }
  return LineOfAnyShape(run, width, line, used, 0, 0, lineWrapped);
}

}  // namespace

// The line reader works on the reading model alone (NextChar, AtTextEnd,
// TextPosition, SetTextPosition), so every backend shares it; the runs of
// TextRunAhead only spare it the calls. It reads one character ahead: the
// character that stops the line at the width has been fetched but not
// handled, and is given back. That is why a line of exactly `maxWidth`
// characters before its carriage return comes back wrapped, and why a line
// that fills the width just before the text's end comes back whole.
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

  // Nearly every line ends inside the run that stands ready where it
  // starts.
  if (const std::string_view run = TextRunAhead(); !run.empty()) {
    std::size_t used = 0;
    if (LineInRun(run, width, line, &used, lineWrapped)) {
      SetTextPosition(TextPosition() + static_cast<std::int32_t>(used));
      return;
    }
    line.clear();
  }

  LineCut cut;
  // The blank that separated this line from a cut line before it is
  // dropped.
  bool skipBlank = lineWrapped;
  lineWrapped = true;
  // The line is full and the character at `next` (not the text's end) was
  // fetched: the line ends at its last blank, or else here.
  const auto endAtWidth = [&](std::int32_t next) {
    if (cut.length == 0) {
      SetTextPosition(next);
      return;
    }
    SetTextPosition(cut.position);
    line.resize(cut.length);
  };

  while (true) {
    const std::string_view run = TextRunAhead();
    if (run.empty()) {
      // Nothing stands ready: one character through NextChar.
      const std::int32_t before = TextPosition();
      const char c = NextChar();
      if (AtTextEnd()) return;
      if (line.size() == width) {
        endAtWidth(before);
        return;
      }
      const auto code = static_cast<unsigned char>(c);
      if (code == kCarriageReturn) {
        lineWrapped = false;
        return;
      }
      if (kRunStops[code]) continue;
      if (c == kBlank) {
        if (skipBlank && line.empty()) {
          skipBlank = false;
          continue;
        }
        cut.length = line.size() + 1;
        cut.position = before + 1;
      }
      line.push_back(c);
      continue;
    }

    const std::int32_t start = TextPosition();
    const char* text = run.data();
    std::size_t i = 0;
    while (i < run.size()) {
      if (line.size() == width) {
        endAtWidth(start + static_cast<std::int32_t>(i));
        return;
      }
      const auto code = static_cast<unsigned char>(text[i]);
      if (code == kCarriageReturn) {
        SetTextPosition(start + static_cast<std::int32_t>(i + 1));
        lineWrapped = false;
        return;
      }
      if (kRunStops[code]) {
        ++i;
        continue;
      }
      if (text[i] == kBlank && skipBlank && line.empty()) {
        skipBlank = false;
        ++i;
        continue;
      }
      // Ordinary characters and blanks up to the next character of the
      // kinds above or the width, at once.
      const std::size_t n =
          StretchLength(text + i, std::min(run.size() - i, width - line.size()),
                        run.size() - i);
      const std::size_t had = line.size();
      line.append(text + i, n);
      const void* blank = memrchr(text + i, kBlank, n);
      if (blank != nullptr) {
        const auto at =
            static_cast<std::size_t>(static_cast<const char*>(blank) - text);
        cut.length = had + (at - i) + 1;
        cut.position = start + static_cast<std::int32_t>(at + 1);
      }
      i += n;
    }
    SetTextPosition(start + static_cast<std::int32_t>(run.size()));
  }
}

bool MsgBase::LineFromRun(std::string_view run, std::size_t width,
                          std::string& line, std::size_t* used) {
  return LineInRun(run, width, line, used, lineWrapped);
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
