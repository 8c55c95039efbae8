// The shared ReadLine against a model of its steps, over random texts and
// widths. Input: two bytes of widths, then the text. The first width is
// byte 0 plus 256 when bit 0 of byte 1 is set (widths above the 255 of the
// line buffer work as 255); the second, for a second read of the same text,
// is byte 1 shifted right once. The text is offered to the reader in runs
// (as a backend's read buffer offers them) whose longest length the input's
// size picks, none at all on a share of the inputs. After every call the
// line, AtTextEnd, lineWrapped and the text position must match the model;
// ReadLine, ReadLineInto (into a buffer holding an earlier line) and
// ReadLineView take turns. The same texts and widths are then read by the
// line reader itself under the rules of Hudson and of *.MSG, against the
// model under the same rules.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "fuzz/fuzz_support.h"
#include "fuzz/line_model.h"
#include "fuzz/text_base.h"
#include "msgbase/line_reader.h"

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
    if (call % 3 == 0) {
      got = base.ReadLine(static_cast<std::uint16_t>(width));
    } else if (call % 3 == 1) {
      base.ReadLineInto(static_cast<std::uint16_t>(width), reused);
      got = reused;
    } else {
      got = base.ReadLineView(static_cast<std::uint16_t>(width));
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

// The line reader over `text` offered in runs of at most `runLimit`
// characters, under `rules`, against the model under the same rules.
void ReadRulesAndCompare(const std::string& text, unsigned width,
                         const kelmar::msgbase::LineRules& rules,
                         std::size_t runLimit) {
  kelmar::msgbase::RunsOf runs([&](std::size_t position) {
    if (position >= text.size()) return std::string_view();
    return std::string_view(text).substr(position, runLimit);
  });
  kelmar::msgbase::TextCursor cursor;
  bool wrapped = false;
  std::string buffer = "left over from before";
  kelmar::fuzz::LineModel model{text, rules.zeroInLine, rules.endAfterLastLine,
                                rules.wrappedAtEnd};
  const std::size_t maxCalls = width == 0 ? 4 : 2 * text.size() + 4;
  for (std::size_t call = 0; call < maxCalls; ++call) {
    const bool endBefore = cursor.atEnd;
    const std::string got(kelmar::msgbase::ReadTextLine(
        runs, rules, static_cast<std::uint16_t>(width), cursor, wrapped,
        buffer));
    const std::string want = model.ReadLine(width);
    if (got != want || cursor.atEnd != model.atEnd ||
        wrapped != model.wrapped || cursor.position != model.position) {
      std::fprintf(stderr,
                   "rules %d%d%d, width %u, call %zu: AtTextEnd %d/%d "
                   "lineWrapped %d/%d position %zu/%zu\n",
                   rules.zeroInLine, rules.endAfterLastLine, rules.wrappedAtEnd,
                   width, call, cursor.atEnd, model.atEnd, wrapped,
                   model.wrapped, cursor.position, model.position);
      Show("got ", got);
      Show("want", want);
      kelmar::fuzz::FuzzFail("the line reader differs from its steps");
    }
    // A read at the end changes nothing more (Hudson's reads on from the
    // position, which is at the end by then).
    if (endBefore) return;
  }
  if (width != 0) kelmar::fuzz::FuzzFail("the reader never reaches the end");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  if (size < 2) return 0;
  const unsigned width1 = data[0] + ((data[1] & 1u) << 8);
  const unsigned width2 = data[1] >> 1;
  const std::string text(reinterpret_cast<const char*>(data) + 2, size - 2);
  kelmar::fuzz::TextBase base(text);
  constexpr std::size_t kRunLimits[] = {0,  1,   3,
                                        17, 100, static_cast<std::size_t>(-1)};
  base.SetRunLimit(kRunLimits[size % 6]);
  ReadAndCompare(base, text, width1);
  base.SetRunLimit(kRunLimits[(size / 6) % 6]);
  ReadAndCompare(base, text, width2);

  // The rules the formats set apart: Hudson's, and *.MSG's.
  constexpr kelmar::msgbase::LineRules kHudson{
      .zeroInLine = true, .endAfterLastLine = true, .wrappedAtEnd = true};
  constexpr kelmar::msgbase::LineRules kFidoMsg{.wrappedAtEnd = true};
  const std::size_t directLimit =
      std::max<std::size_t>(1, kRunLimits[(size / 36) % 6]);
  ReadRulesAndCompare(text, width1, kHudson, directLimit);
  ReadRulesAndCompare(text, width2, kHudson, static_cast<std::size_t>(-1));
  ReadRulesAndCompare(text, width1, kFidoMsg, directLimit);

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
