// The Squish message area on disk: three files sharing one base path.
//
//   base.sqd  data file: a base header, then frames. A frame is a frame
//             header followed by its body; a message frame's body is the
//             message header, the control area and the text
//   base.sqi  index file: one 12-byte record per message, in chain order
//   base.sql  last-read file: one 32-bit number per user number
//
// All numbers are little-endian. Offsets are byte offsets from the start of
// the data file; 0 in a link field means "none". Message frames form a
// doubly linked chain in the order of saving; freed frames form a second
// doubly linked chain, the free chain. A frame never moves and never changes
// its length; a free frame is reused whole.
//
// Dates are DOS packed dates stored with their two 16-bit halves exchanged:
// the date word first, then the time word.
//
// Every record is encoded and decoded byte by byte from the named offsets
// below; nothing here is ever cast over a buffer.
#ifndef KELMAR_SQUISH_SQUISH_FORMAT_H_
#define KELMAR_SQUISH_SQUISH_FORMAT_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "kelmar/fileio/status.h"
#include "kelmar/msgbase/msg_header.h"
#include "kelmar/util/dates.h"
#include "kelmar/util/fido_addr.h"

namespace kelmar::squish {

using util::FidoAddr;

// --- File names ----------------------------------------------------------

// Existing files are found in any case; a new file of an existing area takes
// the case the others use, and a new area gets lower-case extensions, the
// only ones Linux Squish programs open and create.
inline constexpr char kDataExt[] = ".SQD";
inline constexpr char kIndexExt[] = ".SQI";
inline constexpr char kLastReadExt[] = ".SQL";

// --- The backend's own statuses ----------------------------------------
//
// Squish's own codes are 300 to 399 (every status number means one thing
// in the whole library; kelmar::StatusText names them).

// A header, frame or text read ended before its record did.
inline constexpr Status kSquishShortRead = kShortRead;
// A frame that cannot be one: its offset lies inside the base header or its
// headers reach beyond the data file.
inline constexpr Status kSquishBadFrame = 301;
// The loaded message is no longer in the index (deleted or moved by another
// program since it was loaded); nothing was written.
inline constexpr Status kSquishGone = 302;
// The index file could not be positioned or cut when it was written.
inline constexpr Status kSquishIndexSeek = 300;
// CreateArea on an area that is open.
inline constexpr Status kSquishAreaOpen = 303;
// No memory for a table.
inline constexpr Status kSquishNoMemory = 304;
// A base header whose length word is neither 0 nor 256 to 356.
inline constexpr Status kSquishBadBaseHeader = 305;
// A save would put a frame beyond what the signed 32-bit offsets reach.
inline constexpr Status kSquishAreaFull = 306;

// --- Base header (offset 0 of the data file) -----------------------------
//
//   offset size field
//        0    2 headerLength     bytes of the base header; 256 when created
//        2    2 reserved         written back as read
//        4    4 msgCount         messages = index records in use
//        8    4 highMessage      kept equal to msgCount
//       12    4 skipMessages     oldest messages the trimming leaves alone
//       16    4 highWater        written back as read
//       20    4 nextUniqueId     unique id of the next saved message
//       24   80 baseName         base path, NUL-terminated; never read
//      104    4 firstFrame       first message frame; 0 = none
//      108    4 lastFrame        last message frame; 0 = none
//      112    4 firstFreeFrame   first frame of the free chain; 0 = none
//      116    4 lastFreeFrame    last frame of the free chain; 0 = none
//      120    4 endFrame         where the next new frame goes (end of data)
//      124    4 maxMessages      messages to keep; 0 = no limit
//      128    2 keepDays         stored, not used
//      130    2 frameHeaderSize  offset of the message header in a frame
//      132  124 reserved         written back as read
// A base header may be longer (up to kMaxBaseHeaderSize bytes); the bytes
// behind the first 256 are kept and written back as read.
inline constexpr std::size_t kBaseHeaderLength = 0;
inline constexpr std::size_t kBaseReserved1 = 2;
inline constexpr std::size_t kBaseMsgCount = 4;
inline constexpr std::size_t kBaseHighMessage = 8;
inline constexpr std::size_t kBaseSkipMessages = 12;
inline constexpr std::size_t kBaseHighWater = 16;
inline constexpr std::size_t kBaseNextUniqueId = 20;
inline constexpr std::size_t kBaseName = 24;
inline constexpr std::size_t kBaseNameSize = 80;
inline constexpr std::size_t kBaseFirstFrame = 104;
inline constexpr std::size_t kBaseLastFrame = 108;
inline constexpr std::size_t kBaseFirstFreeFrame = 112;
inline constexpr std::size_t kBaseLastFreeFrame = 116;
inline constexpr std::size_t kBaseEndFrame = 120;
inline constexpr std::size_t kBaseMaxMessages = 124;
inline constexpr std::size_t kBaseKeepDays = 128;
inline constexpr std::size_t kBaseFrameHeaderSize = 130;
inline constexpr std::size_t kBaseReserved2 = 132;
inline constexpr std::size_t kBaseReserved2Size = 124;
inline constexpr std::size_t kBaseHeaderSize = 256;
inline constexpr std::size_t kMaxBaseHeaderSize = 356;
static_assert(kBaseName + kBaseNameSize == kBaseFirstFrame);
static_assert(kBaseReserved2 + kBaseReserved2Size == kBaseHeaderSize);
// The base name stored when an area is created: at most 77 characters and
// a NUL, as the programs that read it expect.
inline constexpr std::size_t kBaseNameStored = 78;

struct SquishBaseHeader {
  std::uint16_t headerLength = kBaseHeaderSize;
  std::uint16_t reserved1 = 0;
  std::uint32_t msgCount = 0;
  std::uint32_t highMessage = 0;
  std::uint32_t skipMessages = 0;
  std::uint32_t highWater = 0;
  std::uint32_t nextUniqueId = 1;
  std::array<std::uint8_t, kBaseNameSize> baseName{};
  std::uint32_t firstFrame = 0;
  std::uint32_t lastFrame = 0;
  std::uint32_t firstFreeFrame = 0;
  std::uint32_t lastFreeFrame = 0;
  std::uint32_t endFrame = kBaseHeaderSize;
  std::uint32_t maxMessages = 0;
  std::uint16_t keepDays = 0;
  std::uint16_t frameHeaderSize = 28;
  std::array<std::uint8_t, kBaseReserved2Size> reserved2{};
};

// REQUIRES: `in` / `out` hold kBaseHeaderSize bytes.
SquishBaseHeader DecodeBaseHeader(const std::uint8_t* in);
void EncodeBaseHeader(const SquishBaseHeader& header, std::uint8_t* out);

// --- Frame header ------------------------------------------------------------
//
//   offset size field
//        0    4 signature      0xAFAE4453 (bytes 53 44 AE AF)
//        4    4 nextFrame      next frame of the same chain; 0 = last
//        8    4 prevFrame      previous frame of the same chain; 0 = first
//       12    4 frameLength    body bytes that belong to the frame
//       16    4 messageLength  body bytes in use: message header, control
//                              area and text
//       20    4 controlLength  bytes of the control area
//       24    2 frameType      kFrameMessage or kFrameFree
//       26    2 reserved       written back as read
inline constexpr std::size_t kFrameSignature = 0;
inline constexpr std::size_t kFrameNext = 4;
inline constexpr std::size_t kFramePrev = 8;
inline constexpr std::size_t kFrameLength = 12;
inline constexpr std::size_t kFrameMessageLength = 16;
inline constexpr std::size_t kFrameControlLength = 20;
inline constexpr std::size_t kFrameType = 24;
inline constexpr std::size_t kFrameReserved = 26;
inline constexpr std::size_t kFrameHeaderSize = 28;
static_assert(kFrameReserved + 2 == kFrameHeaderSize);

inline constexpr std::uint32_t kFrameSignatureValue = 0xAFAE4453u;
inline constexpr std::uint16_t kFrameMessage = 0;
inline constexpr std::uint16_t kFrameFree = 1;

struct SquishFrameHeader {
  std::uint32_t signature = kFrameSignatureValue;
  std::uint32_t nextFrame = 0;
  std::uint32_t prevFrame = 0;
  std::uint32_t frameLength = 0;
  std::uint32_t messageLength = 0;
  std::uint32_t controlLength = 0;
  std::uint16_t frameType = kFrameMessage;
  std::uint16_t reserved = 0;
  friend bool operator==(const SquishFrameHeader&,
                         const SquishFrameHeader&) = default;
};

// REQUIRES: `in` / `out` hold kFrameHeaderSize bytes.
SquishFrameHeader DecodeFrameHeader(const std::uint8_t* in);
void EncodeFrameHeader(const SquishFrameHeader& frame, std::uint8_t* out);

// --- Message header (at frame offset + frameHeaderSize) --------------------
//
//   offset size field
//        0    4 attributes   kAttr* bits; others written back as read
//        4   36 fromName     NUL-terminated, at most 35 characters
//       40   36 toName       likewise
//       76   72 subject      NUL-terminated unless it fills all 72 bytes
//      148    8 origAddr     zone, net, node, point
//      156    8 destAddr
//      164    4 dateWritten  DOS date word, then DOS time word
//      168    4 dateArrived  likewise; when saved into this area
//      172    2 utcOffset    signed; not interpreted
//      174    4 replyTo      unique id of the message replied to; 0 = none
//      178   40 replies      ten unique ids of replies; the first is SeeAlso
//      218   20 dateText     date and time as text, NUL-terminated; not read
inline constexpr std::size_t kMsgAttributes = 0;
inline constexpr std::size_t kMsgFromName = 4;
inline constexpr std::size_t kMsgToName = 40;
inline constexpr std::size_t kMsgNameSize = 36;
inline constexpr std::size_t kMsgSubject = 76;
inline constexpr std::size_t kMsgSubjectSize = 72;
inline constexpr std::size_t kMsgOrigAddr = 148;
inline constexpr std::size_t kMsgDestAddr = 156;
inline constexpr std::size_t kMsgDateWritten = 164;
inline constexpr std::size_t kMsgDateArrived = 168;
inline constexpr std::size_t kMsgUtcOffset = 172;
inline constexpr std::size_t kMsgReplyTo = 174;
inline constexpr std::size_t kMsgReplies = 178;
inline constexpr std::size_t kMsgReplyCount = 10;
inline constexpr std::size_t kMsgDateText = 218;
inline constexpr std::size_t kMsgDateTextSize = 20;
inline constexpr std::size_t kMsgHeaderSize = 238;
static_assert(kMsgFromName + kMsgNameSize == kMsgToName);
static_assert(kMsgToName + kMsgNameSize == kMsgSubject);
static_assert(kMsgSubject + kMsgSubjectSize == kMsgOrigAddr);
static_assert(kMsgReplies + 4 * kMsgReplyCount == kMsgDateText);
static_assert(kMsgDateText + kMsgDateTextSize == kMsgHeaderSize);
// Names are read and stored as at most 35 characters and a NUL.
inline constexpr std::size_t kNameWidth = 35;

struct SquishMsgHeader {
  std::uint32_t attributes = 0;
  std::array<std::uint8_t, kMsgNameSize> fromName{};
  std::array<std::uint8_t, kMsgNameSize> toName{};
  std::array<std::uint8_t, kMsgSubjectSize> subject{};
  FidoAddr origAddr;
  FidoAddr destAddr;
  std::uint32_t dateWritten = 0;
  std::uint32_t dateArrived = 0;
  std::int16_t utcOffset = 0;
  std::uint32_t replyTo = 0;
  std::array<std::uint32_t, kMsgReplyCount> replies{};
  std::array<std::uint8_t, kMsgDateTextSize> dateText{};
};

// REQUIRES: `in` / `out` hold kMsgHeaderSize bytes.
SquishMsgHeader DecodeMsgHeader(const std::uint8_t* in);
void EncodeMsgHeader(const SquishMsgHeader& header, std::uint8_t* out);

// Attribute bits.
inline constexpr std::uint32_t kAttrPrivate = 0x00000001;
inline constexpr std::uint32_t kAttrCrash = 0x00000002;
inline constexpr std::uint32_t kAttrReceived = 0x00000004;
inline constexpr std::uint32_t kAttrSent = 0x00000008;
inline constexpr std::uint32_t kAttrFileAttach = 0x00000010;
inline constexpr std::uint32_t kAttrKillSent = 0x00000080;
inline constexpr std::uint32_t kAttrLocal = 0x00000100;
inline constexpr std::uint32_t kAttrFileRequest = 0x00000800;
inline constexpr std::uint32_t kAttrReceiptReq = 0x00001000;
inline constexpr std::uint32_t kAttrIsReceipt = 0x00002000;
inline constexpr std::uint32_t kAttrAuditReq = 0x00004000;
// Set once the message has been exported ("scanned"); a message is still to
// be echoed while it is clear.
inline constexpr std::uint32_t kAttrScanned = 0x00010000;

// The attribute bits as the interface's attributes, for decode and encode
// alike. Squish has no deleted bit (a deleted message leaves the index).
inline constexpr std::array<msgbase::AttrBit, 12> kAttrTable = {{
    {msgbase::Attr::kPrivate, kAttrPrivate},
    {msgbase::Attr::kCrash, kAttrCrash},
    {msgbase::Attr::kReceived, kAttrReceived},
    {msgbase::Attr::kSent, kAttrSent},
    {msgbase::Attr::kFileAttach, kAttrFileAttach},
    {msgbase::Attr::kKillSent, kAttrKillSent},
    {msgbase::Attr::kLocal, kAttrLocal},
    {msgbase::Attr::kFileReq, kAttrFileRequest},
    {msgbase::Attr::kReceiptReq, kAttrReceiptReq},
    {msgbase::Attr::kIsReceipt, kAttrIsReceipt},
    {msgbase::Attr::kAuditReq, kAttrAuditReq},
    {msgbase::Attr::kEchoed, kAttrScanned, /*whenClear=*/true},
}};

// The stored date: a DOS packed date and time with its halves exchanged.
inline std::uint32_t StoredDate(util::DosDateTime t) {
  return (t >> 16) | (t << 16);
}
inline util::DosDateTime PackedFromStored(std::uint32_t stored) {
  return (stored >> 16) | (stored << 16);
}

// --- Index record ------------------------------------------------------------
//
//   offset size field
//        0    4 frameOffset  the message's frame in the data file
//        4    4 uniqueId     the message's number; never given twice
//        8    4 nameHash     NameHash of the recipient, with kHashReceived
//                            set while the message is marked received
// Only the first msgCount records count. Other programs leave records such
// as {0, 0xFFFFFFFF, 0xFFFFFFFF} behind them.
inline constexpr std::size_t kIdxFrameOffset = 0;
inline constexpr std::size_t kIdxUniqueId = 4;
inline constexpr std::size_t kIdxNameHash = 8;
inline constexpr std::size_t kIndexRecordSize = 12;
static_assert(kIdxNameHash + 4 == kIndexRecordSize);

inline constexpr std::uint32_t kHashReceived = 0x80000000u;

struct SquishIndexRecord {
  std::uint32_t frameOffset = 0;
  std::uint32_t uniqueId = 0;
  std::uint32_t nameHash = 0;
  friend bool operator==(const SquishIndexRecord&,
                         const SquishIndexRecord&) = default;
};

// REQUIRES: `in` / `out` hold kIndexRecordSize bytes.
SquishIndexRecord DecodeIndexRecord(const std::uint8_t* in);
void EncodeIndexRecord(const SquishIndexRecord& rec, std::uint8_t* out);

// --- Last-read file ------------------------------------------------------
//
// The number of user n (from 0) is the 32-bit value at offset 4 * n. A user
// whose 4 bytes lie beyond the end of the file reads as 0.
inline constexpr std::size_t kLastReadRecordSize = 4;

// --- Name hash -----------------------------------------------------------

// The hash of the index: over the characters of `name` (no terminator),
// 'A'..'Z' taken as 'a'..'z': h = (h << 4) + c; g = h & 0xF0000000; when g is
// not 0, h |= g >> 24 and h |= g. The result is h & 0x7FFFFFFF.
std::uint32_t NameHash(std::string_view name);

// The index hash of a message: NameHash of its recipient with kHashReceived
// set when it carries the received attribute. Programs searching the index
// for unread mail pass over the marked ones without loading them.
inline std::uint32_t IndexHash(std::string_view toName, std::uint32_t attrs) {
  return NameHash(toName) | ((attrs & kAttrReceived) ? kHashReceived : 0u);
}

}  // namespace kelmar::squish

#endif  // KELMAR_SQUISH_SQUISH_FORMAT_H_
