#include "testing/fido_packet.h"

#include <gtest/gtest.h>

#include "testing/test_support.h"

namespace kelmar::testing {
namespace {

using util::FidoAddr;

class FidoPacketTest : public ::testing::Test {
 protected:
  static PacketMessage Netmail() {
    PacketMessage m;
    m.orig = {2, 5020, 1042, 7};
    m.dest = {1, 261, 38, 0};
    m.attribute = 0x0101;
    m.cost = 3;
    m.dateTime = "14 Mar 25  15:09:26";
    m.to = "Sysop";
    m.from = "Joe";
    m.subject = "Hi";
    m.text = "Line\r";
    return m;
  }
  static PacketMessage Echomail() {
    PacketMessage m;
    m.orig = {2, 5020, 1042, 0};
    m.dest = {2, 5020, 1, 0};
    m.dateTime = "01 Jan 24  00:00:00";
    m.to = "All";
    m.from = "Writer";
    m.subject = "Re: things";
    m.area = "TEST.ECHO";
    m.text = "\x01MSGID: 2:5020/1042 1234abcd\rHello\r--- x\r";
    return m;
  }
  const FidoAddr from_{2, 5020, 1042, 7};
  const FidoAddr to_{1, 261, 38, 0};
  const PacketTime created_{2025, 3, 14, 15, 9, 26};
};

TEST_F(FidoPacketTest, HeaderAndMessageBytesFollowTheOffsetTable) {
  const Bytes pkt = BuildPacket(from_, to_, "SECRETPW9", {Netmail()}, created_);

  // Packet header, 58 bytes.
  ByteBuilder want(58);
  want.U16(0, 1042)
      .U16(2, 38)  // origNode, destNode
      .U16(4, 2025)
      .U16(6, 2)
      .U16(8, 14)  // year, month 0-11, day
      .U16(10, 15)
      .U16(12, 9)
      .U16(14, 26)  // hour, minute, second
      .U16(16, 0)
      .U16(18, 2)  // baud, packet type
      .U16(20, 5020)
      .U16(22, 261)  // origNet, destNet
      .U8(24, 0xFE)
      .U8(25, 1)                              // product low, rev major
      .Raw(26, std::string_view("SECRETPW"))  // 8 bytes, no zero
      .U16(34, 2)
      .U16(36, 1)       // QMail zones
      .U16(38, 0)       // auxNet
      .U16(40, 0x0100)  // capability, swapped
      .U8(42, 0)
      .U8(43, 0)        // product high, rev minor
      .U16(44, 0x0001)  // capability word
      .U16(46, 2)
      .U16(48, 1)  // zones
      .U16(50, 7)
      .U16(52, 0)   // points
      .U32(54, 0);  // product data
  // The packed message.
  want.AppendU16(2)  // message type
      .AppendU16(1042)
      .AppendU16(38)  // origNode, destNode
      .AppendU16(5020)
      .AppendU16(261)  // origNet, destNet
      .AppendU16(0x0101)
      .AppendU16(3)                          // attribute, cost
      .AppendStr("14 Mar 25  15:09:26", 20)  // 19 bytes and the zero
      .AppendRaw(std::string_view("Sysop\0Joe\0Hi\0", 13))
      .AppendRaw(std::string_view("Line\r\0", 6))
      .AppendU16(0);  // end of packet
  EXPECT_EQ(pkt, want.bytes());
}

TEST_F(FidoPacketTest, EchomailGetsAreaLineAndLongFieldsAreCut) {
  PacketMessage m = Echomail();
  m.to = std::string(40, 'T');
  m.subject = std::string(80, 'S');
  m.dateTime = "01 Jan 24  00:00:00 and more";
  const Bytes pkt = BuildPacket(from_, to_, "", {m});
  const std::string body(pkt.begin() + 58, pkt.end());
  const std::string expected =
      std::string("\x02\x00", 2) +
      body.substr(2, 12) +  // numbers, checked above
      std::string("01 Jan 24  00:00:00\0", 20) + std::string(35, 'T') +
      std::string("\0Writer\0", 8) + std::string(71, 'S') +
      std::string(1, '\0') + "AREA:TEST.ECHO\r" + m.text +
      std::string("\0\0\0", 3);
  EXPECT_EQ(body, expected);
}

TEST_F(FidoPacketTest, ParseReadsBackWhatWasBuilt) {
  const std::vector<PacketMessage> messages = {Netmail(), Echomail()};
  const Packet p =
      ParsePacket(BuildPacket(from_, to_, "PW", messages, created_));
  EXPECT_TRUE(p.complete) << p.error;
  EXPECT_TRUE(p.typeTwoPlus);
  EXPECT_EQ(p.orig, from_);
  EXPECT_EQ(p.dest, to_);
  EXPECT_EQ(p.password, "PW");
  EXPECT_EQ(p.created.year, 2025);
  EXPECT_EQ(p.created.month, 3);
  EXPECT_EQ(p.created.second, 26);
  ASSERT_EQ(p.messages.size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    const PacketMessage& got = p.messages[i];
    const PacketMessage& want = messages[i];
    // Only net and node travel in the packed header.
    EXPECT_EQ(got.orig, (FidoAddr{0, want.orig.net, want.orig.node, 0}));
    EXPECT_EQ(got.dest, (FidoAddr{0, want.dest.net, want.dest.node, 0}));
    EXPECT_EQ(got.attribute, want.attribute);
    EXPECT_EQ(got.cost, want.cost);
    EXPECT_EQ(got.dateTime, want.dateTime);
    EXPECT_EQ(got.to, want.to);
    EXPECT_EQ(got.from, want.from);
    EXPECT_EQ(got.subject, want.subject);
    EXPECT_EQ(got.area, want.area);
    EXPECT_EQ(got.text, want.text);
  }
}

TEST_F(FidoPacketTest, ParseTakesAddressesFromEitherHeaderVariant) {
  // Type 2 without a capability word: zones from the QMail copies, no points.
  ByteBuilder plain(58);
  plain.U16(0, 1042)
      .U16(2, 38)
      .U16(18, 2)
      .U16(20, 5020)
      .U16(22, 261)
      .U16(34, 2)
      .U16(36, 1)
      .AppendU16(0);
  Packet p = ParsePacket(plain.bytes());
  EXPECT_TRUE(p.complete);
  EXPECT_FALSE(p.typeTwoPlus);
  EXPECT_EQ(p.orig, (FidoAddr{2, 5020, 1042, 0}));
  EXPECT_EQ(p.dest, (FidoAddr{1, 261, 38, 0}));

  // From a point, FSC-0048 style: origNet 0xFFFF, the net in auxNet.
  ByteBuilder point(58);
  point.U16(0, 1042)
      .U16(2, 38)
      .U16(18, 2)
      .U16(20, 0xFFFF)
      .U16(22, 261)
      .U16(38, 5020)
      .U16(40, 0x0100)
      .U16(44, 0x0001)
      .U16(46, 2)
      .U16(48, 1)
      .U16(50, 7)
      .AppendU16(0);
  p = ParsePacket(point.bytes());
  EXPECT_TRUE(p.typeTwoPlus);
  EXPECT_EQ(p.orig, (FidoAddr{2, 5020, 1042, 7}));

  // A capability word whose swapped copy does not match is not type 2+.
  point.U16(40, 0x0001);
  p = ParsePacket(point.bytes());
  EXPECT_FALSE(p.typeTwoPlus);
}

TEST_F(FidoPacketTest, ParseSurvivesInputCutAtEveryLength) {
  const std::vector<PacketMessage> messages = {Netmail(), Echomail()};
  const Bytes whole = BuildPacket(from_, to_, "", messages);
  for (std::size_t length = 0; length < whole.size(); ++length) {
    SCOPED_TRACE(length);
    const Packet p = ParsePacket(Bytes(whole.begin(), whole.begin() + length));
    EXPECT_FALSE(p.complete);
    EXPECT_FALSE(p.error.empty());
    ASSERT_LE(p.messages.size(), 2u);
    for (std::size_t i = 0; i < p.messages.size(); ++i) {
      // A kept message is whole up to its text, which is cut: a prefix of
      // the text, or (cut inside the AREA: line) of that line.
      const PacketMessage& got = p.messages[i];
      const PacketMessage& want = messages[i];
      const std::string areaLine = "AREA:" + want.area + "\r";
      EXPECT_TRUE(want.text.compare(0, got.text.size(), got.text) == 0 ||
                  areaLine.compare(0, got.text.size(), got.text) == 0)
          << got.text;
      EXPECT_EQ(want.area.compare(0, got.area.size(), got.area), 0);
      EXPECT_EQ(got.subject, want.subject);
    }
  }
}

TEST_F(FidoPacketTest, ParseStopsAtUnknownMessageType) {
  Bytes pkt = BuildPacket(from_, to_, "", {Netmail(), Echomail()});
  // The second message starts after the first one's text zero.
  const std::size_t second = 58 + 34 + 6 + 4 + 3 + 6;
  ASSERT_EQ(pkt[second], 2);
  pkt[second] = 3;
  const Packet p = ParsePacket(pkt);
  EXPECT_FALSE(p.complete);
  EXPECT_EQ(p.messages.size(), 1u);
  EXPECT_NE(p.error.find("message type 3"), std::string::npos) << p.error;
}

TEST_F(FidoPacketTest, NetmailAddressLinesCarryZonesAndPoints) {
  EXPECT_EQ(NetmailAddressLines({2, 5020, 1042, 7}, {1, 261, 38, 0}),
            "\x01INTL 1:261/38 2:5020/1042\r\x01"
            "FMPT 7\r");
  EXPECT_EQ(NetmailAddressLines({2, 200, 100, 0}, {2, 200, 200, 3}),
            "\x01INTL 2:200/200 2:200/100\r\x01TOPT 3\r");
  EXPECT_EQ(AddrText({2, 200, 100, 0}), "2:200/100");
  EXPECT_EQ(AddrText({2, 200, 100, 4}), "2:200/100.4");
}

}  // namespace
}  // namespace kelmar::testing
