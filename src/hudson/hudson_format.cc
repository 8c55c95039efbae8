/*
 * Translates Hudson's info, header and index records between raw bytes and structs, field by field
 * at the named offsets, so neither struct padding nor the host's byte order reaches the disk. The
 * functions keep no state and report no errors: buffers must have full record size, and numbers
 * pass through unchecked. Header decoding is split into numbers and texts, so a caller can take
 * either part alone.
 */
#include "hudson/hudson_format.h"

#include <algorithm>
#include <cstring>

#include "util/byte_order.h"
#include "util/strings.h"

namespace kelmar::hudson {

using util::CountedToText;
using util::GetU16;
using util::PutU16;
using util::TextToCounted;

HudsonInfo DecodeInfo(const std::uint8_t* in) {
  HudsonInfo info;
  info.lowNumber = GetU16(in, kInfoLowNumber);
  info.highNumber = GetU16(in, kInfoHighNumber);
  info.totalCount = GetU16(in, kInfoTotalCount);
  // Index b stands for board b + 1: board 42 has b = 41 and its word at 6 + 82 = 88.
  for (std::size_t b = 0; b < info.boardCount.size(); ++b) {
    info.boardCount[b] = GetU16(in, kInfoBoardCount + 2 * b);
  }
  return info;
}

// The three words and 200 board words fill all 406 bytes, so nothing old in the buffer survives.
void EncodeInfo(const HudsonInfo& info, std::uint8_t* out) {
  PutU16(out, kInfoLowNumber, info.lowNumber);
  PutU16(out, kInfoHighNumber, info.highNumber);
  PutU16(out, kInfoTotalCount, info.totalCount);
  for (std::size_t b = 0; b < info.boardCount.size(); ++b) {
    PutU16(out, kInfoBoardCount + 2 * b, info.boardCount[b]);
  }
}

// Sets every field, so a header reused in a loop keeps nothing of the record before.
void DecodeHeader(const std::uint8_t* in, HudsonHeader* out) {
  DecodeHeaderNumbers(in, out);
  HudsonHeader& h = *out;
  util::AssignCounted(in + kHdrTime, kTimeWidth, h.time);
  util::AssignCounted(in + kHdrDate, kDateWidth, h.date);
  // A count byte beyond the field is cut to its width: 255 here gives 35 characters.
  util::AssignCounted(in + kHdrToName, kNameWidth, h.toName);
  util::AssignCounted(in + kHdrFromName, kNameWidth, h.fromName);
  util::AssignCounted(in + kHdrSubject, kSubjectWidth, h.subject);
}

// Reads the same five fields as DecodeHeader; a changed offset or width must suit both.
void DecodeHeaderTexts(const std::uint8_t* in, msgbase::MsgHeader& value) {
  util::AssignCounted(in + kHdrTime, kTimeWidth, value.timeText);
  util::AssignCounted(in + kHdrDate, kDateWidth, value.dateText);
  util::AssignCounted(in + kHdrToName, kNameWidth, value.toName);
  util::AssignCounted(in + kHdrFromName, kNameWidth, value.fromName);
  util::AssignCounted(in + kHdrSubject, kSubjectWidth, value.subject);
}

void DecodeHeaderNumbers(const std::uint8_t* in, HudsonHeader* out) {
  HudsonHeader& h = *out;
  h.msgNumber = GetU16(in, kHdrMsgNumber);
  h.replyTo = GetU16(in, kHdrReplyTo);
  h.seeAlso = GetU16(in, kHdrSeeAlso);
  h.timesRead = GetU16(in, kHdrTimesRead);
  h.startBlock = GetU16(in, kHdrStartBlock);
  h.numBlocks = GetU16(in, kHdrNumBlocks);
  h.destNet = GetU16(in, kHdrDestNet);
  h.destNode = GetU16(in, kHdrDestNode);
  h.origNet = GetU16(in, kHdrOrigNet);
  h.origNode = GetU16(in, kHdrOrigNode);
  // Zones are single bytes, so they are copied without byte-order handling.
  h.destZone = in[kHdrDestZone];
  h.origZone = in[kHdrOrigZone];
  h.cost = GetU16(in, kHdrCost);
  h.msgAttr = in[kHdrMsgAttr];
  h.netAttr = in[kHdrNetAttr];
  h.board = in[kHdrBoard];
}

HudsonHeader DecodeHeader(const std::uint8_t* in) {
  HudsonHeader h;
  DecodeHeader(in, &h);
  return h;
}

void EncodeHeader(const HudsonHeader& h, std::uint8_t* out) {
  PutU16(out, kHdrMsgNumber, h.msgNumber);
  PutU16(out, kHdrReplyTo, h.replyTo);
  PutU16(out, kHdrSeeAlso, h.seeAlso);
  PutU16(out, kHdrTimesRead, h.timesRead);
  PutU16(out, kHdrStartBlock, h.startBlock);
  PutU16(out, kHdrNumBlocks, h.numBlocks);
  PutU16(out, kHdrDestNet, h.destNet);
  PutU16(out, kHdrDestNode, h.destNode);
  PutU16(out, kHdrOrigNet, h.origNet);
  PutU16(out, kHdrOrigNode, h.origNode);
  out[kHdrDestZone] = h.destZone;
  out[kHdrOrigZone] = h.origZone;
  PutU16(out, kHdrCost, h.cost);
  out[kHdrMsgAttr] = h.msgAttr;
  out[kHdrNetAttr] = h.netAttr;
  out[kHdrBoard] = h.board;
  // A subject of 80 characters is stored as its first 72.
  TextToCounted(h.time, kTimeWidth, out + kHdrTime);
  TextToCounted(h.date, kDateWidth, out + kHdrDate);
  TextToCounted(h.toName, kNameWidth, out + kHdrToName);
  TextToCounted(h.fromName, kNameWidth, out + kHdrFromName);
  TextToCounted(h.subject, kSubjectWidth, out + kHdrSubject);
}

// A deleted entry is not singled out: bytes FF FF 01 give number 65535 on board 1, and the caller
// must compare with kDeletedNumber.
HudsonIndexEntry DecodeIndexEntry(const std::uint8_t* in) {
  HudsonIndexEntry e;
  e.msgNumber = GetU16(in, kIdxMsgNumber);
  e.board = in[kIdxBoard];
  return e;
}

void EncodeIndexEntry(const HudsonIndexEntry& entry, std::uint8_t* out) {
  PutU16(out, kIdxMsgNumber, entry.msgNumber);
  out[kIdxBoard] = entry.board;
}

}  // namespace kelmar::hudson
