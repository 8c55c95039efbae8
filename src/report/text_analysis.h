// Reading a covered message's text on behalf of its writer: the writer's
// address from the message identifier control line or the origin line, the
// sorting of every line into control line, seen-by line, origin line,
// tearline or counted line, the quote test and the tearline table.
//
// All tests are plain character tests on the lines that ReadLine returns
// with width 80; positions below are counted from 1.
#ifndef KELMAR_REPORT_TEXT_ANALYSIS_H_
#define KELMAR_REPORT_TEXT_ANALYSIS_H_

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "kelmar/util/fido_addr.h"
#include "report/tables.h"

namespace kelmar::report {

// The address reader of the message identifier and origin captures, which
// is simpler than util::ParseAddr. From position 9 (just after code 1,
// "MSGID", ":" and a blank): zone = the run of digits there; the character
// that ends it is skipped whatever it is; net = the next run; one character
// skipped; node = the next run; when the node's run ends at ".", point = the
// run after it, else 0. An empty run, the end of the text, or a run whose
// value does not fit 16 bits gives 0. "\1MSGID: 2:280/1.5 1234abcd" gives
// 2:280/1.5; an address that does not start exactly at position 9 gives
// zone 0.
util::FidoAddr ParseMsgIdAddress(std::string_view text);

// The address of an origin line (one that begins with " * Origin"): after
// the last "(" of the line, the first digit at position k; the address is
// ParseMsgIdAddress of the characters from k - 8 on, so that the digit
// stands at position 9. False, and *addr untouched, when the line has no
// "(" or no digit after its last one. The address found may have zone 0.
bool OriginLineAddress(std::string_view line, util::FidoAddr* addr);

// True when one of the first six characters of the line is ">".
// (Inline, as ClassifyLine: both run for every line of every text.)
inline bool IsQuotedLine(std::string_view line) {
  constexpr std::size_t kQuoteColumns = 6;
  if (line.size() >= 8) {
    // The first eight characters as one word, in which a ">" among the six
    // becomes a 0 byte and the two after them cannot: a test for a 0 byte
    // tells.
    std::uint64_t word;
    std::memcpy(&word, line.data(), 8);
    constexpr std::uint64_t kPastSix =
        std::endian::native == std::endian::little ? 0xFFFF000000000000ull
                                                   : 0x000000000000FFFFull;
    const std::uint64_t x = (word ^ 0x3E3E3E3E3E3E3E3Eull) | kPastSix;
    return ((x - 0x0101010101010101ull) & ~x & 0x8080808080808080ull) != 0;
  }
  if (line.size() >= kQuoteColumns) {
    // Six compares without a branch between them: most lines have no ">".
    const char* c = line.data();
    return (c[0] == '>') | (c[1] == '>') | (c[2] == '>') | (c[3] == '>') |
           (c[4] == '>') | (c[5] == '>');
  }
  const std::size_t n = line.size();
  for (std::size_t i = 0; i < n; ++i) {
    if (line[i] == '>') return true;
  }
  return false;
}

enum class LineKind {
  kControl,   // begins with code 1
  kShort,     // fewer than 2 characters
  kSeenBy,    // begins with "SEE" (case matters)
  kOrigin,    // begins with " * "
  kTearline,  // begins with "--- "
  kCounted,   // every other line: text, quoted or not
};

// The first rule that matches, in the order of the enumeration. Decided
// by the first byte: only a line that begins with "S", " " or "-" has its
// next bytes looked at.
inline LineKind ClassifyLine(std::string_view line) {
  constexpr char kControlChar = 1;
  if (line.empty()) return LineKind::kShort;
  if (line[0] == kControlChar) return LineKind::kControl;
  if (line.size() < 2) return LineKind::kShort;
  switch (line[0]) {
    case 'S':
      return line.size() >= 3 && line[1] == 'E' && line[2] == 'E'
                 ? LineKind::kSeenBy
                 : LineKind::kCounted;
    case ' ':
      return line.size() >= 3 && line[1] == '*' && line[2] == ' '
                 ? LineKind::kOrigin
                 : LineKind::kCounted;
    case '-':
      return line.size() >= 4 && line[1] == '-' && line[2] == '-' &&
                     line[3] == ' '
                 ? LineKind::kTearline
                 : LineKind::kCounted;
    default:
      return LineKind::kCounted;
  }
}

// Counts one tearline: TearlineLines + 1, and its first 35 characters, by
// their upper-cased key, in the tearline table.
void AddTearline(Tables& tables, const std::string& line);
// As above, `hash` being KeyHash(line, kTearlineKeyLength).
void AddTearline(Tables& tables, const std::string& line, std::uint64_t hash);

// CaptureOriginAddress, as an object that rides on the one reading of a
// message's text: fed its lines once, in text order (the lines a reader
// sees while AtTextEnd is false; lines that ClassifyLine takes for neither
// control nor origin lines may be left out, as they never hold an
// address). It gives what two separate readings would: first the message
// identifier search (skipped for Squish areas, which go by the origin line
// alone), then, when that found nothing, the first origin line.
//
// An address whose zone is 0 never counts as found, so a message whose
// identifier or origin does not parse leaves the address that an earlier
// message of the same writer gave.
class AddressCapture {
 public:
  explicit AddressCapture(bool searchMsgId) : searchMsgId_(searchMsgId) {}

  void Look(std::string_view line);
  // Stores the address found, if any, in `address`; otherwise leaves it.
  void StoreInto(util::FidoAddr& address) const;

 private:
  bool searchMsgId_;
  bool msgIdFound_ = false;
  bool originSeen_ = false;
  bool originFound_ = false;
  util::FidoAddr msgId_;
  util::FidoAddr origin_;
};

}  // namespace kelmar::report

#endif  // KELMAR_REPORT_TEXT_ANALYSIS_H_
