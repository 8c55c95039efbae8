// FidoNet stored-message packets (type 2 and type 2+), written and read for
// the interoperability tests: a test builds a packet, a tosser imports it;
// a tosser exports a packet, the test reads it back.
//
// Packet header, 58 bytes, all numbers little-endian:
//
//   offset size  field
//        0    2  origNode
//        2    2  destNode
//        4    2  year (four digits)
//        6    2  month, 0 = January ... 11 = December
//        8    2  day, 1..31
//       10    2  hour, 0..23
//       12    2  minute
//       14    2  second
//       16    2  baud
//       18    2  packet type, always 2
//       20    2  origNet (0xFFFF from a point in the FSC-0048 variant)
//       22    2  destNet
//       24    1  product code, low byte
//       25    1  product revision, major
//       26    8  password, zero-padded, not necessarily zero-terminated
//       34    2  origZone (QMail copy)
//       36    2  destZone (QMail copy)
//       38    2  auxNet: the point's own net when origNet is 0xFFFF
//       40    2  capability word, byte-swapped copy (validation)
//       42    1  product code, high byte
//       43    1  product revision, minor
//       44    2  capability word, bit 0 set: type 2+
//       46    2  origZone
//       48    2  destZone
//       50    2  origPoint
//       52    2  destPoint
//       54    4  product-specific data
//
// Then packed messages, each:
//
//        0    2  message type, always 2
//        2    2  origNode
//        4    2  destNode
//        6    2  origNet
//        8    2  destNet
//       10    2  attribute (the *.MSG attribute bits)
//       12    2  cost
//       14   20  date and time "DD Mon YY  HH:MM:SS", zero-terminated
//       34  ...  toUserName, zero-terminated, at most 36 bytes with the zero
//           ...  fromUserName, the same
//           ...  subject, zero-terminated, at most 72 bytes with the zero
//           ...  text, zero-terminated, any length
//
// and a 16-bit zero after the last message. A message header carries only
// net and node; the zones and points of netmail travel in the INTL, FMPT and
// TOPT control lines of the text, and echomail names its area in a first
// text line "AREA:<tag>".
//
// Test support only.
#ifndef KELMAR_TESTING_FIDO_PACKET_H_
#define KELMAR_TESTING_FIDO_PACKET_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "kelmar/util/fido_addr.h"
#include "testing/test_support.h"

namespace kelmar::testing {

inline constexpr std::size_t kPacketHeaderSize = 58;
inline constexpr std::size_t kPackedMessageFixedSize = 34;  // up to the names
inline constexpr std::size_t kPacketDateTimeWidth = 20;
inline constexpr std::size_t kPacketNameWidth = 36;
inline constexpr std::size_t kPacketSubjectWidth = 72;
inline constexpr std::size_t kPacketPasswordWidth = 8;
inline constexpr std::uint16_t kPacketType = 2;
inline constexpr std::uint16_t kPackedMessageType = 2;
inline constexpr std::uint16_t kCapabilityTypeTwoPlus = 0x0001;

// Packet header offsets (see the table above).
inline constexpr std::size_t kPktOrigNode = 0;
inline constexpr std::size_t kPktDestNode = 2;
inline constexpr std::size_t kPktYear = 4;
inline constexpr std::size_t kPktMonth = 6;
inline constexpr std::size_t kPktDay = 8;
inline constexpr std::size_t kPktHour = 10;
inline constexpr std::size_t kPktMinute = 12;
inline constexpr std::size_t kPktSecond = 14;
inline constexpr std::size_t kPktBaud = 16;
inline constexpr std::size_t kPktType = 18;
inline constexpr std::size_t kPktOrigNet = 20;
inline constexpr std::size_t kPktDestNet = 22;
inline constexpr std::size_t kPktProductLow = 24;
inline constexpr std::size_t kPktRevisionMajor = 25;
inline constexpr std::size_t kPktPassword = 26;
inline constexpr std::size_t kPktQOrigZone = 34;
inline constexpr std::size_t kPktQDestZone = 36;
inline constexpr std::size_t kPktAuxNet = 38;
inline constexpr std::size_t kPktCapValid = 40;
inline constexpr std::size_t kPktProductHigh = 42;
inline constexpr std::size_t kPktRevisionMinor = 43;
inline constexpr std::size_t kPktCapWord = 44;
inline constexpr std::size_t kPktOrigZone = 46;
inline constexpr std::size_t kPktDestZone = 48;
inline constexpr std::size_t kPktOrigPoint = 50;
inline constexpr std::size_t kPktDestPoint = 52;
inline constexpr std::size_t kPktProductData = 54;
static_assert(kPktProductData + 4 == kPacketHeaderSize);

// Packed message offsets.
inline constexpr std::size_t kPmType = 0;
inline constexpr std::size_t kPmOrigNode = 2;
inline constexpr std::size_t kPmDestNode = 4;
inline constexpr std::size_t kPmOrigNet = 6;
inline constexpr std::size_t kPmDestNet = 8;
inline constexpr std::size_t kPmAttribute = 10;
inline constexpr std::size_t kPmCost = 12;
inline constexpr std::size_t kPmDateTime = 14;
static_assert(kPmDateTime + kPacketDateTimeWidth == kPackedMessageFixedSize);

// One message of a packet.
struct PacketMessage {
  // Only net and node go into the packed header; zone and point are the
  // packet's business (and the INTL/FMPT/TOPT lines').
  util::FidoAddr orig;
  util::FidoAddr dest;
  std::uint16_t attribute = 0;
  std::uint16_t cost = 0;
  // "DD Mon YY  HH:MM:SS" (two blanks); written as given, cut to 19 bytes.
  std::string dateTime;
  std::string to;       // cut to 35 bytes
  std::string from;     // cut to 35 bytes
  std::string subject;  // cut to 71 bytes
  // Echomail area tag; "" for netmail. BuildPacket writes it as the first
  // text line "AREA:<tag>" CR; ParsePacket takes such a line off the text.
  std::string area;
  // The text as stored: lines ended by CR (0x0D), control lines beginning
  // with 0x01. REQUIRES: no zero byte (it would end the text).
  std::string text;
};

// The creation time in a packet header.
struct PacketTime {
  int year = 2024;
  int month = 1;  // 1..12; the header stores month - 1
  int day = 1;
  int hour = 0;
  int minute = 0;
  int second = 0;
};

// A packet as read back.
struct Packet {
  util::FidoAddr orig;
  util::FidoAddr dest;
  std::string password;  // up to the first zero, at most 8 bytes
  PacketTime created;    // month 1..12 (stored 0-based)
  std::uint16_t baud = 0;
  bool typeTwoPlus = false;  // a valid capability word with bit 0
  std::vector<PacketMessage> messages;
  // True when the input ended with the terminating zero after whole
  // messages; false when it was cut short or a message type was not 2
  // (then `error` says where).
  bool complete = false;
  std::string error;
};

// A type 2+ packet from `origAddr` to `destAddr` (zones and points in the
// header, the origin net also in origNet), `password` cut to 8 bytes, the
// messages in order and the terminating zero. Strings longer than their
// fields are cut.
Bytes BuildPacket(const util::FidoAddr& origAddr,
                  const util::FidoAddr& destAddr, const std::string& password,
                  const std::vector<PacketMessage>& messages,
                  const PacketTime& created = PacketTime{});

// Reads a packet of either type. Never reads outside `bytes`: an input
// shorter than the header gives no messages; a message cut in its header
// is dropped; a message cut in its text is kept with the text it has. Both
// leave `complete` false. Zones and points come from the type 2+ fields when
// the capability word is valid, else from the QMail copies (points 0).
Packet ParsePacket(const Bytes& bytes);

// "zone:net/node" with ".point" when the point is not 0.
std::string AddrText(const util::FidoAddr& addr);

// The control lines that carry the zones and points of a netmail message:
// "\x01INTL <dest 2D+zone> <orig>\r", then "\x01FMPT n\r" / "\x01TOPT n\r"
// for non-zero points.
std::string NetmailAddressLines(const util::FidoAddr& orig,
                                const util::FidoAddr& dest);

}  // namespace kelmar::testing

#endif  // KELMAR_TESTING_FIDO_PACKET_H_
