#include "kelmar/util/fido_addr.h"

#include <cstddef>

#include "util/strings.h"

namespace kelmar::util {

namespace {

// An address part: TextToNumber's number when it fits a 16-bit word. A
// wider value is refused rather than cut, so "2:65816/1" does not quietly
// name net 280.
bool ReadWord(const std::string& text, std::uint16_t* out) {
  std::int32_t value = 0;
  if (!TryTextToNumber(text, &value) || value < 0 || value > 0xFFFF) {
    *out = 0;
    return false;
  }
  *out = static_cast<std::uint16_t>(value);
  return true;
}

// Splits at the first `separator`: reads the part before it into *word
// (setting *error when it is not a number) and leaves the rest in *rest.
// Without the separator, *word is `fallback` and *rest is unchanged.
void TakeLeadingPart(std::string* rest, char separator, std::uint16_t fallback,
                     std::uint16_t* word, bool* error) {
  const std::size_t pos = rest->find(separator);
  if (pos == std::string::npos) {
    *word = fallback;
    return;
  }
  if (!ReadWord(rest->substr(0, pos), word)) *error = true;
  rest->erase(0, pos + 1);
}

// The form nearly every stored address has, zone:net/node with an optional
// .point and @domain, every part one to five digits that fit a word: read
// in one pass without copies. False for anything else, which the general
// reading below then takes (with the same result for this form).
bool ParsePlainAddr(const std::string& text, FidoAddr* result) {
  constexpr char kSeparators[] = {':', '/', '.'};
  constexpr std::size_t kMostDigits = 5;
  std::uint16_t parts[4] = {0, 0, 0, 0};
  std::size_t i = 0;
  for (std::size_t k = 0; k < 4; ++k) {
    std::uint32_t value = 0;
    const std::size_t first = i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
      if (i - first == kMostDigits) return false;
      value = value * 10 + static_cast<std::uint32_t>(text[i] - '0');
      ++i;
    }
    if (i == first || value > 0xFFFF) return false;
    parts[k] = static_cast<std::uint16_t>(value);
    if (i == text.size() || text[i] == '@') {
      if (k < 2) return false;
      *result = FidoAddr{parts[0], parts[1], parts[2], parts[3]};
      return true;
    }
    if (k == 3 || text[i] != kSeparators[k]) return false;
    ++i;
  }
  return false;
}

}  // namespace

std::string AddrToText(const FidoAddr& addr) {
  std::string text = std::to_string(addr.zone) + ":" +
                     std::to_string(addr.net) + "/" + std::to_string(addr.node);
  if (addr.point != 0) text += "." + std::to_string(addr.point);
  return text;
}

bool ParseAddr(const std::string& text, const FidoAddr& def, FidoAddr* result) {
  if (ParsePlainAddr(text, result)) return true;
  bool error = false;
  std::string rest = StripBoth(UpperText(text), ' ');
  const std::size_t at = rest.find('@');
  if (at != std::string::npos) rest.erase(at);

  FidoAddr addr;
  TakeLeadingPart(&rest, ':', def.zone, &addr.zone, &error);
  TakeLeadingPart(&rest, '/', def.net, &addr.net, &error);

  const std::size_t dot = rest.find('.');
  if (dot != std::string::npos) {
    ReadWord(rest.substr(dot + 1), &addr.point);  // 0 when not a number
    rest.erase(dot);
  }

  rest = StripBoth(rest, ' ');
  if (rest.empty()) {
    addr.node = def.node;
  } else if (!ReadWord(rest, &addr.node)) {
    error = true;
  }
  *result = addr;
  return !error;
}

}  // namespace kelmar::util
