/*
 * Computes the CRC a byte at a time from a table built at compile time. The running value is the
 * whole state, so a text may be fed in pieces.
 */
#include "util/crc32.h"

#include <array>

namespace kelmar::util {
namespace {

constexpr std::array<std::uint32_t, 256> MakeTable() {
  std::array<std::uint32_t, 256> table{};
  for (std::uint32_t i = 0; i < 256; ++i) {
    std::uint32_t c = i;
    for (int bit = 0; bit < 8; ++bit) {
      // The polynomial is reflected, so bits leave at the low end.
      c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
    }
    table[i] = c;
  }
  return table;
}

constexpr std::array<std::uint32_t, 256> kTable = MakeTable();

}  // namespace

std::uint32_t Crc32Byte(std::uint32_t crc, std::uint8_t byte) {
  return (crc >> 8) ^ kTable[(crc ^ byte) & 0xFF];
}

std::uint32_t Crc32(std::string_view text) {
  std::uint32_t crc = kCrc32Start;
  for (char ch : text) crc = Crc32Byte(crc, static_cast<std::uint8_t>(ch));
  return crc;
}

}  // namespace kelmar::util
