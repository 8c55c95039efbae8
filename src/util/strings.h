// Text operations shared by the report and every backend.
//
// Texts are std::string of 8-bit bytes (code page 437 in practice). Case
// changes touch only the ASCII letters; bytes above 127 are never changed.
// Positions are counted from 1, as the message formats and their tools count
// them; 0 means "not found".
#ifndef KELMAR_UTIL_STRINGS_H_
#define KELMAR_UTIL_STRINGS_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace kelmar::util {

// 'A'..'Z' become 'a'..'z'; every other byte is returned unchanged.
// (Inline: the name and file name comparisons call it for every byte.)
inline char LowerChar(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}
// 'a'..'z' become 'A'..'Z'.
std::string UpperText(const std::string& text);
// 'A'..'Z' become 'a'..'z'.
std::string LowerText(const std::string& text);

// Remove every occurrence of `c` at the start, at the end, or both.
std::string StripLeading(const std::string& text, char c);
std::string StripTrailing(const std::string& text, char c);
std::string StripBoth(const std::string& text, char c);

// A text shorter than `width` is filled on the left (PadLeft) or the right
// (PadRight) with `fill` to `width` bytes; a longer one is cut to its first
// `width` bytes, so PadLeft("123", '0', 2) is "12".
std::string PadLeft(const std::string& text, char fill, std::size_t width);
std::string PadRight(const std::string& text, char fill, std::size_t width);

// The one decimal conversion of the system. Blanks (code 32) around the
// text are removed; what is left must be an optional '+' or '-' followed by
// decimal digits up to the end, or '$' followed by hexadecimal digits (either
// case). Returns true and sets *out when the text is such a number and its
// value fits a signed 32-bit number (hexadecimal: 0 to 0x7FFFFFFF). Anything
// else (an empty text, a blank inside, a stray character, overflow) returns
// false and sets *out to 0. `out` may be null.
bool TryTextToNumber(std::string_view text, std::int32_t* out);
// TryTextToNumber's value, 0 when the text is not a number.
std::int32_t TextToNumber(std::string_view text);
// Plain decimal, "-" for negative numbers, no padding.
std::string NumberToText(std::int32_t value);

// The n-th word (n from 1) of a list. Words are runs of bytes other than
// ';', TAB and blank; any mix of these separates them. A word directly
// preceded by ';' comes back with the ';' in front ("a;b c", 2 gives ";b").
// Fewer than n words, or n < 1, gives an empty text.
std::string NthWord(const std::string& text, int n);

// Appends the directory separator '/' when the path is not empty and does
// not already end with it. Paths are not limited in length. A DOS-style '\'
// is not a separator here: callers turn those into '/' before.
void AddDirSeparator(std::string* path);
// A copy of `path` with AddDirSeparator applied.
std::string WithDirSeparator(const std::string& path);

// The n bytes of a fixed-size character field as a text, cut before the
// first code 0; a field without a code 0 gives all n bytes.
// REQUIRES: `field` points to at least n bytes.
std::string FixedToText(const std::uint8_t* field, std::size_t n);
std::string FixedToText(const char* field, std::size_t n);
// Writes `text` into an n-byte field, always ending it with a code 0 inside
// the field. A text shorter than n is written with its code 0 (length + 1
// bytes) and the rest of the field is left as it was; a longer one is cut to
// n - 1 bytes and a code 0. So the field holds at most n - 1 bytes of text;
// callers that need the rest cleared clear the field first. n = 0 writes
// nothing.
// REQUIRES: `field` points to at least n writable bytes.
void TextToFixed(const std::string& text, std::size_t n, std::uint8_t* field);
void TextToFixed(const std::string& text, std::size_t n, char* field);

// The text of a counted field of `width` characters, as Pascal stores a
// string[width]: a count byte, then `width` character bytes. A count beyond
// the width is damage and is cut to the width; the bytes behind the count
// mean nothing.
// REQUIRES: `field` points to width + 1 bytes.
std::string CountedToText(const std::uint8_t* field, std::size_t width);
// CountedToText into `text`, whose buffer is kept: decoding record after
// record into the same strings allocates nothing.
void AssignCounted(const std::uint8_t* field, std::size_t width,
                   std::string& text);
// Writes `text`, cut to `width` characters, with its count; the spare
// character bytes are written as 0.
// REQUIRES: `field` points to width + 1 writable bytes.
void TextToCounted(const std::string& text, std::size_t width,
                   std::uint8_t* field);

// The position (from 1) of the last occurrence of `c` in `text`, 0 when
// there is none.
std::size_t LastPos(char c, const std::string& text);

// Characters `from` (counted from 1) to `from + count - 1` of `text`; the
// part that lies beyond the end of the text is dropped, so a piece past the
// end is empty. `from` 0 is taken as 1.
std::string SubText(const std::string& text, std::size_t from,
                    std::size_t count);
// The same piece as a view into `text`, without a copy.
inline std::string_view SubView(std::string_view text, std::size_t from,
                                std::size_t count) {
  if (from == 0) from = 1;
  if (from > text.size()) return std::string_view();
  return text.substr(from - 1, count);
}

}  // namespace kelmar::util

#endif  // KELMAR_UTIL_STRINGS_H_
