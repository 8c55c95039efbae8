/*
 * Drives crashmail in both directions and checks the bytes it leaves behind. The toss tests build
 * a packet, run it through the fixture's Crashmail and read the resulting *.MSG or JAM files; the
 * scan tests write *.MSG files and examine the packets that come out. An area has to be added
 * before the run that uses it, because the configuration is written at the start of a run. The
 * expected addresses rest on the default options, 2:200/100 for us and 2:200/200 for the link.
 */
#include "testing/crashmail_runner.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "testing/fido_packet.h"
#include "testing/interop_tool.h"
#include "testing/test_support.h"

namespace kelmar::testing {
namespace {

// *.MSG header offsets (190 bytes, then the text).
constexpr std::size_t kFrom = 0, kTo = 36, kSubject = 72, kDate = 144;
// Both nodes come before both nets, and the order of the two ends swaps: dest node, orig node,
// then orig net, dest net. kText serves both as the header length and as the offset of the first
// text byte.
constexpr std::size_t kDestNode = 166, kOrigNode = 168, kOrigNet = 172,
                      kDestNet = 174, kAttr = 186, kText = 190;
constexpr std::uint16_t kLocal = 0x0100, kSent = 0x0008, kPrivate = 0x0001;

// Stops at the first zero, at the field's width or at the end of the file, whichever comes first,
// so a short file gives a shorter or empty string.
std::string Field(const Bytes& file, std::size_t offset, std::size_t width) {
  std::string out;
  for (std::size_t i = offset; i < offset + width && i < file.size(); ++i) {
    if (file[i] == 0) break;
    out += static_cast<char>(file[i]);
  }
  return out;
}

// Reads the low byte first: the bytes 08 01 give 0x0108, which is kLocal | kSent.
std::uint16_t Word(const Bytes& file, std::size_t offset) {
  return static_cast<std::uint16_t>(file.at(offset) |
                                    (file.at(offset + 1) << 8));
}

// The file must hold at least kText bytes, or the start iterator would lie past the end; the tests
// assert the size first. Without a terminating zero, find gives npos and the whole rest is
// returned.
std::string Text(const Bytes& file) {
  std::string out(file.begin() + kText, file.end());
  return out.substr(0, out.find('\0'));
}

class CrashmailTest : public ::testing::Test {
 protected:
  void SetUp() override { KELMAR_REQUIRE_TOOL("crashmail"); }

  // An echomail message from the link to us, since crashmail accepts packets from the configured
  // link. The fixed date has 19 characters, which with its zero fills the 20-byte date field.
  PacketMessage Echo(const std::string& area, const std::string& from,
                     const std::string& subject, const std::string& text) {
    PacketMessage m;
    m.orig = cm_.link();
    m.dest = cm_.aka();
    m.dateTime = "05 Feb 24  13:14:15";
    m.to = "All";
    m.from = from;
    m.subject = subject;
    m.area = area;
    m.text = text;
    return m;
  }

  // Must stay declared before cm_, whose initializer calls dir_.path(); members are built in
  // declaration order and destroyed in reverse.
  TempDir dir_;
  Crashmail cm_{dir_.path()};
};

TEST_F(CrashmailTest, TossesEchomailIntoMsgArea) {
  const std::string area = dir_.Join("echo");
  cm_.AddMsgArea("TEST.ECHO", area);
  // The literal is split after \x01 because a hex escape takes in every hex digit that follows:
  // "\x01CHRS" would begin with the single escape \x01C. MSGID needs no split, as M is not a hex
  // digit.
  const Bytes pkt = BuildPacket(
      cm_.link(), cm_.aka(), "",
      {Echo("TEST.ECHO", "Anna Writer", "First",
            "\x01MSGID: 2:200/200 0000abcd\r\x01"
            "CHRS: LATIN-1 2\r"
            "First text, caf\xe9 \x8e.\r"),
       Echo("TEST.ECHO", "Bert Writer", "Second", "Second text.\r")});
  const RunResult r = cm_.Toss(pkt);
  ASSERT_EQ(r.exitStatus, 0) << r.output;

  // A new area starts at 2.msg; 1.msg is the highwater mark's place.
  const Bytes first = ReadFileBytes(area + "/2.msg");
  const Bytes second = ReadFileBytes(area + "/3.msg");
  // Exit status 0 does not prove that the messages arrived here, since crashmail also answers 0
  // after moving one to BAD. The log is printed to show where they went.
  ASSERT_GE(first.size(), kText) << r.output << cm_.Log();
  ASSERT_GE(second.size(), kText);
  EXPECT_FALSE(std::filesystem::exists(area + "/1.msg"));
  EXPECT_EQ(Field(first, kFrom, 36), "Anna Writer");
  EXPECT_EQ(Field(first, kTo, 36), "All");
  EXPECT_EQ(Field(first, kSubject, 72), "First");
  EXPECT_EQ(Field(first, kDate, 20), "05 Feb 24  13:14:15");
  EXPECT_EQ(Word(first, kAttr), kSent);
  // Control lines and 8-bit bytes are stored unchanged.
  EXPECT_EQ(Text(first),
            "\x01MSGID: 2:200/200 0000abcd\r\x01"
            "CHRS: LATIN-1 2\r"
            "First text, caf\xe9 \x8e.\r"
            "SEEN-BY: 200/100 200\r\x01PATH: 200/100\r");
  EXPECT_EQ(Field(second, kFrom, 36), "Bert Writer");
  // "200/100 200" names nodes 100 and 200 of net 200, with the net written once. PATH holds only
  // the node that tossed the message.
  EXPECT_EQ(Text(second),
            "Second text.\rSEEN-BY: 200/100 200\r\x01PATH: 200/100\r");
}

TEST_F(CrashmailTest, TossesEchomailIntoJamArea) {
  const std::string base = dir_.Join("jam/test");
  cm_.AddJamArea("TEST.JAM", base);
  const Bytes pkt =
      BuildPacket(cm_.link(), cm_.aka(), "",
                  {Echo("TEST.JAM", "Anna Writer", "First", "One.\r"),
                   Echo("TEST.JAM", "Bert Writer", "Second", "Two.\r")});
  const RunResult r = cm_.Toss(pkt);
  ASSERT_EQ(r.exitStatus, 0) << r.output;

  const Bytes jhr = ReadFileBytes(base + ".jhr");
  // A JAM header file begins with a fixed block of 1024 bytes, and the message headers follow it.
  ASSERT_GE(jhr.size(), 1024u) << r.output << cm_.Log();
  // The length 4 is given because a plain C string would end at the zero and compare only three
  // characters.
  EXPECT_EQ(std::string(jhr.begin(), jhr.begin() + 4), std::string("JAM\0", 4));
  // Each index record takes 8 bytes, so two messages make 16.
  EXPECT_EQ(ReadFileBytes(base + ".jdx").size(), 2u * 8u);  // two records
  const Bytes jdt = ReadFileBytes(base + ".jdt");
  // The texts lie back to back without terminators. SEEN-BY and PATH are absent because they go
  // into header subfields.
  EXPECT_EQ(std::string(jdt.begin(), jdt.end()), "One.\rTwo.\r");
  EXPECT_TRUE(std::filesystem::exists(base + ".jlr"));
}

TEST_F(CrashmailTest, TossesNetmailIntoMsgArea) {
  const std::string netmail = dir_.Join("netmail");
  cm_.AddNetmailArea(netmail);
  PacketMessage m;
  m.orig = cm_.link();
  m.dest = cm_.aka();
  m.attribute = kPrivate;
  m.dateTime = "29 Feb 24  23:59:58";
  m.to = "Kelmar Test";
  m.from = "Anna Writer";
  m.subject = "Private";
  m.text = NetmailAddressLines(cm_.link(), cm_.aka()) + "Just for you.\r";
  const RunResult r = cm_.Toss(BuildPacket(cm_.link(), cm_.aka(), "", {m}));
  ASSERT_EQ(r.exitStatus, 0) << r.output;

  const Bytes msg = ReadFileBytes(netmail + "/2.msg");
  ASSERT_GE(msg.size(), kText) << r.output << cm_.Log();
  EXPECT_EQ(Field(msg, kTo, 36), "Kelmar Test");
  EXPECT_EQ(Field(msg, kDate, 20), "29 Feb 24  23:59:58");
  // Three of these four words are 200 with the default addresses; only the destination node, 100,
  // tells the two ends apart.
  EXPECT_EQ(Word(msg, kOrigNet), 200);
  EXPECT_EQ(Word(msg, kOrigNode), 200);
  EXPECT_EQ(Word(msg, kDestNet), 200);
  EXPECT_EQ(Word(msg, kDestNode), 100);
  // Masked, because crashmail adds Sent to the packet's attribute: 0x0009 & 0x0001 is still
  // kPrivate.
  EXPECT_EQ(Word(msg, kAttr) & kPrivate, kPrivate);
  // The whole text comes back unchanged, address lines included: netmail gets no SEEN-BY or PATH,
  // unlike echomail.
  EXPECT_EQ(Text(msg), m.text);
}

TEST_F(CrashmailTest, ScanExportsLocalUnsentMessagesAndMarksThemSent) {
  const std::string area = dir_.Join("echo");
  cm_.AddMsgArea("TEST.ECHO", area);
  auto write = [&](int number, const std::string& from, std::uint16_t attr) {
    ByteBuilder msg(kText);
    msg.Str(kFrom, from, 36)
        .Str(kTo, "All", 36)
        .Str(kSubject, "Hello", 72)
        .Str(kDate, "07 Mar 24  08:09:10", 20)
        .U16(kOrigNode, 100)
        .U16(kOrigNet, 200)
        .U16(kAttr, attr)
        .AppendRaw(std::string_view("Body of " + from + "\r"))
        .AppendU8(0);
    // A failed ASSERT_TRUE returns from the lambda only, so the test itself goes on. The directory
    // exists by now because AddMsgArea creates it.
    ASSERT_TRUE(WriteFileBytes(area + "/" + std::to_string(number) + ".msg",
                               msg.bytes()));
  };
  // The attributes are 0x0100, 0 and 0x0108, so each of the two conditions for export, Local set
  // and Sent clear, is missed by one message.
  write(2, "Local Unsent", kLocal);
  write(3, "Not Local", 0);
  write(4, "Local Sent", kLocal | kSent);

  const Crashmail::ScanResult scan = cm_.Scan();
  ASSERT_EQ(scan.run.exitStatus, 0) << scan.run.output;
  ASSERT_EQ(scan.packets.size(), 1u) << scan.run.output;
  const Packet& p = scan.packets[0];
  EXPECT_TRUE(p.complete) << p.error;
  EXPECT_EQ(p.orig, cm_.aka());
  EXPECT_EQ(p.dest, cm_.link());
  ASSERT_EQ(p.messages.size(), 1u);
  const PacketMessage& m = p.messages[0];
  EXPECT_EQ(m.from, "Local Unsent");
  EXPECT_EQ(m.area, "TEST.ECHO");
  EXPECT_EQ(m.dateTime, "07 Mar 24  08:09:10");
  EXPECT_EQ(m.attribute, 0);
  EXPECT_EQ(m.text,
            "Body of Local Unsent\rSEEN-BY: 200/100 200\r\x01PATH: 200/100\r");
  // The stored file keeps Local and gains Sent, 0x0108, which is why the second scan below finds
  // nothing.
  EXPECT_EQ(Word(ReadFileBytes(area + "/2.msg"), kAttr), kLocal | kSent);

  // Nothing is left to export.
  EXPECT_TRUE(cm_.Scan().packets.empty());
}

TEST_F(CrashmailTest, ScanRoutesLocalNetmailToTheLink) {
  const std::string netmail = dir_.Join("netmail");
  cm_.AddNetmailArea(netmail);
  const std::string text =
      NetmailAddressLines(cm_.aka(), cm_.link()) + "A private word.\r";
  ByteBuilder msg(kText);
  // Netmail needs the destination in the header as well; the echomail test leaves it out because
  // the area decides where a message goes.
  msg.Str(kFrom, "Kelmar Test", 36)
      .Str(kTo, "Anna Writer", 36)
      .Str(kSubject, "Reply", 72)
      .Str(kDate, "08 Mar 24  09:10:11", 20)
      .U16(kOrigNode, 100)
      .U16(kOrigNet, 200)
      .U16(kDestNode, 200)
      .U16(kDestNet, 200)
      .U16(kAttr, kLocal | kPrivate)
      .AppendRaw(text)
      .AppendU8(0);
  ASSERT_TRUE(WriteFileBytes(netmail + "/2.msg", msg.bytes()));

  const Crashmail::ScanResult scan = cm_.Scan();
  ASSERT_EQ(scan.run.exitStatus, 0) << scan.run.output;
  ASSERT_EQ(scan.packets.size(), 1u) << scan.run.output;
  ASSERT_EQ(scan.packets[0].messages.size(), 1u);
  const PacketMessage& m = scan.packets[0].messages[0];
  EXPECT_EQ(m.to, "Anna Writer");
  EXPECT_EQ(m.subject, "Reply");
  EXPECT_EQ(m.attribute, kPrivate);  // Local is dropped
  EXPECT_EQ(m.area, "");
  // rfind with position 0 tests for a prefix. The rest of the Via line holds the time of the run,
  // so it cannot be compared.
  EXPECT_EQ(m.text.rfind(text + "\x01Via 2:200/100 @", 0), 0u) << m.text;
  // Local is dropped only in the exported packet; the file ends up with 0x0100 | 0x0001 | 0x0008 =
  // 0x0109.
  EXPECT_EQ(Word(ReadFileBytes(netmail + "/2.msg"), kAttr),
            kLocal | kPrivate | kSent);
}

}  // namespace
}  // namespace kelmar::testing
