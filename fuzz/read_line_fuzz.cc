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
// model under the same rules, one line a call and several (ReadTextLines,
// ReadLineViews) over runs that stay or that a read window drops.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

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

// Several lines at once (ReadTextLines, `batch` a call) against the
// model's reads one by one: the lines of a call, each with its wrap state,
// are the model's next ones; the read that finds the end gives no line; the
// state after a call is the model's. The runs, of at most `runLimit`
// characters, stand in the text (`keeps`), or else in one window that each
// run overwrites, as a backend's read window does: then a line of a call
// that stood in a run dropped later in the call shows the new bytes.
void ReadBatchesAndCompare(const std::string& text, unsigned width,
                           const kelmar::msgbase::LineRules& rules,
                           std::size_t runLimit, std::size_t batch,
                           bool keeps) {
  std::string window(std::min(runLimit, text.size()), '\0');
  const auto runAt = [&](std::size_t position) {
    if (position >= text.size()) return std::string_view();
    const std::string_view piece =
        std::string_view(text).substr(position, runLimit);
    if (keeps) return piece;
    std::fill(window.begin(), window.end(), '\xAA');
    std::copy(piece.begin(), piece.end(), window.begin());
    return std::string_view(window.data(), piece.size());
  };
  kelmar::msgbase::RunsOf runs(runAt, [keeps](std::size_t) { return keeps; });
  kelmar::msgbase::TextCursor cursor;
  bool wrapped = false;
  std::string buffer = "left over from before";
  std::string arena;
  std::vector<kelmar::msgbase::TextLine> lines(batch);
  kelmar::fuzz::LineModel model{text, rules.zeroInLine, rules.endAfterLastLine,
                                rules.wrappedAtEnd};
  const std::size_t maxCalls = width == 0 ? 4 : 2 * text.size() + 4;
  for (std::size_t call = 0; call < maxCalls; ++call) {
    const bool endBefore = cursor.atEnd;
    const std::size_t n = kelmar::msgbase::ReadTextLines(
        runs, rules, static_cast<std::uint16_t>(width), cursor, wrapped, buffer,
        arena, lines);
    if (n > batch || (n == 0 && !cursor.atEnd)) {
      kelmar::fuzz::FuzzFail("a call of several lines read none");
    }
    for (std::size_t i = 0; i < n; ++i) {
      const std::string want = model.ReadLine(width);
      if (model.atEnd || lines[i].text() != want ||
          lines[i].wrapped != model.wrapped) {
        std::fprintf(stderr,
                     "rules %d%d%d, width %u, batch %zu, keeps %d, call %zu, "
                     "line %zu: wrapped %d/%d, model at end %d\n",
                     rules.zeroInLine, rules.endAfterLastLine,
                     rules.wrappedAtEnd, width, batch, keeps, call, i,
                     lines[i].wrapped, model.wrapped, model.atEnd);
        Show("got ", std::string(lines[i].text()));
        Show("want", want);
        kelmar::fuzz::FuzzFail("a line of several differs from its steps");
      }
    }
    // The read that found the end, or that an end told before answers.
    if (n < batch && cursor.atEnd) model.ReadLine(width);
    if (cursor.atEnd != model.atEnd || wrapped != model.wrapped ||
        cursor.position != model.position) {
      std::fprintf(stderr,
                   "rules %d%d%d, width %u, batch %zu, keeps %d, call %zu: "
                   "AtTextEnd %d/%d lineWrapped %d/%d position %zu/%zu\n",
                   rules.zeroInLine, rules.endAfterLastLine, rules.wrappedAtEnd,
                   width, batch, keeps, call, cursor.atEnd, model.atEnd,
                   wrapped, model.wrapped, cursor.position, model.position);
      kelmar::fuzz::FuzzFail("several lines leave another state than steps");
    }
    if (endBefore) return;
  }
  if (width != 0) kelmar::fuzz::FuzzFail("the reader never reaches the end");
}

// The shared ReadLineViews (over ReadLineView) against the model, as above.
void ReadViewsAndCompare(kelmar::fuzz::TextBase& base, const std::string& text,
                         unsigned width, std::size_t batch) {
  base.LoadText();
  kelmar::fuzz::LineModel model{text};
  std::vector<kelmar::msgbase::TextLine> lines(batch);
  const std::size_t maxCalls = width == 0 ? 4 : 2 * text.size() + 4;
  for (std::size_t call = 0; call < maxCalls; ++call) {
    const bool endBefore = base.AtTextEnd();
    const std::size_t n =
        base.ReadLineViews(static_cast<std::uint16_t>(width), lines);
    bool same = n <= batch && (n > 0 || base.AtTextEnd());
    for (std::size_t i = 0; same && i < n; ++i) {
      const std::string want = model.ReadLine(width);
      same = !model.atEnd && lines[i].text() == want &&
             lines[i].wrapped == model.wrapped;
    }
    if (same && n < batch && base.AtTextEnd()) model.ReadLine(width);
    if (!same || base.AtTextEnd() != model.atEnd ||
        base.Wrapped() != model.wrapped ||
        static_cast<std::size_t>(base.TextPosition()) != model.position) {
      std::fprintf(stderr, "width %u, batch %zu, call %zu\n", width, batch,
                   call);
      kelmar::fuzz::FuzzFail("ReadLineViews differs from its steps");
    }
    if (endBefore) return;
  }
  if (width != 0) kelmar::fuzz::FuzzFail("ReadLineViews never reaches the end");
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

  // Several lines at once, under every rule, over runs that stay and runs
  // that a window drops.
  constexpr std::size_t kBatches[] = {1, 2, 3, 7, 64};
  const std::size_t batch = kBatches[data[0] % 5];
  const bool keeps = (data[1] & 2u) != 0;
  ReadBatchesAndCompare(text, width1, kelmar::msgbase::kCommonLineRules,
                        directLimit, batch, keeps);
  ReadBatchesAndCompare(text, width2, kelmar::msgbase::kCommonLineRules,
                        static_cast<std::size_t>(-1), kBatches[size % 5],
                        !keeps);
  ReadBatchesAndCompare(text, width1, kHudson, directLimit, batch, !keeps);
  ReadBatchesAndCompare(text, width1, kFidoMsg, directLimit, batch, keeps);
  base.SetRunLimit(kRunLimits[size % 6]);
  ReadViewsAndCompare(base, text, width1, batch);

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
