#include "kelmar/msgbase/msg_base.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "msgbase/line_reader.h"

namespace kelmar::msgbase {

namespace {

constexpr char kKludgeMark = '\x01';

}  // namespace

// A backend that keeps this default reads by the reading model: the runs of
// TextRunAhead where it has them, else one character at a time through
// NextChar; the rules are the common ones.
std::string_view MsgBase::ReadLineView(std::uint16_t maxWidth) {
  class ModelRuns final : public TextRuns {
   public:
    explicit ModelRuns(MsgBase& base) : base_(base) {}
    std::string_view RunAt(std::size_t position) override {
      base_.SetTextPosition(static_cast<std::int32_t>(position));
      if (const std::string_view run = base_.TextRunAhead(); !run.empty()) {
        return run;
      }
      const char c = base_.NextChar();
      if (base_.AtTextEnd()) return {};
      one_ = c;
      return {&one_, 1};
    }

   private:
    MsgBase& base_;
    char one_ = 0;
  };

  TextCursor cursor{static_cast<std::size_t>(std::max(0, TextPosition())),
                    AtTextEnd()};
  if (cursor.atEnd || maxWidth == 0) return {};
  ModelRuns runs(*this);
  const std::string_view line = ReadTextLine(runs, kCommonLineRules, maxWidth,
                                             cursor, lineWrapped, lineBuffer_);
  if (!AtTextEnd()) SetTextPosition(static_cast<std::int32_t>(cursor.position));
  return line;
}

std::string MsgBase::ReadLine(std::uint16_t maxWidth) {
  return std::string(ReadLineView(maxWidth));
}

void MsgBase::ReadLineInto(std::uint16_t maxWidth, std::string& line) {
  line.assign(ReadLineView(maxWidth));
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
