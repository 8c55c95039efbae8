#include "hudson/hudson_line_reader.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#include "kelmar/msgbase/msg_base.h"

namespace kelmar::hudson {

namespace {

constexpr char kLineFeed = 10;
constexpr char kCarriageReturn = 13;
constexpr char kSoftReturn = static_cast<char>(0x8D);
constexpr char kBlank = ' ';

// The characters a line does not take as they come: each is handled one by
// one, the rest (0 included) go in as stretches.
constexpr std::array<bool, 256> MakeStops() {
  std::array<bool, 256> stops{};
  stops[static_cast<unsigned char>(kLineFeed)] = true;
  stops[static_cast<unsigned char>(kCarriageReturn)] = true;
  stops[static_cast<unsigned char>(kSoftReturn)] = true;
  return stops;
}
constexpr std::array<bool, 256> kStops = MakeStops();

// The place of the first of the sixteen characters at `text` that is LF,
// CR or a soft return; 16 when there is none. One compare of sixteen bytes
// where the processor has it.
std::size_t FirstStopOfBlock(const char* text) {
  using Block = unsigned char __attribute__((vector_size(16)));
  constexpr unsigned char kLf = static_cast<unsigned char>(kLineFeed);
  constexpr unsigned char kCr = static_cast<unsigned char>(kCarriageReturn);
  constexpr unsigned char kSoft = static_cast<unsigned char>(kSoftReturn);
  Block block;
  std::memcpy(&block, text, 16);
  const auto found = (block == kLf) | (block == kCr) | (block == kSoft);
  std::uint64_t halves[2];
  std::memcpy(halves, &found, sizeof halves);
  // The first marked byte in memory order of each half.
  const auto first = [](std::uint64_t half) {
    return static_cast<std::size_t>(std::endian::native == std::endian::little
                                        ? std::countr_zero(half)
                                        : std::countl_zero(half)) /
           8;
  };
  if (halves[0] != 0) return first(halves[0]);
  if (halves[1] != 0) return 8 + first(halves[1]);
  return 16;
}

// The number of leading characters of `text[0, limit)` that are neither LF,
// CR nor a soft return. `readable` (at least `limit`) characters stand at
// `text`: sixteen are taken at a time while they are there, the last
// sixteen of them once more (overlapping what was taken) for the rest, and
// only a text shorter than sixteen is looked at one by one.
std::size_t StretchLength(const char* text, std::size_t limit,
                          std::size_t readable) {
  std::size_t n = 0;
  for (; n + 16 <= readable; n += 16) {
    const std::size_t first = FirstStopOfBlock(text + n);
    if (first < 16) return std::min(n + first, limit);
    if (n + 16 >= limit) return limit;
  }
  if (n > 0) {
    const std::size_t from = readable - 16;
    return std::min(from + FirstStopOfBlock(text + from), limit);
  }
  while (n < limit && !kStops[static_cast<unsigned char>(text[n])]) ++n;
  return n;
}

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
  bool ended = false;
  // Where each stretch of the line came from, so that the blank a full line
  // is cut after is looked for only when the line is full. Nearly every
  // line is one stretch; more than this are found by a walk back.
  struct Stretch {
    std::size_t lineAt;  // its first character's place in the line
    std::size_t textAt;  // and in the text
  };
  constexpr std::size_t kKept = 8;
  std::array<Stretch, kKept> stretches;
  std::size_t stretchCount = 0;

  // The loop stops at the width without looking at what follows, so a word
  // that ends exactly at the width is carried over whole, as is one that
  // does not fit.
  while (pos < text.size() && line.size() < w) {
    const char c = text[pos];
    if (c == kCarriageReturn) {
      ended = true;
      cursor.lineWrapped = false;
      ++pos;
      break;
    }
    if (c == kLineFeed || c == kSoftReturn) {
      ++pos;  // not line ends; never part of a line
      continue;
    }
    if (c == kBlank && skipBlank && line.empty()) {
      // The blank that separated this line from the cut line before it.
      skipBlank = false;
      ++pos;
      continue;
    }
    // Any other bytes, 0 and blanks included, up to the next of the kinds
    // above or the width, at once.
    const std::size_t n = StretchLength(
        text.data() + pos, std::min(text.size() - pos, w - line.size()),
        text.size() - pos);
    if (stretchCount < kKept) stretches[stretchCount] = {line.size(), pos};
    ++stretchCount;
    line.append(text.data() + pos, n);
    pos += n;
  }

  if (ended || pos >= text.size()) {
    // The end of the text is signalled by the call that finds nothing left,
    // not by the one that returns the last line.
    if (!ended && line.empty()) cursor.textEnd = true;
    cursor.pos = pos;
    return;
  }
  // The line is full: it is cut after its last blank, if it has one.
  const void* blank = memrchr(line.data(), kBlank, line.size());
  if (blank == nullptr) {
    cursor.pos = pos;
    return;
  }
  const auto at =
      static_cast<std::size_t>(static_cast<const char*>(blank) - line.data());
  std::size_t textAt = 0;
  if (stretchCount <= kKept) {
    std::size_t k = stretchCount - 1;
    while (stretches[k].lineAt > at) --k;
    textAt = stretches[k].textAt + (at - stretches[k].lineAt);
  } else {
    // Back from the end through the text, past the characters no line
    // takes, to the place of the line's character `at`.
    textAt = pos;
    std::size_t inLine = line.size();
    while (inLine > at) {
      --textAt;
      const char c = text[textAt];
      if (c != kLineFeed && c != kSoftReturn) --inLine;
    }
  }
  line.resize(at + 1);
  cursor.pos = textAt + 1;
}

}  // namespace kelmar::hudson
