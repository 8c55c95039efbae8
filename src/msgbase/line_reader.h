// The one line reader of message texts: every backend's ReadLine is this
// reader over its text. It turns a text into display lines of a bounded
// width:
//   - a carriage return ends a line and is no part of it; LF and the soft
//     return 0x8D are dropped, and so is a 0 byte except where the format
//     keeps it (LineRules);
//   - a line that reaches the width is cut after its last blank, or hard at
//     the width when it has none; the reader looks one character ahead, so
//     a line of exactly the width before its carriage return comes back cut
//     and the carriage return ends an empty line after it, while a line
//     that fills the width just before the text's end comes back whole;
//   - a line that follows one not ended by a carriage return loses one
//     leading blank.
// Where the formats part, LineRules says how; the rules are data, the
// reader is one.
#ifndef KELMAR_MSGBASE_LINE_READER_H_
#define KELMAR_MSGBASE_LINE_READER_H_

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "fileio/byte_scan.h"
#include "kelmar/msgbase/msg_base.h"

namespace kelmar::msgbase {

// How a format's lines part from the common rules.
struct LineRules {
  // A 0 byte is a character of its line (Hudson programs show it); the
  // common rules drop it as they drop LF.
  bool zeroInLine = false;
  // The last line of a text without a carriage return comes back with the
  // end not yet told, and the read after it tells the end with an empty
  // line (Hudson). By the common rules the read that runs into the end
  // tells it with that last line already. With this rule the end is found
  // by the position alone: a read from inside the text reads on even after
  // the end was told once.
  bool endAfterLastLine = false;
  // A read once the end is told marks the (empty) line as not ended by a
  // carriage return (*.MSG; Hudson's reads at the end do so anyway). By
  // the common rules such a read changes nothing.
  bool wrappedAtEnd = false;
};

// The common rules, with nothing set apart.
inline constexpr LineRules kCommonLineRules{};

// The text a reader walks, offered in runs: a backend holding its text
// whole offers all of it at once, one reading through a window what the
// window holds.
class TextRuns {
 public:
  // The characters from `position` on as far as they stand ready (at least
  // one), none past the text's end; empty at the end of the text or where
  // nothing more can be read. A run stays valid until the next call.
  virtual std::string_view RunAt(std::size_t position) = 0;
  // Whether RunAt(position) leaves the runs it gave before valid (a read
  // window that must be filled anew for it does not). A reader that hands
  // out several lines at once asks before it takes another run.
  virtual bool KeepsRunsAt(std::size_t /*position*/) { return false; }

 protected:
  ~TextRuns() = default;
};

// A text held whole in memory.
class WholeText final : public TextRuns {
 public:
  explicit WholeText(std::string_view text) : text_(text) {}
  std::string_view RunAt(std::size_t position) override {
    return position < text_.size() ? text_.substr(position)
                                   : std::string_view();
  }
  bool KeepsRunsAt(std::size_t /*position*/) override { return true; }

 private:
  std::string_view text_;
};

// Runs given by a function of the position (a backend's read window), and
// by a second one whether taking the run at a position keeps the runs given
// before (by default it never does).
struct NeverKeepsRuns {
  bool operator()(std::size_t /*position*/) const { return false; }
};

template <typename RunFunction, typename KeepsFunction = NeverKeepsRuns>
class RunsOf final : public TextRuns {
 public:
  explicit RunsOf(RunFunction runAt, KeepsFunction keeps = {})
      : runAt_(runAt), keeps_(keeps) {}
  std::string_view RunAt(std::size_t position) override {
    return runAt_(position);
  }
  bool KeepsRunsAt(std::size_t position) override { return keeps_(position); }

 private:
  RunFunction runAt_;
  KeepsFunction keeps_;
};

// Where a reader stands in a loaded text: the position of the next
// character, and whether a read ran into the end (AtTextEnd).
struct TextCursor {
  std::size_t position = 0;
  bool atEnd = false;
};

// Reads the next line of `text` from `cursor`, at most `maxWidth`
// characters (wider than kMaxLineWidth works as that width; 0 reads
// nothing and changes nothing, except what LineRules::wrappedAtEnd does at
// the end). `run` is what text.RunAt(cursor.position) gives, passed by a
// caller that has it at hand. `lineWrapped` is the state of the line
// before on entry and tells on return whether this one did not end at a
// carriage return. The line is a view into a run of `text` when it stands
// there in one piece, else into `buffer`; valid until the next read of
// either.
namespace line_reading {

inline constexpr unsigned char kNul = 0;
inline constexpr unsigned char kLineFeed = 10;
inline constexpr unsigned char kCarriageReturn = 13;
inline constexpr unsigned char kSoftReturn =
    141;  // 0x8D, an editor's soft break
inline constexpr char kBlank = ' ';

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

inline constexpr StopTable kStopsWithZero = MakeStops(true);
inline constexpr StopTable kStopsKeepingZero = MakeStops(false);

// The index of the first of the sixteen characters at `text` that is a
// stop; 16 when none is. The stops are CR, LF, the soft return and (by the
// table) the 0 byte: one compare of sixteen bytes with each finds them.
inline std::size_t FirstStopOfBlock(const char* text, const StopTable& stops) {
#if defined(__SSE2__)
  const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text));
  __m128i found = _mm_or_si128(
      _mm_cmpeq_epi8(block, _mm_set1_epi8(static_cast<char>(kCarriageReturn))),
      _mm_cmpeq_epi8(block, _mm_set1_epi8(static_cast<char>(kLineFeed))));
  found = _mm_or_si128(
      found,
      _mm_cmpeq_epi8(block, _mm_set1_epi8(static_cast<char>(kSoftReturn))));
  if (stops[kNul]) {
    found = _mm_or_si128(found, _mm_cmpeq_epi8(block, _mm_setzero_si128()));
  }
  const auto stopBits = static_cast<unsigned>(_mm_movemask_epi8(found));
  return stopBits == 0 ? 16
                       : static_cast<std::size_t>(std::countr_zero(stopBits));
#else
  // One compare of sixteen bytes finds the candidates (every code up to CR
  // and the soft return), the table sorts them out.
  unsigned candidates =
      fileio::BytesAtMostOrEqual(text, kCarriageReturn, kSoftReturn);
  for (; candidates != 0; candidates &= candidates - 1) {
    const auto k = static_cast<std::size_t>(std::countr_zero(candidates));
    if (stops[static_cast<unsigned char>(text[k])]) return k;
  }
  return 16;
#endif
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

inline const StopTable& StopsOf(const LineRules& rules) {
  return rules.zeroInLine ? kStopsKeepingZero : kStopsWithZero;
}

}  // namespace line_reading

// The line of any other shape (in several stretches, cut at the width, or
// running past the run), from the first character of `run` (at the cursor,
// not empty) on, under the width `width` (1..kMaxLineWidth); `skipBlank`:
// the line before did not end at a carriage return. Its first `taken`
// characters (0: none) are known to be run[start, start + taken), with
// nothing of the line before `start`.
std::string_view ReadLineOfAnyShape(std::string_view run, TextRuns& text,
                                    const LineRules& rules, std::size_t width,
                                    bool skipBlank, TextCursor& cursor,
                                    bool& lineWrapped, std::string& buffer,
                                    std::size_t start, std::size_t taken);

// Inline, so that the lines that stand whole in the run (nearly all) cost
// the caller no call.
inline std::string_view ReadTextLine(std::string_view run, TextRuns& text,
                                     const LineRules& rules,
                                     std::uint16_t maxWidth, TextCursor& cursor,
                                     bool& lineWrapped, std::string& buffer) {
  using namespace line_reading;
  if (cursor.atEnd && !rules.endAfterLastLine) {
    if (rules.wrappedAtEnd) lineWrapped = true;
    return {};
  }
  if (maxWidth == 0) return {};
  const std::size_t width = std::min(maxWidth, kMaxLineWidth);
  const StopTable& stops = StopsOf(rules);

  // The blank that separated this line from a cut line before it is
  // dropped: the first one, past the characters no line takes.
  const bool skipBlank = lineWrapped;
  lineWrapped = true;
  if (run.empty()) {
    // Nothing left: this read finds the end.
    cursor.atEnd = true;
    return {};
  }
  // Most lines are one stretch of ordinary characters and blanks (after the
  // LF of a CR LF pair) ended by a carriage return before the width: taken
  // at once, as a view.
  const char* const chars = run.data();
  const std::size_t size = run.size();
  std::size_t start = chars[0] == kLineFeed ? 1 : 0;
  std::size_t taken = 0;
  if (start < size && !(skipBlank && chars[start] == kBlank)) {
    taken = StretchLength(chars + start, std::min(size - start, width),
                          size - start, stops);
    const std::size_t end = start + taken;
    if (taken < width && end < size && chars[end] == kCarriageReturn) {
      cursor.position += end + 1;
      lineWrapped = false;
      return {chars + start, taken};
    }
  } else {
    start = 0;
  }
  return ReadLineOfAnyShape(run, text, rules, width, skipBlank, cursor,
                            lineWrapped, buffer, start, taken);
}

// The same, asking `text` for the run at the cursor.
inline std::string_view ReadTextLine(TextRuns& text, const LineRules& rules,
                                     std::uint16_t maxWidth, TextCursor& cursor,
                                     bool& lineWrapped, std::string& buffer) {
  return ReadTextLine(text.RunAt(cursor.position), text, rules, maxWidth,
                      cursor, lineWrapped, buffer);
}

// The next lines of `text` into `lines`, as ReadTextLine reads them one
// after the other, each with the state of `lineWrapped` after its read: as
// many as `lines` holds, fewer where a read finds the text's end (that
// read's line is not given; cursor.atEnd tells the end) or where taking
// the next run would drop the runs that lines given before stand in (the
// line not read; the next call begins with it). Afterwards `cursor` and
// `lineWrapped` are as those reads one by one leave them. A line stands in
// a run of `text` or in `arena`, which is reserved once for the whole call
// and never reallocated in it; `buffer` is ReadTextLine's. The lines stay
// valid until the next read of `text`, `arena` or `buffer`.
std::size_t ReadTextLines(TextRuns& text, const LineRules& rules,
                          std::uint16_t maxWidth, TextCursor& cursor,
                          bool& lineWrapped, std::string& buffer,
                          std::string& arena, std::span<TextLine> lines);

}  // namespace kelmar::msgbase

#endif  // KELMAR_MSGBASE_LINE_READER_H_
