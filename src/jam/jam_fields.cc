#include "jam/jam_fields.h"

#include "fileio/env.h"
#include "util/dates.h"
#include "util/unix_time.h"

namespace kelmar::jam {
namespace {

util::DosDateTime NowPacked() {
  const fileio::LocalTime now = fileio::CurrentEnv()->Now();
  util::DateTimeRec r;
  r.year = static_cast<std::uint16_t>(now.year);
  r.month = static_cast<std::uint16_t>(now.month);
  r.day = static_cast<std::uint16_t>(now.day);
  r.hour = static_cast<std::uint16_t>(now.hour);
  r.minute = static_cast<std::uint16_t>(now.minute);
  r.second = static_cast<std::uint16_t>(now.second);
  return util::CurrentPackedTime(r);
}

}  // namespace

std::string UnixDateText(std::uint32_t seconds) {
  return util::FormatDateTemplate(util::UnsignedUnixToDateTime(seconds),
                                  "MM-DD-YY");
}

std::string UnixTimeText(std::uint32_t seconds) {
  return util::FormatDateTemplate(util::UnsignedUnixToDateTime(seconds),
                                  "HH:II");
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
