#include "kelmar/msgbase/msg_base.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "msgbase/line_reader.h"

namespace kelmar::msgbase {

Failure MsgBase::LastFailure() {
  const Status status = LastStatus();
  if (status == kOk) return Failure{};
  if (fileFailure_.status == status) return fileFailure_;
  return Failure{status, FileOperation::kNone, std::string(), 0};
}

namespace {

constexpr char kKludgeMark = '\x01';

}  // namespace

// A backend that keeps this default reads by the reading model: the runs of
// TextRunAhead where it has them, else one character at a time through
// NextChar; the rules are the common ones.
std::string_view MsgBase::ReadLineView(std::uint16_t maxWidth) {
  // The base's text position is moved only where the reader asks for
  // another one than the base stands at.
  class ModelRuns final : public TextRuns {
   public:
    ModelRuns(MsgBase& base, std::size_t position)
        : base_(base), at_(position) {}
    std::string_view RunAt(std::size_t position) override {
      if (position != at_) {
        base_.SetTextPosition(static_cast<std::int32_t>(position));
        at_ = position;
      }
      if (const std::string_view run = base_.TextRunAhead(); !run.empty()) {
        return run;
      }
      const char c = base_.NextChar();
      if (base_.AtTextEnd()) return {};
      ++at_;
      one_ = c;
      return {&one_, 1};
    }
    std::size_t at() const { return at_; }

   private:
    MsgBase& base_;
    std::size_t at_;
    char one_ = 0;
  };

  if (maxWidth == 0 || AtTextEnd()) return {};
  TextCursor cursor{static_cast<std::size_t>(std::max(0, TextPosition())),
                    false};
  ModelRuns runs(*this, cursor.position);
  const std::string_view line = ReadTextLine(runs, kCommonLineRules, maxWidth,
                                             cursor, lineWrapped, lineBuffer_);
  if (!cursor.atEnd && cursor.position != runs.at()) {
    SetTextPosition(static_cast<std::int32_t>(cursor.position));
  }
  return line;
}

// Each line is copied into the arena: the next ReadLineView may reuse what
// the line before stood in. A line wider than the width asked (a backend's
// own ReadLineView) that finds no room there ends the call as it stands.
std::size_t MsgBase::ReadLineViews(std::uint16_t maxWidth,
                                   std::span<TextLine> lines) {
  const std::size_t room =
      lines.size() * std::min<std::size_t>(maxWidth, kMaxLineWidth);
  lineArena_.clear();
  if (lineArena_.capacity() < room) lineArena_.reserve(room);
  std::size_t n = 0;
  while (n < lines.size()) {
    const std::string_view line = ReadLineView(maxWidth);
    if (AtTextEnd()) break;
    const bool wrapped = LastLineWrapped();
    if (line.size() > lineArena_.capacity() - lineArena_.size()) {
      lines[n++] = {line.data(), line.size(), wrapped};
      break;
    }
    const char* const chars = lineArena_.data() + lineArena_.size();
    lineArena_.append(line);
    lines[n++] = {chars, line.size(), wrapped};
  }
  return n;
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
