#include "jam/jam_fields.h"

#include "kelmar/util/dates.h"
#include "util/unix_time.h"

namespace kelmar::jam {

std::string UnixDateText(std::uint32_t seconds) {
  const util::DateTimeRec r = util::UnsignedUnixToDateTime(seconds);
  std::string text = "MM-DD-YY";
  util::PutTwoDigits(&text[0], r.month, '0');
  util::PutTwoDigits(&text[3], r.day, '0');
  util::PutTwoDigits(&text[6], r.year % 100, '0');
  return text;
}

std::string UnixTimeText(std::uint32_t seconds) {
  // Every day has 86,400 seconds in Unix time: the time of day needs no
  // date.
  const std::uint32_t ofDay = seconds % 86400;
  std::string text = "HH:II";
  util::PutTwoDigits(&text[0], ofDay / 3600, ' ');  // the hour is blank-filled
  util::PutTwoDigits(&text[3], ofDay % 3600 / 60, '0');
  return text;
}

std::uint32_t UnixFromTexts(const std::string& dateText,
                            const std::string& timeText) {
  return util::DateTimeToUnsignedUnix(
      util::DateTimeFromTexts(dateText, timeText));
}

std::uint32_t UnixOf(const util::DateTimeRec& local) {
  return util::PackedToUnsignedUnix(util::PackDosDateTime(local));
}

FidoAddr ParseAddrText(const std::string& text) {
  FidoAddr addr;
  util::ParseAddr(text, FidoAddr{}, &addr);
  return addr;
}

std::string AddrText(const FidoAddr& addr) { return util::AddrToText(addr); }

}  // namespace kelmar::jam
