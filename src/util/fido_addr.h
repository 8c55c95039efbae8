// A FidoNet address: zone, net, node and point.
#ifndef KELMAR_UTIL_FIDO_ADDR_H_
#define KELMAR_UTIL_FIDO_ADDR_H_

#include <cstdint>

namespace kelmar::util {

struct FidoAddr {
  std::uint16_t zone = 0;
  std::uint16_t net = 0;
  std::uint16_t node = 0;
  std::uint16_t point = 0;
  friend bool operator==(const FidoAddr&, const FidoAddr&) = default;
};

}  // namespace kelmar::util

#endif  // KELMAR_UTIL_FIDO_ADDR_H_
