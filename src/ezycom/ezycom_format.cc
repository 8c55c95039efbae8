/*
 * Translates between Ezycom's on-disk records and their in-memory structs, and builds the board
 * file and directory names. Record fields pass one at a time through the little-endian helpers at
 * the offsets named in the header, so struct padding and host byte order never reach the disk.
 * Nothing here opens files, checks buffer sizes or keeps state; callers supply whole records and
 * judge whether decoded values make sense.
 */
#include "ezycom/ezycom_format.h"

#include <algorithm>

#include "util/byte_order.h"
#include "util/crc32.h"
#include "util/strings.h"

namespace kelmar::ezycom {

namespace {

using util::GetU16;
using util::GetU32;
using util::PutU16;
using util::PutU32;

FidoAddr DecodeAddr(const std::uint8_t* in, std::size_t off) {
  FidoAddr a;
  a.zone = GetU16(in, off);
  a.net = GetU16(in, off + 2);
  a.node = GetU16(in, off + 4);
  a.point = GetU16(in, off + 6);
  return a;
}

void EncodeAddr(const FidoAddr& a, std::uint8_t* out, std::size_t off) {
  PutU16(out, off, a.zone);
  PutU16(out, off + 2, a.net);
  PutU16(out, off + 4, a.node);
  PutU16(out, off + 6, a.point);
}

std::string BoardDigits(std::uint16_t board, std::size_t width) {
  return util::PadLeft(util::NumberToText(board), '0', width);
}

}  // namespace

// The reference is to a namespace-scope constant, so callers may keep it. Anything but kWide gets
// the classic layout.
const EzyLayout& LayoutOf(EzyGeneration generation) {
  return generation == EzyGeneration::kWide ? kWideLayout : kClassicLayout;
}

// Subtracting 1 before the integer division keeps board 100 in the first directory: 99 / 100 + 1 =
// 1, while board 101 gives 100 / 100 + 1 = 2.
std::string AreaDirName(std::uint16_t board) {
  return "AREA" + util::NumberToText((board - 1) / 100 + 1);
}

std::string HeaderFileName(EzyGeneration generation, std::uint16_t board) {
  return generation == EzyGeneration::kWide
             ? "MH" + BoardDigits(board, 5) + ".BBS"
             : "MSGH" + BoardDigits(board, 3) + ".BBS";
}

std::string TextFileName(EzyGeneration generation, std::uint16_t board) {
  return generation == EzyGeneration::kWide
             ? "MT" + BoardDigits(board, 5) + ".BBS"
             : "MSGT" + BoardDigits(board, 3) + ".BBS";
}

// The numbers and the three texts together cover every field, so an *out reused from another
// message keeps nothing of it.
void DecodeHeader(const std::uint8_t* in, EzyHeader* out) {
  DecodeHeaderNumbers(in, out);
  EzyHeader& h = *out;
  util::AssignCounted(in + kHdrToName, kNameWidth, h.toName);
  util::AssignCounted(in + kHdrFromName, kNameWidth, h.fromName);
  util::AssignCounted(in + kHdrSubject, kSubjectWidth, h.subject);
}

void DecodeHeaderTexts(const std::uint8_t* in, msgbase::MsgHeader& value) {
  util::AssignCounted(in + kHdrToName, kNameWidth, value.toName);
  util::AssignCounted(in + kHdrFromName, kNameWidth, value.fromName);
  util::AssignCounted(in + kHdrSubject, kSubjectWidth, value.subject);
}

void DecodeHeaderNumbers(const std::uint8_t* in, EzyHeader* out) {
  EzyHeader& h = *out;
  h.replyTo = GetU16(in, kHdrReplyTo);
  h.seeAlso = GetU16(in, kHdrSeeAlso);
  // The casts restore the sign of the stored longs: 0xFFFFFFFF becomes -1. Damaged values pass
  // through unchanged, so check offset and length before using them.
  h.textOffset = static_cast<std::int32_t>(GetU32(in, kHdrTextOffset));
  h.textLength = static_cast<std::int32_t>(GetU32(in, kHdrTextLength));
  h.destAddr = DecodeAddr(in, kHdrDestAddr);
  h.origAddr = DecodeAddr(in, kHdrOrigAddr);
  h.cost = GetU16(in, kHdrCost);
  h.msgAttr = in[kHdrMsgAttr];
  h.netAttr = in[kHdrNetAttr];
  h.extraAttr = in[kHdrExtraAttr];
  h.timeWritten = GetU32(in, kHdrTimeWritten);
  h.timeArrived = GetU32(in, kHdrTimeArrived);
}

EzyHeader DecodeHeader(const std::uint8_t* in) {
  EzyHeader h;
  DecodeHeader(in, &h);
  return h;
}

void EncodeHeader(const EzyHeader& h, std::uint8_t* out) {
  PutU16(out, kHdrReplyTo, h.replyTo);
  PutU16(out, kHdrSeeAlso, h.seeAlso);
  PutU32(out, kHdrTextOffset, static_cast<std::uint32_t>(h.textOffset));
  PutU32(out, kHdrTextLength, static_cast<std::uint32_t>(h.textLength));
  EncodeAddr(h.destAddr, out, kHdrDestAddr);
  EncodeAddr(h.origAddr, out, kHdrOrigAddr);
  PutU16(out, kHdrCost, h.cost);
  out[kHdrMsgAttr] = h.msgAttr;
  out[kHdrNetAttr] = h.netAttr;
  // Written back as decoded, so rewriting a header preserves a byte this backend does not
  // interpret.
  out[kHdrExtraAttr] = h.extraAttr;
  PutU32(out, kHdrTimeWritten, h.timeWritten);
  PutU32(out, kHdrTimeArrived, h.timeArrived);
  util::TextToCounted(h.toName, kNameWidth, out + kHdrToName);
  util::TextToCounted(h.fromName, kNameWidth, out + kHdrFromName);
  util::TextToCounted(h.subject, kSubjectWidth, out + kHdrSubject);
}

EzyFastEntry DecodeFastEntry(const std::uint8_t* in) {
  EzyFastEntry e;
  e.toCrc = GetU32(in, kFastToCrc);
  e.board = GetU16(in, kFastBoard);
  e.number = GetU16(in, kFastNumber);
  return e;
}

void EncodeFastEntry(const EzyFastEntry& e, std::uint8_t* out) {
  PutU32(out, kFastToCrc, e.toCrc);
  PutU16(out, kFastBoard, e.board);
  PutU16(out, kFastNumber, e.number);
}

std::uint32_t EzyNameCrc(std::string_view name) {
  std::uint32_t crc = util::kCrc32Start;
  for (char c : name) {
    // Plain char may be signed; the unsigned byte keeps 0xE4 at 228 for the comparison and the CRC
    // step.
    auto byte = static_cast<std::uint8_t>(c);
    if (byte >= 'a' && byte <= 'z') byte = static_cast<std::uint8_t>(byte - 32);
    crc = util::Crc32Byte(crc, byte);
  }
  return crc;
}

std::uint16_t DecodeCount(const std::uint8_t* in) { return GetU16(in, 0); }
void EncodeCount(std::uint16_t count, std::uint8_t* out) {
  PutU16(out, 0, count);
}

// Adding in unsigned arithmetic avoids signed overflow. -1 wraps to 0, and so does 65535, which
// then reads back as nothing read; 65534 is the highest number that survives.
std::uint16_t EncodeLastRead(std::int32_t number) {
  return static_cast<std::uint16_t>(static_cast<std::uint32_t>(number) + 1u);
}

// Without the test a stored 0 would become -1. Stored 0 and 1 both give 0, so the caller cannot
// tell them apart.
std::int32_t DecodeLastRead(std::uint16_t stored) {
  return stored == 0 ? 0 : stored - 1;
}

}  // namespace kelmar::ezycom
