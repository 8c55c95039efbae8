/*
 * Turns addresses, a password and messages into the bytes of a packet, and reads such bytes back
 * into fields. BuildPacket sets the header by offset, then appends each message as a fixed block,
 * zero-ended strings and text, and closes with a zero word. ParsePacket reads the header by offset
 * after one size check, then walks the messages with a Reader, whose position runs on from field
 * to field. Messages read before an error stay in the result.
 */
#include "testing/fido_packet.h"

#include <algorithm>
#include <string_view>

#include "util/byte_order.h"

namespace kelmar::testing {
namespace {

constexpr std::uint16_t kNetFromPoint = 0xFFFF;
constexpr std::uint8_t kProductNone = 0xFE;  // "no product code assigned"
constexpr std::string_view kAreaPrefix = "AREA:";

std::uint16_t Swap16(std::uint16_t v) {
  // The shift works on an int, so the cast is what drops the upper bits: 0x1234 gives 0x123412
  // before it and 0x3412 after.
  return static_cast<std::uint16_t>((v >> 8) | (v << 8));
}

// REQUIRES: width at least 1, since width - 1 would wrap round at 0. With width 36 a 40-byte name
// keeps 35 bytes.
std::string Cut(const std::string& text, std::size_t width) {
  // A field of `width` bytes holds width - 1 bytes and its zero.
  std::string out = text.substr(0, width - 1);
  // A zero inside would end the field early on the reading side; keep what
  // is before it, as a reader would.
  return out.substr(0, out.find('\0'));
}

// Bounds-checked little-endian reads; a read past the end answers false.
class Reader {
 public:
  // Keeps a reference, so `bytes` must outlive the reader.
  explicit Reader(const Bytes& bytes) : bytes_(bytes) {}

  std::size_t pos() const { return pos_; }
  // Cannot wrap below zero, because no read moves pos_ past the end.
  std::size_t left() const { return bytes_.size() - pos_; }

  bool U16(std::uint16_t* v) {
    if (left() < 2) return false;
    *v = util::GetU16(bytes_.data(), pos_);
    pos_ += 2;
    return true;
  }
  // A fixed field of `width` bytes; the value ends at its first zero.
  bool Fixed(std::size_t width, std::string* out) {
    if (left() < width) return false;
    const auto* begin = bytes_.data() + pos_;
    const auto* end = std::find(begin, begin + width, 0);
    out->assign(begin, end);
    // The whole width is consumed even when the value ended at an earlier zero, so the next field
    // starts in the right place.
    pos_ += width;
    return true;
  }
  // A zero-terminated field. Tolerant: one that overruns `maxWidth` is still
  // read to its zero (and cut to maxWidth - 1 bytes), since some writers
  // do not respect the widths. False when the input ends first; `out` then
  // holds what there was.
  bool Terminated(std::size_t maxWidth, std::string* out) {
    const auto* begin = bytes_.data() + pos_;
    const auto* stop = bytes_.data() + bytes_.size();
    const auto* end = std::find(begin, stop, 0);
    out->assign(begin, end);
    // A maxWidth of 0 means no limit. The cut shortens only the value; the position still follows
    // the zero that was found.
    if (maxWidth != 0 && out->size() > maxWidth - 1) out->resize(maxWidth - 1);
    if (end == stop) {
      pos_ = bytes_.size();
      return false;
    }
    pos_ = static_cast<std::size_t>(end - bytes_.data()) + 1;
    return true;
  }

 private:
  const Bytes& bytes_;
  std::size_t pos_ = 0;
};

// REQUIRES: the two bytes at `offset` lie inside `b`.
std::uint16_t At16(const Bytes& b, std::size_t offset) {
  return util::GetU16(b.data(), offset);
}

}  // namespace

std::string AddrText(const util::FidoAddr& addr) {
  return util::AddrToText(addr);
}

std::string NetmailAddressLines(const util::FidoAddr& orig,
                                const util::FidoAddr& dest) {
  auto twoD = [](const util::FidoAddr& a) {
    return std::to_string(a.zone) + ":" + std::to_string(a.net) + "/" +
           std::to_string(a.node);
  };
  std::string out = "\x01INTL " + twoD(dest) + " " + twoD(orig) + "\r";
  if (orig.point != 0)
    out +=
        "\x01"
        "FMPT " +
        std::to_string(orig.point) + "\r";
  if (dest.point != 0) out += "\x01TOPT " + std::to_string(dest.point) + "\r";
  return out;
}

Bytes BuildPacket(const util::FidoAddr& origAddr,
                  const util::FidoAddr& destAddr, const std::string& password,
                  const std::vector<PacketMessage>& messages,
                  const PacketTime& created) {
  ByteBuilder pkt(kPacketHeaderSize);
  // Months are stored from 0, so March goes in as 2. The capability word 0x0001 is paired with its
  // swapped copy 0x0100, which ParsePacket checks.
  pkt.U16(kPktOrigNode, origAddr.node)
      .U16(kPktDestNode, destAddr.node)
      .U16(kPktYear, static_cast<std::uint16_t>(created.year))
      .U16(kPktMonth, static_cast<std::uint16_t>(created.month - 1))
      .U16(kPktDay, static_cast<std::uint16_t>(created.day))
      .U16(kPktHour, static_cast<std::uint16_t>(created.hour))
      .U16(kPktMinute, static_cast<std::uint16_t>(created.minute))
      .U16(kPktSecond, static_cast<std::uint16_t>(created.second))
      .U16(kPktBaud, 0)
      .U16(kPktType, kPacketType)
      .U16(kPktOrigNet, origAddr.net)
      .U16(kPktDestNet, destAddr.net)
      .U8(kPktProductLow, kProductNone)
      .U8(kPktRevisionMajor, 1)
      .Raw(kPktPassword, password.substr(0, kPacketPasswordWidth))
      .U16(kPktQOrigZone, origAddr.zone)
      .U16(kPktQDestZone, destAddr.zone)
      .U16(kPktAuxNet, 0)
      .U16(kPktCapValid, Swap16(kCapabilityTypeTwoPlus))
      .U8(kPktProductHigh, 0)
      .U8(kPktRevisionMinor, 0)
      .U16(kPktCapWord, kCapabilityTypeTwoPlus)
      .U16(kPktOrigZone, origAddr.zone)
      .U16(kPktDestZone, destAddr.zone)
      .U16(kPktOrigPoint, origAddr.point)
      .U16(kPktDestPoint, destAddr.point)
      .U32(kPktProductData, 0);

  for (const PacketMessage& m : messages) {
    ByteBuilder fixed(kPackedMessageFixedSize);
    fixed.U16(kPmType, kPackedMessageType)
        .U16(kPmOrigNode, m.orig.node)
        .U16(kPmDestNode, m.dest.node)
        .U16(kPmOrigNet, m.orig.net)
        .U16(kPmDestNet, m.dest.net)
        .U16(kPmAttribute, m.attribute)
        .U16(kPmCost, m.cost)
        .Str(kPmDateTime, Cut(m.dateTime, kPacketDateTimeWidth),
             kPacketDateTimeWidth);
    pkt.AppendRaw(fixed.bytes());
    // These three have no fixed length: each takes its cut bytes and one zero. Cut has removed
    // inner zeros, so a reader stays in step.
    for (const auto& [value, width] :
         {std::pair{&m.to, kPacketNameWidth},
          std::pair{&m.from, kPacketNameWidth},
          std::pair{&m.subject, kPacketSubjectWidth}}) {
      pkt.AppendRaw(Cut(*value, width)).AppendU8(0);
    }
    if (!m.area.empty()) {
      pkt.AppendRaw(kAreaPrefix).AppendRaw(m.area).AppendRaw("\r");
    }
    pkt.AppendRaw(m.text).AppendU8(0);
  }
  pkt.AppendU16(0);
  return pkt.bytes();
}

Packet ParsePacket(const Bytes& bytes) {
  Packet out;
  // This one check covers the At16 reads and the password below, which have no bounds checks of
  // their own.
  if (bytes.size() < kPacketHeaderSize) {
    out.error = "shorter than a packet header";
    return out;
  }
  out.orig.node = At16(bytes, kPktOrigNode);
  out.dest.node = At16(bytes, kPktDestNode);
  out.orig.net = At16(bytes, kPktOrigNet);
  out.dest.net = At16(bytes, kPktDestNet);
  out.created.year = At16(bytes, kPktYear);
  out.created.month = At16(bytes, kPktMonth) + 1;
  out.created.day = At16(bytes, kPktDay);
  out.created.hour = At16(bytes, kPktHour);
  out.created.minute = At16(bytes, kPktMinute);
  out.created.second = At16(bytes, kPktSecond);
  out.baud = At16(bytes, kPktBaud);
  {
    const auto* pw = bytes.data() + kPktPassword;
    // When all 8 bytes are in use, std::find returns the end of the field, so SECRETPW comes back
    // whole.
    out.password.assign(pw, std::find(pw, pw + kPacketPasswordWidth, 0));
  }
  const std::uint16_t capWord = At16(bytes, kPktCapWord);
  const std::uint16_t capValid = At16(bytes, kPktCapValid);
  // A word of 0x0001 needs a copy of 0x0100. A copy of 0x0001 swaps to 0x0100, does not match, and
  // the header is read as plain type 2.
  out.typeTwoPlus =
      (capWord & kCapabilityTypeTwoPlus) != 0 && Swap16(capValid) == capWord;
  if (out.typeTwoPlus) {
    out.orig.zone = At16(bytes, kPktOrigZone);
    out.dest.zone = At16(bytes, kPktDestZone);
    out.orig.point = At16(bytes, kPktOrigPoint);
    out.dest.point = At16(bytes, kPktDestPoint);
    if (out.orig.net == kNetFromPoint && out.orig.point != 0) {
      out.orig.net = At16(bytes, kPktAuxNet);
    }
  } else {
    out.orig.zone = At16(bytes, kPktQOrigZone);
    out.dest.zone = At16(bytes, kPktQDestZone);
  }

  Reader r(bytes);
  std::string skipped;
  r.Fixed(kPacketHeaderSize, &skipped);
  for (;;) {
    std::uint16_t type = 0;
    if (!r.U16(&type)) {
      out.error = "ends without the terminating zero";
      return out;
    }
    if (type == 0) break;
    // A packed message carries no overall length, so one of an unknown type cannot be stepped
    // over. The type is already read, hence pos - 2: a bad first message is reported at offset 58.
    if (type != kPackedMessageType) {
      out.error = "message type " + std::to_string(type) + " at offset " +
                  std::to_string(r.pos() - 2);
      return out;
    }
    PacketMessage m;
    // The && chain stops at the first short field, and its order is the order of the fields in the
    // packet. A message cut here is never added to the result.
    if (!(r.U16(&m.orig.node) && r.U16(&m.dest.node) && r.U16(&m.orig.net) &&
          r.U16(&m.dest.net) && r.U16(&m.attribute) && r.U16(&m.cost) &&
          r.Fixed(kPacketDateTimeWidth, &m.dateTime) &&
          r.Terminated(kPacketNameWidth, &m.to) &&
          r.Terminated(kPacketNameWidth, &m.from) &&
          r.Terminated(kPacketSubjectWidth, &m.subject))) {
      out.error = "message header cut short";
      return out;
    }
    // The answer is acted on only after the message is stored, so a text without its final zero is
    // still kept.
    const bool whole = r.Terminated(0, &m.text);
    if (m.text.compare(0, kAreaPrefix.size(), kAreaPrefix) == 0) {
      const std::size_t cr = m.text.find('\r');
      // For "AREA:TEST.ECHO" CR the CR is at 14: the tag is the 9 bytes from 5, and 15 bytes leave
      // the text. Without a CR everything after the prefix becomes the tag and the text ends up
      // empty.
      m.area = m.text.substr(kAreaPrefix.size(), cr == std::string::npos
                                                     ? std::string::npos
                                                     : cr - kAreaPrefix.size());
      m.text.erase(0, cr == std::string::npos ? std::string::npos : cr + 1);
    }
    out.messages.push_back(std::move(m));
    if (!whole) {
      out.error = "message text cut short";
      return out;
    }
  }
  out.complete = true;
  return out;
}

}  // namespace kelmar::testing
