// Test support for the Hudson tests: a base written byte by byte from the
// format's offset tables (the numbers below are the layout, written out
// again on purpose instead of taken from hudson_format.h), and readers of
// the raw files.
#ifndef KELMAR_HUDSON_HUDSON_TEST_FIXTURE_H_
#define KELMAR_HUDSON_HUDSON_TEST_FIXTURE_H_

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "fileio/env.h"
#include "hudson/hudson_msg_base.h"
#include "testing/test_support.h"

namespace kelmar::hudson::test {

using kelmar::testing::AllChars;
using kelmar::testing::ByteBuilder;
using kelmar::testing::Bytes;
using kelmar::testing::U16At;

// One message of a fixture base.
struct FixtureMsg {
  std::uint16_t number = 0;
  std::uint8_t board = 1;
  std::string from = "Sender";
  std::string to = "Receiver";
  std::string subject = "Subject";
  std::string date = "01-02-93";
  std::string time = "12:34";
  std::string text;  // split into blocks of 255
  std::uint8_t msgAttr = 0;
  std::uint8_t netAttr = 0;
  bool deletedEntry = false;  // index entry 0xFFFF, to-index "* Deleted *"
  int claimBlocks = -1;       // the header's block count, when not the real
  std::vector<std::uint8_t> blockCounts;  // explicit counts per block
};

// The five files of a base, built in memory.
class BaseBytes {
 public:
  BaseBytes() : info(406) { info.U16(0, 1); }

  // Appends a message; gives its position.
  std::size_t Add(const FixtureMsg& m) {
    const std::size_t position = hdr.size() / 187;
    const auto firstBlock = static_cast<std::uint16_t>(txt.size() / 256);
    std::size_t blocks = 0;
    if (!m.blockCounts.empty()) {
      std::size_t from = 0;
      for (std::uint8_t count : m.blockCounts) {
        ByteBuilder b(256);
        b.U8(0, count).Raw(1, m.text.substr(from, count));
        txt.AppendRaw(b.bytes());
        from += count;
        ++blocks;
      }
    } else {
      std::size_t from = 0;
      do {
        const std::string piece = m.text.substr(from, 255);
        ByteBuilder b(256);
        b.U8(0, static_cast<std::uint8_t>(piece.size())).Raw(1, piece);
        txt.AppendRaw(b.bytes());
        from += 255;
        ++blocks;
      } while (from < m.text.size());
    }
    // Header: number 0, reply 2, see-also 4, read 6, first block 8, blocks
    // 10, dest net/node 12/14, orig net/node 16/18, zones 20/21, cost 22,
    // attrs 24/25, board 26, time 27 (6), date 33 (9), to 42 (36), from 78
    // (36), subject 114 (73).
    ByteBuilder h(187);
    h.U16(0, m.number)
        .U16(8, firstBlock)
        .U16(10, m.claimBlocks >= 0 ? static_cast<std::uint16_t>(m.claimBlocks)
                                    : static_cast<std::uint16_t>(blocks))
        .U8(24, m.msgAttr)
        .U8(25, m.netAttr)
        .U8(26, m.board);
    Text(h, 27, m.time);
    Text(h, 33, m.date);
    Text(h, 42, m.to);
    Text(h, 78, m.from);
    Text(h, 114, m.subject);
    hdr.AppendRaw(h.bytes());
    ByteBuilder ix(3);
    ix.U16(0, m.deletedEntry ? 0xFFFF : m.number).U8(2, m.board);
    idx.AppendRaw(ix.bytes());
    ByteBuilder to(36);
    Text(to, 0, m.deletedEntry ? "* Deleted *" : m.to);
    toidx.AppendRaw(to.bytes());
    if (!m.deletedEntry) {
      high = std::max<std::uint16_t>(high, m.number);
      ++total;
      ++boardCount[m.board];
    }
    return position;
  }

  static void Text(ByteBuilder& b, std::size_t off, const std::string& s) {
    b.U8(off, static_cast<std::uint8_t>(s.size())).Raw(off + 1, s);
  }

  // Writes the five files (names as given) into `dir`.
  void Write(const std::string& dir, bool upperCase = false) {
    info.U16(2, high).U16(4, total);
    for (int b = 1; b <= 200; ++b) {
      info.U16(6 + 2 * static_cast<std::size_t>(b - 1), boardCount[b]);
    }
    auto name = [&](const char* lower, const char* upper) {
      return dir + "/" + (upperCase ? upper : lower);
    };
    kelmar::testing::WriteFileBytes(name("msginfo.bbs", "MSGINFO.BBS"),
                                    info.bytes());
    kelmar::testing::WriteFileBytes(name("msghdr.bbs", "MSGHDR.BBS"),
                                    hdr.bytes());
    kelmar::testing::WriteFileBytes(name("msgidx.bbs", "MSGIDX.BBS"),
                                    idx.bytes());
    kelmar::testing::WriteFileBytes(name("msgtoidx.bbs", "MSGTOIDX.BBS"),
                                    toidx.bytes());
    kelmar::testing::WriteFileBytes(name("msgtxt.bbs", "MSGTXT.BBS"),
                                    txt.bytes());
  }

  ByteBuilder info;
  ByteBuilder hdr, idx, toidx, txt;
  std::uint16_t high = 0, total = 0;
  std::uint16_t boardCount[201] = {};
};

// The set-up every Hudson test shares (AreaTest's): a temporary directory
// for the base and an Env over the real files whose pauses between lock
// tries are only counted.
class HudsonBaseTest : public kelmar::testing::AreaTest {
 protected:
  std::string Dir() const { return dir_.path(); }
  std::string Area(int board) const {
    char buf[8];
    std::snprintf(buf, sizeof buf, "%03d", board);
    return buf + Dir();
  }
  std::string File(const char* name) const { return dir_.Join(name); }
  Bytes Raw(const char* name) const {
    return kelmar::testing::ReadFileBytes(File(name));
  }

  // Opens board `board` of the test's base; settings without the commits
  // to disk, which only cost time here.
  std::unique_ptr<HudsonMsgBase> Open(int board, Status* status = nullptr) {
    auto base = HudsonMsgBase::Create();
    HudsonSettings settings;
    settings.commitAfterSave = false;
    base->SetSettings(settings);
    base->SetArea(Area(board));
    const Status s = base->OpenArea();
    if (status != nullptr) *status = s;
    return base;
  }
};

// Every line ReadLine gives until AtTextEnd, each followed by "|" and, when
// it did not end at a carriage return, "~".
inline std::string AllLines(msgbase::MsgBase& base, std::uint16_t width = 80) {
  std::string out;
  for (int guard = 0; guard < 10000 && !base.AtTextEnd(); ++guard) {
    out += base.ReadLine(width);
    out += base.LastLineWrapped() ? "~|" : "|";
  }
  return out;
}

// The numbers a walk of the board visits.
inline std::vector<int> WalkNumbers(HudsonMsgBase& base) {
  std::vector<int> numbers;
  for (base.GoFirst(1); base.IsFound(); base.GoNext()) {
    base.LoadHeader();
    numbers.push_back(base.MsgNumber());
    if (numbers.size() > 70000) break;
  }
  return numbers;
}

inline Status SaveText(HudsonMsgBase& base, const std::string& from,
                       const std::string& to, const std::string& subject,
                       const std::string& text) {
  base.BeginNewMessage();
  base.SetFromName(from);
  base.SetToName(to);
  base.SetSubject(subject);
  base.SetDateText("12-24-26");
  base.SetTimeText("20:15");
  base.PutText(text);
  return base.SaveMessage();
}

}  // namespace kelmar::hudson::test

#endif  // KELMAR_HUDSON_HUDSON_TEST_FIXTURE_H_
