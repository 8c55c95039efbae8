// Conversions between JAM header fields and the texts that MsgBase
// exchanges: Unix seconds and the "MM-DD-YY" / "HH:MM" texts, addresses and
// their subfield texts.
#ifndef KELMAR_JAM_JAM_FIELDS_H_
#define KELMAR_JAM_JAM_FIELDS_H_

#include <cstdint>
#include <string>

#include "kelmar/util/dates.h"
#include "kelmar/util/fido_addr.h"

namespace kelmar::jam {

using util::FidoAddr;

// "MM-DD-YY" of unsigned Unix seconds (0 gives "01-01-70").
std::string UnixDateText(std::uint32_t seconds);
// "HH:MM" with the hour blank-filled: 9:05 is " 9:05".
std::string UnixTimeText(std::uint32_t seconds);
// The same into `out`, reusing what it holds.
void PutUnixTimeText(std::uint32_t seconds, std::string& out);
// The seconds of a date text "MM-DD-YY" and a time text "HH:MM" (second 0);
// dates outside 1970..2106 are clamped to that range.
std::uint32_t UnixFromTexts(const std::string& dateText,
                            const std::string& timeText);
// Unsigned Unix seconds of a local date and time (the clock's reading),
// seconds made even as the packed DOS time keeps them.
std::uint32_t UnixOf(const util::DateTimeRec& local);

// A subfield's address text; parts it lacks are zero.
FidoAddr ParseAddrText(const std::string& text);
// "zone:net/node" and ".point" when the point is not 0.
std::string AddrText(const FidoAddr& addr);

}  // namespace kelmar::jam

#endif  // KELMAR_JAM_JAM_FIELDS_H_
