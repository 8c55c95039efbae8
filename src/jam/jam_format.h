// The JAM message area on disk: four files sharing one base path.
//
//   base.JHR  header file: a 1024-byte info block, then one message header
//             per message (a 76-byte fixed part followed by its subfields)
//   base.JDT  text file: the message texts one after another, no terminator
//   base.JDX  index file: one 8-byte record per message number
//   base.JLR  last-read file: one 16-byte record per user, in no order
//
// All numbers are little-endian. Dates are unsigned 32-bit Unix seconds that
// count local time as if it were universal time. Records are appended and
// never moved; a deleted message keeps its header and text, only its index
// record and the deleted attribute mark it gone.
//
// Every record is encoded and decoded byte by byte from the named offsets
// below; nothing here is ever cast over a buffer.
#ifndef KELMAR_JAM_JAM_FORMAT_H_
#define KELMAR_JAM_JAM_FORMAT_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "kelmar/fileio/status.h"
#include "kelmar/msgbase/msg_header.h"
#include "util/byte_order.h"

namespace kelmar::jam {

// --- File names ----------------------------------------------------------

// The extensions of the four files. Existing files are found in any case;
// a new file of an existing area takes the case the others use, and a new
// area gets them in lower case, as Linux JAM programs expect.
inline constexpr char kHeaderExt[] = ".JHR";
inline constexpr char kTextExt[] = ".JDT";
inline constexpr char kIndexExt[] = ".JDX";
inline constexpr char kLastReadExt[] = ".JLR";

// --- The backend's own statuses ----------------------------------------
//
// JAM's own codes are 500 to 599 (every status number means one thing in
// the whole library; kelmar::StatusText names them).

// The header file is shorter than the info block, or a read under the lock
// came up short.
inline constexpr Status kJamShortRead = kShortRead;
// No memory for a block.
inline constexpr Status kJamNoMemory = 500;
// The subfields of a message being saved do not fit into one header
// (kMaxSubfieldBytes); nothing was written.
inline constexpr Status kJamHeaderFull = 510;
// An index record points beyond the end of the header file.
inline constexpr Status kJamBadHeaderOffset = 511;
// A message header without the "JAM\0" signature.
inline constexpr Status kJamBadSignature = 512;
// A header's subfields reach beyond its end or beyond the file.
inline constexpr Status kJamBadSubfields = 513;
// A text whose offset or length reaches beyond the end of the text file.
inline constexpr Status kJamBadText = 514;
// A save would put a header or text beyond what the 32-bit offsets of the
// format reach (a header offset must also keep its top bit clear).
inline constexpr Status kJamAreaFull = 515;
// SaveMessage without a message being built: none begun, or it was saved.
inline constexpr Status kJamNoDraft = 516;

// --- Little-endian fields ----------------------------------------------

using util::GetU16;
using util::GetU32;
using util::PutU16;
using util::PutU32;

// The bytes "J", "A", "M", 0 that begin the info block and every header.
inline constexpr std::array<std::uint8_t, 4> kSignature = {'J', 'A', 'M', 0};
// "No password", "no message identifier" and the CRC of the empty text.
inline constexpr std::uint32_t kNoCrc = 0xFFFFFFFFu;

// --- Header info block (offset 0 of the header file) ---------------------
//
//   offset size field
//        0    4 signature    "JAM\0"
//        4    4 dateCreated  Unix time of creation
//        8    4 modCounter   +1 by every saved and every deleted message
//       12    4 activeCount  messages not deleted
//       16    4 passwordCrc  0xFFFFFFFF: no password
//       20    4 baseNumber   message number of index record 0
//       24 1000 reserved     zero when created, written back as read
inline constexpr std::size_t kInfoSignature = 0;
inline constexpr std::size_t kInfoDateCreated = 4;
inline constexpr std::size_t kInfoModCounter = 8;
inline constexpr std::size_t kInfoActiveCount = 12;
inline constexpr std::size_t kInfoPasswordCrc = 16;
inline constexpr std::size_t kInfoBaseNumber = 20;
inline constexpr std::size_t kInfoReserved = 24;
inline constexpr std::size_t kInfoReservedSize = 1000;
inline constexpr std::size_t kInfoSize = 1024;
static_assert(kInfoReserved + kInfoReservedSize == kInfoSize);

struct JamHeaderInfo {
  std::array<std::uint8_t, 4> signature = kSignature;
  std::uint32_t dateCreated = 0;
  std::uint32_t modCounter = 0;
  std::uint32_t activeCount = 0;
  std::uint32_t passwordCrc = kNoCrc;
  std::uint32_t baseNumber = 1;
  std::array<std::uint8_t, kInfoReservedSize> reserved{};
};

// REQUIRES: `in` / `out` hold kInfoSize bytes.
JamHeaderInfo DecodeHeaderInfo(const std::uint8_t* in);
void EncodeHeaderInfo(const JamHeaderInfo& info, std::uint8_t* out);
// True when the block begins with the signature.
bool HasSignature(const std::uint8_t* in);

// --- Message header, fixed part --------------------------------------------
//
//   offset size field
//        0    4 signature       "JAM\0"
//        4    2 revision        1
//        6    2 reserved        written back as read
//        8    4 subfieldLength  bytes of subfields behind the fixed part
//       12    4 timesRead
//       16    4 msgIdCrc        JamCrc of the MSGID text, 0xFFFFFFFF: none
//       20    4 replyIdCrc      JamCrc of the REPLY text, 0xFFFFFFFF: none
//       24    4 replyTo         number of the message replied to
//       28    4 firstReply      number of the first reply
//       32    4 nextReply       number of the next reply to the same message
//       36    4 dateWritten     Unix time of writing (unsigned)
//       40    4 dateReceived
//       44    4 dateProcessed   Unix time of saving into this area
//       48    4 msgNumber
//       52    4 attributes      kAttr* bits
//       56    4 attributes2
//       60    4 textOffset      offset in the text file (unsigned)
//       64    4 textLength      bytes of text (unsigned)
//       68    4 passwordCrc     0xFFFFFFFF
//       72    4 cost            only the low 16 bits are used
inline constexpr std::size_t kHdrSignature = 0;
inline constexpr std::size_t kHdrRevision = 4;
inline constexpr std::size_t kHdrReserved = 6;
inline constexpr std::size_t kHdrSubfieldLength = 8;
inline constexpr std::size_t kHdrTimesRead = 12;
inline constexpr std::size_t kHdrMsgIdCrc = 16;
inline constexpr std::size_t kHdrReplyIdCrc = 20;
inline constexpr std::size_t kHdrReplyTo = 24;
inline constexpr std::size_t kHdrFirstReply = 28;
inline constexpr std::size_t kHdrNextReply = 32;
inline constexpr std::size_t kHdrDateWritten = 36;
inline constexpr std::size_t kHdrDateReceived = 40;
inline constexpr std::size_t kHdrDateProcessed = 44;
inline constexpr std::size_t kHdrMsgNumber = 48;
inline constexpr std::size_t kHdrAttributes = 52;
inline constexpr std::size_t kHdrAttributes2 = 56;
inline constexpr std::size_t kHdrTextOffset = 60;
inline constexpr std::size_t kHdrTextLength = 64;
inline constexpr std::size_t kHdrPasswordCrc = 68;
inline constexpr std::size_t kHdrCost = 72;
inline constexpr std::size_t kMsgHeaderSize = 76;
static_assert(kHdrCost + 4 == kMsgHeaderSize);

inline constexpr std::uint16_t kHeaderRevision = 1;
// The most subfield bytes a header written here carries (the room behind the
// fixed part is 4000 bytes, and a subfield may not reach its end).
inline constexpr std::uint32_t kMaxSubfieldBytes = 3999;

struct JamMsgHeader {
  std::array<std::uint8_t, 4> signature = kSignature;
  std::uint16_t revision = kHeaderRevision;
  std::uint16_t reserved = 0;
  std::uint32_t subfieldLength = 0;
  std::uint32_t timesRead = 0;
  std::uint32_t msgIdCrc = kNoCrc;
  std::uint32_t replyIdCrc = kNoCrc;
  std::uint32_t replyTo = 0;
  std::uint32_t firstReply = 0;
  std::uint32_t nextReply = 0;
  std::uint32_t dateWritten = 0;
  std::uint32_t dateReceived = 0;
  std::uint32_t dateProcessed = 0;
  std::uint32_t msgNumber = 0;
  std::uint32_t attributes = 0;
  std::uint32_t attributes2 = 0;
  std::uint32_t textOffset = 0;
  std::uint32_t textLength = 0;
  std::uint32_t passwordCrc = kNoCrc;
  std::uint32_t cost = 0;
};

// REQUIRES: `in` / `out` hold kMsgHeaderSize bytes.
JamMsgHeader DecodeMsgHeader(const std::uint8_t* in);
void EncodeMsgHeader(const JamMsgHeader& header, std::uint8_t* out);

// Attribute bits.
inline constexpr std::uint32_t kAttrLocal = 0x00000001;
inline constexpr std::uint32_t kAttrPrivate = 0x00000004;
inline constexpr std::uint32_t kAttrReceived = 0x00000008;
inline constexpr std::uint32_t kAttrSent = 0x00000010;
inline constexpr std::uint32_t kAttrKillSent = 0x00000020;
inline constexpr std::uint32_t kAttrCrash = 0x00000100;
inline constexpr std::uint32_t kAttrFileRequest = 0x00001000;
inline constexpr std::uint32_t kAttrFileAttach = 0x00002000;
inline constexpr std::uint32_t kAttrReceiptReq = 0x00010000;
inline constexpr std::uint32_t kAttrAuditReq = 0x00020000;
inline constexpr std::uint32_t kAttrTypeLocal = 0x00800000;  // mail kind 0
inline constexpr std::uint32_t kAttrTypeEcho = 0x01000000;   // mail kind 1
inline constexpr std::uint32_t kAttrTypeNet = 0x02000000;    // mail kind 2
inline constexpr std::uint32_t kAttrDeleted = 0x80000000;

// The attribute bits as the interface's attributes, for decode and encode
// alike. JAM has no "is receipt" bit; Echoed is no bit either (every JAM
// message answers echoed, see JamMsgBase).
inline constexpr std::array<msgbase::AttrBit, 11> kAttrTable = {{
    {msgbase::Attr::kLocal, kAttrLocal},
    {msgbase::Attr::kPrivate, kAttrPrivate},
    {msgbase::Attr::kReceived, kAttrReceived},
    {msgbase::Attr::kSent, kAttrSent},
    {msgbase::Attr::kKillSent, kAttrKillSent},
    {msgbase::Attr::kCrash, kAttrCrash},
    {msgbase::Attr::kFileReq, kAttrFileRequest},
    {msgbase::Attr::kFileAttach, kAttrFileAttach},
    {msgbase::Attr::kReceiptReq, kAttrReceiptReq},
    {msgbase::Attr::kAuditReq, kAttrAuditReq},
    {msgbase::Attr::kDeleted, kAttrDeleted},
}};

// --- Subfields, one after another behind the fixed part -------------------
//
//   offset size       field
//        0    2       subfieldId      kind, kSf* below
//        2    2       subfieldIdHigh  0; ignored when reading
//        4    4       dataLength
//        8    dataLength data         characters, no length byte or terminator
inline constexpr std::size_t kSfId = 0;
inline constexpr std::size_t kSfIdHigh = 2;
inline constexpr std::size_t kSfDataLength = 4;
inline constexpr std::size_t kSfData = 8;
inline constexpr std::size_t kSubfieldHeaderSize = 8;
static_assert(kSfDataLength + 4 == kSubfieldHeaderSize);

inline constexpr std::uint16_t kSfOrigAddr = 0;
inline constexpr std::uint16_t kSfDestAddr = 1;
inline constexpr std::uint16_t kSfSenderName = 2;
inline constexpr std::uint16_t kSfReceiverName = 3;
inline constexpr std::uint16_t kSfMsgId = 4;
inline constexpr std::uint16_t kSfReplyId = 5;
inline constexpr std::uint16_t kSfSubject = 6;
inline constexpr std::uint16_t kSfPid = 7;
inline constexpr std::uint16_t kSfTrace = 8;
inline constexpr std::uint16_t kSfEnclosedFile = 9;
inline constexpr std::uint16_t kSfFileRequest = 11;
inline constexpr std::uint16_t kSfFtsKludge = 2000;
inline constexpr std::uint16_t kSfSeenBy = 2001;
inline constexpr std::uint16_t kSfPath = 2002;
inline constexpr std::uint16_t kSfFlags = 2003;

// One subfield inside a buffer; `data` points into that buffer.
struct JamSubfield {
  std::uint16_t id = 0;
  std::uint32_t dataLength = 0;
  const std::uint8_t* data = nullptr;
};

// Reads the subfield at `*pos` of the `size` bytes at `area` and moves
// `*pos` behind it. False (nothing moved) when no whole subfield is left:
// its 8-byte head or its data would reach beyond `size`. Never reads
// outside [area, area + size).
inline bool NextSubfield(const std::uint8_t* area, std::size_t size,
                         std::size_t* pos, JamSubfield* out) {
  if (*pos > size || size - *pos < kSubfieldHeaderSize) return false;
  const std::uint8_t* head = area + *pos;
  const std::uint32_t dataLength = GetU32(head, kSfDataLength);
  if (size - *pos - kSubfieldHeaderSize < dataLength) return false;
  out->id = GetU16(head, kSfId);
  out->dataLength = dataLength;
  out->data = head + kSfData;
  *pos += kSubfieldHeaderSize + dataLength;
  return true;
}
// Appends a subfield (head and data) to `area`.
void AppendSubfield(std::vector<std::uint8_t>& area, std::uint16_t id,
                    const std::string& data);

// --- Index record ----------------------------------------------------------
//
//   offset size field
//        0    4 toCrc         JamCrc of the recipient name
//        4    4 headerOffset  offset of the header in the header file
// Record k belongs to message number baseNumber + k. 0xFFFFFFFF in both
// fields marks a deleted message.
inline constexpr std::size_t kIdxToCrc = 0;
inline constexpr std::size_t kIdxHeaderOffset = 4;
inline constexpr std::size_t kIndexRecordSize = 8;
static_assert(kIdxHeaderOffset + 4 == kIndexRecordSize);

struct JamIndexRecord {
  std::uint32_t toCrc = kNoCrc;
  std::uint32_t headerOffset = kNoCrc;
};

JamIndexRecord DecodeIndexRecord(const std::uint8_t* in);
void EncodeIndexRecord(const JamIndexRecord& rec, std::uint8_t* out);
// A record stands for a message unless its headerOffset has the top bit set
// (0xFFFFFFFF included). The toCrc says nothing: 0xFFFFFFFF is also the CRC
// of an empty recipient name, and such a message is still a message.
// A record whose header would lie in the info block (a run of zero
// records, say) is no message either: the info block begins with the same
// signature as a header.
inline bool IsMessageRecord(const JamIndexRecord& rec) {
  return (rec.headerOffset & 0x80000000u) == 0 && rec.headerOffset >= kInfoSize;
}

// --- Last-read record ------------------------------------------------------
//
//   offset size field
//        0    4 userCrc      written as the user number; never read
//        4    4 userId       the user number
//        8    4 lastReadMsg
//       12    4 highReadMsg
inline constexpr std::size_t kLrUserCrc = 0;
inline constexpr std::size_t kLrUserId = 4;
inline constexpr std::size_t kLrLastReadMsg = 8;
inline constexpr std::size_t kLrHighReadMsg = 12;
inline constexpr std::size_t kLastReadRecordSize = 16;
static_assert(kLrHighReadMsg + 4 == kLastReadRecordSize);

struct JamLastReadRecord {
  std::uint32_t userCrc = 0;
  std::uint32_t userId = 0;
  std::uint32_t lastReadMsg = 0;
  std::uint32_t highReadMsg = 0;
};

JamLastReadRecord DecodeLastReadRecord(const std::uint8_t* in);
void EncodeLastReadRecord(const JamLastReadRecord& rec, std::uint8_t* out);

}  // namespace kelmar::jam

#endif  // KELMAR_JAM_JAM_FORMAT_H_
