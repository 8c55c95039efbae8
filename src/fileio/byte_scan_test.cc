/*
 * Runs the SSE2 or fallback scan and the portable one over the same blocks, so that both must give
 * the same mask.
 */
#include "fileio/byte_scan.h"

#include <gtest/gtest.h>

#include <string>

namespace kelmar::fileio {
namespace {

TEST(ByteScanTest, MarksTheBytesAtMostTheLimitOrEqualToTheOther) {
  struct Case {
    std::string block;  // sixteen bytes
    unsigned mask;
  };
  // Bit k stands for byte k: in the third block bytes 2, 8 and 13 match, giving 0x2104. Bytes such
  // as 0x80 and 0xFF would match wrongly if compared as signed.
  const Case cases[] = {
      {"abcdefghijklmnop", 0},
      {"\rbcdefghijklmno\r", 0x8001},
      {std::string("ab\0d", 4) + "efgh\x8Djklm\n\x0Ep", 0x2104},
      {"\x0D\x0E\x8C\x8D\x8E\x7F\x80\xFF\x01\x02\x03\x04\x05\x06\x07\x08",
       0xFF09},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(c.block.size(), 16u);
    EXPECT_EQ(BytesAtMostOrEqual(c.block.data(), 13, 0x8D), c.mask)
        << std::hex << c.mask;
    EXPECT_EQ(BytesAtMostOrEqualPortable(c.block.data(), 13, 0x8D), c.mask)
        << std::hex << c.mask;
  }
}

}  // namespace
}  // namespace kelmar::fileio
