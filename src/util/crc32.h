// The CRC-32 that message bases keep of names and identifiers: the standard
// table (reflected polynomial 0xEDB88320), started at 0xFFFFFFFF and NOT
// inverted at the end. JAM hashes names lower-cased, Ezycom upper-cased;
// callers map the case before they feed the bytes.
#ifndef KELMAR_UTIL_CRC32_H_
#define KELMAR_UTIL_CRC32_H_

#include <cstdint>
#include <string_view>

namespace kelmar::util {

inline constexpr std::uint32_t kCrc32Start = 0xFFFFFFFFu;

// One byte into a running CRC.
std::uint32_t Crc32Byte(std::uint32_t crc, std::uint8_t byte);
// The CRC of `text` from kCrc32Start, without the final inversion. The empty
// text gives 0xFFFFFFFF.
std::uint32_t Crc32(std::string_view text);

}  // namespace kelmar::util

#endif  // KELMAR_UTIL_CRC32_H_
