// The shared ReadLine against a model of its steps, over random texts and
// widths. Input: two bytes of widths, then the text. The first width is
// byte 0 plus 256 when bit 0 of byte 1 is set (widths above the 255 of the
// line buffer work as 255); the second, for a second read of the same text,
// is byte 1 shifted right once. The text is offered to the reader in runs
// (as a backend's read buffer offers them) whose longest length the input's
// size picks, none at all on a share of the inputs. After every call the
// line, AtTextEnd, lineWrapped and the text position must match the model;
// ReadLine and ReadLineInto (into a buffer holding an earlier line) take
// turns.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "fuzz/fuzz_support.h"
#include "fuzz/line_model.h"
#include "fuzz/text_base.h"

namespace {

void Show(const char* label, const std::string& s) {
  std::fprintf(stderr, "  %s (%zu):", label, s.size());
  for (unsigned char c : s) std::fprintf(stderr, " %02x", c);
  std::fprintf(stderr, "\n");
}

void ReadAndCompare(kelmar::fuzz::TextBase& base, const std::string& text,
                    unsigned width) {
  base.LoadText();
  kelmar::fuzz::LineModel model{text};
  std::string reused = "left over from before";
  // Every call consumes a character or ends the text, except width 0.
  const std::size_t maxCalls = width == 0 ? 4 : 2 * text.size() + 4;
  for (std::size_t call = 0; call < maxCalls; ++call) {
    const bool endBefore = base.AtTextEnd();
    // Every other call reads into the buffer that still holds the line
    // before, which ReadLineInto must replace.
    std::string got;
    if (call % 2 == 0) {
      got = base.ReadLine(static_cast<std::uint16_t>(width));
    } else {
      base.ReadLineInto(static_cast<std::uint16_t>(width), reused);
      got = reused;
    }
    std::string want = model.ReadLine(width);
    if (got != want || base.AtTextEnd() != model.atEnd ||
        base.Wrapped() != model.wrapped ||
        static_cast<std::size_t>(base.TextPosition()) != model.position) {
      std::fprintf(stderr,
                   "width %u, call %zu: AtTextEnd %d/%d lineWrapped %d/%d "
                   "position %d/%zu\n",
                   width, call, base.AtTextEnd(), model.atEnd, base.Wrapped(),
                   model.wrapped, base.TextPosition(), model.position);
      Show("got ", got);
      Show("want", want);
      kelmar::fuzz::FuzzFail("ReadLine differs from its steps");
    }
    if (endBefore) return;
  }
  if (width != 0) kelmar::fuzz::FuzzFail("ReadLine never reaches the end");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  if (size < 2) return 0;
  const unsigned width1 = data[0] + ((data[1] & 1u) << 8);
  const unsigned width2 = data[1] >> 1;
  const std::string text(reinterpret_cast<const char*>(data) + 2, size - 2);
  kelmar::fuzz::TextBase base(text);
  constexpr std::size_t kRunLimits[] = {0, 1, 3, 17, 100,
                                        static_cast<std::size_t>(-1)};
  base.SetRunLimit(kRunLimits[size % 6]);
  ReadAndCompare(base, text, width1);
  base.SetRunLimit(kRunLimits[(size / 6) % 6]);
  ReadAndCompare(base, text, width2);

  // The control-line skipper: never a line that begins with code 1.
  base.LoadText();
  for (std::size_t call = 0; call <= text.size() + 1; ++call) {
    std::string line = base.ReadNonKludgeLine(80);
    if (!line.empty() && line[0] == 1) {
      kelmar::fuzz::FuzzFail("ReadNonKludgeLine returned a control line");
    }
    if (base.AtTextEnd()) break;
  }
  return 0;
}
