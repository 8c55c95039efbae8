#include "report/text_analysis.h"

#include <cstdint>
#include <string_view>

namespace kelmar::report {

namespace {

constexpr char kControlChar = 1;
// Position (from 1) where the address of a message identifier line starts.
constexpr std::size_t kAddressPosition = 9;
// The origin line's address piece: at most this many characters, from 8
// before the first digit after the last "(".
constexpr std::size_t kOriginPieceLength = 97;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Runs for every line of every covered text: the prefixes are literals, so
// the compiler turns each test into a length check and a short compare.
bool StartsWith(std::string_view text, std::string_view prefix) {
  return text.starts_with(prefix);
}

// Reads the run of digits starting at index `at` (0-based); `at` is left
// on the character that ends the run (or the text's end). The value is 0
// for an empty run and for one that does not fit 16 bits.
std::uint16_t DigitRun(std::string_view text, std::size_t& at) {
  std::uint32_t value = 0;
  while (at < text.size() && IsDigit(text[at])) {
    value = value * 10 + static_cast<std::uint32_t>(text[at] - '0');
    ++at;
    if (value > 0xFFFF) {
      while (at < text.size() && IsDigit(text[at])) ++at;
      return 0;
    }
  }
  return static_cast<std::uint16_t>(value);
}

// The address reader of ParseMsgIdAddress, its zone's run starting at
// index `at` (0-based) in place of position 9.
util::FidoAddr AddressAt(std::string_view text, std::size_t at) {
  util::FidoAddr addr;
  addr.zone = DigitRun(text, at);
  ++at;  // the character that ended the zone, whatever it is
  addr.net = DigitRun(text, at);
  ++at;
  addr.node = DigitRun(text, at);
  if (at < text.size() && text[at] == '.') {
    ++at;
    addr.point = DigitRun(text, at);
  }
  return addr;
}

}  // namespace

util::FidoAddr ParseMsgIdAddress(std::string_view text) {
  return AddressAt(text, kAddressPosition - 1);
}

bool OriginLineAddress(std::string_view line, util::FidoAddr* addr) {
  const std::size_t paren = line.rfind('(');
  if (paren == std::string::npos) return false;
  std::size_t digit = paren + 1;
  while (digit < line.size() && !IsDigit(line[digit])) ++digit;
  if (digit >= line.size()) return false;
  // The piece of kOriginPieceLength characters that starts 8 before the
  // digit, so that the digit stands where a message identifier's address
  // starts, read in place: the address is read from the digit on and ends
  // at the piece's end. (An origin line begins with " * Origin", so there
  // are always 8 characters before the digit; the reading never looks at
  // them anyway.)
  const std::size_t pieceEnd =
      digit + kOriginPieceLength - (kAddressPosition - 1);
  *addr = AddressAt(line.substr(0, pieceEnd), digit);
  return true;
}

void AddTearline(Tables& tables, const std::string& line) {
  AddTearline(tables, line, KeyHash(line, kTearlineKeyLength));
}

void AddTearline(Tables& tables, const std::string& line, std::uint64_t hash) {
  ++tables.TearlineLines;
  const auto textOf = [](const TearlineRec& rec) -> const std::string& {
    return rec.text;
  };
  const std::size_t found =
      tables.tearlineIndex.Find(tables.tearlines, line, hash, textOf);
  if (found != KeyIndex::kNotFound) {
    ++tables.tearlines[found].count;
    return;
  }
  tables.tearlines.push_back(
      TearlineRec{line.substr(0, kTearlineKeyLength), 1, {}});
  tables.tearlineIndex.Insert(hash, tables.tearlines.size() - 1);
}

void AddressCapture::Look(std::string_view line) {
  if (msgIdFound_) return;  // the identifier decides; nothing else counts
  if (searchMsgId_ && line.size() >= 6 && line[0] == kControlChar &&
      line.substr(1, 5) == "MSGID") {
    const util::FidoAddr addr = ParseMsgIdAddress(line);
    if (addr.zone != 0) {
      msgId_ = addr;
      msgIdFound_ = true;
    }
    return;
  }
  if (!originSeen_ && StartsWith(line, " * Origin")) {
    originSeen_ = true;  // only the first origin line is looked at
    util::FidoAddr addr;
    if (OriginLineAddress(line, &addr) && addr.zone != 0) {
      origin_ = addr;
      originFound_ = true;
    }
  }
}

void AddressCapture::StoreInto(util::FidoAddr& address) const {
  if (msgIdFound_) {
    address = msgId_;
  } else if (originFound_) {
    address = origin_;
  }
}

}  // namespace kelmar::report
