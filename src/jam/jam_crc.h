// The CRC that JAM keeps of names and message identifiers.
#ifndef KELMAR_JAM_JAM_CRC_H_
#define KELMAR_JAM_JAM_CRC_H_

#include <cstdint>
#include <string_view>

namespace kelmar::jam {

// CRC-32 of the standard table (reflected polynomial 0xEDB88320), started at
// 0xFFFFFFFF and not inverted at the end, over the text with A-Z mapped to
// a-z (other bytes unchanged). The empty text gives 0xFFFFFFFF; "abc" in any
// case gives 0xCADBBE3D, the complement of the usual CRC-32 of "abc".
std::uint32_t JamCrc(std::string_view text);

}  // namespace kelmar::jam

#endif  // KELMAR_JAM_JAM_CRC_H_
