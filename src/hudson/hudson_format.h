// The Hudson message base on disk: up to 200 boards sharing one directory,
// one set of files and one sequence of message numbers.
//
//   msginfo.bbs   one 406-byte info record: base-wide counters
//   msghdr.bbs    one 187-byte header per message ever saved, deleted ones
//                 included, in the order saved
//   msgidx.bbs    one 3-byte index entry per header, same order
//   msgtoidx.bbs  one 36-byte recipient entry per header, same order
//   msgtxt.bbs    256-byte text blocks; a message's text is a run of them
//   lastread.bbs  one 400-byte record per user: a word per board
//   echomail.bbs, netmail.bbs
//                 words: header record numbers of messages to export
//
// Header, index and to-index files are parallel: record i of each describes
// one message, and i is that message's position. All numbers are
// little-endian; a word is an unsigned 16-bit number. A text field of n
// characters takes n + 1 bytes, a count byte and then the characters, as
// Pascal programs store strings; the bytes behind the count mean nothing.
//
// Every record is encoded and decoded byte by byte from the named offsets
// below; nothing here is ever cast over a buffer.
#ifndef KELMAR_HUDSON_HUDSON_FORMAT_H_
#define KELMAR_HUDSON_HUDSON_FORMAT_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "kelmar/fileio/status.h"
#include "kelmar/msgbase/msg_header.h"

namespace kelmar::hudson {

// --- File names ----------------------------------------------------------

// Existing files are found in any case; a new base gets these lower-case
// names, the spelling the Linux programs that share Hudson bases open.
inline constexpr char kInfoFileName[] = "msginfo.bbs";
inline constexpr char kHeaderFileName[] = "msghdr.bbs";
inline constexpr char kIndexFileName[] = "msgidx.bbs";
inline constexpr char kToIndexFileName[] = "msgtoidx.bbs";
inline constexpr char kTextFileName[] = "msgtxt.bbs";
inline constexpr char kLastReadFileName[] = "lastread.bbs";
inline constexpr char kEchoExportFileName[] = "echomail.bbs";
inline constexpr char kNetExportFileName[] = "netmail.bbs";

// --- The backend's own statuses ----------------------------------------
//
// Hudson's own codes are 5000 to 5099 (every status number means one thing
// in the whole library; kelmar::StatusText names them).

// The info record could not be read when opening; the directory of a new
// base could not be made. (Hudson programs of DOS reported both as 1, which
// here is the system's "invalid function".)
inline constexpr Status kHudsonInfoUnreadable = 5001;
inline constexpr Status kHudsonNoDirectory = 5002;
// A save would not fit: its text blocks would reach beyond block number
// 65535 of the text file, the last one a header can name.
inline constexpr Status kHudsonTextFull = 5003;
// An index read failed during a walk or a scan.
inline constexpr Status kHudsonIndexRead = 5004;
// Fewer text blocks were there than the header gives.
inline constexpr Status kHudsonShortText = 5005;
// A text longer than a header can describe (kMaxStoredChars): nothing is
// stored.
inline constexpr Status kHudsonTextTooLong = 5006;
// The record at the loaded message's position holds another message now
// (another program packed the base since the load): nothing is written.
inline constexpr Status kHudsonMessageMoved = 5007;
// Some of the five main files are missing, the info file is not one record
// long, or the header, index and to-index files hold different counts.
inline constexpr Status kHudsonDamaged = 5000;

// --- Limits --------------------------------------------------------------

inline constexpr int kMaxBoards = 200;
// A deleted index entry carries this number.
inline constexpr std::uint16_t kDeletedNumber = 0xFFFF;
// The highest message number a save may give.
inline constexpr std::uint16_t kMaxMsgNumber = 0xFFFE;
// Characters of a text block.
inline constexpr std::size_t kBlockChars = 255;
// Block numbers and block counts are words: every block of a text lies at
// record 0..65535 of the text file, and a text has at most 65535 blocks.
inline constexpr std::int64_t kTextBlockNumbers = 65536;
inline constexpr std::size_t kMaxBlocksPerMsg = 0xFFFF;
// The longest text a header can describe: 16,711,425 characters.
inline constexpr std::size_t kMaxStoredChars = kBlockChars * kMaxBlocksPerMsg;
// DOS Hudson programs read a text into 64 blocks (16,320 characters).
// Texts meant for every program on a board (a posted report) keep within
// it; this backend reads and saves longer ones whole.
inline constexpr std::size_t kMaxTextChars = kBlockChars * 64;

// --- Info record (msginfo.bbs) ---------------------------------------------
//
//   offset size field
//        0    2 lowNumber     lowest message number (1 when created; some
//                             programs create 0)
//        2    2 highNumber    number of the most recently saved message
//        4    2 totalCount    messages of the whole base
//        6  400 boardCount    200 words: messages of boards 1..200, board b
//                             at 6 + 2 * (b - 1)
inline constexpr std::size_t kInfoLowNumber = 0;
inline constexpr std::size_t kInfoHighNumber = 2;
inline constexpr std::size_t kInfoTotalCount = 4;
inline constexpr std::size_t kInfoBoardCount = 6;
inline constexpr std::size_t kInfoSize = 406;
static_assert(kInfoBoardCount + 2 * kMaxBoards == kInfoSize);

// The update lock: bytes 406 and 407, just behind the info record. Programs
// that share Hudson bases lock one or the other; locking both as one range
// excludes, and is excluded by, writers of either habit.
inline constexpr std::int64_t kUpdateLockOffset = 406;
inline constexpr std::int64_t kUpdateLockLength = 2;

struct HudsonInfo {
  std::uint16_t lowNumber = 1;
  std::uint16_t highNumber = 0;
  std::uint16_t totalCount = 0;
  std::array<std::uint16_t, kMaxBoards> boardCount{};
};

// REQUIRES: `in` / `out` hold kInfoSize bytes.
HudsonInfo DecodeInfo(const std::uint8_t* in);
void EncodeInfo(const HudsonInfo& info, std::uint8_t* out);

// --- Header (msghdr.bbs) -----------------------------------------------------
//
//   offset size field
//        0    2 msgNumber
//        2    2 replyTo       number of the message this one answers, 0 none
//        4    2 seeAlso       number of the first answer, 0 none
//        6    2 timesRead
//        8    2 startBlock    first text block, record number in msgtxt.bbs
//       10    2 numBlocks     text blocks
//       12    2 destNet
//       14    2 destNode
//       16    2 origNet
//       18    2 origNode
//       20    1 destZone
//       21    1 origZone
//       22    2 cost
//       24    1 msgAttr       kMsg* bits
//       25    1 netAttr       kNet* bits
//       26    1 board         1..200
//       27    6 time          text[5]  "HH:MM"
//       33    9 date          text[8]  "MM-DD-YY"
//       42   36 toName        text[35]
//       78   36 fromName      text[35]
//      114   73 subject       text[72]
// Points travel in the text as FMPT and TOPT control lines.
inline constexpr std::size_t kHdrMsgNumber = 0;
inline constexpr std::size_t kHdrReplyTo = 2;
inline constexpr std::size_t kHdrSeeAlso = 4;
inline constexpr std::size_t kHdrTimesRead = 6;
inline constexpr std::size_t kHdrStartBlock = 8;
inline constexpr std::size_t kHdrNumBlocks = 10;
inline constexpr std::size_t kHdrDestNet = 12;
inline constexpr std::size_t kHdrDestNode = 14;
inline constexpr std::size_t kHdrOrigNet = 16;
inline constexpr std::size_t kHdrOrigNode = 18;
inline constexpr std::size_t kHdrDestZone = 20;
inline constexpr std::size_t kHdrOrigZone = 21;
inline constexpr std::size_t kHdrCost = 22;
inline constexpr std::size_t kHdrMsgAttr = 24;
inline constexpr std::size_t kHdrNetAttr = 25;
inline constexpr std::size_t kHdrBoard = 26;
inline constexpr std::size_t kHdrTime = 27;
inline constexpr std::size_t kHdrDate = 33;
inline constexpr std::size_t kHdrToName = 42;
inline constexpr std::size_t kHdrFromName = 78;
inline constexpr std::size_t kHdrSubject = 114;
inline constexpr std::size_t kHeaderSize = 187;

inline constexpr std::size_t kTimeWidth = 5;
inline constexpr std::size_t kDateWidth = 8;
inline constexpr std::size_t kNameWidth = 35;
inline constexpr std::size_t kSubjectWidth = 72;
static_assert(kHdrDate == kHdrTime + kTimeWidth + 1);
static_assert(kHdrToName == kHdrDate + kDateWidth + 1);
static_assert(kHdrFromName == kHdrToName + kNameWidth + 1);
static_assert(kHdrSubject == kHdrFromName + kNameWidth + 1);
static_assert(kHdrSubject + kSubjectWidth + 1 == kHeaderSize);

// msgAttr bits.
inline constexpr std::uint8_t kMsgDeleted = 0x01;
inline constexpr std::uint8_t kMsgNetPending = 0x02;  // net mail to export
inline constexpr std::uint8_t kMsgNetMail = 0x04;
inline constexpr std::uint8_t kMsgPrivate = 0x08;
inline constexpr std::uint8_t kMsgReceived = 0x10;
inline constexpr std::uint8_t kMsgEchoPending = 0x20;  // echo mail to export
inline constexpr std::uint8_t kMsgLocal = 0x40;
// netAttr bits.
inline constexpr std::uint8_t kNetKillSent = 0x01;
inline constexpr std::uint8_t kNetSent = 0x02;
inline constexpr std::uint8_t kNetFileAttach = 0x04;
inline constexpr std::uint8_t kNetCrash = 0x08;
inline constexpr std::uint8_t kNetReceiptReq = 0x10;
inline constexpr std::uint8_t kNetAuditReq = 0x20;
inline constexpr std::uint8_t kNetIsReceipt = 0x40;
inline constexpr std::uint8_t kNetFileReq = 0x80;

// The two attribute bytes as one word, msgAttr low, netAttr high, and the
// word's bits as the interface's attributes, for decode and encode alike.
// The pending bits tell echoed by the mail kind (HudsonMsgBase::IsEchoed).
inline constexpr std::uint32_t AttrWord(std::uint8_t msgAttr,
                                        std::uint8_t netAttr) {
  return msgAttr | (std::uint32_t{netAttr} << 8);
}
inline constexpr std::uint32_t NetBits(std::uint8_t bits) {
  return std::uint32_t{bits} << 8;
}
inline constexpr std::array<msgbase::AttrBit, 12> kAttrTable = {{
    {msgbase::Attr::kDeleted, kMsgDeleted},
    {msgbase::Attr::kPrivate, kMsgPrivate},
    {msgbase::Attr::kReceived, kMsgReceived},
    {msgbase::Attr::kLocal, kMsgLocal},
    {msgbase::Attr::kKillSent, NetBits(kNetKillSent)},
    {msgbase::Attr::kSent, NetBits(kNetSent)},
    {msgbase::Attr::kFileAttach, NetBits(kNetFileAttach)},
    {msgbase::Attr::kCrash, NetBits(kNetCrash)},
    {msgbase::Attr::kReceiptReq, NetBits(kNetReceiptReq)},
    {msgbase::Attr::kAuditReq, NetBits(kNetAuditReq)},
    {msgbase::Attr::kIsReceipt, NetBits(kNetIsReceipt)},
    {msgbase::Attr::kFileReq, NetBits(kNetFileReq)},
}};

struct HudsonHeader {
  std::uint16_t msgNumber = 0;
  std::uint16_t replyTo = 0;
  std::uint16_t seeAlso = 0;
  std::uint16_t timesRead = 0;
  std::uint16_t startBlock = 0;
  std::uint16_t numBlocks = 0;
  std::uint16_t destNet = 0;
  std::uint16_t destNode = 0;
  std::uint16_t origNet = 0;
  std::uint16_t origNode = 0;
  std::uint8_t destZone = 0;
  std::uint8_t origZone = 0;
  std::uint16_t cost = 0;
  std::uint8_t msgAttr = 0;
  std::uint8_t netAttr = 0;
  std::uint8_t board = 0;
  std::string time;
  std::string date;
  std::string toName;
  std::string fromName;
  std::string subject;
};

// REQUIRES: `in` / `out` hold kHeaderSize bytes. Texts longer than their
// fields are cut when encoded.
HudsonHeader DecodeHeader(const std::uint8_t* in);
// As above, into *out, reusing the buffers of its strings.
void DecodeHeader(const std::uint8_t* in, HudsonHeader* out);
// Every field but the five texts, which *out keeps as they were.
void DecodeHeaderNumbers(const std::uint8_t* in, HudsonHeader* out);
// The five texts straight into the value's names, subject, date and time
// (their buffers reused).
void DecodeHeaderTexts(const std::uint8_t* in, msgbase::MsgHeader& value);
void EncodeHeader(const HudsonHeader& header, std::uint8_t* out);

// --- Index entry (msgidx.bbs) -------------------------------------------
//
//   offset size field
//        0    2 msgNumber     kDeletedNumber: a deleted message
//        2    1 board
inline constexpr std::size_t kIdxMsgNumber = 0;
inline constexpr std::size_t kIdxBoard = 2;
inline constexpr std::size_t kIndexEntrySize = 3;
static_assert(kIdxBoard + 1 == kIndexEntrySize);

struct HudsonIndexEntry {
  std::uint16_t msgNumber = 0;
  std::uint8_t board = 0;
};

HudsonIndexEntry DecodeIndexEntry(const std::uint8_t* in);
void EncodeIndexEntry(const HudsonIndexEntry& entry, std::uint8_t* out);

// --- To-index entry (msgtoidx.bbs) ----------------------------------------
//
//   offset size field
//        0   36 toName        text[35]: the recipient, or one of the two
//                             marks below
inline constexpr std::size_t kToIdxName = 0;
inline constexpr std::size_t kToIndexEntrySize = 36;
static_assert(kToIdxName + kNameWidth + 1 == kToIndexEntrySize);

inline constexpr char kDeletedMark[] = "* Deleted *";
inline constexpr char kReceivedMark[] = "* Received *";

// --- Text block (msgtxt.bbs) --------------------------------------------
//
//   offset size field
//        0    1 count         characters used, 0..255
//        1  255 chars
inline constexpr std::size_t kTxtCount = 0;
inline constexpr std::size_t kTxtChars = 1;
inline constexpr std::size_t kTextBlockSize = 256;
static_assert(kTxtChars + kBlockChars == kTextBlockSize);

// --- Last-read record (lastread.bbs) ---------------------------------------
//
//   offset size field
//        0  400 lastRead      200 words: the last message number read on
//                             boards 1..200, board b at 2 * (b - 1)
// User n's record lies at n * 400.
inline constexpr std::size_t kLrBoard = 0;
inline constexpr std::size_t kLastReadSize = 400;
static_assert(kLrBoard + 2 * kMaxBoards == kLastReadSize);

// --- Export lists (echomail.bbs, netmail.bbs) ------------------------------
//
// Words, each the header record number of a message waiting for export.
inline constexpr std::size_t kExportEntrySize = 2;

}  // namespace kelmar::hudson

#endif  // KELMAR_HUDSON_HUDSON_FORMAT_H_
