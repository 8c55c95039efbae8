// Sixteen bytes looked at in one step, for the readers that cut message
// texts into lines. The vector instructions the processor has are the
// platform's, so they are chosen here: SSE2 where the compiler targets it,
// the compiler's vector type elsewhere.
#ifndef KELMAR_FILEIO_BYTE_SCAN_H_
#define KELMAR_FILEIO_BYTE_SCAN_H_

#include <bit>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace kelmar::fileio {

// Bit k set for each of the sixteen bytes at `text` (bit 0 for the first)
// that is `atMost` or less, or equals `also`, in the compiler's vector type
// (one compare of sixteen bytes where the processor has it). REQUIRES: 16
// readable bytes.
inline unsigned BytesAtMostOrEqualPortable(const char* text,
                                           unsigned char atMost,
                                           unsigned char also) {
  using Block = unsigned char __attribute__((vector_size(16)));
  Block block;
  std::memcpy(&block, text, 16);
  const auto found = (block <= atMost) | (block == also);
  std::uint64_t halves[2];
  std::memcpy(halves, &found, sizeof halves);
  // The top bit of each byte of a half, in memory order.
  const auto bits = [](std::uint64_t word) {
    unsigned out = 0;
    for (unsigned k = 0; k < 8; ++k) {
      const unsigned shift =
          std::endian::native == std::endian::little ? 8 * k : 56 - 8 * k;
      if ((word >> shift) & 0x80) out |= 1u << k;
    }
    return out;
  };
  return bits(halves[0]) | (bits(halves[1]) << 8);
}

// The same, by SSE2 where the compiler targets it.
inline unsigned BytesAtMostOrEqual(const char* text, unsigned char atMost,
                                   unsigned char also) {
#if defined(__SSE2__)
  const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text));
  const __m128i low = _mm_cmpeq_epi8(
      _mm_min_epu8(block, _mm_set1_epi8(static_cast<char>(atMost))), block);
  const __m128i same =
      _mm_cmpeq_epi8(block, _mm_set1_epi8(static_cast<char>(also)));
  return static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(low, same)));
#else
  return BytesAtMostOrEqualPortable(text, atMost, also);
#endif
}

}  // namespace kelmar::fileio

#endif  // KELMAR_FILEIO_BYTE_SCAN_H_
