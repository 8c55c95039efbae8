/*
 * Maps FidoNet character set identifiers to names for iconv, decodes message texts to UTF-8 and
 * fits UTF-8 text into columns. An identifier, such as the one CharsetOfControlLine extracts, goes
 * to TextDecoder::Spelling, which gets a converter from For and then replaces undecodable bytes
 * and control codes. Converters are opened on first use and kept by upper-cased identifier, beside
 * the default one that Create must have opened. NextChar is the shared step through UTF-8 for
 * Spelling, DisplayWidth and PadToWidth, so all three agree on where a character ends and treat an
 * invalid byte as one unit.
 */
#include "report/charset.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <new>
#include <utility>

namespace kelmar::report {

namespace {

constexpr char kControlChar = '\x01';
constexpr std::string_view kControlShown = "?";
constexpr std::string_view kReplacement = "\uFFFD";

// Only a-z are changed, so the result does not depend on the locale and bytes above 127 pass
// through as they are.
std::string Upper(std::string_view text) {
  std::string upper(text);
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return upper;
}

bool AllDigits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
    return c >= '0' && c <= '9';
  });
}

// Returns 0 for anything but one or two digits; the callers refuse 0 by asking for n >= 1. The
// limit on digits also rules out overflow.
int SmallNumber(std::string_view digits) {
  if (!AllDigits(digits) || digits.size() > 2) return 0;
  int n = 0;
  for (char c : digits) n = n * 10 + (c - '0');
  return n;
}

bool StartsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

// When `valid` is false, `c` is the raw byte and `length` is 1, so a loop that adds `length` moves
// on past bad input.
struct Utf8Char {
  char32_t c;
  std::size_t length;
  bool valid;
};

// One character of a UTF-8 text at `at`. A byte that begins no valid
// sequence (a stray continuation byte, a sequence cut short, an overlong
// form, a surrogate, a value beyond U+10FFFF) is invalid, of length 1.
Utf8Char NextChar(std::string_view text, std::size_t at) {
  // `at` must lie inside the text; the loops that call this test it against the size first.
  const auto lead = static_cast<unsigned char>(text[at]);
  if (lead < 0x80) return {lead, 1, true};
  const Utf8Char invalid{lead, 1, false};
  std::size_t length = 0;
  char32_t c = 0;
  char32_t least = 0;
  // Lead bytes 0xC0 and 0xC1 could only start overlong forms, and those from 0xF5 up only values
  // beyond U+10FFFF, so neither has a branch.
  if (lead >= 0xC2 && lead < 0xE0) {
    length = 2;
    c = lead & 0x1Fu;
    least = 0x80;
  } else if (lead >= 0xE0 && lead < 0xF0) {
    length = 3;
    c = lead & 0x0Fu;
    least = 0x800;
  } else if (lead >= 0xF0 && lead < 0xF5) {
    length = 4;
    c = lead & 0x07u;
    least = 0x10000;
  } else {
    return invalid;
  }
  // Checked before the loop below, which reads up to `length - 1` bytes past `at`.
  if (at + length > text.size()) return invalid;
  for (std::size_t k = 1; k < length; ++k) {
    const auto next = static_cast<unsigned char>(text[at + k]);
    if ((next & 0xC0u) != 0x80u) return invalid;
    // Each continuation byte adds six bits: for D0 98, `c` starts as 0x10 and becomes 0x10 * 64 +
    // 0x18 = 0x418.
    c = (c << 6) | (next & 0x3Fu);
  }
  // `least` catches overlong forms that the lead byte alone does not: E0 80 80 gives 0, below
  // 0x800. F4 90 80 80 gives 0x110000 and fails the upper bound.
  if (c < least || c > 0x10FFFF || (c >= 0xD800 && c < 0xE000)) {
    return invalid;
  }
  return {c, length, true};
}

bool IsControl(char32_t c) { return c < 0x20 || (c >= 0x7F && c < 0xA0); }

struct Range {
  char32_t first;
  char32_t last;
};

// The ranges must be sorted and must not overlap, for the binary search finds the first range that
// ends at or after `c`. For 0x0500 in kZeroWidth that is 0x0591-0x05BD, which starts too late, so
// the answer is false.
bool InRanges(const Range* ranges, std::size_t n, char32_t c) {
  const Range* end = ranges + n;
  const Range* it = std::lower_bound(
      ranges, end, c, [](const Range& r, char32_t v) { return r.last < v; });
  return it != end && it->first <= c;
}

// Combining marks and zero-width characters of the scripts FidoNet mail is
// written in.
constexpr Range kZeroWidth[] = {
    {0x0300, 0x036F}, {0x0483, 0x0489}, {0x0591, 0x05BD}, {0x05BF, 0x05BF},
    {0x05C1, 0x05C2}, {0x05C4, 0x05C5}, {0x05C7, 0x05C7}, {0x0610, 0x061A},
    {0x064B, 0x065F}, {0x0670, 0x0670}, {0x06D6, 0x06DC}, {0x06DF, 0x06E4},
    {0x06E7, 0x06E8}, {0x06EA, 0x06ED}, {0x0E31, 0x0E31}, {0x0E34, 0x0E3A},
    {0x0E47, 0x0E4E}, {0x1AB0, 0x1AFF}, {0x1DC0, 0x1DFF}, {0x200B, 0x200F},
    {0x202A, 0x202E}, {0x2060, 0x2064}, {0x20D0, 0x20FF}, {0xFE00, 0xFE0F},
    {0xFE20, 0xFE2F}, {0xFEFF, 0xFEFF}};

// East Asian wide and fullwidth characters.
constexpr Range kWide[] = {
    {0x1100, 0x115F},   {0x2329, 0x232A},   {0x2E80, 0x303E},
    {0x3041, 0x33FF},   {0x3400, 0x4DBF},   {0x4E00, 0x9FFF},
    {0xA000, 0xA4CF},   {0xA960, 0xA97F},   {0xAC00, 0xD7A3},
    {0xF900, 0xFAFF},   {0xFE10, 0xFE19},   {0xFE30, 0xFE6F},
    {0xFF00, 0xFF60},   {0xFFE0, 0xFFE6},   {0x1F300, 0x1F64F},
    {0x1F900, 0x1F9FF}, {0x20000, 0x2FFFD}, {0x30000, 0x3FFFD}};

}  // namespace

std::string IconvCharsetName(std::string_view identifier) {
  const std::string id = Upper(identifier);
  if (id == "CP437" || id == "IBMPC" || id == "IBM437") return "CP437";
  if (id == "+7_FIDO") return "CP866";  // the Russian nets' CP866
  if (id == "UTF-8" || id == "UTF8") return "UTF-8";
  if (id == "ASCII" || id == "US-ASCII") return "ASCII";
  if (id == "KOI8-R" || id == "KOI8-U") return id;
  if (id == "MAC") return "MACINTOSH";
  // At most four digits may follow "CP". The digit test refuses a bare "CP" and also keeps a
  // suffix, as in "CP437/../x", out of the name handed to iconv.
  if (StartsWith(id, "CP") && AllDigits(id.substr(2)) && id.size() <= 6) {
    return id;
  }
  if (StartsWith(id, "WINDOWS-") && AllDigits(id.substr(8)) &&
      id.size() == 12) {
    return "CP" + id.substr(8);
  }
  if (StartsWith(id, "LATIN-")) {
    // LATIN-n names the n-th of the ISO 8859 Latin alphabets.
    static constexpr std::array<int, 11> kLatinPart = {0,  1,  2,  3,  4, 9,
                                                       10, 13, 14, 15, 16};
    // LATIN-9 takes entry 9 of the table, which is 15, and gives ISO-8859-15. Entry 0 only fills
    // the place, as n starts at 1.
    const int n = SmallNumber(id.substr(6));
    if (n >= 1 && n <= 10) {
      return "ISO-8859-" +
             std::to_string(kLatinPart[static_cast<std::size_t>(n)]);
    }
    return "";
  }
  for (std::string_view prefix : {"ISO-8859-", "ISO8859-"}) {
    if (StartsWith(id, prefix)) {
      const int n = SmallNumber(id.substr(prefix.size()));
      // ISO 8859 has no part 12, so that number is refused like one out of range.
      if (n >= 1 && n <= 16 && n != 12) return "ISO-8859-" + std::to_string(n);
      return "";
    }
  }
  return "";
}

// `*identifier` is written only when the result is true. In "\1CHRS: CP866 2" the keyword ends at
// index 6, the blank is skipped, and the word runs from 7 up to the blank at 12.
bool CharsetOfControlLine(std::string_view line, std::string* identifier) {
  if (line.empty() || line[0] != kControlChar) return false;
  std::size_t at = 0;
  for (std::string_view keyword : {"CHRS:", "CHARSET:"}) {
    if (Upper(line.substr(1, keyword.size())) == keyword) {
      at = 1 + keyword.size();
      break;
    }
  }
  // 0 can stand for "no keyword" because a match leaves `at` at 6 or more.
  if (at == 0) return false;
  while (at < line.size() && line[at] == ' ') ++at;
  std::size_t end = at;
  while (end < line.size() && line[end] != ' ' && line[end] != '\r') ++end;
  if (end == at) return false;
  *identifier = std::string(line.substr(at, end - at));
  return true;
}

std::unique_ptr<TextDecoder> TextDecoder::Create(std::string_view identifier) {
  const std::string name = IconvCharsetName(identifier);
  if (name.empty()) return nullptr;
  std::unique_ptr<IconvConverter> converter = IconvConverter::Open(name);
  if (!converter) return nullptr;
  // The constructor is private, out of reach of std::make_unique, and the nothrow form turns a
  // failed allocation into the null result the callers already test for.
  std::unique_ptr<TextDecoder> decoder(new (std::nothrow) TextDecoder);
  if (!decoder) return nullptr;
  decoder->defaultName_ = Upper(identifier);
  // The raw pointer is taken before the converter moves into `sets_`. It stays valid because the
  // move passes on ownership without moving the object, and no entry is ever erased.
  decoder->default_ = converter.get();
  decoder->sets_[decoder->defaultName_] = std::move(converter);
  return decoder;
}

// A set that is unknown or cannot be opened is stored as null, so later messages that name it go
// straight to the default without another attempt to open it.
IconvConverter& TextDecoder::For(std::string_view identifier) {
  if (identifier.empty()) return *default_;
  const std::string key = Upper(identifier);
  auto it = sets_.find(key);
  if (it == sets_.end()) {
    const std::string name = IconvCharsetName(key);
    it = sets_.emplace(key, name.empty() ? nullptr : IconvConverter::Open(name))
             .first;
  }
  return it->second ? *it->second : *default_;
}

std::string TextDecoder::Spelling(std::string_view bytes,
                                  std::string_view identifier,
                                  std::size_t maxChars) {
  // The sets are supersets of ASCII: a text of ASCII alone needs no
  // conversion.
  const bool ascii = std::all_of(bytes.begin(), bytes.end(), [](char c) {
    return static_cast<unsigned char>(c) < 0x80;
  });
  const std::string decoded =
      ascii ? std::string(bytes) : For(identifier).ToUtf8(bytes);
  std::string shown;
  std::size_t chars = 0;
  // The limit counts decoded characters, and a U+FFFD put in for a bad byte counts as one. Text of
  // ASCII alone skips the conversion but still passes through this loop, which replaces its
  // control codes.
  for (std::size_t at = 0; at < decoded.size() && chars < maxChars; ++chars) {
    const auto [c, length, valid] = NextChar(decoded, at);
    if (!valid) {
      // The library's decoder lets a few forms through that are not
      // UTF-8 (values beyond U+10FFFF); each of their bytes is U+FFFD.
      shown += kReplacement;
    } else if (IsControl(c)) {
      shown += kControlShown;
    } else {
      shown.append(decoded, at, length);
    }
    at += length;
  }
  return shown;
}

std::size_t CharWidth(char32_t c) {
  // Both tables begin at 0x300 or above, so the common characters need no search.
  if (c < 0x300) return 1;
  if (InRanges(kZeroWidth, std::size(kZeroWidth), c)) return 0;
  if (InRanges(kWide, std::size(kWide), c)) return 2;
  return 1;
}

std::size_t DisplayWidth(std::string_view utf8) {
  std::size_t width = 0;
  for (std::size_t at = 0; at < utf8.size();) {
    const auto [c, length, valid] = NextChar(utf8, at);
    // An invalid byte comes back as its own value, below 0x100, and so counts as one column.
    width += CharWidth(c);
    at += length;
  }
  return width;
}

std::string PadToWidth(std::string_view utf8, char fill, std::size_t width) {
  std::string shown;
  std::size_t used = 0;
  for (std::size_t at = 0; at < utf8.size();) {
    const auto [c, length, valid] = NextChar(utf8, at);
    const std::size_t w = CharWidth(c);
    // Stops at the first character that does not fit, so that no later, narrower one takes its
    // place. Two wide characters in 3 columns give one of them and one fill. A combining mark has
    // width 0 and still joins a character that ends in the last column.
    if (used + w > width) break;
    shown.append(utf8, at, length);
    used += w;
    at += length;
  }
  // `used` never passes `width`, so the subtraction cannot wrap around.
  shown.append(width - used, fill);
  return shown;
}

}  // namespace kelmar::report
