#include "jam/jam_fields.h"

#include "fileio/env.h"
#include "util/dates.h"
#include "util/unix_time.h"

namespace kelmar::jam {
namespace {

util::DosDateTime NowPacked() {
  return util::CurrentPackedTime(fileio::CurrentDateTime());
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
