// The line reader of Hudson texts. Hudson programs read a text straight out
// of its blocks with rules of their own, and the lines a Hudson board shows
// are theirs; it parts from the shared MsgBase::ReadLineInto in exactly two
// ways, and nowhere else:
//
//  1. A 0 byte inside a text is a character of its line (the shared reader
//     drops it). Zeros at the very end of a text are not text at all: they
//     are stripped when the text is loaded, so neither reader sees them.
//  2. The last line of a text that does not end in a carriage return comes
//     back with the end NOT yet signalled; the next call returns the empty
//     line and signals it. The shared reader signals the end with that last
//     line already, because it finds the end by reading past it. (A text
//     that ends in a carriage return reads the same with both: its lines,
//     then one empty line that signals the end.)
//
// Everything else is the same: 10 and 0x8D are skipped, a carriage return
// ends a line and is not part of it, a line is cut after its last blank
// when a word does not fit the width (hard at the width when it has no
// blank), and a line that continues a cut one loses one leading blank.
// hudson_line_reader_test.cc runs both readers over the same texts.
#ifndef KELMAR_HUDSON_HUDSON_LINE_READER_H_
#define KELMAR_HUDSON_HUDSON_LINE_READER_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace kelmar::hudson {

// Where a reader stands in one loaded text.
struct LineCursor {
  std::size_t pos = 0;       // offset of the next character
  bool textEnd = false;      // a read found nothing more
  bool lineWrapped = false;  // the last line did not end at a carriage return
};

// Reads the next line of `text` from `cursor` into `line` (replacing what it
// held), at most `width` characters (wider than 255 works as 255; 0 reads
// nothing and changes nothing).
void ReadHudsonLine(std::string_view text, std::uint16_t width,
                    LineCursor& cursor, std::string& line);

}  // namespace kelmar::hudson

#endif  // KELMAR_HUDSON_HUDSON_LINE_READER_H_
