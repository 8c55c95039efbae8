// The *.MSG format: one directory per area, one file per message named after
// its number ("2.msg"), and a "LastRead" file of 16-bit records.
//
// A message file is the FidoNet stored-message header followed by the text.
// Words are unsigned 16-bit little-endian; strings are bytes followed by a
// zero byte, the room given including that zero.
//
//   offset size  contents
//        0   36  sender name (35 characters and a zero)
//       36   36  recipient name
//       72   72  subject (71 characters and a zero)
//      144   20  date and time written, as text ("05 Sep 94  22:07:00")
//      164    2  times read; not used here (zero in messages we write)
//      166    2  destination node
//      168    2  origin node
//      170    2  cost
//      172    2  origin net
//      174    2  destination net
//      176    4  date and time written, DOS packed
//      180    4  date and time saved ("arrived"), DOS packed
//      184    2  number of the message this one replies to
//      186    2  attribute bits (byte 186 bits 0-7, byte 187 bits 8-15)
//      188    2  number of the next reply
//      190  ...  text: lines ended by CR, ended by a zero byte or the end of
//                the file, control lines beginning with code 1
//
// Zones and points travel in control lines of the text: "\1INTL dest orig",
// "\1TOPT point" and "\1FMPT point". Net and node always come from the
// header.
#ifndef KELMAR_FIDOMSG_FIDO_FORMAT_H_
#define KELMAR_FIDOMSG_FIDO_FORMAT_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "kelmar/fileio/status.h"
#include "kelmar/msgbase/msg_header.h"
#include "kelmar/util/dates.h"
#include "util/byte_order.h"

namespace kelmar::fidomsg {

// --- The message header ------------------------------------------------

inline constexpr std::size_t kFromOffset = 0;
inline constexpr std::size_t kToOffset = 36;
inline constexpr std::size_t kSubjectOffset = 72;
inline constexpr std::size_t kDateOffset = 144;
inline constexpr std::size_t kTimesReadOffset = 164;
inline constexpr std::size_t kDestNodeOffset = 166;
inline constexpr std::size_t kOrigNodeOffset = 168;
inline constexpr std::size_t kCostOffset = 170;
inline constexpr std::size_t kOrigNetOffset = 172;
inline constexpr std::size_t kDestNetOffset = 174;
inline constexpr std::size_t kDateWrittenOffset = 176;
inline constexpr std::size_t kDateArrivedOffset = 180;
inline constexpr std::size_t kReplyToOffset = 184;
inline constexpr std::size_t kAttrOffset = 186;
inline constexpr std::size_t kNextReplyOffset = 188;
inline constexpr std::size_t kHeaderSize = 190;
// The text begins right after the header.
inline constexpr std::size_t kTextStart = kHeaderSize;

// Room of the string fields, their zero byte included.
inline constexpr std::size_t kNameRoom = 36;
inline constexpr std::size_t kSubjectRoom = 72;
inline constexpr std::size_t kDateRoom = 20;
// Longest texts stored in them.
inline constexpr std::size_t kMaxNameLength = kNameRoom - 1;
inline constexpr std::size_t kMaxSubjectLength = kSubjectRoom - 1;

// The time part of the date field: "HH:MM:00" at offset 155, its zero at
// 163, so that the date part ("DD Mon YY  ") fills 144..154.
inline constexpr std::size_t kTimeTextOffset = 155;
inline constexpr std::size_t kDatePartLength = kTimeTextOffset - kDateOffset;

static_assert(kToOffset == kFromOffset + kNameRoom);
static_assert(kSubjectOffset == kToOffset + kNameRoom);
static_assert(kDateOffset == kSubjectOffset + kSubjectRoom);
static_assert(kTimesReadOffset == kDateOffset + kDateRoom);
static_assert(kDateArrivedOffset == kDateWrittenOffset + 4);
static_assert(kHeaderSize == kNextReplyOffset + 2);
static_assert(kDatePartLength == 11);
// "HH:MM:00" and its zero end exactly at the field's end.
static_assert(kTimeTextOffset + 9 == kDateOffset + kDateRoom);

// Attribute bits. Bits 5, 6, 9, 10 and 15 are neither read nor changed.
inline constexpr std::uint16_t kAttrPrivate = 0x0001;
inline constexpr std::uint16_t kAttrCrash = 0x0002;
inline constexpr std::uint16_t kAttrReceived = 0x0004;
inline constexpr std::uint16_t kAttrSent = 0x0008;
inline constexpr std::uint16_t kAttrFileAttach = 0x0010;
inline constexpr std::uint16_t kAttrKillSent = 0x0080;
inline constexpr std::uint16_t kAttrLocal = 0x0100;
inline constexpr std::uint16_t kAttrFileRequest = 0x0800;
inline constexpr std::uint16_t kAttrReceiptReq = 0x1000;
inline constexpr std::uint16_t kAttrIsReceipt = 0x2000;
inline constexpr std::uint16_t kAttrAuditReq = 0x4000;

// The attribute bits as the interface's attributes, for decode and encode
// alike. Echoed is no bit (every *.MSG message answers echoed), nor deleted
// (a deleted message's file is gone).
inline constexpr std::array<msgbase::AttrBit, 11> kAttrTable = {{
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
}};

// The header as a record. The backend reads and writes single fields at
// their offsets; the record form serves tools and tests that want a whole
// header at once.
struct FidoHeader {
  std::string fromName;
  std::string toName;
  std::string subject;
  std::string dateField;  // the 20-byte date text, cut at its zero
  std::uint16_t timesRead = 0;
  std::uint16_t destNode = 0;
  std::uint16_t origNode = 0;
  std::uint16_t cost = 0;
  std::uint16_t origNet = 0;
  std::uint16_t destNet = 0;
  util::DosDateTime dateWritten = 0;
  util::DosDateTime dateArrived = 0;
  std::uint16_t replyTo = 0;
  std::uint16_t attributes = 0;
  std::uint16_t nextReply = 0;
};

// Decodes kHeaderSize bytes. Strings are cut at their zero byte, or at the
// field's width when it has none (a damaged header).
// REQUIRES: `bytes` points to kHeaderSize bytes.
FidoHeader DecodeHeader(const std::uint8_t* bytes);
// Encodes into kHeaderSize bytes; strings longer than their room are cut so
// that a zero byte always ends them, and the rest of each field is zeros.
// REQUIRES: `bytes` points to kHeaderSize writable bytes.
void EncodeHeader(const FidoHeader& header, std::uint8_t* bytes);

// Little-endian fields at an offset.
using util::GetU16;
using util::GetU32;
using util::PutU16;
using util::PutU32;

// --- Control lines ------------------------------------------------------

inline constexpr char kKludgeChar = '\x01';
inline constexpr char kCarriageReturn = '\r';
inline constexpr char kLineFeed = '\n';
inline constexpr unsigned char kSoftReturn = 0x8D;

// --- Names --------------------------------------------------------------

// New message files are named "N.msg": Linux tossers only pick up the
// lower-case spelling. Any case is read.
inline constexpr const char* kNewMsgExtension = ".msg";
inline constexpr const char* kMsgPattern = "*.MSG";
// Normal, read-only and archive files; no hidden files, no directories.
inline constexpr std::uint8_t kMsgSearchMask = 0x21;
inline constexpr const char* kLastReadName = "LastRead";
// One 16-bit record per user.
inline constexpr std::size_t kLastReadRecordSize = 2;

// The message number a directory entry stands for: the part of its name
// before the first '.' read as a whole number (blanks around it allowed).
// False for a name that is no message file (no number, or a number that is
// not above 0: 0 means "no message" and is never reached by a walk).
bool MessageNumberOfName(const std::string& name, std::int32_t* number);

// --- Dates --------------------------------------------------------------

// What a header date field that fits none of the known layouts reads as.
inline constexpr const char* kUnknownDateText = "09-06-89";
inline constexpr const char* kUnknownTimeText = "19:76";

// Reads the header's date field (cut at its zero) as "MM-DD-YY" and "HH:MM".
// Three layouts are accepted, told apart by fixed positions:
//   "05 Sep 94  22:07:13" (FTS-0001), "Mon  5 Sep 94 22:07" (SEAdog),
//   "05-09-1994 22:07" (numeric).
// False when none fits; then *date and *time are left as they were.
bool ParseDateField(std::string_view field, std::string* date,
                    std::string* time);

// The first 11 bytes of the date field written for "MM-DD-YY":
// "DD Mon YY  " (a month outside 1..12 gives "???").
std::string DatePartOfField(const std::string& dateText);

// --- Statuses of this backend -------------------------------------------
//
// The *.MSG codes are 200 to 299 (every status number means one thing in
// the whole library; kelmar::StatusText names them).

// The current message's file does not exist (deleted meanwhile).
inline constexpr Status kFidoMsgNotFound = 200;
// The message file exists but could not be opened.
inline constexpr Status kFidoMsgOpenFailed = 201;
// No temporary name could be had in the area directory.
inline constexpr Status kFidoNoTempName = 202;
// The temporary file of a new message could not be opened.
inline constexpr Status kFidoTempOpenFailed = 203;
// SaveMessage, or text put, without a message being built.
inline constexpr Status kFidoNoNewMessage = 204;
// No free message number: the highest is the largest 32-bit number, or
// every try of the next free numbers found it taken by another program.
inline constexpr Status kFidoNoFreeNumber = 205;
// CreateArea: the directory does not exist afterwards.
inline constexpr Status kFidoAreaNotCreated = 206;

}  // namespace kelmar::fidomsg

#endif  // KELMAR_FIDOMSG_FIDO_FORMAT_H_
