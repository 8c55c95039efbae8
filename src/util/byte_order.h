// Little-endian fields at byte offsets: every message-base format stores its
// records this way (Intel byte order). Records are encoded and decoded field
// by field with these, never by casting a struct over a buffer.
#ifndef KELMAR_UTIL_BYTE_ORDER_H_
#define KELMAR_UTIL_BYTE_ORDER_H_

#include <cstddef>
#include <cstdint>

namespace kelmar::util {

// REQUIRES: `p` has at least `off` + 2 (or + 4) readable/writable bytes.
inline std::uint16_t GetU16(const std::uint8_t* p, std::size_t off) {
  return static_cast<std::uint16_t>(p[off] | (p[off + 1] << 8));
}
inline std::uint32_t GetU32(const std::uint8_t* p, std::size_t off) {
  return static_cast<std::uint32_t>(p[off]) |
         (static_cast<std::uint32_t>(p[off + 1]) << 8) |
         (static_cast<std::uint32_t>(p[off + 2]) << 16) |
         (static_cast<std::uint32_t>(p[off + 3]) << 24);
}
inline void PutU16(std::uint8_t* p, std::size_t off, std::uint16_t v) {
  p[off] = static_cast<std::uint8_t>(v);
  p[off + 1] = static_cast<std::uint8_t>(v >> 8);
}
inline void PutU32(std::uint8_t* p, std::size_t off, std::uint32_t v) {
  p[off] = static_cast<std::uint8_t>(v);
  p[off + 1] = static_cast<std::uint8_t>(v >> 8);
  p[off + 2] = static_cast<std::uint8_t>(v >> 16);
  p[off + 3] = static_cast<std::uint8_t>(v >> 24);
}

}  // namespace kelmar::util

#endif  // KELMAR_UTIL_BYTE_ORDER_H_
