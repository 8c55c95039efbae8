#include "msgbase/line_reader.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#endif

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

namespace {

// The runs a reader of several lines takes in the middle of a line: once a
// line stands in a run given before, a run that would drop it is refused
// (the reader then sees the text end, and its caller puts the read back).
class BatchRuns final : public TextRuns {
 public:
  BatchRuns(TextRuns& text, bool refuse) : text_(text), refuse_(refuse) {}
  std::string_view RunAt(std::size_t position) override {
    taken_ = true;
    if (refuse_ && !text_.KeepsRunsAt(position)) {
      refused_ = true;
      return {};
    }
    return text_.RunAt(position);
  }
  bool KeepsRunsAt(std::size_t position) override {
    return text_.KeepsRunsAt(position);
  }
  bool taken() const { return taken_; }
  bool refused() const { return refused_; }

 private:
  TextRuns& text_;
  bool refuse_;
  bool taken_ = false;
  bool refused_ = false;
};

// What became of a line read by the one-line reader in a batch.
enum class OtherLine {
  kGiven,         // in the batch, the cursor still in the same run
  kGivenRunLeft,  // in the batch, the cursor in a run taken for it
  kEnd,           // the read found the end: the batch ends without it
  kPutBack,       // not read: it needs a run that drops lines given
};

// A line of any shape read by the one-line reader, from `run` (at the
// cursor; empty: asked of `text`), into *out; the arena holds it when it
// stands in the reader's buffer.
OtherLine ReadOtherLine(std::string_view run, TextRuns& text,
                        const LineRules& rules, std::uint16_t maxWidth,
                        TextCursor& cursor, bool& lineWrapped,
                        std::string& buffer, std::string& arena,
                        bool linesGiven, TextLine* out) {
  const TextCursor before = cursor;
  const bool wrappedBefore = lineWrapped;
  BatchRuns runs(text, linesGiven);
  const std::string_view line =
      run.empty()
          ? ReadTextLine(runs, rules, maxWidth, cursor, lineWrapped, buffer)
          : ReadTextLine(run, runs, rules, maxWidth, cursor, lineWrapped,
                         buffer);
  if (runs.refused()) {
    cursor = before;
    lineWrapped = wrappedBefore;
    return OtherLine::kPutBack;
  }
  if (cursor.atEnd) return OtherLine::kEnd;
  const char* chars = line.data();
  if (!line.empty() && chars >= buffer.data() &&
      chars < buffer.data() + buffer.size()) {
    chars = arena.data() + arena.size();
    arena.append(line);
  }
  *out = {chars, line.size(), lineWrapped};
  return runs.taken() ? OtherLine::kGivenRunLeft : OtherLine::kGiven;
}

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
// Sixty-four candidates by two compares of thirty-two bytes each, for the
// processors that have AVX2 (asked once, when the program starts).
__attribute__((target("avx2"))) std::uint64_t CandidatesOf64Avx2(
    const char* text) {
  using namespace line_reading;
  const __m256i atMost = _mm256_set1_epi8(static_cast<char>(kCarriageReturn));
  const __m256i also = _mm256_set1_epi8(static_cast<char>(kSoftReturn));
  const __m256i low =
      _mm256_loadu_si256(reinterpret_cast<const __m256i*>(text));
  const __m256i high =
      _mm256_loadu_si256(reinterpret_cast<const __m256i*>(text + 32));
  const __m256i lowFound =
      _mm256_or_si256(_mm256_cmpeq_epi8(_mm256_min_epu8(low, atMost), low),
                      _mm256_cmpeq_epi8(low, also));
  const __m256i highFound =
      _mm256_or_si256(_mm256_cmpeq_epi8(_mm256_min_epu8(high, atMost), high),
                      _mm256_cmpeq_epi8(high, also));
  return static_cast<std::uint64_t>(
             static_cast<std::uint32_t>(_mm256_movemask_epi8(lowFound))) |
         (static_cast<std::uint64_t>(
              static_cast<std::uint32_t>(_mm256_movemask_epi8(highFound)))
          << 32);
}

const bool kHasAvx2 = [] {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") != 0;
}();
#endif

// Sixteen candidates (see CandidatesOf) from bit `k` on.
std::uint64_t CandidatesOfBlock(const char* text, std::size_t k) {
  using namespace line_reading;
  return static_cast<std::uint64_t>(
             fileio::BytesAtMostOrEqual(text + k, kCarriageReturn, kSoftReturn))
         << k;
}

// CandidatesOf for fewer than 64 characters.
std::uint64_t CandidatesOfPart(const char* text, std::size_t count) {
  using namespace line_reading;
  std::uint64_t bits = 0;
  std::size_t k = 0;
  for (; k + 16 <= count; k += 16) bits |= CandidatesOfBlock(text, k);
  if (k < count) {
    if (count >= 16) {
      // The last sixteen once more, overlapping what was taken.
      bits |= CandidatesOfBlock(text, count - 16);
    } else {
      for (; k < count; ++k) {
        const auto code = static_cast<unsigned char>(text[k]);
        if (code <= kCarriageReturn || code == kSoftReturn) {
          bits |= std::uint64_t{1} << k;
        }
      }
    }
  }
  return bits;
}

// Bit k set for each of the first `count` characters at `text` (at most
// 64, all readable) that may be a stop: every code up to CR and the soft
// return (one compare of sixteen bytes finds them); the table sorts them out
// where it matters. The bits from `count` on are clear. (A full block, the
// common case, is taken in the caller's loop.)
inline std::uint64_t CandidatesOf(const char* text, std::size_t count) {
  if (count < 64) return CandidatesOfPart(text, count);
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
  if (kHasAvx2) return CandidatesOf64Avx2(text);
#endif
  return CandidatesOfBlock(text, 0) | CandidatesOfBlock(text, 16) |
         CandidatesOfBlock(text, 32) | CandidatesOfBlock(text, 48);
}

std::size_t ReadLinesOfRuns(TextRuns& text, const LineRules& rules,
                            std::uint16_t maxWidth, TextCursor& cursor,
                            bool& lineWrapped, std::string& buffer,
                            std::string& arena, std::span<TextLine> lines) {
  using namespace line_reading;
  const std::size_t width = std::min(maxWidth, kMaxLineWidth);
  const StopTable& stops = StopsOf(rules);
  TextLine* out = lines.data();
  TextLine* const outEnd = out + lines.size();
  while (out != outEnd) {
    // The run at the cursor, unless taking it would drop lines given.
    if (out != lines.data() && !text.KeepsRunsAt(cursor.position)) break;
    const std::string_view run = text.RunAt(cursor.position);
    if (run.empty()) {
      // This read finds the end.
      lineWrapped = true;
      cursor.atEnd = true;
      break;
    }
    const char* const chars = run.data();
    const std::size_t size = run.size();
    const std::size_t runStart = cursor.position;
    std::size_t at = 0;     // the next line's first character, in the run
    std::size_t start = 0;  // the same past the LF of a CR LF pair
    // The candidates of run[at, base + 64), one bit each (bit k for
    // base + k); at >= base.
    std::size_t base = 0;
    std::uint64_t candidates =
        CandidatesOf(chars, std::min<std::size_t>(size, 64));
    bool skipBlank = lineWrapped;
    bool runLeft = false;
    while (out != outEnd && at < size) {
      // Most lines are one stretch ended by a carriage return before the
      // width, maybe after the LF of a CR LF pair: a view at once. The
      // blank a line after a cut one drops is left to the one-line reader.
      if (!skipBlank) {
        while (out != outEnd) {
          if (candidates == 0) {
            if (base + 64 >= size) break;
            base += 64;
            candidates = CandidatesOf(chars + base,
                                      std::min<std::size_t>(size - base, 64));
            continue;
          }
          const std::size_t end =
              base + static_cast<std::size_t>(std::countr_zero(candidates));
          const auto code = static_cast<unsigned char>(chars[end]);
          if (code == kCarriageReturn && end - start < width) {
            *out++ = {chars + start, end - start, false};
            at = start = end + 1;
            candidates &= candidates - 1;
            continue;
          }
          if (!stops[code] || (code == kLineFeed && end == at && start == at)) {
            // A character of the line, or the LF before it.
            if (code == kLineFeed) ++start;
            candidates &= candidates - 1;
            continue;
          }
          break;
        }
        if (out == outEnd || at >= size) break;
      }
      cursor.position = runStart + at;
      lineWrapped = skipBlank;
      const OtherLine other =
          ReadOtherLine(run.substr(at), text, rules, maxWidth, cursor,
                        lineWrapped, buffer, arena, out != lines.data(), out);
      if (other == OtherLine::kEnd || other == OtherLine::kPutBack) {
        return static_cast<std::size_t>(out - lines.data());
      }
      ++out;
      skipBlank = lineWrapped;
      if (other == OtherLine::kGivenRunLeft) {
        runLeft = true;
        break;
      }
      at = start = cursor.position - runStart;
      // The candidates before the new `at` are passed.
      if (at - base >= 64) {
        base = at;
        candidates =
            at < size
                ? CandidatesOf(chars + at, std::min<std::size_t>(size - at, 64))
                : 0;
      } else {
        candidates &= ~std::uint64_t{0} << (at - base);
      }
    }
    if (!runLeft) {
      cursor.position = runStart + at;
      lineWrapped = skipBlank;
    }
  }
  return static_cast<std::size_t>(out - lines.data());
}

}  // namespace

std::size_t ReadTextLines(TextRuns& text, const LineRules& rules,
                          std::uint16_t maxWidth, TextCursor& cursor,
                          bool& lineWrapped, std::string& buffer,
                          std::string& arena, std::span<TextLine> lines) {
  const std::size_t width = std::min(maxWidth, kMaxLineWidth);
  arena.clear();
  if (arena.capacity() < lines.size() * width) {
    arena.reserve(lines.size() * width);
  }
  if (width == 0 || cursor.atEnd) {
    // Past the end, and width 0, as the one-line reader has them.
    std::size_t n = 0;
    while (n < lines.size()) {
      const OtherLine other =
          ReadOtherLine({}, text, rules, maxWidth, cursor, lineWrapped, buffer,
                        arena, n > 0, &lines[n]);
      if (other == OtherLine::kEnd || other == OtherLine::kPutBack) break;
      ++n;
    }
    return n;
  }
  return ReadLinesOfRuns(text, rules, maxWidth, cursor, lineWrapped, buffer,
                         arena, lines);
}

}  // namespace kelmar::msgbase
