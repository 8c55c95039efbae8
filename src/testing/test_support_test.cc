#include "testing/test_support.h"

#include <gtest/gtest.h>

#include <string>

namespace kelmar::testing {
namespace {

// Every backend's read tests trust these bytes, so they are checked here
// against literal values.
TEST(ByteBuilderTest, WritesLittleEndianFieldsAtOffsets) {
  ByteBuilder b(2, 0xEE);
  b.U16(0, 0x1234).U32(4, 0xA1B2C3D4).Str(8, "Joe", 5).Str(13, "toolong", 3);
  b.AppendU8(0x7F).AppendU16(0xBEEF).AppendStr("x", 2);
  const Bytes expected = {0x34, 0x12, 0x00, 0x00, 0xD4, 0xC3, 0xB2, 0xA1,
                          'J',  'o',  'e',  0x00, 0x00, 't',  'o',  'o',
                          0x7F, 0xEF, 0xBE, 'x',  0x00};
  EXPECT_EQ(b.bytes(), expected);
}

TEST(FileHelperTest, PatchAndCutChangeFilesInPlace) {
  TempDir dir;
  const std::string path = dir.Join("f");
  ASSERT_TRUE(WriteFileBytes(path, "abcdef"));
  ASSERT_TRUE(PatchFile(path, 2, ToBytes("XY")));
  EXPECT_EQ(ReadFileBytes(path), ToBytes("abXYef"));
  ASSERT_TRUE(CutFile(path, 3));
  EXPECT_EQ(ReadFileBytes(path), ToBytes("abX"));
  EXPECT_FALSE(PatchFile(dir.Join("missing"), 0, ToBytes("x")));
}

TEST(SecondProcessTest, ReportsReadyOrWhyNot) {
  SecondProcess ready([](SecondProcess::Child& child) { child.ReadyAndWait(); });
  EXPECT_TRUE(ready.ready());
  EXPECT_TRUE(ready.Release());

  SecondProcess failed(
      [](SecondProcess::Child& child) { child.Fail("no such file"); });
  EXPECT_FALSE(failed.ready());
  EXPECT_EQ(failed.failure(), "no such file");

  TempDir dir;
  auto holder = SecondProcess::HoldLock(dir.Join("missing"), 0, 1);
  EXPECT_FALSE(holder->ready());
  EXPECT_NE(holder->failure().find("status 2"), std::string::npos)
      << holder->failure();
}

}  // namespace
}  // namespace kelmar::testing
