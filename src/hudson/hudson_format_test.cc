// The records of a Hudson base against their byte layout, written out here
// from the format's offset tables.
#include "hudson/hudson_format.h"

#include <gtest/gtest.h>

#include <string>

#include "testing/test_support.h"

namespace kelmar::hudson {
namespace {

using kelmar::testing::ByteBuilder;
using kelmar::testing::Bytes;

// The sizes are repeated as plain numbers, so that a changed constant fails here instead of moving
// both sides of the comparison.
TEST(HudsonFormatTest, RecordSizes) {
  EXPECT_EQ(kInfoSize, 406u);
  EXPECT_EQ(kIndexEntrySize, 3u);
  EXPECT_EQ(kToIndexEntrySize, 36u);
  EXPECT_EQ(kHeaderSize, 187u);
  EXPECT_EQ(kTextBlockSize, 256u);
  EXPECT_EQ(kLastReadSize, 400u);
}

TEST(HudsonFormatTest, DecodesInfoRecord) {
  ByteBuilder b(406);
  // The counts sit at the first board, one in the middle and the last: 6 + 2 * 41 = 88 is board
  // 42, and 404 = 6 + 2 * 199 is board 200, the record's final word.
  b.U16(0, 0).U16(2, 812).U16(4, 700).U16(6, 5).U16(6 + 2 * 41, 77).U16(404, 9);
  const HudsonInfo info = DecodeInfo(b.bytes().data());
  EXPECT_EQ(info.lowNumber, 0);  // some programs create a base so
  EXPECT_EQ(info.highNumber, 812);
  EXPECT_EQ(info.totalCount, 700);
  EXPECT_EQ(info.boardCount[0], 5);
  EXPECT_EQ(info.boardCount[41], 77);
  EXPECT_EQ(info.boardCount[199], 9);

  // The buffer starts as 0xEE so that a byte the encoder skipped would show up in the comparison.
  Bytes out(406, 0xEE);
  EncodeInfo(info, out.data());
  EXPECT_EQ(out, b.bytes());
}

// A header laid out byte by byte: number 0x1234, reply 2, see-also 3, read
// 4 times, blocks 0x0102 for 5, dest 2:280/1, orig 3:290/7, cost 9, attrs.
ByteBuilder HeaderBytes() {
  ByteBuilder h(187);
  h.U16(0, 0x1234).U16(2, 2).U16(4, 3).U16(6, 4).U16(8, 0x0102).U16(10, 5);
  h.U16(12, 280).U16(14, 1).U16(16, 290).U16(18, 7).U8(20, 2).U8(21, 3);
  // 0x48 is 0x40 | 0x08, local and private; 0x81 is 0x80 | 0x01, file request and kill when sent.
  h.U16(22, 9).U8(24, 0x48).U8(25, 0x81).U8(26, 42);
  h.U8(27, 5).Raw(28, "12:34");
  h.U8(33, 8).Raw(34, "01-02-93");
  h.U8(42, 8).Raw(43, "Joe User");
  h.U8(78, 3).Raw(79, "Bob");
  // A subject of full width: its 72 characters run from 115 to 186, the last byte of the record.
  h.U8(114, 72).Raw(115, std::string(72, 'S'));
  return h;
}

TEST(HudsonFormatTest, DecodesHeader) {
  // The temporary builder lives until the end of this statement, which is enough because the
  // decoded header owns its strings.
  const HudsonHeader h = DecodeHeader(HeaderBytes().bytes().data());
  EXPECT_EQ(h.msgNumber, 0x1234);
  EXPECT_EQ(h.replyTo, 2);
  EXPECT_EQ(h.seeAlso, 3);
  EXPECT_EQ(h.timesRead, 4);
  EXPECT_EQ(h.startBlock, 0x0102);
  EXPECT_EQ(h.numBlocks, 5);
  EXPECT_EQ(h.destNet, 280);
  EXPECT_EQ(h.destNode, 1);
  EXPECT_EQ(h.origNet, 290);
  EXPECT_EQ(h.origNode, 7);
  EXPECT_EQ(h.destZone, 2);
  EXPECT_EQ(h.origZone, 3);
  EXPECT_EQ(h.cost, 9);
  EXPECT_EQ(h.msgAttr, kMsgLocal | kMsgPrivate);
  EXPECT_EQ(h.netAttr, kNetKillSent | kNetFileReq);
  EXPECT_EQ(h.board, 42);
  EXPECT_EQ(h.time, "12:34");
  EXPECT_EQ(h.date, "01-02-93");
  EXPECT_EQ(h.toName, "Joe User");
  EXPECT_EQ(h.fromName, "Bob");
  EXPECT_EQ(h.subject, std::string(72, 'S'));
}

// "Joe User" leaves 27 of its 35 characters unused. With the buffer prefilled with 0xEE, the
// comparison passes only if the encoder overwrites such leftover bytes too.
TEST(HudsonFormatTest, EncodesHeaderWithSpareBytesZero) {
  const HudsonHeader h = DecodeHeader(HeaderBytes().bytes().data());
  Bytes out(187, 0xEE);
  EncodeHeader(h, out.data());
  EXPECT_EQ(out, HeaderBytes().bytes());
}

TEST(HudsonFormatTest, IndexEntry) {
  const Bytes raw = {0xFF, 0xFF, 7};
  const HudsonIndexEntry e = DecodeIndexEntry(raw.data());
  EXPECT_EQ(e.msgNumber, kDeletedNumber);
  EXPECT_EQ(e.board, 7);
  Bytes out(3, 0);
  // The number's two bytes differ, so the expected 0x01, 0x02 pins the low byte first; 200 is the
  // highest board.
  EncodeIndexEntry(HudsonIndexEntry{0x0201, 200}, out.data());
  EXPECT_EQ(out, (Bytes{0x01, 0x02, 200}));
}

}  // namespace
}  // namespace kelmar::hudson
