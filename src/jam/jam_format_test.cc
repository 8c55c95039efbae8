// The JAM records against their byte layouts, written out here from the
// format's offset tables (never produced by the encoders under test).
#include "jam/jam_format.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "jam/jam_crc.h"
#include "jam/jam_fields.h"
#include "kelmar/util/dates.h"
#include "testing/test_support.h"
#include "util/unix_time.h"

namespace kelmar::jam {
namespace {

using testing::ByteBuilder;
using testing::Bytes;

TEST(JamCrcTest, KnownValues) {
  struct Case {
    std::string text;
    std::uint32_t crc;
  };
  const Case cases[] = {
      {"", 0xFFFFFFFFu},  // the empty recipient
      {"abc", 0xCADBBE3Du},
      {"ABC", 0xCADBBE3Du},  // names are hashed lower-cased
      {"aBc", 0xCADBBE3Du},
      {"a", 0x174841BCu},
      {"123456789", 0x340BC6D9u},
      {"Bob", 0x0A344EBFu},
      {"Bob Smith", 0x412FB868u},
      {"SYSOP", 0x754FADB6u},
      // Bytes above 127 are not case-mapped.
      {std::string("\x80\xFF", 2), 0xA8A79AC6u},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(JamCrc(c.text), c.crc) << "text \"" << c.text << "\"";
  }
}

// The header texts of a stored date: "MM-DD-YY" and "HH:II" with the hour
// blank-filled, as the date template writes them.
TEST(JamFieldsTest, DateAndTimeTextsOfUnixSeconds) {
  EXPECT_EQ(UnixDateText(0), "01-01-70");
  EXPECT_EQ(UnixTimeText(0), " 0:00");
  EXPECT_EQ(UnixDateText(951782400), "02-29-00");
  EXPECT_EQ(UnixTimeText(951782400 + 9 * 3600 + 5 * 60), " 9:05");
  EXPECT_EQ(UnixTimeText(951782400 + 23 * 3600 + 59 * 60 + 59), "23:59");
  EXPECT_EQ(UnixDateText(0xFFFFFFFFu), "02-07-06");
  for (std::uint64_t s = 0; s <= 0xFFFFFFFFu; s += 7777777) {
    const auto seconds = static_cast<std::uint32_t>(s);
    const util::DateTimeRec r = util::UnsignedUnixToDateTime(seconds);
    ASSERT_EQ(UnixDateText(seconds), util::FormatDateTemplate(r, "MM-DD-YY"));
    ASSERT_EQ(UnixTimeText(seconds), util::FormatDateTemplate(r, "HH:II"));
  }
}

TEST(JamFormatTest, HeaderInfoDecodesAndEncodesEveryField) {
  ByteBuilder b(1024);
  b.Raw(0, std::string("JAM\0", 4))
      .U32(4, 0x11223344)   // dateCreated
      .U32(8, 7)            // modCounter
      .U32(12, 5)           // activeCount
      .U32(16, 0xFFFFFFFF)  // passwordCrc
      .U32(20, 100)         // baseNumber
      .U8(24, 0xAA)         // reserved, kept as read
      .U8(1023, 0x55);
  const JamHeaderInfo info = DecodeHeaderInfo(b.bytes().data());
  EXPECT_TRUE(HasSignature(b.bytes().data()));
  EXPECT_EQ(info.dateCreated, 0x11223344u);
  EXPECT_EQ(info.modCounter, 7u);
  EXPECT_EQ(info.activeCount, 5u);
  EXPECT_EQ(info.passwordCrc, 0xFFFFFFFFu);
  EXPECT_EQ(info.baseNumber, 100u);
  Bytes out(1024, 0xEE);
  EncodeHeaderInfo(info, out.data());
  EXPECT_EQ(out, b.bytes());
}

TEST(JamFormatTest, MessageHeaderDecodesAndEncodesEveryField) {
  ByteBuilder b(76);
  b.Raw(0, std::string("JAM\0", 4))
      .U16(4, 1)             // revision
      .U16(6, 0x0102)        // reserved
      .U32(8, 40)            // subfieldLength
      .U32(12, 3)            // timesRead
      .U32(16, 0xA1A2A3A4)   // msgIdCrc
      .U32(20, 0xB1B2B3B4)   // replyIdCrc
      .U32(24, 11)           // replyTo
      .U32(28, 12)           // firstReply
      .U32(32, 13)           // nextReply
      .U32(36, 0xF0000000)   // dateWritten, above the signed range
      .U32(40, 14)           // dateReceived
      .U32(44, 15)           // dateProcessed
      .U32(48, 16)           // msgNumber
      .U32(52, 0x80002101)   // attributes
      .U32(56, 17)           // attributes2
      .U32(60, 0x90000000)   // textOffset, above the signed range
      .U32(64, 18)           // textLength
      .U32(68, 0xFFFFFFFF)   // passwordCrc
      .U32(72, 0x00012345);  // cost
  const JamMsgHeader h = DecodeMsgHeader(b.bytes().data());
  EXPECT_EQ(h.revision, 1);
  EXPECT_EQ(h.reserved, 0x0102);
  EXPECT_EQ(h.subfieldLength, 40u);
  EXPECT_EQ(h.timesRead, 3u);
  EXPECT_EQ(h.msgIdCrc, 0xA1A2A3A4u);
  EXPECT_EQ(h.replyIdCrc, 0xB1B2B3B4u);
  EXPECT_EQ(h.replyTo, 11u);
  EXPECT_EQ(h.firstReply, 12u);
  EXPECT_EQ(h.nextReply, 13u);
  EXPECT_EQ(h.dateWritten, 0xF0000000u);
  EXPECT_EQ(h.dateReceived, 14u);
  EXPECT_EQ(h.dateProcessed, 15u);
  EXPECT_EQ(h.msgNumber, 16u);
  EXPECT_EQ(h.attributes, 0x80002101u);
  EXPECT_EQ(h.attributes2, 17u);
  EXPECT_EQ(h.textOffset, 0x90000000u);
  EXPECT_EQ(h.textLength, 18u);
  EXPECT_EQ(h.passwordCrc, 0xFFFFFFFFu);
  EXPECT_EQ(h.cost, 0x00012345u);
  Bytes out(76, 0xEE);
  EncodeMsgHeader(h, out.data());
  EXPECT_EQ(out, b.bytes());
}

TEST(JamFormatTest, IndexAndLastReadRecords) {
  ByteBuilder idx(8);
  idx.U32(0, 0x0A344EBF).U32(4, 1024);
  const JamIndexRecord rec = DecodeIndexRecord(idx.bytes().data());
  EXPECT_EQ(rec.toCrc, 0x0A344EBFu);
  EXPECT_EQ(rec.headerOffset, 1024u);
  Bytes out(8);
  EncodeIndexRecord(rec, out.data());
  EXPECT_EQ(out, idx.bytes());

  ByteBuilder lr(16);
  lr.U32(0, 7).U32(4, 8).U32(8, 42).U32(12, 43);
  const JamLastReadRecord l = DecodeLastReadRecord(lr.bytes().data());
  EXPECT_EQ(l.userCrc, 7u);
  EXPECT_EQ(l.userId, 8u);
  EXPECT_EQ(l.lastReadMsg, 42u);
  EXPECT_EQ(l.highReadMsg, 43u);
  Bytes lout(16);
  EncodeLastReadRecord(l, lout.data());
  EXPECT_EQ(lout, lr.bytes());
}

TEST(JamFormatTest, WhichIndexRecordsAreMessages) {
  struct Case {
    std::uint32_t toCrc, headerOffset;
    bool message;
  };
  const Case cases[] = {
      {0x0A344EBF, 1024, true},
      {0xFFFFFFFF, 0xFFFFFFFF, false},  // the deleted mark
      {0x0A344EBF, 0x80000000, false},  // top bit set
      {0x0A344EBF, 0xFFFFFFFF, false},
      // The CRC of an empty recipient: still a message.
      {0xFFFFFFFF, 1024, true},
      // Pointing into the info block, which would read as a header.
      {0, 0, false},
      {0x0A344EBF, 1023, false},
      {0x0A344EBF, 0x7FFFFFFF, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsMessageRecord(JamIndexRecord{c.toCrc, c.headerOffset}),
              c.message)
        << std::hex << c.toCrc << " " << c.headerOffset;
  }
}

TEST(JamFormatTest, SubfieldsAreWalkedWithinTheirArea) {
  ByteBuilder b;
  b.AppendU16(2).AppendU16(0).AppendU32(3).AppendRaw("Bob");
  b.AppendU16(2002).AppendU16(7).AppendU32(0);  // high id ignored
  b.AppendU16(6).AppendU16(0).AppendU32(50).AppendRaw("short");  // too long
  const Bytes& area = b.bytes();
  std::size_t pos = 0;
  JamSubfield sf;
  ASSERT_TRUE(NextSubfield(area.data(), area.size(), &pos, &sf));
  EXPECT_EQ(sf.id, 2);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(sf.data), sf.dataLength),
            "Bob");
  ASSERT_TRUE(NextSubfield(area.data(), area.size(), &pos, &sf));
  EXPECT_EQ(sf.id, 2002);
  EXPECT_EQ(sf.dataLength, 0u);
  EXPECT_EQ(pos, 19u);
  EXPECT_FALSE(NextSubfield(area.data(), area.size(), &pos, &sf));
  EXPECT_EQ(pos, 19u);
  // A head cut short.
  std::size_t cut = 0;
  EXPECT_FALSE(NextSubfield(area.data(), 7, &cut, &sf));

  std::vector<std::uint8_t> built;
  AppendSubfield(built, 2, "Bob");
  EXPECT_EQ(built, Bytes(area.begin(), area.begin() + 11));
}

}  // namespace
}  // namespace kelmar::jam
