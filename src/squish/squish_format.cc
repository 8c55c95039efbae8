/*
 * Translates the fixed-layout records of a Squish area between raw bytes and structs: base header,
 * frame header, message header and index record. Each Decode function has an Encode partner that
 * uses the same offset constants, so a field added to or moved in one must follow in the other.
 * Going field by field keeps the compiler's struct padding out of the files. No function here
 * knows the size of its buffer or judges the values, so callers must pass room for a whole record
 * and check offsets and lengths before using them. NameHash computes the hash of a name for the
 * index.
 */
#include "squish/squish_format.h"

#include <algorithm>

#include "util/byte_order.h"

namespace kelmar::squish {

using util::GetU16;
using util::GetU32;
using util::PutU16;
using util::PutU32;

namespace {

// An address takes 8 bytes, four 16-bit numbers in the order zone, net, node, point: 2:280/1.5 has
// 2 at off, 280 at off + 2, 1 at off + 4 and 5 at off + 6.
FidoAddr GetAddr(const std::uint8_t* in, std::size_t off) {
  return FidoAddr{GetU16(in, off), GetU16(in, off + 2), GetU16(in, off + 4),
                  GetU16(in, off + 6)};
}

void PutAddr(std::uint8_t* out, std::size_t off, const FidoAddr& a) {
  PutU16(out, off, a.zone);
  PutU16(out, off + 2, a.net);
  PutU16(out, off + 4, a.node);
  PutU16(out, off + 6, a.point);
}

// N is deduced from the struct's array, so the number of bytes copied follows the field's
// declaration. The bytes are taken raw: a field filled to its last byte has no closing 0.
template <std::size_t N>
void GetBytes(const std::uint8_t* in, std::size_t off,
              std::array<std::uint8_t, N>& field) {
  std::copy(in + off, in + off + N, field.begin());
}

// Writes all N bytes, those after a closing 0 included, so whatever the array holds there reaches
// the file.
template <std::size_t N>
void PutBytes(std::uint8_t* out, std::size_t off,
              const std::array<std::uint8_t, N>& field) {
  std::copy(field.begin(), field.end(), out + off);
}

}  // namespace

// The reserved fields are read too, so that decoding, changing one field and encoding again does
// not lose them.
SquishBaseHeader DecodeBaseHeader(const std::uint8_t* in) {
  SquishBaseHeader h;
  h.headerLength = GetU16(in, kBaseHeaderLength);
  h.reserved1 = GetU16(in, kBaseReserved1);
  h.msgCount = GetU32(in, kBaseMsgCount);
  h.highMessage = GetU32(in, kBaseHighMessage);
  h.skipMessages = GetU32(in, kBaseSkipMessages);
  h.highWater = GetU32(in, kBaseHighWater);
  h.nextUniqueId = GetU32(in, kBaseNextUniqueId);
  GetBytes(in, kBaseName, h.baseName);
  h.firstFrame = GetU32(in, kBaseFirstFrame);
  h.lastFrame = GetU32(in, kBaseLastFrame);
  h.firstFreeFrame = GetU32(in, kBaseFirstFreeFrame);
  h.lastFreeFrame = GetU32(in, kBaseLastFreeFrame);
  h.endFrame = GetU32(in, kBaseEndFrame);
  h.maxMessages = GetU32(in, kBaseMaxMessages);
  h.keepDays = GetU16(in, kBaseKeepDays);
  h.frameHeaderSize = GetU16(in, kBaseFrameHeaderSize);
  GetBytes(in, kBaseReserved2, h.reserved2);
  return h;
}

void EncodeBaseHeader(const SquishBaseHeader& h, std::uint8_t* out) {
  PutU16(out, kBaseHeaderLength, h.headerLength);
  PutU16(out, kBaseReserved1, h.reserved1);
  PutU32(out, kBaseMsgCount, h.msgCount);
  PutU32(out, kBaseHighMessage, h.highMessage);
  PutU32(out, kBaseSkipMessages, h.skipMessages);
  PutU32(out, kBaseHighWater, h.highWater);
  PutU32(out, kBaseNextUniqueId, h.nextUniqueId);
  PutBytes(out, kBaseName, h.baseName);
  PutU32(out, kBaseFirstFrame, h.firstFrame);
  PutU32(out, kBaseLastFrame, h.lastFrame);
  PutU32(out, kBaseFirstFreeFrame, h.firstFreeFrame);
  PutU32(out, kBaseLastFreeFrame, h.lastFreeFrame);
  PutU32(out, kBaseEndFrame, h.endFrame);
  PutU32(out, kBaseMaxMessages, h.maxMessages);
  PutU16(out, kBaseKeepDays, h.keepDays);
  PutU16(out, kBaseFrameHeaderSize, h.frameHeaderSize);
  PutBytes(out, kBaseReserved2, h.reserved2);
}

// The signature is only copied, not compared; a caller that follows nextFrame or prevFrame must
// test it itself. The six 32-bit and two 16-bit fields make up 28 bytes.
SquishFrameHeader DecodeFrameHeader(const std::uint8_t* in) {
  SquishFrameHeader f;
  f.signature = GetU32(in, kFrameSignature);
  f.nextFrame = GetU32(in, kFrameNext);
  f.prevFrame = GetU32(in, kFramePrev);
  f.frameLength = GetU32(in, kFrameLength);
  f.messageLength = GetU32(in, kFrameMessageLength);
  f.controlLength = GetU32(in, kFrameControlLength);
  f.frameType = GetU16(in, kFrameType);
  f.reserved = GetU16(in, kFrameReserved);
  return f;
}

void EncodeFrameHeader(const SquishFrameHeader& f, std::uint8_t* out) {
  PutU32(out, kFrameSignature, f.signature);
  PutU32(out, kFrameNext, f.nextFrame);
  PutU32(out, kFramePrev, f.prevFrame);
  PutU32(out, kFrameLength, f.frameLength);
  PutU32(out, kFrameMessageLength, f.messageLength);
  PutU32(out, kFrameControlLength, f.controlLength);
  PutU16(out, kFrameType, f.frameType);
  PutU16(out, kFrameReserved, f.reserved);
}

SquishMsgHeader DecodeMsgHeader(const std::uint8_t* in) {
  SquishMsgHeader m;
  m.attributes = GetU32(in, kMsgAttributes);
  GetBytes(in, kMsgFromName, m.fromName);
  GetBytes(in, kMsgToName, m.toName);
  GetBytes(in, kMsgSubject, m.subject);
  m.origAddr = GetAddr(in, kMsgOrigAddr);
  m.destAddr = GetAddr(in, kMsgDestAddr);
  m.dateWritten = GetU32(in, kMsgDateWritten);
  m.dateArrived = GetU32(in, kMsgDateArrived);
  // GetU16 yields an unsigned value; the cast brings back the sign, so a stored 65476 becomes -60.
  // EncodeMsgHeader casts the other way.
  m.utcOffset = static_cast<std::int16_t>(GetU16(in, kMsgUtcOffset));
  m.replyTo = GetU32(in, kMsgReplyTo);
  // The reply links are 32-bit values stored one after another, hence the step of 4 bytes.
  for (std::size_t i = 0; i < kMsgReplyCount; ++i) {
    m.replies[i] = GetU32(in, kMsgReplies + 4 * i);
  }
  GetBytes(in, kMsgDateText, m.dateText);
  return m;
}

void EncodeMsgHeader(const SquishMsgHeader& m, std::uint8_t* out) {
  PutU32(out, kMsgAttributes, m.attributes);
  PutBytes(out, kMsgFromName, m.fromName);
  PutBytes(out, kMsgToName, m.toName);
  PutBytes(out, kMsgSubject, m.subject);
  PutAddr(out, kMsgOrigAddr, m.origAddr);
  PutAddr(out, kMsgDestAddr, m.destAddr);
  PutU32(out, kMsgDateWritten, m.dateWritten);
  PutU32(out, kMsgDateArrived, m.dateArrived);
  PutU16(out, kMsgUtcOffset, static_cast<std::uint16_t>(m.utcOffset));
  PutU32(out, kMsgReplyTo, m.replyTo);
  for (std::size_t i = 0; i < kMsgReplyCount; ++i) {
    PutU32(out, kMsgReplies + 4 * i, m.replies[i]);
  }
  PutBytes(out, kMsgDateText, m.dateText);
}

// The braces fill the struct by position, so these three reads must stay in the order in which
// SquishIndexRecord declares its members. A record is three 32-bit values, 12 bytes.
SquishIndexRecord DecodeIndexRecord(const std::uint8_t* in) {
  return SquishIndexRecord{GetU32(in, kIdxFrameOffset),
                           GetU32(in, kIdxUniqueId), GetU32(in, kIdxNameHash)};
}

void EncodeIndexRecord(const SquishIndexRecord& rec, std::uint8_t* out) {
  PutU32(out, kIdxFrameOffset, rec.frameOffset);
  PutU32(out, kIdxUniqueId, rec.uniqueId);
  PutU32(out, kIdxNameHash, rec.nameHash);
}

// Hashes every byte of the view and does not stop at a 0, so a name from a padded field must be
// cut to its text first. "Ab" and "AB" both give 0x61 * 16 + 0x62 = 0x672; an empty name gives 0.
std::uint32_t NameHash(std::string_view name) {
  std::uint32_t h = 0;
  for (char ch : name) {
    // Without the cast, bytes from 0x80 up would be negative where char is signed and would be
    // subtracted from the hash. Only A to Z are folded; other letters keep their case.
    auto c = static_cast<std::uint8_t>(ch);
    if (c >= 'A' && c <= 'Z') c = static_cast<std::uint8_t>(c - 'A' + 'a');
    h = (h << 4) + c;
    // The next shift pushes the top four bits out, so they are first copied down to bits 4 to 7 by
    // g >> 24.
    const std::uint32_t g = h & 0xF0000000u;
    // The high nibble is ORed back in and stays: other programs keep this
    // (not the ELF hash's XOR), and their index must match ours.
    if (g != 0) h |= (g >> 24) | g;
  }
  // Bit 31 may still be set by the last step; clearing it keeps the result within 31 bits.
  return h & 0x7FFFFFFFu;
}

}  // namespace kelmar::squish
