/*
 * Runs each byte, lower-cased first, through a table-step CRC-32, so case never changes the
 * result.
 */
#include "jam/jam_crc.h"

#include "util/crc32.h"
#include "util/strings.h"

namespace kelmar::jam {

std::uint32_t JamCrc(std::string_view text) {
  std::uint32_t crc = util::kCrc32Start;
  for (char ch : text) {
    crc = util::Crc32Byte(crc, static_cast<std::uint8_t>(util::LowerChar(ch)));
  }
  return crc;
}

}  // namespace kelmar::jam
