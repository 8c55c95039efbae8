// Character sets of FidoNet texts, and the width of UTF-8 text in report
// columns.
//
// A FidoNet text is bytes in its writer's character set. Newer mail names
// it in a control line, "\1CHRS: CP866 2" (or the older "\1CHARSET:
// LATIN-1"); older mail has none and is code page 437 in practice. The
// UTF-8 report and the JSON report decode names, subjects and tearlines
// with the set of the message they come from.
#ifndef KELMAR_REPORT_CHARSET_H_
#define KELMAR_REPORT_CHARSET_H_

#include <cstddef>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "report/iconv_converter.h"

namespace kelmar::report {

// The C library's name of a FidoNet character set identifier, given in any
// case: CP437 (also IBMPC), CP850, CP852, CP866 (also +7_FIDO), CP1250,
// CP1251, CP1252, KOI8-R, KOI8-U, LATIN-1 .. LATIN-9, ISO-8859-1 ..
// ISO-8859-16, MAC, UTF-8, ASCII, and CP followed by a code page number.
// "" for anything else.
std::string IconvCharsetName(std::string_view identifier);

// The identifier of a "\1CHRS:" or "\1CHARSET:" control line (the keyword
// in any case): its first word, without the level that may follow. False
// for any other line, and for such a line without a word.
bool CharsetOfControlLine(std::string_view line, std::string* identifier);

// Decodes texts to UTF-8 by the character set of their message.
class TextDecoder {
 public:
  // A decoder whose default set (for messages without a control line, or
  // with one that names a set not known) is `identifier`; empty when that
  // is not a known set the C library can convert.
  static std::unique_ptr<TextDecoder> Create(std::string_view identifier);

  // The default set as given, upper-cased ("CP437").
  const std::string& defaultCharset() const { return defaultName_; }

  // `bytes` of a message whose control line named `identifier` ("" for
  // none) in UTF-8, cut to its first `maxChars` characters. A byte that
  // does not decode is U+FFFD; control codes (0-31, 127 and 128-159) are
  // "?", so that no text can disturb the report or a terminal.
  std::string Spelling(std::string_view bytes, std::string_view identifier,
                       std::size_t maxChars);

 private:
  TextDecoder() = default;
  IconvConverter& For(std::string_view identifier);

  std::string defaultName_;
  IconvConverter* default_ = nullptr;
  // Every set asked for so far by its upper-cased identifier; null for one
  // that is not known, which decodes with the default.
  std::map<std::string, std::unique_ptr<IconvConverter>, std::less<>> sets_;
};

// The columns a terminal gives a character: 0 for combining marks and
// zero-width characters, 2 for East Asian wide and fullwidth ones, 1 for
// the rest.
std::size_t CharWidth(char32_t c);

// The columns of a UTF-8 text.
std::size_t DisplayWidth(std::string_view utf8);

// A UTF-8 text made exactly `width` columns: cut after the last character
// that fits whole (never inside a character; a wide character that would
// pass the last column is left out), then filled on the right with `fill`.
std::string PadToWidth(std::string_view utf8, char fill, std::size_t width);

}  // namespace kelmar::report

#endif  // KELMAR_REPORT_CHARSET_H_
