// MsgHeader: a message's header as one value, whatever format stored it.
//
// MsgBase holds two of them, the loaded message and the draft, and its
// field and flag getters and setters work on them. A backend fills the
// loaded value when it loads a header and encodes the draft value when it
// saves; each format maps its attribute bits to the attribute set through
// one table of AttrBit entries (DecodeAttrs and EncodeAttrs read the same
// table both ways).
#ifndef KELMAR_MSGBASE_MSG_HEADER_H_
#define KELMAR_MSGBASE_MSG_HEADER_H_

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "kelmar/util/fido_addr.h"

namespace kelmar::msgbase {

// The attributes the interface names.
enum class Attr : std::uint8_t {
  kLocal,
  kReceived,
  kPrivate,
  kCrash,
  kKillSent,
  kSent,
  kFileAttach,
  kReceiptReq,
  kAuditReq,
  kIsReceipt,
  kFileReq,
  kEchoed,
  kDeleted,
};
inline constexpr std::size_t kAttrCount = 13;

// A set of attributes.
class AttrSet {
 public:
  constexpr AttrSet() = default;
  constexpr bool Has(Attr a) const { return (bits_ & Bit(a)) != 0; }
  constexpr void Set(Attr a, bool on) {
    bits_ = static_cast<std::uint16_t>(on ? bits_ | Bit(a) : bits_ & ~Bit(a));
  }
  constexpr AttrSet& Add(Attr a) {
    Set(a, true);
    return *this;
  }
  constexpr std::uint16_t bits() const { return bits_; }
  friend constexpr bool operator==(AttrSet, AttrSet) = default;

 private:
  static constexpr std::uint16_t Bit(Attr a) {
    return static_cast<std::uint16_t>(1u << static_cast<unsigned>(a));
  }
  std::uint16_t bits_ = 0;
};

// One line of a format's attribute table: the attribute and the bit (or
// bits, all of them set together) that store it. `whenClear`: the
// attribute holds while the bits are clear (Squish's "scanned" bit stands
// for a message not yet echoed).
struct AttrBit {
  Attr attr;
  std::uint32_t bits;
  bool whenClear = false;
};

// The attributes a format's table stores.
constexpr AttrSet StoredAttrs(std::span<const AttrBit> table) {
  AttrSet set;
  for (const AttrBit& entry : table) set.Add(entry.attr);
  return set;
}
// The attributes the stored bits `raw` carry.
constexpr AttrSet DecodeAttrs(std::span<const AttrBit> table,
                              std::uint32_t raw) {
  AttrSet set;
  for (const AttrBit& entry : table) {
    const bool set_bits = (raw & entry.bits) == entry.bits;
    const bool clear_bits = (raw & entry.bits) == 0;
    if (entry.whenClear ? clear_bits : set_bits) set.Add(entry.attr);
  }
  return set;
}
// `raw` with the table's bits set from `attrs`; bits the table does not
// name keep what they held.
constexpr std::uint32_t EncodeAttrs(std::span<const AttrBit> table,
                                    AttrSet attrs, std::uint32_t raw) {
  for (const AttrBit& entry : table) {
    const bool on = attrs.Has(entry.attr) != entry.whenClear;
    raw = on ? raw | entry.bits : raw & ~entry.bits;
  }
  return raw;
}

// The loaded header or the draft. Names and subject hold at most the
// format's field widths; the date is "MM-DD-YY", the time "HH:MM" (some
// formats ":SS" more). Links are message numbers, 0 for none.
struct MsgHeader {
  std::string fromName;
  std::string toName;
  std::string subject;
  std::string dateText;
  std::string timeText;
  util::FidoAddr origAddr;
  util::FidoAddr destAddr;
  AttrSet attrs;
  std::int32_t replyTo = 0;
  std::int32_t seeAlso = 0;
  std::int32_t nextSeeAlso = 0;
  std::uint16_t cost = 0;
  // The number the header itself stores, where the format stores one.
  std::int32_t number = 0;
};

// What a format's header keeps: the widths names and subjects are cut to
// and which attributes and fields it stores. A setter of something the
// format does not store is ignored.
struct HeaderTraits {
  static constexpr std::size_t kUnlimited = static_cast<std::size_t>(-1);
  std::size_t fromWidth = kUnlimited;
  std::size_t toWidth = kUnlimited;
  std::size_t subjectWidth = kUnlimited;
  std::size_t dateWidth = kUnlimited;
  std::size_t timeWidth = kUnlimited;
  AttrSet storedAttrs = AllAttrs();
  bool storesCost = true;
  bool storesNextSeeAlso = true;
  // The highest link number the format stores; a larger one is stored as 0.
  std::int32_t maxLink = INT32_MAX;

  static constexpr AttrSet AllAttrs() {
    AttrSet set;
    for (std::size_t i = 0; i < kAttrCount; ++i) {
      set.Add(static_cast<Attr>(i));
    }
    return set;
  }
};

}  // namespace kelmar::msgbase

#endif  // KELMAR_MSGBASE_MSG_HEADER_H_
