/*
 * Trims, pads, converts and cuts texts byte by byte, without a locale, and moves them in and out
 * of fixed-size and counted byte fields. No state is kept between calls; results are new strings,
 * or are written through the pointer or reference the caller passes. Several functions are thin
 * layers over one worker: TextToNumber over TryTextToNumber, WithDirSeparator over
 * AddDirSeparator, SubText over SubView, and the byte-pointer overloads over the char ones. Field
 * functions trust the caller's size and clamp to it what they read or write.
 */
#include "util/strings.h"

#include <cstring>
#include <limits>

namespace kelmar::util {

namespace {

constexpr char kBlank = ' ';
constexpr char kTab = '\t';
constexpr char kListSeparator = ';';
constexpr char kDirSeparator = '/';

bool IsWordSeparator(char c) {
  return c == kListSeparator || c == kTab || c == kBlank;
}

// `text` without the runs of `c` at its start and end.
std::string_view StripView(std::string_view text, char c) {
  // The kept part is the half-open range start to end. The second loop stops at start, so "...."
  // stripped of '.' ends with both at 4 and gives an empty view. The view shares the bytes of
  // `text` and is valid only as long as they are.
  std::size_t start = 0;
  std::size_t end = text.size();
  while (start < end && text[start] == c) ++start;
  while (end > start && text[end - 1] == c) --end;
  return text.substr(start, end - start);
}

// -1 marks a byte that is no hexadecimal digit, so the caller can tell it from the digit 0.
int HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string UpperText(const std::string& text) {
  std::string result = text;
  for (char& c : result) {
    // Bytes above 127 fail this range test whether char is signed or not, so they pass through.
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return result;
}

std::string LowerText(const std::string& text) {
  std::string result = text;
  for (char& c : result) c = LowerChar(c);
  return result;
}

std::string StripLeading(const std::string& text, char c) {
  std::size_t start = 0;
  while (start < text.size() && text[start] == c) ++start;
  return text.substr(start);
}

std::string StripTrailing(const std::string& text, char c) {
  std::size_t end = text.size();
  while (end > 0 && text[end - 1] == c) --end;
  return text.substr(0, end);
}

std::string StripBoth(const std::string& text, char c) {
  return std::string(StripView(text, c));
}

std::string PadLeft(const std::string& text, char fill, std::size_t width) {
  // Besides cutting, this return keeps the unsigned `width - text.size()` below from wrapping
  // round.
  if (text.size() >= width) return text.substr(0, width);
  return std::string(width - text.size(), fill) + text;
}

std::string PadRight(const std::string& text, char fill, std::size_t width) {
  if (text.size() >= width) return text.substr(0, width);
  return text + std::string(width - text.size(), fill);
}

bool TryTextToNumber(std::string_view text, std::int32_t* out) {
  // Cleared before the first test, so each return of false leaves 0 and a half-read value never
  // gets out.
  if (out != nullptr) *out = 0;
  const std::string_view s = StripView(text, kBlank);
  if (s.empty()) return false;

  // Accumulate the magnitude in 64 bits and stop as soon as it leaves the
  // signed 32-bit range, so no digit count can overflow.
  constexpr std::int64_t kMaxPositive =
      std::numeric_limits<std::int32_t>::max();
  std::int64_t magnitude = 0;
  bool negative = false;
  std::size_t i = 0;
  // A sign cannot stand before '$': "-$1" takes the decimal branch and fails there at the '$'.
  if (s[0] == '$') {
    i = 1;
    if (i == s.size()) return false;
    for (; i < s.size(); ++i) {
      const int digit = HexDigitValue(s[i]);
      if (digit < 0) return false;
      magnitude = magnitude * 16 + digit;
      if (magnitude > kMaxPositive) return false;
    }
  } else {
    if (s[0] == '+' || s[0] == '-') {
      negative = s[0] == '-';
      i = 1;
    }
    if (i == s.size()) return false;
    // The negative side reaches one further: 2147483648 is accepted after '-' and refused without
    // it.
    const std::int64_t limit = negative ? kMaxPositive + 1 : kMaxPositive;
    for (; i < s.size(); ++i) {
      if (s[i] < '0' || s[i] > '9') return false;
      magnitude = magnitude * 10 + (s[i] - '0');
      if (magnitude > limit) return false;
    }
  }
  // The sign is applied in 64 bits before narrowing, because the magnitude 2147483648 has no
  // positive 32-bit form.
  if (out != nullptr) {
    *out = static_cast<std::int32_t>(negative ? -magnitude : magnitude);
  }
  return true;
}

std::int32_t TextToNumber(std::string_view text) {
  std::int32_t value = 0;
  TryTextToNumber(text, &value);
  return value;
}

std::string NumberToText(std::int32_t value) { return std::to_string(value); }

std::string NthWord(const std::string& text, int n) {
  if (n < 1) return std::string();
  int count = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && IsWordSeparator(text[i])) ++i;
    // Separators at the end of the text start no further word.
    if (i == text.size()) break;
    const std::size_t start = i;
    while (i < text.size() && !IsWordSeparator(text[i])) ++i;
    if (++count == n) {
      std::string word = text.substr(start, i - start);
      // Only the byte right before the word counts: in "x ;y" the second word is ";y", in "x; y"
      // it is "y". The test on start protects a word at the very beginning.
      if (start > 0 && text[start - 1] == kListSeparator) {
        word.insert(word.begin(), kListSeparator);
      }
      return word;
    }
  }
  return std::string();
}

void AddDirSeparator(std::string* path) {
  // An empty path stays empty; a '/' added to it would name the root directory.
  if (!path->empty() && path->back() != kDirSeparator) {
    path->push_back(kDirSeparator);
  }
}

std::string WithDirSeparator(const std::string& path) {
  std::string result = path;
  AddDirSeparator(&result);
  return result;
}

std::string FixedToText(const char* field, std::size_t n) {
  // The search is bounded by n, so a field without a code 0 is not read past its end.
  const void* nul = std::memchr(field, 0, n);
  const std::size_t length =
      nul == nullptr
          ? n
          : static_cast<std::size_t>(static_cast<const char*>(nul) - field);
  return std::string(field, length);
}

std::string FixedToText(const std::uint8_t* field, std::size_t n) {
  return FixedToText(reinterpret_cast<const char*>(field), n);
}

void TextToFixed(const std::string& text, std::size_t n, char* field) {
  // With no room even for the code 0, n - 1 would wrap and the final write would land outside the
  // field.
  if (n == 0) return;
  // A text of exactly n bytes is cut too: "abcd" with n = 4 copies 3 bytes and puts the code 0 at
  // index 3.
  const std::size_t length = text.size() < n ? text.size() : n - 1;
  std::memcpy(field, text.data(), length);
  field[length] = '\0';
}

void TextToFixed(const std::string& text, std::size_t n, std::uint8_t* field) {
  TextToFixed(text, n, reinterpret_cast<char*>(field));
}

std::string CountedToText(const std::uint8_t* field, std::size_t width) {
  const std::size_t count = field[0] < width ? field[0] : width;
  return std::string(reinterpret_cast<const char*>(field + 1), count);
}

void AssignCounted(const std::uint8_t* field, std::size_t width,
                   std::string& text) {
  const std::size_t n = field[0] < width ? field[0] : width;
  // In place where the text is as long already (dates and times always).
  if (text.size() == n) {
    std::memcpy(text.data(), field + 1, n);
  } else {
    text.assign(reinterpret_cast<const char*>(field + 1), n);
  }
}

void TextToCounted(const std::string& text, std::size_t width,
                   std::uint8_t* field) {
  const std::size_t count = text.size() < width ? text.size() : width;
  // Must come before the count and the text are stored, since it clears the whole field of width +
  // 1 bytes.
  std::memset(field, 0, width + 1);
  field[0] = static_cast<std::uint8_t>(count);
  std::memcpy(field + 1, text.data(), count);
}

std::size_t LastPos(char c, const std::string& text) {
  // rfind counts from 0, so 1 is added; that leaves 0 free to mean "not found".
  const std::size_t pos = text.rfind(c);
  return pos == std::string::npos ? 0 : pos + 1;
}

std::string SubText(const std::string& text, std::size_t from,
                    std::size_t count) {
  return std::string(SubView(text, from, count));
}

}  // namespace kelmar::util
