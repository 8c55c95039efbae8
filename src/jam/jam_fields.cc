#include "jam/jam_fields.h"

#include "fileio/env.h"
#include "kelmar/util/dates.h"
#include "util/unix_time.h"

namespace kelmar::jam {
namespace {

util::DosDateTime NowPacked() {
  return util::CurrentPackedTime(fileio::CurrentDateTime());
}

// The last two digits of `value` at `out`, the tens as `fill` when zero.
// Every header is loaded with its date and time texts, so they are written
// digit by digit here rather than through the template formatter.
void TwoDigits(char* out, unsigned value, char fill) {
  const unsigned tens = value / 10 % 10;
  out[0] = tens == 0 && value < 10 ? fill : static_cast<char>('0' + tens);
  out[1] = static_cast<char>('0' + value % 10);
}

}  // namespace

std::string UnixDateText(std::uint32_t seconds) {
  const util::DateTimeRec r = util::UnsignedUnixToDateTime(seconds);
  std::string text = "MM-DD-YY";
  TwoDigits(&text[0], r.month, '0');
  TwoDigits(&text[3], r.day, '0');
  TwoDigits(&text[6], r.year % 100, '0');
  return text;
}

std::string UnixTimeText(std::uint32_t seconds) {
  const util::DateTimeRec r = util::UnsignedUnixToDateTime(seconds);
  std::string text = "HH:II";
  TwoDigits(&text[0], r.hour, ' ');  // the hour is blank-filled
  TwoDigits(&text[3], r.minute, '0');
  return text;
}

std::uint32_t UnixFromTexts(const std::string& dateText,
                            const std::string& timeText) {
  return util::DateTimeToUnsignedUnix(
      util::DateTimeFromTexts(dateText, timeText));
}

std::uint32_t UnixNow() { return util::PackedToUnsignedUnix(NowPacked()); }

std::string NowDateText() { return util::PackedDateText(NowPacked()); }

std::string NowTimeText() {
  return util::PackedTimeText(NowPacked()).substr(0, 5);
}

FidoAddr ParseAddrText(const std::string& text) {
  FidoAddr addr;
  util::ParseAddr(text, FidoAddr{}, &addr);
  return addr;
}

std::string AddrText(const FidoAddr& addr) { return util::AddrToText(addr); }

}  // namespace kelmar::jam
