#include "util/crc32.h"

#include <gtest/gtest.h>

namespace kelmar::util {
namespace {

// Without the final inversion the result is the complement of the usual
// CRC-32 check values.
TEST(Crc32Test, IsTheStandardCrcWithoutTheFinalInversion) {
  EXPECT_EQ(Crc32(""), 0xFFFFFFFFu);
  EXPECT_EQ(Crc32("123456789"), ~0xCBF43926u);
  EXPECT_EQ(Crc32("abc"), ~0x352441C2u);
  std::uint32_t crc = kCrc32Start;
  for (char c : std::string_view("abc")) {
    crc = Crc32Byte(crc, static_cast<std::uint8_t>(c));
  }
  EXPECT_EQ(crc, Crc32("abc"));
}

}  // namespace
}  // namespace kelmar::util
