/*
 * Converts unsigned Unix seconds to date and time texts and back, and addresses to and from text,
 * leaving calendar and parsing work to the shared utilities.
 */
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
  std::string text;
  PutUnixTimeText(seconds, text);
  return text;
}

void PutUnixTimeText(std::uint32_t seconds, std::string& out) {
  // Every day has 86,400 seconds in Unix time: the time of day needs no
  // date.
  const std::uint32_t ofDay = seconds % 86400;
  // A string already five characters long is reused as it is, since every position is overwritten
  // below.
  if (out.size() != 5) out.assign("HH:II");
  util::PutTwoDigits(&out[0], ofDay / 3600, ' ');  // the hour is blank-filled
  out[2] = ':';
  // For 32700 seconds the hour is 9 and 300 seconds remain, giving " 9:05".
  util::PutTwoDigits(&out[3], ofDay % 3600 / 60, '0');
}

std::uint32_t UnixFromTexts(const std::string& dateText,
                            const std::string& timeText) {
  return util::DateTimeToUnsignedUnix(
      util::DateTimeFromTexts(dateText, timeText));
}

std::uint32_t UnixOf(const util::DateTimeRec& local) {
  // The packed DOS form counts seconds in twos, so an odd second cannot survive this route.
  return util::PackedToUnsignedUnix(util::PackDosDateTime(local));
}

FidoAddr ParseAddrText(const std::string& text) {
  FidoAddr addr;
  util::ParseAddr(text, FidoAddr{}, &addr);
  return addr;
}

std::string AddrText(const FidoAddr& addr) { return util::AddrToText(addr); }

}  // namespace kelmar::jam
