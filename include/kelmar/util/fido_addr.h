// A FidoNet address (zone:net/node.point) and its text forms.
#ifndef KELMAR_UTIL_FIDO_ADDR_H_
#define KELMAR_UTIL_FIDO_ADDR_H_

#include <cstdint>
#include <string>

namespace kelmar::util {

struct FidoAddr {
  std::uint16_t zone = 0;
  std::uint16_t net = 0;
  std::uint16_t node = 0;
  std::uint16_t point = 0;
  friend bool operator==(const FidoAddr&, const FidoAddr&) = default;
};

// "zone:net/node", followed by ".point" when the point is not 0; plain
// unsigned decimal ("2:280/1", "2:280/1.5", "0:0/0").
std::string AddrToText(const FidoAddr& addr);

// Reads an address in which parts may be missing, e.g. "2:280/1.5",
// "280/1", "1", ".5", "2:280/1@fidonet". Blanks around the text and its
// parts are ignored, as is everything from the first '@' on (the domain).
// A missing zone, net or node is taken from `def`; a missing point is 0,
// never the default's point. *result is filled in every case.
// Returns false when a zone, net or node that is present is not a number
// in 0..65535 (that part becomes 0). A point that is not such a number
// becomes 0 and does not make the text fail.
bool ParseAddr(const std::string& text, const FidoAddr& def, FidoAddr* result);

}  // namespace kelmar::util

#endif  // KELMAR_UTIL_FIDO_ADDR_H_
