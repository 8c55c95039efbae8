/*
 * Moves JAM records between structs and byte buffers one field at a time, so struct padding and
 * the machine's byte order never reach the disk layout. Each Decode/Encode pair uses the same
 * offsets, and decoding a record then encoding it gives back the same bytes. Nothing here does
 * file I/O or checks field values: callers supply buffers of the full record size and judge
 * signatures, offsets and lengths themselves. Subfields are the one variable-length part, appended
 * to a growing vector that NextSubfield can walk.
 */
#include "jam/jam_format.h"

#include <algorithm>

namespace kelmar::jam {

// The signature is copied, not tested; HasSignature on the raw bytes tells whether the block is
// JAM at all.
JamHeaderInfo DecodeHeaderInfo(const std::uint8_t* in) {
  JamHeaderInfo info;
  std::copy(in + kInfoSignature, in + kInfoSignature + 4,
            info.signature.begin());
  info.dateCreated = GetU32(in, kInfoDateCreated);
  info.modCounter = GetU32(in, kInfoModCounter);
  info.activeCount = GetU32(in, kInfoActiveCount);
  info.passwordCrc = GetU32(in, kInfoPasswordCrc);
  info.baseNumber = GetU32(in, kInfoBaseNumber);
  std::copy(in + kInfoReserved, in + kInfoReserved + kInfoReservedSize,
            info.reserved.begin());
  return info;
}

// The 24 bytes of fields and 1000 reserved bytes cover the whole block, so `out` needs no clearing
// first.
void EncodeHeaderInfo(const JamHeaderInfo& info, std::uint8_t* out) {
  std::copy(info.signature.begin(), info.signature.end(), out + kInfoSignature);
  PutU32(out, kInfoDateCreated, info.dateCreated);
  PutU32(out, kInfoModCounter, info.modCounter);
  PutU32(out, kInfoActiveCount, info.activeCount);
  PutU32(out, kInfoPasswordCrc, info.passwordCrc);
  PutU32(out, kInfoBaseNumber, info.baseNumber);
  std::copy(info.reserved.begin(), info.reserved.end(), out + kInfoReserved);
}

// Reads four bytes at offset 0, where both the info block and a message header keep their
// signature, so it serves for either.
bool HasSignature(const std::uint8_t* in) {
  return std::equal(kSignature.begin(), kSignature.end(), in);
}

JamMsgHeader DecodeMsgHeader(const std::uint8_t* in) {
  JamMsgHeader h;
  std::copy(in + kHdrSignature, in + kHdrSignature + 4, h.signature.begin());
  h.revision = GetU16(in, kHdrRevision);
  h.reserved = GetU16(in, kHdrReserved);
  h.subfieldLength = GetU32(in, kHdrSubfieldLength);
  h.timesRead = GetU32(in, kHdrTimesRead);
  h.msgIdCrc = GetU32(in, kHdrMsgIdCrc);
  h.replyIdCrc = GetU32(in, kHdrReplyIdCrc);
  h.replyTo = GetU32(in, kHdrReplyTo);
  h.firstReply = GetU32(in, kHdrFirstReply);
  h.nextReply = GetU32(in, kHdrNextReply);
  h.dateWritten = GetU32(in, kHdrDateWritten);
  h.dateReceived = GetU32(in, kHdrDateReceived);
  h.dateProcessed = GetU32(in, kHdrDateProcessed);
  h.msgNumber = GetU32(in, kHdrMsgNumber);
  h.attributes = GetU32(in, kHdrAttributes);
  h.attributes2 = GetU32(in, kHdrAttributes2);
  h.textOffset = GetU32(in, kHdrTextOffset);
  h.textLength = GetU32(in, kHdrTextLength);
  h.passwordCrc = GetU32(in, kHdrPasswordCrc);
  h.cost = GetU32(in, kHdrCost);
  return h;
}

// subfieldLength is written as given, so it must already equal the size of the subfield area that
// follows the header.
void EncodeMsgHeader(const JamMsgHeader& h, std::uint8_t* out) {
  std::copy(h.signature.begin(), h.signature.end(), out + kHdrSignature);
  PutU16(out, kHdrRevision, h.revision);
  PutU16(out, kHdrReserved, h.reserved);
  PutU32(out, kHdrSubfieldLength, h.subfieldLength);
  PutU32(out, kHdrTimesRead, h.timesRead);
  PutU32(out, kHdrMsgIdCrc, h.msgIdCrc);
  PutU32(out, kHdrReplyIdCrc, h.replyIdCrc);
  PutU32(out, kHdrReplyTo, h.replyTo);
  PutU32(out, kHdrFirstReply, h.firstReply);
  PutU32(out, kHdrNextReply, h.nextReply);
  PutU32(out, kHdrDateWritten, h.dateWritten);
  PutU32(out, kHdrDateReceived, h.dateReceived);
  PutU32(out, kHdrDateProcessed, h.dateProcessed);
  PutU32(out, kHdrMsgNumber, h.msgNumber);
  PutU32(out, kHdrAttributes, h.attributes);
  PutU32(out, kHdrAttributes2, h.attributes2);
  PutU32(out, kHdrTextOffset, h.textOffset);
  PutU32(out, kHdrTextLength, h.textLength);
  PutU32(out, kHdrPasswordCrc, h.passwordCrc);
  PutU32(out, kHdrCost, h.cost);
}

// Id 2 with "Bob" adds 11 bytes: 02 00, 00 00, 03 00 00 00, then the three characters. Empty data
// adds just the 8-byte head.
void AppendSubfield(std::vector<std::uint8_t>& area, std::uint16_t id,
                    const std::string& data) {
  std::uint8_t head[kSubfieldHeaderSize];
  PutU16(head, kSfId, id);
  // `head` starts uninitialised, so the zero must be written explicitly.
  PutU16(head, kSfIdHigh, 0);
  PutU32(head, kSfDataLength, static_cast<std::uint32_t>(data.size()));
  area.insert(area.end(), head, head + kSubfieldHeaderSize);
  area.insert(area.end(), data.begin(), data.end());
}

JamIndexRecord DecodeIndexRecord(const std::uint8_t* in) {
  // Values are matched to members by position; reordering the struct's same-typed members would
  // swap them without a compile error.
  return JamIndexRecord{GetU32(in, kIdxToCrc), GetU32(in, kIdxHeaderOffset)};
}

void EncodeIndexRecord(const JamIndexRecord& rec, std::uint8_t* out) {
  PutU32(out, kIdxToCrc, rec.toCrc);
  PutU32(out, kIdxHeaderOffset, rec.headerOffset);
}

JamLastReadRecord DecodeLastReadRecord(const std::uint8_t* in) {
  // Positional here too: the order must stay that of the struct's members.
  return JamLastReadRecord{GetU32(in, kLrUserCrc), GetU32(in, kLrUserId),
                           GetU32(in, kLrLastReadMsg),
                           GetU32(in, kLrHighReadMsg)};
}

void EncodeLastReadRecord(const JamLastReadRecord& rec, std::uint8_t* out) {
  PutU32(out, kLrUserCrc, rec.userCrc);
  PutU32(out, kLrUserId, rec.userId);
  PutU32(out, kLrLastReadMsg, rec.lastReadMsg);
  PutU32(out, kLrHighReadMsg, rec.highReadMsg);
}

}  // namespace kelmar::jam
