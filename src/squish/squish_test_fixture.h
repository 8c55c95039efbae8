// Test support for the Squish tests: a base laid out byte by byte from the
// format's offset tables (the numbers below are the layout, written out
// again on purpose instead of taken from squish_format.h), and a checker
// that reads a base's raw bytes and reports every broken rule that the
// programs sharing the area insist on.
#ifndef KELMAR_SQUISH_SQUISH_TEST_FIXTURE_H_
#define KELMAR_SQUISH_SQUISH_TEST_FIXTURE_H_

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "squish/squish_format.h"
#include "squish/squish_msg_base.h"
#include "testing/test_support.h"

namespace kelmar::squish::test {

using kelmar::testing::ByteBuilder;
using kelmar::testing::Bytes;

// The set-up every Squish test shares (AreaTest's): a temporary directory
// for its areas and an Env over the real files whose clock can be fixed and
// whose pauses between lock tries are only counted.
class SquishAreaTest : public kelmar::testing::AreaTest {};

using kelmar::testing::U16At;
using kelmar::testing::U32At;

inline std::string StrAt(const Bytes& b, std::size_t off, std::size_t n) {
  std::string s;
  for (std::size_t i = 0; i < n && b.at(off + i) != 0; ++i) {
    s.push_back(static_cast<char>(b.at(off + i)));
  }
  return s;
}

struct FixtureMsg {
  std::uint32_t attributes = 0;
  std::string from;
  std::string to;
  std::string subject;
  FidoAddr orig;
  FidoAddr dest;
  // The stored bytes: date word, then time word (little-endian each).
  std::uint32_t dateWritten = 0;
  std::uint32_t replyTo = 0;
  std::uint32_t firstReply = 0;
  std::string control;         // the control area, exactly as stored
  std::string text;            // the text, exactly as stored (no NUL added)
  std::uint32_t slack = 0;     // frameLength beyond messageLength
  std::uint32_t uniqueId = 0;  // 0: the next one
  // The index hash, when not NameHash(to) with the received bit.
  bool overrideHash = false;
  std::uint32_t hash = 0;
};

// The three files of an area, built in memory. Frames are placed one after
// another behind the 256-byte base header in the order they are added.
class AreaBytes {
 public:
  AreaBytes() : sqd(256) {}

  // Appends a message frame and its index record; gives its offset.
  std::uint32_t Add(const FixtureMsg& m) {
    const auto at = static_cast<std::uint32_t>(sqd.size());
    const auto messageLength =
        static_cast<std::uint32_t>(238 + m.control.size() + m.text.size());
    // Frame header: signature, next, prev, frameLength, messageLength,
    // controlLength, frameType at 0, 4, 8, 12, 16, 20, 24; 28 bytes.
    ByteBuilder f(28);
    f.U32(0, 0xAFAE4453)
        .U32(4, 0)
        .U32(8, lastFrame_)
        .U32(12, messageLength + m.slack)
        .U32(16, messageLength)
        .U32(20, static_cast<std::uint32_t>(m.control.size()))
        .U16(24, 0);
    // Message header: attributes 0, from 4, to 40, subject 76, origAddr
    // 148, destAddr 156, dateWritten 164, dateArrived 168, utcOffset 172,
    // replyTo 174, replies 178, dateText 218; 238 bytes.
    ByteBuilder h(238);
    h.U32(0, m.attributes)
        .Str(4, m.from, 36)
        .Str(40, m.to, 36)
        .Str(76, m.subject, 72)
        .U16(148, m.orig.zone)
        .U16(150, m.orig.net)
        .U16(152, m.orig.node)
        .U16(154, m.orig.point)
        .U16(156, m.dest.zone)
        .U16(158, m.dest.net)
        .U16(160, m.dest.node)
        .U16(162, m.dest.point)
        .U32(164, m.dateWritten)
        .U32(174, m.replyTo)
        .U32(178, m.firstReply);
    sqd.AppendRaw(f.bytes())
        .AppendRaw(h.bytes())
        .AppendRaw(m.control)
        .AppendRaw(m.text)
        .AppendRaw(Bytes(m.slack, 0));
    if (lastFrame_ != 0) sqd.U32(lastFrame_ + 4, at);  // the previous' next
    if (firstFrame_ == 0) firstFrame_ = at;
    lastFrame_ = at;
    const std::uint32_t id = m.uniqueId != 0 ? m.uniqueId : nextId_;
    nextId_ = id + 1;
    std::uint32_t hash =
        NameHash(m.to) | ((m.attributes & 4) ? 0x80000000u : 0);
    if (m.overrideHash) hash = m.hash;
    sqi.AppendU32(at).AppendU32(id).AppendU32(hash);
    ++count_;
    return at;
  }

  // Appends a free frame of `length` body bytes at the end of the free
  // chain; gives its offset.
  std::uint32_t AddFree(std::uint32_t length) {
    const auto at = static_cast<std::uint32_t>(sqd.size());
    ByteBuilder f(28);
    f.U32(0, 0xAFAE4453)
        .U32(8, lastFree_)
        .U32(12, length)
        .U32(16, 238)
        .U16(24, 1);
    sqd.AppendRaw(f.bytes()).AppendRaw(Bytes(length, 0x5A));
    if (lastFree_ != 0) sqd.U32(lastFree_ + 4, at);
    if (firstFree_ == 0) firstFree_ = at;
    lastFree_ = at;
    return at;
  }

  // An index record behind the ones in use, as other programs leave them.
  void AddStaleRecord(std::uint32_t frame, std::uint32_t id,
                      std::uint32_t hash) {
    sqi.AppendU32(frame).AppendU32(id).AppendU32(hash);
  }

  // Base header: headerLength 0, msgCount 4, highMessage 8, skipMessages
  // 12, highWater 16, nextUniqueId 20, baseName 24, firstFrame 104,
  // lastFrame 108, firstFreeFrame 112, lastFreeFrame 116, endFrame 120,
  // maxMessages 124, keepDays 128, frameHeaderSize 130.
  void FinishHeader() {
    sqd.U16(0, 256)
        .U32(4, count_)
        .U32(8, count_)
        .U32(12, skip)
        .U32(16, 0)
        .U32(20, nextId_)
        .Str(24, "area", 80)
        .U32(104, firstFrame_)
        .U32(108, lastFrame_)
        .U32(112, firstFree_)
        .U32(116, lastFree_)
        .U32(120, static_cast<std::uint32_t>(sqd.size()))
        .U32(124, maxMessages)
        .U16(128, 0)
        .U16(130, 28);
  }

  // Writes base.sqd, base.sqi and (when it has bytes) base.sql.
  bool Write(const std::string& base) {
    FinishHeader();
    return kelmar::testing::WriteFileBytes(base + ".sqd", sqd.bytes()) &&
           kelmar::testing::WriteFileBytes(base + ".sqi", sqi.bytes()) &&
           (sql.size() == 0 ||
            kelmar::testing::WriteFileBytes(base + ".sql", sql.bytes()));
  }

  ByteBuilder sqd;
  ByteBuilder sqi;
  ByteBuilder sql;
  std::uint32_t skip = 0;
  std::uint32_t maxMessages = 0;

 private:
  std::uint32_t firstFrame_ = 0, lastFrame_ = 0;
  std::uint32_t firstFree_ = 0, lastFree_ = 0;
  std::uint32_t nextId_ = 1;
  std::uint32_t count_ = 0;
};

// What a check found in a base, read from its raw bytes.
struct BaseReport {
  std::vector<std::string> problems;  // empty: the base checks out
  std::uint32_t msgCount = 0;
  std::vector<std::uint32_t> chain;      // message frames, first to last
  std::vector<std::uint32_t> freeChain;  // free frames, first to last
  std::vector<std::uint32_t> ids;        // unique ids of records in use
};

// Checks a base the way the programs sharing it rely on it: header length
// 256, highMessage = msgCount, the message chain walked forwards and back
// gives the frames of the index records in index order, the free chain
// likewise holds only free frames, no frame is in both, every frame ends at
// or before endFrame, unique ids increase and stay below nextUniqueId, and
// each hash is NameHash of the frame's recipient with the received bit.
inline BaseReport CheckBase(const std::string& base) {
  BaseReport r;
  const Bytes d = kelmar::testing::ReadFileBytes(base + ".sqd");
  const Bytes x = kelmar::testing::ReadFileBytes(base + ".sqi");
  auto fail = [&r](const std::string& why) { r.problems.push_back(why); };
  if (d.size() < 256) {
    fail("data file shorter than its base header");
    return r;
  }
  if (U16At(d, 0) != 256) fail("header length not 256");
  r.msgCount = U32At(d, 4);
  if (U32At(d, 8) != r.msgCount) fail("highMessage differs from msgCount");
  const std::uint32_t nextId = U32At(d, 20);
  const std::uint32_t endFrame = U32At(d, 120);
  if (endFrame > d.size()) fail("endFrame beyond the data file");
  if (x.size() < 12ull * r.msgCount) {
    fail("index shorter than msgCount records");
    return r;
  }
  auto frameOk = [&](std::uint32_t at) {
    return at >= 256 && static_cast<std::uint64_t>(at) + 28 <= d.size();
  };
  auto walk = [&](std::uint32_t first, std::uint32_t last, std::uint16_t type,
                  std::vector<std::uint32_t>* out, const char* name) {
    std::set<std::uint32_t> seen;
    std::uint32_t prev = 0;
    for (std::uint32_t at = first; at != 0; at = U32At(d, at + 4)) {
      if (!frameOk(at) || !seen.insert(at).second) {
        fail(std::string(name) + ": bad or repeated frame");
        return;
      }
      if (U32At(d, at + 8) != prev) fail(std::string(name) + ": prev link");
      if (U16At(d, at + 24) != type) fail(std::string(name) + ": frame type");
      if (static_cast<std::uint64_t>(at) + 28 + U32At(d, at + 12) > endFrame) {
        fail(std::string(name) + ": frame passes endFrame");
      }
      if (type == 0 && U32At(d, at + 16) > U32At(d, at + 12)) {
        fail(std::string(name) + ": messageLength beyond frameLength");
      }
      out->push_back(at);
      prev = at;
    }
    if (prev != last) fail(std::string(name) + ": last frame");
    // Backwards.
    std::vector<std::uint32_t> back;
    for (std::uint32_t at = last; at != 0 && back.size() <= out->size();
         at = U32At(d, at + 8)) {
      if (!frameOk(at)) break;
      back.insert(back.begin(), at);
    }
    if (back != *out) fail(std::string(name) + ": backward walk differs");
  };
  walk(U32At(d, 104), U32At(d, 108), 0, &r.chain, "message chain");
  walk(U32At(d, 112), U32At(d, 116), 1, &r.freeChain, "free chain");
  for (std::uint32_t f : r.freeChain) {
    for (std::uint32_t m : r.chain) {
      if (f == m) fail("a frame in both chains");
    }
  }
  std::vector<std::uint32_t> indexed;
  std::uint32_t lastId = 0;
  for (std::uint32_t i = 0; i < r.msgCount; ++i) {
    const std::uint32_t at = U32At(x, 12 * i);
    const std::uint32_t id = U32At(x, 12 * i + 4);
    const std::uint32_t hash = U32At(x, 12 * i + 8);
    indexed.push_back(at);
    r.ids.push_back(id);
    if (i > 0 && id <= lastId) fail("unique ids do not increase");
    if (id >= nextId) fail("unique id not below nextUniqueId");
    lastId = id;
    if (!frameOk(at) || static_cast<std::uint64_t>(at) + 28 + 238 > d.size()) {
      fail("index record points outside the data file");
      continue;
    }
    const std::uint32_t attrs = U32At(d, at + 28);
    const std::string to = StrAt(d, at + 28 + 40, 36);
    const std::uint32_t want = NameHash(to) | ((attrs & 4) ? 0x80000000u : 0);
    if (hash != want) fail("hash of record " + std::to_string(i + 1));
  }
  if (indexed != r.chain) fail("index differs from the message chain");
  return r;
}

// The problems of a base as one text, for EXPECT_EQ(..., "").
inline std::string Problems(const std::string& base) {
  std::string all;
  for (const std::string& p : CheckBase(base).problems) all += p + "; ";
  return all;
}

// An area opened on `base` (its files must exist).
inline std::unique_ptr<SquishMsgBase> OpenSquish(const std::string& base) {
  auto area = SquishMsgBase::Create();
  area->SetArea(base);
  EXPECT_EQ(area->OpenArea(), kOk);
  return area;
}

// The whole loaded text, from LoadText on, as characters and as lines.
inline std::string TextOf(msgbase::MsgBase& area) {
  area.LoadText();
  return kelmar::testing::AllChars(area);
}
inline std::vector<std::string> LinesOf(msgbase::MsgBase& area) {
  area.LoadText();
  return kelmar::testing::AllLines(area);
}

// Saves a message with the given names and text lines.
inline Status SaveSimple(msgbase::MsgBase& area, const std::string& from,
                         const std::string& to, const std::string& text) {
  area.BeginNewMessage();
  area.SetFromName(from);
  area.SetToName(to);
  area.SetSubject("Subject of " + from);
  area.SetDateText("06-14-24");
  area.SetTimeText("10:20");
  area.PutText(text);
  return area.SaveMessage();
}

}  // namespace kelmar::squish::test

#endif  // KELMAR_SQUISH_SQUISH_TEST_FIXTURE_H_
