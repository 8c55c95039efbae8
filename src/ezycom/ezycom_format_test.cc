// The Ezycom records against their byte layouts, written out here from the
// format's offset tables (never produced by the encoders under test).
#include "ezycom/ezycom_format.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/test_support.h"

namespace kelmar::ezycom {
namespace {

using testing::ByteBuilder;
using testing::Bytes;

// A header with every field set to a value of its own, laid out by hand:
// reply-to 0, see-also 2, text offset 4, length 8, destination 12, origin
// 20, cost 28, MsgAttr 30, NetAttr 31, byte 32, written 33, arrived 37,
// recipient 41 (36 bytes), sender 77 (36), subject 113 (73); 186 in all.
ByteBuilder SampleHeader() {
  ByteBuilder b(186);
  b.U16(0, 0x0102)
      .U16(2, 0x0304)
      .U32(4, 0x05060708)
      .U32(8, 0x0000090A)
      .U16(12, 2)
      .U16(14, 280)
      .U16(16, 1)
      .U16(18, 5)
      .U16(20, 1)
      .U16(22, 234)
      .U16(24, 56)
      .U16(26, 0)
      .U16(28, 0x0B0C)
      .U8(30, 0x7F)
      .U8(31, 0xC3)
      .U8(32, 0x99)
      .U32(33, 0x11223344)
      .U32(37, 0x55667788)
      .U8(41, 8)
      .Raw(42, "Joe User")
      .U8(77, 3)
      .Raw(78, "Bob")
      .U8(113, 72)
      .Raw(114, std::string(72, 's'));
  return b;
}

TEST(EzyFormatTest, HeaderFieldsAtTheirOffsets) {
  const ByteBuilder bytes = SampleHeader();
  const EzyHeader h = DecodeHeader(bytes.bytes().data());
  EXPECT_EQ(h.replyTo, 0x0102);
  EXPECT_EQ(h.seeAlso, 0x0304);
  EXPECT_EQ(h.textOffset, 0x05060708);
  EXPECT_EQ(h.textLength, 0x090A);
  EXPECT_EQ(h.destAddr, (FidoAddr{2, 280, 1, 5}));
  EXPECT_EQ(h.origAddr, (FidoAddr{1, 234, 56, 0}));
  EXPECT_EQ(h.cost, 0x0B0C);
  EXPECT_EQ(h.msgAttr, 0x7F);
  EXPECT_EQ(h.netAttr, 0xC3);
  EXPECT_EQ(h.extraAttr, 0x99);
  EXPECT_EQ(h.timeWritten, 0x11223344u);
  EXPECT_EQ(h.timeArrived, 0x55667788u);
  EXPECT_EQ(h.toName, "Joe User");
  EXPECT_EQ(h.fromName, "Bob");
  EXPECT_EQ(h.subject, std::string(72, 's'));

  Bytes out(186, 0xEE);
  EncodeHeader(h, out.data());
  EXPECT_EQ(out, bytes.bytes());
}

TEST(EzyFormatTest, LongsAreSignedAndCountBytesAreBounded) {
  ByteBuilder b(186);
  b.U32(4, 0xFFFFFFFF)     // offset -1
      .U32(8, 0x80000000)  // the most negative length
      .U8(41, 200)         // a damaged count: the field's 35 bytes
      .Raw(42, std::string(35, 'x'))
      .U8(77, 36)
      .U8(113, 255);
  const EzyHeader h = DecodeHeader(b.bytes().data());
  EXPECT_EQ(h.textOffset, -1);
  EXPECT_EQ(h.textLength, INT32_MIN);
  EXPECT_EQ(h.toName, std::string(35, 'x'));
  EXPECT_EQ(h.fromName.size(), 35u);
  EXPECT_EQ(h.subject.size(), 72u);

  // Too long texts are cut to their fields; what lies behind a text is 0.
  EzyHeader longer;
  longer.toName = std::string(40, 'T');
  longer.fromName = "F";
  longer.subject = std::string(80, 'S');
  Bytes out(186, 0xEE);
  EncodeHeader(longer, out.data());
  ByteBuilder want(186);
  want.U8(41, 35)
      .Raw(42, std::string(35, 'T'))
      .U8(77, 1)
      .Raw(78, "F")
      .U8(113, 72)
      .Raw(114, std::string(72, 'S'));
  EXPECT_EQ(out, want.bytes());
}

TEST(EzyFormatTest, FastEntryLayout) {
  ByteBuilder b(8);
  b.U32(0, 0xA1B2C3D4).U16(4, 150).U16(6, 0xFFFE);
  const EzyFastEntry e = DecodeFastEntry(b.bytes().data());
  EXPECT_EQ(e.toCrc, 0xA1B2C3D4u);
  EXPECT_EQ(e.board, 150);
  EXPECT_EQ(e.number, 0xFFFE);
  Bytes out(8, 0xEE);
  EncodeFastEntry(e, out.data());
  EXPECT_EQ(out, b.bytes());
}

// Known values: the CRC-32 of the upper-cased name without its final
// inversion (zlib's crc32 XOR 0xFFFFFFFF).
TEST(EzyFormatTest, NameCrcKnownValues) {
  struct Case {
    std::string name;
    std::uint32_t crc;
  };
  const Case cases[] = {
      {"", 0xFFFFFFFFu},
      {"A", 0x2C266174u},
      {"a", 0x2C266174u},
      {"ABC", 0x5C7CFCB7u},
      {"abc", 0x5C7CFCB7u},
      {"123456789", 0x340BC6D9u},
      {"JOE USER", 0x94D5AB19u},
      {"Joe User", 0x94D5AB19u},
      {"joe user", 0x94D5AB19u},
      {"SYSOP", 0x821B6F06u},
      {"SySoP", 0x821B6F06u},
      // Only a to z are case-mapped: 0xE4 stays as it is.
      {std::string("\x80\xE4", 2), 0x22C2532Au},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(EzyNameCrc(c.name), c.crc) << "name \"" << c.name << "\"";
  }
}

TEST(EzyFormatTest, BoardFileNamesOfBothGenerations) {
  struct Case {
    std::uint16_t board;
    const char* dir;
    const char* classicHeader;
    const char* classicText;
    const char* wideHeader;
    const char* wideText;
  };
  const Case cases[] = {
      {1, "AREA1", "MSGH001.BBS", "MSGT001.BBS", "MH00001.BBS", "MT00001.BBS"},
      {5, "AREA1", "MSGH005.BBS", "MSGT005.BBS", "MH00005.BBS", "MT00005.BBS"},
      {100, "AREA1", "MSGH100.BBS", "MSGT100.BBS", "MH00100.BBS",
       "MT00100.BBS"},
      {101, "AREA2", "MSGH101.BBS", "MSGT101.BBS", "MH00101.BBS",
       "MT00101.BBS"},
      {150, "AREA2", "MSGH150.BBS", "MSGT150.BBS", "MH00150.BBS",
       "MT00150.BBS"},
      {999, "AREA10", "MSGH999.BBS", "MSGT999.BBS", "MH00999.BBS",
       "MT00999.BBS"},
      {1536, "AREA16", nullptr, nullptr, "MH01536.BBS", "MT01536.BBS"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(AreaDirName(c.board), c.dir) << c.board;
    if (c.classicHeader != nullptr) {
      EXPECT_EQ(HeaderFileName(EzyGeneration::kClassic, c.board),
                c.classicHeader);
      EXPECT_EQ(TextFileName(EzyGeneration::kClassic, c.board), c.classicText);
    }
    EXPECT_EQ(HeaderFileName(EzyGeneration::kWide, c.board), c.wideHeader);
    EXPECT_EQ(TextFileName(EzyGeneration::kWide, c.board), c.wideText);
  }
}

TEST(EzyFormatTest, GenerationsFixTheTablesAndLastReadRecords) {
  const EzyLayout& classic = LayoutOf(EzyGeneration::kClassic);
  EXPECT_EQ(classic.maxBoard, 999);
  EXPECT_EQ(classic.exportFileSize, 1024u);
  EXPECT_EQ(classic.countFileSize, 2048u);
  EXPECT_EQ(classic.lastCombRecordSize, 2176);
  const EzyLayout& wide = LayoutOf(EzyGeneration::kWide);
  EXPECT_EQ(wide.maxBoard, 1536);
  EXPECT_EQ(wide.exportFileSize, 1536u);
  EXPECT_EQ(wide.countFileSize, 3072u);
  EXPECT_EQ(wide.lastCombRecordSize, 3264);
}

TEST(EzyFormatTest, TableAndLastReadOffsets) {
  EXPECT_EQ(ExportOffset(1), 0);
  EXPECT_EQ(ExportOffset(5), 4);
  EXPECT_EQ(CountOffset(1), 0);
  EXPECT_EQ(CountOffset(5), 8);
  EXPECT_EQ(CountOffset(1536), 3070);
  // Word 0 of each group of 17 is not a board's.
  struct Case {
    std::uint16_t board;
    std::int64_t word;
  };
  const Case cases[] = {{1, 1},   {16, 16},    {17, 18},     {32, 33},
                        {33, 35}, {999, 1061}, {1024, 1087}, {1536, 1631}};
  for (const Case& c : cases) {
    EXPECT_EQ(LastCombWordIndex(c.board), c.word) << c.board;
  }
  // The last board's word is the last word of a record of its generation.
  EXPECT_EQ(2 * LastCombWordIndex(1024) + 2, 2176);
  EXPECT_EQ(2 * LastCombWordIndex(1536) + 2, 3264);
  EXPECT_EQ(LastCombOffset(0, 5, 2176), 10);
  EXPECT_EQ(LastCombOffset(3, 17, 2176), 3 * 2176 + 36);
}

TEST(EzyFormatTest, LastReadWordIsTheNumberPlusOne) {
  EXPECT_EQ(EncodeLastRead(0), 1);
  EXPECT_EQ(EncodeLastRead(41), 42);
  EXPECT_EQ(EncodeLastRead(-1), 0);
  EXPECT_EQ(EncodeLastRead(65535), 0);  // low 16 bits
  EXPECT_EQ(DecodeLastRead(0), 0);      // nothing read
  EXPECT_EQ(DecodeLastRead(1), 0);
  EXPECT_EQ(DecodeLastRead(42), 41);
  EXPECT_EQ(DecodeLastRead(65535), 65534);
  Bytes word(2);
  EncodeCount(0x1234, word.data());
  EXPECT_EQ(word, (Bytes{0x34, 0x12}));
  EXPECT_EQ(DecodeCount(word.data()), 0x1234);
}

}  // namespace
}  // namespace kelmar::ezycom
