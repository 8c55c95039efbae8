// The Squish records against their byte layout, written out here from the
// format's offset tables (not taken from squish_format.h).
#include "squish/squish_format.h"

#include <gtest/gtest.h>

#include <string>

#include "testing/test_support.h"

namespace kelmar::squish {
namespace {

using testing::ByteBuilder;
using testing::Bytes;

// The table pins each rule of the hash. For "All" the steps are 97, then 97 * 16 + 108 = 1660,
// then 1660 * 16 + 108 = 26668; "ALL" must give the same because capitals are folded first. The
// ten-letter name stands at 0x9ABEFEFA before the last mask and at 0x1ABEFEFA = 448724730 after
// it. The last case fails if a char is sign-extended before it is added.
TEST(SquishNameHashTest, KnownValues) {
  struct Case {
    std::string name;
    std::uint32_t hash;
  };
  const Case cases[] = {
      {"", 0},
      {"All", 26668},
      {"ALL", 26668},
      {"abc", 26499},
      {"ABC", 26499},
      {"abcdefghij", 448724730},
      // Eight characters and more bring the high nibble into play: it is
      // ORed in and kept (the ELF hash, which XORs and clears it, gives
      // 0x089ABAA8).
      {"abcdefgh", 0x789ABEF8u},
      {"\x80\xFF", (0x80u << 4) + 0xFFu},  // bytes above 127 are not folded
  };
  for (const Case& c : cases) {
    EXPECT_EQ(NameHash(c.name), c.hash) << "\"" << c.name << "\"";
  }
}

// NameHash leaves bit 31 clear, so the received mark can share the word with the hash without
// changing it. The last check sets every attribute except received, so no other attribute may leak
// into that bit.
TEST(SquishIndexHashTest, ReceivedSetsTheTopBit) {
  EXPECT_EQ(IndexHash("All", 0), 26668u);
  EXPECT_EQ(IndexHash("All", 0x00000004), 26668u | 0x80000000u);
  EXPECT_EQ(IndexHash("All", 0xFFFFFFFBu), 26668u);
}

TEST(SquishFormatTest, BaseHeaderFieldsAtTheirOffsets) {
  ByteBuilder b(256);
  b.U16(0, 256)
      .U16(2, 0x0102)
      .U32(4, 7)
      .U32(8, 7)
      .U32(12, 2)
      .U32(16, 0x11223344)
      .U32(20, 42)
      .Str(24, "/var/mail/echo", 80)
      .U32(104, 256)
      .U32(108, 900)
      .U32(112, 500)
      .U32(116, 600)
      .U32(120, 1200)
      .U32(124, 100)
      .U16(128, 30)
      .U16(130, 28)
      .U8(255, 0xEE);
  const SquishBaseHeader h = DecodeBaseHeader(b.bytes().data());
  EXPECT_EQ(h.headerLength, 256);
  EXPECT_EQ(h.reserved1, 0x0102);
  EXPECT_EQ(h.msgCount, 7u);
  EXPECT_EQ(h.highMessage, 7u);
  EXPECT_EQ(h.skipMessages, 2u);
  EXPECT_EQ(h.highWater, 0x11223344u);
  EXPECT_EQ(h.nextUniqueId, 42u);
  EXPECT_EQ(h.baseName[0], '/');
  EXPECT_EQ(h.firstFrame, 256u);
  EXPECT_EQ(h.lastFrame, 900u);
  EXPECT_EQ(h.firstFreeFrame, 500u);
  EXPECT_EQ(h.lastFreeFrame, 600u);
  EXPECT_EQ(h.endFrame, 1200u);
  EXPECT_EQ(h.maxMessages, 100u);
  EXPECT_EQ(h.keepDays, 30);
  EXPECT_EQ(h.frameHeaderSize, 28);
  // The reserved area starts at 132, so its last element, 123, is byte 255 of the header.
  EXPECT_EQ(h.reserved2[123], 0xEE);

  // The buffer starts as 0xAA so that a byte the encoder fails to write shows up as a difference.
  Bytes out(256, 0xAA);
  EncodeBaseHeader(h, out.data());
  EXPECT_EQ(out, b.bytes());
}

// The signature is not assigned here: the struct's default must supply it, and its low byte 0x53
// comes first on disk.
TEST(SquishFormatTest, FrameHeaderBytes) {
  SquishFrameHeader f;
  f.nextFrame = 0x01020304;
  f.prevFrame = 0x05060708;
  f.frameLength = 400;
  f.messageLength = 350;
  f.controlLength = 20;
  f.frameType = 1;
  f.reserved = 0xBEEF;
  Bytes out(28, 0xAA);
  EncodeFrameHeader(f, out.data());
  const Bytes want = ByteBuilder(28)
                         .Raw(0, Bytes{0x53, 0x44, 0xAE, 0xAF})
                         .U32(4, 0x01020304)
                         .U32(8, 0x05060708)
                         .U32(12, 400)
                         .U32(16, 350)
                         .U32(20, 20)
                         .U16(24, 1)
                         .U16(26, 0xBEEF)
                         .bytes();
  EXPECT_EQ(out, want);
  EXPECT_EQ(DecodeFrameHeader(want.data()), f);
}

TEST(SquishFormatTest, MessageHeaderFieldsAtTheirOffsets) {
  ByteBuilder b(238);
  // Besides named attributes this sets bit 31, which has no constant; it must survive decoding and
  // encoding.
  b.U32(0, 0x80010105)
      .Str(4, "Joe Sender", 36)
      .Str(40, "Bob Receiver", 36)
      .Str(76, "The subject", 72)
      .U16(148, 2)
      .U16(150, 280)
      .U16(152, 1)
      .U16(154, 5)
      .U16(156, 1)
      .U16(158, 234)
      .U16(160, 56)
      .U16(162, 0)
      .Raw(164, Bytes{0x25, 0x1E, 0x5C, 0x64})  // 1995-01-05 12:34:56
      .U32(168, 0x12345678)
      .U16(172, 0xFF88)  // -120
      .U32(174, 17)
      .U32(178, 19)
      .U32(214, 99)
      .Str(218, "05 Jan 95  12:34:56", 20);
  const SquishMsgHeader m = DecodeMsgHeader(b.bytes().data());
  EXPECT_EQ(m.attributes, 0x80010105u);
  // Reading the fields as C strings needs a NUL inside each, so the texts are shorter than their
  // fields.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(m.fromName.data())),
            "Joe Sender");
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(m.toName.data())),
            "Bob Receiver");
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(m.subject.data())),
            "The subject");
  EXPECT_EQ(m.origAddr, (FidoAddr{2, 280, 1, 5}));
  EXPECT_EQ(m.destAddr, (FidoAddr{1, 234, 56, 0}));
  EXPECT_EQ(m.utcOffset, -120);
  EXPECT_EQ(m.replyTo, 17u);
  EXPECT_EQ(m.replies[0], 19u);
  // The tenth reply id lies at 178 + 4 * 9 = 214.
  EXPECT_EQ(m.replies[9], 99u);
  EXPECT_EQ(m.dateArrived, 0x12345678u);
  // The date word 0x1E25 holds year 15 after 1980, month 1, day 5; the time word 0x645C holds 12,
  // 34 and 28 two-second units. The stored value 0x645C1E25 must become 0x1E25645C before
  // unpacking.
  const util::DateTimeRec t =
      util::UnpackDosDateTime(PackedFromStored(m.dateWritten));
  EXPECT_EQ(t, (util::DateTimeRec{1995, 1, 5, 12, 34, 56}));
  // Exchanging the halves twice gives the value back.
  EXPECT_EQ(StoredDate(PackedFromStored(m.dateWritten)), m.dateWritten);

  Bytes out(238, 0xAA);
  EncodeMsgHeader(m, out.data());
  EXPECT_EQ(out, b.bytes());
}

// The hash word has its received bit set and must pass through both directions unmasked.
TEST(SquishFormatTest, IndexRecordBytes) {
  const Bytes want = ByteBuilder(12)
                         .U32(0, 0x1234)
                         .U32(4, 0xFFFFFFFF)
                         .U32(8, 0x80006813)
                         .bytes();
  const SquishIndexRecord rec = DecodeIndexRecord(want.data());
  EXPECT_EQ(rec, (SquishIndexRecord{0x1234, 0xFFFFFFFF, 0x80006813}));
  Bytes out(12, 0xAA);
  EncodeIndexRecord(rec, out.data());
  EXPECT_EQ(out, want);
}

}  // namespace
}  // namespace kelmar::squish
