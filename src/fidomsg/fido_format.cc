/*
 * Translates between the bytes of a *.MSG file's header and a FidoHeader record, and between the
 * header's date text and the "MM-DD-YY" and "HH:MM" texts used elsewhere. It also reads message
 * numbers out of file names. Decoding leaves the date field as raw text, which ParseDateField then
 * takes apart; in the other direction DatePartOfField builds only the date half of the field. The
 * functions share no state and can be called in any order.
 */
#include "fidomsg/fido_format.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "kelmar/util/dates.h"
#include "util/strings.h"

namespace kelmar::fidomsg {

namespace {

void PutField(std::uint8_t* bytes, std::size_t offset, std::size_t room,
              const std::string& text) {
  // Clearing the whole room first keeps old bytes of the buffer from surviving behind a shorter
  // text.
  for (std::size_t i = 0; i < room; ++i) bytes[offset + i] = 0;
  util::TextToFixed(text, room, bytes + offset);
}

}  // namespace

FidoHeader DecodeHeader(const std::uint8_t* bytes) {
  FidoHeader h;
  h.fromName = util::FixedToText(bytes + kFromOffset, kNameRoom);
  h.toName = util::FixedToText(bytes + kToOffset, kNameRoom);
  h.subject = util::FixedToText(bytes + kSubjectOffset, kSubjectRoom);
  h.dateField = util::FixedToText(bytes + kDateOffset, kDateRoom);
  h.timesRead = GetU16(bytes, kTimesReadOffset);
  h.destNode = GetU16(bytes, kDestNodeOffset);
  h.origNode = GetU16(bytes, kOrigNodeOffset);
  h.cost = GetU16(bytes, kCostOffset);
  h.origNet = GetU16(bytes, kOrigNetOffset);
  h.destNet = GetU16(bytes, kDestNetOffset);
  h.dateWritten = GetU32(bytes, kDateWrittenOffset);
  h.dateArrived = GetU32(bytes, kDateArrivedOffset);
  h.replyTo = GetU16(bytes, kReplyToOffset);
  h.attributes = GetU16(bytes, kAttrOffset);
  h.nextReply = GetU16(bytes, kNextReplyOffset);
  return h;
}

// The fields together cover all 190 bytes without a gap, so the buffer need not be cleared
// beforehand. Attributes go out as a whole word, which carries through the bits that have no name
// here.
void EncodeHeader(const FidoHeader& h, std::uint8_t* bytes) {
  PutField(bytes, kFromOffset, kNameRoom, h.fromName);
  PutField(bytes, kToOffset, kNameRoom, h.toName);
  PutField(bytes, kSubjectOffset, kSubjectRoom, h.subject);
  PutField(bytes, kDateOffset, kDateRoom, h.dateField);
  PutU16(bytes, kTimesReadOffset, h.timesRead);
  PutU16(bytes, kDestNodeOffset, h.destNode);
  PutU16(bytes, kOrigNodeOffset, h.origNode);
  PutU16(bytes, kCostOffset, h.cost);
  PutU16(bytes, kOrigNetOffset, h.origNet);
  PutU16(bytes, kDestNetOffset, h.destNet);
  PutU32(bytes, kDateWrittenOffset, h.dateWritten);
  PutU32(bytes, kDateArrivedOffset, h.dateArrived);
  PutU16(bytes, kReplyToOffset, h.replyTo);
  PutU16(bytes, kAttrOffset, h.attributes);
  PutU16(bytes, kNextReplyOffset, h.nextReply);
}

bool MessageNumberOfName(const std::string& name, std::int32_t* number) {
  const std::string::size_type dot = name.find('.');
  const std::string stem =
      dot == std::string::npos ? name : name.substr(0, dot);
  std::int32_t n = 0;
  // The name counts only up to its first dot: "12.msg" gives 12, while "0.msg" and "LastRead" are
  // refused. `*number` is written on success only.
  if (!util::TryTextToNumber(stem, &n) || n <= 0) return false;
  *number = n;
  return true;
}

namespace {

// Characters `from` (from 1) to `from + count - 1` of `s`.
std::string At(const std::string& s, std::size_t from, std::size_t count) {
  return util::SubText(s, from, count);
}

}  // namespace

bool ParseDateField(std::string_view field, std::string* date,
                    std::string* time) {
  // The field filled with blanks to its room (or cut to it), then the
  // pieces copied into place: no text is built per message.
  char s[kDateRoom];
  // A longer field is cut and a shorter one padded, so every fixed position read below lies inside
  // `s`, whatever the field's length.
  const std::size_t n = std::min(field.size(), kDateRoom);
  std::memcpy(s, field.data(), n);
  std::memset(s + n, ' ', kDateRoom - n);
  char d[8];
  char t[5];
  // "MM-DD-YY" of a month abbreviation at s[month], the day at s[day] and
  // the year at s[year].
  const auto named = [&](std::size_t month, std::size_t day, std::size_t year) {
    // Turns "Sep" into the digits "09".
    util::PutTwoDigits(d, static_cast<unsigned>(util::MonthFromAbbrev(
                              std::string_view(s + month, 3))));
    d[2] = '-';
    std::memcpy(d + 3, s + day, 2);
    d[5] = '-';
    std::memcpy(d + 6, s + year, 2);
  };
  if (s[2] == ' ') {
    // "05 Sep 94  22:07:13", also with one blank before the time.
    std::memcpy(t, s + (s[10] == ' ' ? 11 : 10), 5);
    named(3, 0, 7);
  } else if (s[3] == ' ') {
    // "Mon  5 Sep 94 22:07"
    std::memcpy(t, s + 14, 5);
    // In "Mon  5 Sep 94 22:07" the day is the two characters " 5"; the blank becomes a zero
    // further down, giving "09-05-94".
    named(7, 4, 11);
  } else if (s[2] == '-') {
    // "05-09-1994 22:07": month, then day and its '-', then the year's last
    // two digits.
    std::memcpy(t, s + 11, 5);
    // The field has the day in front, so the first two groups change places: "05-09-1994" becomes
    // "09-05-94".
    std::memcpy(d, s + 3, 3);
    std::memcpy(d + 3, s, 3);
    std::memcpy(d + 6, s + 8, 2);
  } else {
    return false;
  }
  for (char& c : t) {
    if (c == ' ') c = '0';
  }
  for (char& c : d) {
    if (c == ' ') c = '0';
  }
  // The lengths are needed because `d` and `t` have no zero at their end. Assigning only here
  // leaves both results untouched when no layout fits.
  date->assign(d, sizeof d);
  time->assign(t, sizeof t);
  return true;
}

std::string DatePartOfField(const std::string& dateText) {
  // At counts from 1, so in "09-05-94" the month is at 1, the day at 4 and the year at 7, which
  // gives "05 Sep 94" and two blanks.
  const int month = util::TextToNumber(At(dateText, 1, 2));
  const std::string part = At(dateText, 4, 2) + " " + util::MonthAbbrev(month) +
                           " " + At(dateText, 7, 2) + "  ";
  // Brings a shorter part up to 11 characters, so that the time always begins at its fixed offset.
  return util::PadRight(part, ' ', kDatePartLength);
}

}  // namespace kelmar::fidomsg
