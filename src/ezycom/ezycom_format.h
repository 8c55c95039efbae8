// The Ezycom message base on disk.
//
// Every board (message area) has a header file and a text file of its own,
// in a sub-directory of the base directory that holds a hundred boards:
// board b lies in AREAk with k = (b - 1) div 100 + 1. Two generations of
// the names are in use, with the same records:
//
//   before 1.10   AREAk/MSGHbbb.BBS, MSGTbbb.BBS     boards 1..999
//   1.10 and on   AREAk/MHbbbbb.BBS, MTbbbbb.BBS     boards 1..1536
//
// Beside the AREA directories, the base directory holds files shared by all
// boards:
//
//   MSGFAST.BBS   8-byte EzyFastEntry per saved message not yet received
//   MSGEXPRT.BBS  one byte per board: 1 = the board has mail to export
//   MSGCOUNT.BBS  one word per board: messages ever saved on the board
//   LASTCOMB.BBS  one record per user of last-read words, in groups of 17
//
// A message's number is its record number in the header file, from 1;
// deleting a message only sets a bit in its header, so numbers never move.
// All numbers are little-endian; a word is unsigned 16-bit, a long signed
// 32-bit. A text field text[n] is a count byte and n character bytes.
//
// Every record is encoded and decoded byte by byte from the named offsets
// below; nothing here is ever cast over a buffer.
#ifndef KELMAR_EZYCOM_EZYCOM_FORMAT_H_
#define KELMAR_EZYCOM_EZYCOM_FORMAT_H_

#include <array>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "kelmar/fileio/status.h"
#include "kelmar/msgbase/msg_header.h"
#include "kelmar/util/dates.h"
#include "kelmar/util/fido_addr.h"

namespace kelmar::ezycom {

using util::FidoAddr;

// --- The backend's own statuses ------------------------------------------

// A header's text offset lies beyond the end of the text file, or is
// negative; nothing was read.
inline constexpr Status kEzyBadTextOffset = 400;
// There is no such message: the number lies outside the header file.
inline constexpr Status kEzyNoMessage = 401;
// A save would put its text where a long offset no longer reaches (2 GiB);
// nothing was written.
inline constexpr Status kEzyTextFileFull = 402;
// A save's text is longer than a header can describe (kMaxStoredTextChars),
// or there was no memory to hold it; nothing was written.
inline constexpr Status kEzyTextTooLong = 403;
// The header record no longer holds the message that was loaded from it
// (another program packed or rewrote the board); nothing was written.
inline constexpr Status kEzyMessageMoved = 404;
// Another program holds the base's EZYMSG.NOW or its count lock longer than
// a save waits; nothing was written.
inline constexpr Status kEzyBaseBusy = 405;

// --- Generations of the file names ----------------------------------------

enum class EzyGeneration : std::uint8_t {
  kClassic,  // MSGHbbb.BBS: three digits, side files for 1,024 boards
  kWide,     // MHbbbbb.BBS (1.10 and on): five digits, 1,536 boards
};

// What a generation fixes beyond the board file names.
struct EzyLayout {
  std::uint16_t maxBoard;            // highest board the names hold
  std::uint32_t exportFileSize;      // bytes of a new MSGEXPRT.BBS
  std::uint32_t countFileSize;       // bytes of a new MSGCOUNT.BBS
  std::uint16_t lastCombRecordSize;  // bytes of one user's LASTCOMB.BBS record
};

inline constexpr EzyLayout kClassicLayout = {999, 1024, 2048, 2176};
inline constexpr EzyLayout kWideLayout = {1536, 1536, 3072, 3264};
// 64 and 96 groups of 17 words (a leading word and 16 boards).
static_assert(kClassicLayout.lastCombRecordSize == 64 * 17 * 2);
static_assert(kWideLayout.lastCombRecordSize == 96 * 17 * 2);

const EzyLayout& LayoutOf(EzyGeneration generation);

// "AREA" + k: the sub-directory of board `board` (1 or more).
std::string AreaDirName(std::uint16_t board);
// The header and text file names of a board inside its AREA directory:
// "MSGH005.BBS" / "MSGT005.BBS" or "MH00005.BBS" / "MT00005.BBS". Upper
// case, the spelling new files get.
std::string HeaderFileName(EzyGeneration generation, std::uint16_t board);
std::string TextFileName(EzyGeneration generation, std::uint16_t board);

// The shared files of the base directory, in the spelling new files get;
// existing ones are found in any case.
inline constexpr char kFastFileName[] = "MSGFAST.BBS";
inline constexpr char kExportFileName[] = "MSGEXPRT.BBS";
inline constexpr char kCountFileName[] = "MSGCOUNT.BBS";
inline constexpr char kLastCombFileName[] = "LASTCOMB.BBS";
// The semaphore of the base: one 0 byte, there while a program writes a
// board.
inline constexpr char kSemaphoreFileName[] = "EZYMSG.NOW";

// --- EzyHeader (header file, one per message) ------------------------------
//
//   offset size type      field
//        0    2 word      replyTo       number this one answers, 0 none
//        2    2 word      seeAlso       number of the first answer, 0 none
//        4    4 long      textOffset    byte offset in the text file
//        8    4 long      textLength    bytes of text, closing 0 included
//       12    8 FidoAddr  destAddr      zone, net, node, point (words)
//       20    8 FidoAddr  origAddr
//       28    2 word      cost
//       30    1 byte      msgAttr       kMsgAttr* bits
//       31    1 byte      netAttr       kNetAttr* bits
//       32    1 byte      extraAttr     not used here; 0 when new, kept on a
//                                       rewrite
//       33    4 DosDate   timeWritten
//       37    4 DosDate   timeArrived   this backend writes timeWritten here
//       41   36 text[35]  toName
//       77   36 text[35]  fromName
//      113   73 text[72]  subject
inline constexpr std::size_t kHdrReplyTo = 0;
inline constexpr std::size_t kHdrSeeAlso = 2;
inline constexpr std::size_t kHdrTextOffset = 4;
inline constexpr std::size_t kHdrTextLength = 8;
inline constexpr std::size_t kHdrDestAddr = 12;
inline constexpr std::size_t kHdrOrigAddr = 20;
inline constexpr std::size_t kHdrCost = 28;
inline constexpr std::size_t kHdrMsgAttr = 30;
inline constexpr std::size_t kHdrNetAttr = 31;
inline constexpr std::size_t kHdrExtraAttr = 32;
inline constexpr std::size_t kHdrTimeWritten = 33;
inline constexpr std::size_t kHdrTimeArrived = 37;
inline constexpr std::size_t kHdrToName = 41;
inline constexpr std::size_t kHdrFromName = 77;
inline constexpr std::size_t kHdrSubject = 113;
inline constexpr std::size_t kNameWidth = 35;
inline constexpr std::size_t kSubjectWidth = 72;
inline constexpr std::size_t kHeaderSize = 186;
inline constexpr std::int64_t kHeaderRecordSize = 186;  // for file offsets
static_assert(kHdrToName + 1 + kNameWidth == kHdrFromName);
static_assert(kHdrFromName + 1 + kNameWidth == kHdrSubject);
static_assert(kHdrSubject + 1 + kSubjectWidth == kHeaderSize);

// MsgAttr bits.
inline constexpr std::uint8_t kMsgAttrDeleted = 0x01;
inline constexpr std::uint8_t kMsgAttrNetExport = 0x02;  // net mail to export
inline constexpr std::uint8_t kMsgAttrPrivate = 0x08;
inline constexpr std::uint8_t kMsgAttrReceived = 0x10;
inline constexpr std::uint8_t kMsgAttrEchoExport = 0x20;  // echo mail
inline constexpr std::uint8_t kMsgAttrLocal = 0x40;
// NetAttr bits. The format has no audit-request bit.
inline constexpr std::uint8_t kNetAttrKillSent = 0x01;
inline constexpr std::uint8_t kNetAttrSent = 0x02;
inline constexpr std::uint8_t kNetAttrFileAttach = 0x04;
inline constexpr std::uint8_t kNetAttrCrash = 0x08;
inline constexpr std::uint8_t kNetAttrFileRequest = 0x10;
inline constexpr std::uint8_t kNetAttrReceiptReq = 0x20;
inline constexpr std::uint8_t kNetAttrIsReceipt = 0x80;

// The two attribute bytes as one word, MsgAttr low, NetAttr high, and the
// word's bits as the interface's attributes, for decode and encode alike.
// The export bits stand for echoed by the mail kind (EzyMsgBase::IsEchoed).
inline constexpr std::uint32_t AttrWord(std::uint8_t msgAttr,
                                        std::uint8_t netAttr) {
  return msgAttr | (std::uint32_t{netAttr} << 8);
}
inline constexpr std::uint32_t NetBits(std::uint8_t bits) {
  return std::uint32_t{bits} << 8;
}
inline constexpr std::array<msgbase::AttrBit, 11> kAttrTable = {{
    {msgbase::Attr::kDeleted, kMsgAttrDeleted},
    {msgbase::Attr::kPrivate, kMsgAttrPrivate},
    {msgbase::Attr::kReceived, kMsgAttrReceived},
    {msgbase::Attr::kLocal, kMsgAttrLocal},
    {msgbase::Attr::kKillSent, NetBits(kNetAttrKillSent)},
    {msgbase::Attr::kSent, NetBits(kNetAttrSent)},
    {msgbase::Attr::kFileAttach, NetBits(kNetAttrFileAttach)},
    {msgbase::Attr::kCrash, NetBits(kNetAttrCrash)},
    {msgbase::Attr::kFileReq, NetBits(kNetAttrFileRequest)},
    {msgbase::Attr::kReceiptReq, NetBits(kNetAttrReceiptReq)},
    {msgbase::Attr::kIsReceipt, NetBits(kNetAttrIsReceipt)},
}};

// The mail kinds of SetMailKind that choose the export bit.
inline constexpr std::uint8_t kMailKindEcho = 1;
inline constexpr std::uint8_t kMailKindNet = 2;

struct EzyHeader {
  std::uint16_t replyTo = 0;
  std::uint16_t seeAlso = 0;
  std::int32_t textOffset = 0;
  std::int32_t textLength = 0;
  FidoAddr destAddr;
  FidoAddr origAddr;
  std::uint16_t cost = 0;
  std::uint8_t msgAttr = 0;
  std::uint8_t netAttr = 0;
  std::uint8_t extraAttr = 0;
  util::DosDateTime timeWritten = 0;
  util::DosDateTime timeArrived = 0;
  std::string toName;    // at most kNameWidth bytes
  std::string fromName;  // at most kNameWidth bytes
  std::string subject;   // at most kSubjectWidth bytes
};

// REQUIRES: `in` / `out` hold kHeaderSize bytes. A count byte larger than
// its field is read as the field's width (damaged headers stay readable);
// texts longer than their field are cut when encoded, and the bytes of a
// field behind its text are written as zeros.
EzyHeader DecodeHeader(const std::uint8_t* in);
// As above, into *out, reusing the buffers of its strings.
void DecodeHeader(const std::uint8_t* in, EzyHeader* out);
// Every field but the three texts, which *out keeps as they were.
void DecodeHeaderNumbers(const std::uint8_t* in, EzyHeader* out);
// The three texts straight into the value's names and subject (their
// buffers reused).
void DecodeHeaderTexts(const std::uint8_t* in, msgbase::MsgHeader& value);
void EncodeHeader(const EzyHeader& header, std::uint8_t* out);

// --- Text file -------------------------------------------------------------
//
// The texts one after another, each at the offset and with the length its
// header gives. A text written here ends with a carriage return and a 0
// byte, both counted in the length. Readers stop at the first 0 byte or at
// the stored length; the whole text is read, however long.
//
// The longest text the header can describe: its length is a long, and the
// text must end where a long offset still reaches. Less the closing
// carriage return and 0 byte, the characters a text built here may hold;
// a longer one is refused (kEzyTextTooLong), never stored cut.
inline constexpr std::int32_t kMaxTextLength = INT32_MAX;
inline constexpr std::int32_t kMaxStoredTextChars = kMaxTextLength - 2;
// The DOS programs of the format read at most 16,000 bytes of a text: a
// poster that wants every reader to show its messages whole keeps each
// within this many characters (16,000 with the carriage return and 0).
inline constexpr std::int32_t kMaxTextChars = 15999;

// --- EzyFastEntry (MSGFAST.BBS) --------------------------------------------
//
//   offset size type  field
//        0    4 dword toCrc    EzyNameCrc of the recipient name
//        4    2 word  board
//        6    2 word  number   message number, low 16 bits
// Appended in the order messages are saved; a message saved as received
// gets none.
inline constexpr std::size_t kFastToCrc = 0;
inline constexpr std::size_t kFastBoard = 4;
inline constexpr std::size_t kFastNumber = 6;
inline constexpr std::size_t kFastEntrySize = 8;
static_assert(kFastNumber + 2 == kFastEntrySize);

struct EzyFastEntry {
  std::uint32_t toCrc = 0;
  std::uint16_t board = 0;
  std::uint16_t number = 0;
};

// REQUIRES: `in` / `out` hold kFastEntrySize bytes.
EzyFastEntry DecodeFastEntry(const std::uint8_t* in);
void EncodeFastEntry(const EzyFastEntry& entry, std::uint8_t* out);

// The fast-index CRC of a name: the CRC-32 table step over each byte with
// 'a'..'z' upper-cased, from 0xFFFFFFFF, with no final inversion.
std::uint32_t EzyNameCrc(std::string_view name);

// --- MSGEXPRT.BBS and MSGCOUNT.BBS ----------------------------------------
//
// Tables indexed by board: the export byte of board b at byte b - 1, the
// count word at byte 2 x (b - 1). Other programs keep the files only as long
// as the highest board they wrote: an entry beyond the end reads as 0, and
// writing it extends the file.
inline constexpr std::size_t kExportEntrySize = 1;
inline constexpr std::size_t kCountEntrySize = 2;
inline constexpr std::uint8_t kExportPending = 1;

// REQUIRES: board >= 1.
inline std::int64_t ExportOffset(std::uint16_t board) { return board - 1; }
inline std::int64_t CountOffset(std::uint16_t board) {
  return static_cast<std::int64_t>(kCountEntrySize) * (board - 1);
}
// REQUIRES: `in` / `out` hold kCountEntrySize bytes.
std::uint16_t DecodeCount(const std::uint8_t* in);
void EncodeCount(std::uint16_t count, std::uint8_t* out);

// --- LASTCOMB.BBS ----------------------------------------------------------
//
// One record per user, user n (from 0) at n x the record size. A record is a
// row of words in groups of 17: group g begins with a word this backend
// neither reads nor writes, followed by the words of boards 16g + 1 to
// 16g + 16. A board's word holds the last-read number plus one, so 0 means
// nothing read.
inline constexpr std::size_t kLastCombWordSize = 2;

// The index of board `board`'s word in a record: (board - 1) div 16 + board.
// REQUIRES: board >= 1.
inline std::int64_t LastCombWordIndex(std::uint16_t board) {
  return (board - 1) / 16 + board;
}
// Byte offset of user `user`'s word of `board` in the file.
inline std::int64_t LastCombOffset(std::int64_t user, std::uint16_t board,
                                   std::uint16_t recordSize) {
  return user * recordSize + static_cast<std::int64_t>(kLastCombWordSize) *
                                 LastCombWordIndex(board);
}
// The stored word of a last-read number (its low 16 bits, plus one) and the
// number of a stored word (0 for a stored 0).
std::uint16_t EncodeLastRead(std::int32_t number);
std::int32_t DecodeLastRead(std::uint16_t stored);

}  // namespace kelmar::ezycom

#endif  // KELMAR_EZYCOM_EZYCOM_FORMAT_H_
