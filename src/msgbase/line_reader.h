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

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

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

// The text a reader walks, offered in runs: a backend holding its text
// whole offers all of it at once, one reading through a window what the
// window holds.
class TextRuns {
 public:
  // The characters from `position` on as far as they stand ready (at least
  // one), none past the text's end; empty at the end of the text or where
  // nothing more can be read. A run stays valid until the next call.
  virtual std::string_view RunAt(std::size_t position) = 0;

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

 private:
  std::string_view text_;
};

// Runs given by a function of the position (a backend's read window).
template <typename RunFunction>
class RunsOf final : public TextRuns {
 public:
  explicit RunsOf(RunFunction runAt) : runAt_(runAt) {}
  std::string_view RunAt(std::size_t position) override {
    return runAt_(position);
  }

 private:
  RunFunction runAt_;
};

// Where a reader stands in a loaded text: the position of the next
// character, and whether a read ran into the end (AtTextEnd).
struct TextCursor {
  std::size_t position = 0;
  bool atEnd = false;
};

// Reads the next line of `text` from `cursor`, at most `maxWidth`
// characters (wider than kMaxLineWidth works as that width; 0 reads nothing and
// changes nothing, except what LineRules::wrappedAtEnd does at the end).
// `lineWrapped` is the state of the line before on entry and tells on return
// whether this one did not end at a carriage return. The line is a view into a
// run of `text` when it stands there in one piece, else into `buffer`; valid
// until the next read of either.
std::string_view ReadTextLine(TextRuns& text, const LineRules& rules,
                              std::uint16_t maxWidth, TextCursor& cursor,
                              bool& lineWrapped, std::string& buffer);

}  // namespace kelmar::msgbase

#endif  // KELMAR_MSGBASE_LINE_READER_H_
