// The attribute set and the attribute tables that map a format's bits to it.
#include "kelmar/msgbase/msg_header.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>

namespace kelmar::msgbase {
namespace {

// A table as a format writes one: single bits, and one attribute stored as
// two bits that must both be set.
constexpr std::array<AttrBit, 3> kTable = {{
    {Attr::kPrivate, 0x0001},
    {Attr::kCrash, 0x0100},
    {Attr::kFileReq, 0x0C00},
}};

TEST(AttrTableTest, DecodeReadsOnlyTheTablesBits) {
  const AttrSet set = DecodeAttrs(kTable, 0x8101);
  EXPECT_TRUE(set.Has(Attr::kPrivate));
  EXPECT_TRUE(set.Has(Attr::kCrash));
  EXPECT_FALSE(set.Has(Attr::kFileReq));
  EXPECT_FALSE(set.Has(Attr::kDeleted));
  // Half of a two-bit attribute is not the attribute.
  EXPECT_FALSE(DecodeAttrs(kTable, 0x0400).Has(Attr::kFileReq));
  EXPECT_TRUE(DecodeAttrs(kTable, 0x0C00).Has(Attr::kFileReq));
}

TEST(AttrTableTest, EncodeKeepsTheBitsTheTableDoesNotName) {
  AttrSet set;
  set.Add(Attr::kCrash).Add(Attr::kFileReq).Add(Attr::kLocal);
  // 0x8001: an unnamed bit stays, Private goes, Local has no bit.
  EXPECT_EQ(EncodeAttrs(kTable, set, 0x8001), 0x8D00u);
  EXPECT_EQ(EncodeAttrs(kTable, AttrSet{}, 0xFFFF), 0xF2FEu);
  // Decode and encode are the same table read both ways.
  for (const std::uint32_t raw : {0x0000u, 0x0101u, 0x0D01u, 0x8C00u}) {
    EXPECT_EQ(EncodeAttrs(kTable, DecodeAttrs(kTable, raw), raw), raw);
  }
}

TEST(AttrTableTest, StoredAttrsAreTheTablesAttributes) {
  const AttrSet stored = StoredAttrs(kTable);
  EXPECT_TRUE(stored.Has(Attr::kPrivate));
  EXPECT_TRUE(stored.Has(Attr::kFileReq));
  EXPECT_FALSE(stored.Has(Attr::kLocal));
  AttrSet set;
  set.Set(Attr::kEchoed, true);
  set.Set(Attr::kEchoed, false);
  EXPECT_EQ(set, AttrSet{});
}

}  // namespace
}  // namespace kelmar::msgbase
