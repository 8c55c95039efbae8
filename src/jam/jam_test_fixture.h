// Test support for the JAM tests: an area written byte by byte from the
// format's offset tables (the numbers below are the layout, written out
// again on purpose instead of taken from jam_format.h), and readers of the
// raw files.
#ifndef KELMAR_JAM_JAM_TEST_FIXTURE_H_
#define KELMAR_JAM_JAM_TEST_FIXTURE_H_

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "fileio/env.h"
#include "fileio/file_access.h"
#include "jam/jam_msg_base.h"
#include "testing/test_support.h"

namespace kelmar::jam::test {

using kelmar::testing::AllChars;
using kelmar::testing::AllLines;
using kelmar::testing::ByteBuilder;
using kelmar::testing::Bytes;
using kelmar::testing::U16At;
using kelmar::testing::U32At;

// The set-up every JAM test shares (a temporary directory, an Env whose
// clock can be fixed and whose lock pauses are counted).
class JamAreaTest : public kelmar::testing::AreaTest {};

struct Sub {
  std::uint16_t id;
  std::string data;
};

struct FixtureMsg {
  std::vector<Sub> subs;
  std::string text;
  std::uint32_t attributes = 0;
  std::uint32_t dateWritten = 0;
  std::uint32_t msgNumber = 0;  // 0: the number its index record gives
  std::uint32_t replyTo = 0, firstReply = 0, nextReply = 0;
  std::uint32_t cost = 0;
  // The index record, when not the usual one.
  bool deletedRecord = false;  // 0xFFFFFFFF, 0xFFFFFFFF
  bool overrideToCrc = false;
  std::uint32_t toCrc = 0;
};

// The four files of an area, built in memory.
class AreaBytes {
 public:
  explicit AreaBytes(std::uint32_t baseNumber = 1) {
    // Info block: signature, dateCreated, modCounter, activeCount,
    // passwordCrc, baseNumber at 0, 4, 8, 12, 16, 20; 1024 bytes.
    jhr.Raw(0, std::string("JAM\0", 4))
        .U32(4, 0)
        .U32(8, 0)
        .U32(12, 0)
        .U32(16, 0xFFFFFFFF)
        .U32(20, baseNumber)
        .U8(1023, 0);
    base_ = baseNumber;
  }

  // Appends a message; gives its header's offset.
  std::uint32_t Add(const FixtureMsg& m, std::uint32_t toCrc = 0) {
    const auto headerOffset = static_cast<std::uint32_t>(jhr.size());
    ByteBuilder subs;
    for (const Sub& s : m.subs) {
      subs.AppendU16(s.id).AppendU16(0).AppendU32(
          static_cast<std::uint32_t>(s.data.size()));
      subs.AppendRaw(s.data);
    }
    const auto number =
        m.msgNumber ? m.msgNumber
                    : base_ + static_cast<std::uint32_t>(jdx.size() / 8);
    ByteBuilder h(76);
    h.Raw(0, std::string("JAM\0", 4))
        .U16(4, 1)
        .U32(8, static_cast<std::uint32_t>(subs.size()))
        .U32(16, 0xFFFFFFFF)
        .U32(20, 0xFFFFFFFF)
        .U32(24, m.replyTo)
        .U32(28, m.firstReply)
        .U32(32, m.nextReply)
        .U32(36, m.dateWritten)
        .U32(48, number)
        .U32(52, m.attributes)
        .U32(60, static_cast<std::uint32_t>(jdt.size()))
        .U32(64, static_cast<std::uint32_t>(m.text.size()))
        .U32(68, 0xFFFFFFFF)
        .U32(72, m.cost);
    jhr.AppendRaw(h.bytes()).AppendRaw(subs.bytes());
    jdt.AppendRaw(m.text);
    if (m.deletedRecord) {
      jdx.AppendU32(0xFFFFFFFF).AppendU32(0xFFFFFFFF);
    } else {
      jdx.AppendU32(m.overrideToCrc ? m.toCrc : toCrc).AppendU32(headerOffset);
    }
    ++active;
    return headerOffset;
  }

  void SetActiveCount(std::uint32_t n) { jhr.U32(12, n); }

  // Writes base + ".JHR" etc. (or the given extensions).
  bool Write(const std::string& base, const char* hdr = ".JHR",
             const char* txt = ".JDT", const char* idx = ".JDX") {
    jhr.U32(12, active);
    return kelmar::testing::WriteFileBytes(base + hdr, jhr.bytes()) &&
           kelmar::testing::WriteFileBytes(base + txt, jdt.bytes()) &&
           kelmar::testing::WriteFileBytes(base + idx, jdx.bytes());
  }

  ByteBuilder jhr, jdt, jdx;
  std::uint32_t active = 0;

 private:
  std::uint32_t base_;
};

// An area handle opened on `base`; fails the test when it does not open.
inline std::unique_ptr<JamMsgBase> OpenJam(const std::string& base) {
  auto jam = std::make_unique<JamMsgBase>();
  jam->SetArea(base);
  const Status s = jam->OpenArea();
  EXPECT_EQ(s, kOk) << "opening " << base;
  return jam;
}

// A new area made at `base` (CreateArea) and opened; fails the test when
// either fails.
inline std::unique_ptr<JamMsgBase> CreateJam(const std::string& base) {
  auto jam = std::make_unique<JamMsgBase>();
  jam->SetArea(base);
  EXPECT_EQ(jam->CreateArea(0, 0), kOk) << "creating " << base;
  EXPECT_EQ(jam->OpenArea(), kOk) << "opening " << base;
  return jam;
}

// Builds a message of these fields, its control lines put before its text,
// and saves it; the save's status.
inline Status SaveText(JamMsgBase& jam, const std::string& from,
                       const std::string& to, const std::string& subject,
                       const std::string& text,
                       const std::vector<std::string>& controlLines = {}) {
  jam.BeginNewMessage();
  jam.SetFromName(from);
  jam.SetToName(to);
  jam.SetSubject(subject);
  for (const std::string& line : controlLines) jam.PutKludgeLine(line);
  jam.PutText(text);
  return jam.SaveMessage();
}

// True when another process cannot take byte 0 of `headerFile`: the area
// lock is held (by this process).
inline bool AreaLockedAgainstOthers(const std::string& headerFile) {
  return kelmar::testing::LockedByOthers(headerFile, 0, 1);
}

}  // namespace kelmar::jam::test

#endif  // KELMAR_JAM_JAM_TEST_FIXTURE_H_
