#include "hudson/hudson_format.h"

#include <algorithm>
#include <cstring>

#include "util/byte_order.h"

namespace kelmar::hudson {

using util::GetU16;
using util::PutU16;

std::string DecodeText(const std::uint8_t* in, std::size_t width) {
  // A count beyond the field is damage; the field's characters are all
  // there is.
  const std::size_t count = std::min<std::size_t>(in[0], width);
  return std::string(reinterpret_cast<const char*>(in + 1), count);
}

void EncodeText(const std::string& text, std::size_t width, std::uint8_t* out) {
  const std::size_t count = std::min(text.size(), width);
  std::memset(out, 0, width + 1);
  out[0] = static_cast<std::uint8_t>(count);
  std::memcpy(out + 1, text.data(), count);
}

HudsonInfo DecodeInfo(const std::uint8_t* in) {
  HudsonInfo info;
  info.lowNumber = GetU16(in, kInfoLowNumber);
  info.highNumber = GetU16(in, kInfoHighNumber);
  info.totalCount = GetU16(in, kInfoTotalCount);
  for (std::size_t b = 0; b < info.boardCount.size(); ++b) {
    info.boardCount[b] = GetU16(in, kInfoBoardCount + 2 * b);
  }
  return info;
}

void EncodeInfo(const HudsonInfo& info, std::uint8_t* out) {
  PutU16(out, kInfoLowNumber, info.lowNumber);
  PutU16(out, kInfoHighNumber, info.highNumber);
  PutU16(out, kInfoTotalCount, info.totalCount);
  for (std::size_t b = 0; b < info.boardCount.size(); ++b) {
    PutU16(out, kInfoBoardCount + 2 * b, info.boardCount[b]);
  }
}

HudsonHeader DecodeHeader(const std::uint8_t* in) {
  HudsonHeader h;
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
  h.destZone = in[kHdrDestZone];
  h.origZone = in[kHdrOrigZone];
  h.cost = GetU16(in, kHdrCost);
  h.msgAttr = in[kHdrMsgAttr];
  h.netAttr = in[kHdrNetAttr];
  h.board = in[kHdrBoard];
  h.time = DecodeText(in + kHdrTime, kTimeWidth);
  h.date = DecodeText(in + kHdrDate, kDateWidth);
  h.toName = DecodeText(in + kHdrToName, kNameWidth);
  h.fromName = DecodeText(in + kHdrFromName, kNameWidth);
  h.subject = DecodeText(in + kHdrSubject, kSubjectWidth);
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
  EncodeText(h.time, kTimeWidth, out + kHdrTime);
  EncodeText(h.date, kDateWidth, out + kHdrDate);
  EncodeText(h.toName, kNameWidth, out + kHdrToName);
  EncodeText(h.fromName, kNameWidth, out + kHdrFromName);
  EncodeText(h.subject, kSubjectWidth, out + kHdrSubject);
}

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
