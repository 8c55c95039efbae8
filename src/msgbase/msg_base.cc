#include "kelmar/msgbase/msg_base.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace kelmar::msgbase {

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

#if !defined(__SSE2__)
// The index of the first byte in memory order of `word` (as copied from
// memory) that is not zero.
std::size_t FirstMarkedByte(std::uint64_t word) {
  if constexpr (std::endian::native == std::endian::little) {
    return static_cast<std::size_t>(std::countr_zero(word)) / 8;
  } else {
    return static_cast<std::size_t>(std::countl_zero(word)) / 8;
  }
}
#endif

// The index of the first of the sixteen characters at `text` that is zero,
// LF, CR or a soft return; 16 when there is none.
#if defined(__SSE2__)
inline std::size_t FirstStopOfBlock(const char* text) {
  const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text));
  const __m128i found = _mm_or_si128(
      _mm_or_si128(_mm_cmpeq_epi8(block, _mm_setzero_si128()),
                   _mm_cmpeq_epi8(block, _mm_set1_epi8(kLineFeed))),
      _mm_or_si128(_mm_cmpeq_epi8(block, _mm_set1_epi8(kCarriageReturn)),
                   _mm_cmpeq_epi8(
                       block, _mm_set1_epi8(static_cast<char>(kSoftReturn)))));
  const auto mask = static_cast<unsigned>(_mm_movemask_epi8(found));
  return mask == 0 ? 16 : static_cast<std::size_t>(std::countr_zero(mask));
}
#else
// In the compiler's vector type: one compare of sixteen bytes where the
// processor has it, words elsewhere.
inline std::size_t FirstStopOfBlock(const char* text) {
  using Block = unsigned char __attribute__((vector_size(16)));
  Block block;
  std::memcpy(&block, text, 16);
  const auto found = (block == kNul) | (block == kLineFeed) |
                     (block == kCarriageReturn) | (block == kSoftReturn);
  std::uint64_t halves[2];
  std::memcpy(halves, &found, sizeof halves);
  if (halves[0] != 0) return FirstMarkedByte(halves[0]);
  if (halves[1] != 0) return 8 + FirstMarkedByte(halves[1]);
  return 16;
}
#endif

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
    const std::size_t first = FirstStopOfBlock(text + n);
    if (first < 16) return std::min(n + first, limit);
    if (n + 16 >= limit) return limit;
  }
  if (n > 0) {
    // Everything before `n` is known to hold none of them.
    const std::size_t from = readable - 16;
    return std::min(from + FirstStopOfBlock(text + from), limit);
  }
  while (n < limit && !kRunStops[static_cast<unsigned char>(text[n])]) ++n;
  return n;
}

// Where a line that reaches the width is cut: after its last blank.
struct LineCut {
  std::size_t length = 0;  // 0: no blank yet, the line is not cut
  std::int32_t position = 0;
};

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
    if (LineFromRun(run, width, line, &used)) {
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

// The same rules as the loop of ReadLineInto, on one run and without a
// call to the reading model: the line is complete once a carriage return
// ends it or a character of the run follows it at the width.
bool MsgBase::LineFromRun(std::string_view run, std::size_t width,
                          std::string& line, std::size_t* used) {
  const char* const text = run.data();
  const std::size_t size = run.size();
  line.clear();
  bool skipBlank = lineWrapped;
  std::size_t cutLength = 0;  // 0: no blank yet, the line is not cut
  std::size_t cutAt = 0;      // the run index after that blank
  std::size_t i = 0;
  while (i < size) {
    if (line.size() == width) {
      if (cutLength == 0) {
        *used = i;
      } else {
        *used = cutAt;
        line.resize(cutLength);
      }
      lineWrapped = true;
      return true;
    }
    const auto code = static_cast<unsigned char>(text[i]);
    if (code == kCarriageReturn) {
      *used = i + 1;
      lineWrapped = false;
      return true;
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
    const std::size_t room = width - line.size();
    const std::size_t n =
        StretchLength(text + i, std::min(size - i, room), size - i);
    const std::size_t had = line.size();
    line.append(text + i, n);
    const std::size_t next = i + n;
    if (n < room && next < size && text[next] == kCarriageReturn) {
      // Ended before the width: where its last blank is does not matter.
      *used = next + 1;
      lineWrapped = false;
      return true;
    }
    const void* blank = memrchr(text + i, kBlank, n);
    if (blank != nullptr) {
      const auto at =
          static_cast<std::size_t>(static_cast<const char*>(blank) - text);
      cutLength = had + (at - i) + 1;
      cutAt = at + 1;
    }
    i = next;
  }
  return false;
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
