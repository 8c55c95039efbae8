// Test support for the Ezycom tests: boards written byte by byte from the
// format's offset tables (the numbers below are the layout, written out
// again on purpose instead of taken from ezycom_format.h), readers of the
// raw files, and an Env that fails one chosen call.
#ifndef KELMAR_EZYCOM_EZYCOM_TEST_FIXTURE_H_
#define KELMAR_EZYCOM_EZYCOM_TEST_FIXTURE_H_

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ezycom/ezycom_msg_base.h"
#include "fileio/env.h"
#include "fileio/file_access.h"
#include "testing/test_support.h"

namespace kelmar::ezycom::test {

using kelmar::testing::ByteBuilder;
using kelmar::testing::Bytes;

using kelmar::testing::AllChars;
using kelmar::testing::AllLines;
using kelmar::testing::U16At;
using kelmar::testing::U32At;

// DOS packed date and time, bits 31-25 year - 1980, 24-21 month, 20-16 day,
// 15-11 hour, 10-5 minute, 4-0 seconds / 2.
inline std::uint32_t Dos(int year, int month, int day, int hour, int minute,
                         int second = 0) {
  return (static_cast<std::uint32_t>(year - 1980) << 25) |
         (static_cast<std::uint32_t>(month) << 21) |
         (static_cast<std::uint32_t>(day) << 16) |
         (static_cast<std::uint32_t>(hour) << 11) |
         (static_cast<std::uint32_t>(minute) << 5) |
         static_cast<std::uint32_t>(second / 2);
}

// One message of a fixture board.
struct FixtureMsg {
  std::string to = "Bob";
  std::string from = "Joe";
  std::string subject = "Hello";
  std::string text = "Hi\r";  // stored as given: add "\0" where wanted
  std::uint8_t msgAttr = 0;
  std::uint8_t netAttr = 0;
  std::uint32_t written = 0;
  std::uint16_t replyTo = 0, seeAlso = 0, cost = 0;
  std::uint16_t dest[4] = {0, 0, 0, 0};
  std::uint16_t orig[4] = {0, 0, 0, 0};
  // When set, the header's offset and length instead of the real ones.
  bool overrideText = false;
  std::int32_t textOffset = 0, textLength = 0;
};

// The 186 bytes of a header: reply-to 0, see-also 2, text offset 4, length
// 8, destination 12, origin 20, cost 28, MsgAttr 30, NetAttr 31, written 33,
// arrived 37, recipient 41, sender 77, subject 113 (count byte first).
inline Bytes HeaderRecord(const FixtureMsg& m, std::int32_t offset,
                          std::int32_t length) {
  ByteBuilder h(186);
  h.U16(0, m.replyTo)
      .U16(2, m.seeAlso)
      .U32(4, static_cast<std::uint32_t>(offset))
      .U32(8, static_cast<std::uint32_t>(length));
  for (int i = 0; i < 4; ++i) {
    h.U16(12 + 2 * static_cast<std::size_t>(i), m.dest[i]);
    h.U16(20 + 2 * static_cast<std::size_t>(i), m.orig[i]);
  }
  h.U16(28, m.cost).U8(30, m.msgAttr).U8(31, m.netAttr);
  h.U32(33, m.written).U32(37, m.written);
  h.U8(41, static_cast<std::uint8_t>(m.to.size())).Raw(42, m.to);
  h.U8(77, static_cast<std::uint8_t>(m.from.size())).Raw(78, m.from);
  h.U8(113, static_cast<std::uint8_t>(m.subject.size())).Raw(114, m.subject);
  return h.bytes();
}

// A board's header and text files, built in memory.
class BoardBytes {
 public:
  void Add(const FixtureMsg& m) {
    const auto offset = static_cast<std::int32_t>(text.size());
    const auto length = static_cast<std::int32_t>(m.text.size());
    header.AppendRaw(HeaderRecord(m, m.overrideText ? m.textOffset : offset,
                                  m.overrideText ? m.textLength : length));
    text.AppendRaw(m.text);
  }
  // Writes `dir`/`headerName` and `dir`/`textName`.
  bool Write(const std::string& dir, const std::string& headerName,
             const std::string& textName) const {
    return fileio::MakeDirPath(dir) &&
           kelmar::testing::WriteFileBytes(dir + "/" + headerName,
                                           header.bytes()) &&
           kelmar::testing::WriteFileBytes(dir + "/" + textName, text.bytes());
  }

  ByteBuilder header, text;
};

// The set-up every Ezycom test shares (AreaTest's): a temporary base
// directory and an Env over the real files whose pauses are only counted.
class EzyBaseTest : public kelmar::testing::AreaTest {
 protected:
  // The base directory (the test's directory itself).
  const std::string& Base() const { return dir_.path(); }
  std::string AreaText(int board) const {
    std::string digits = std::to_string(board);
    return std::string(4 - std::min<std::size_t>(4, digits.size()), '0') +
           digits + Base();
  }
  // The area of board 5's classic files, created by the test.
  std::string Area1() const { return dir_.Join("AREA1"); }

  // An object on `board` with SetArea done and OpenArea checked.
  std::unique_ptr<EzyMsgBase> Open(int board) {
    auto ezy = EzyMsgBase::Create();
    ezy->SetArea(AreaText(board));
    EXPECT_EQ(ezy->OpenArea(), kOk) << "opening board " << board;
    return ezy;
  }

  // Side files as a fresh base has them.
  void WriteSideFiles(std::size_t exportSize = 1024,
                      std::size_t countSize = 2048) {
    ASSERT_TRUE(
        kelmar::testing::WriteFileBytes(dir_.Join("MSGFAST.BBS"), Bytes{}));
    ASSERT_TRUE(kelmar::testing::WriteFileBytes(dir_.Join("MSGEXPRT.BBS"),
                                                Bytes(exportSize, 0)));
    ASSERT_TRUE(kelmar::testing::WriteFileBytes(dir_.Join("MSGCOUNT.BBS"),
                                                Bytes(countSize, 0)));
  }
};

// Builds and saves a message; the save's status.
inline Status SaveText(EzyMsgBase& ezy, const std::string& from,
                       const std::string& to, const std::string& text,
                       const std::string& subject = "Subject") {
  ezy.BeginNewMessage();
  ezy.SetFromName(from);
  ezy.SetToName(to);
  ezy.SetSubject(subject);
  ezy.SetDateText("06-14-24");
  ezy.SetTimeText("10:30");
  ezy.PutText(text);
  return ezy.SaveMessage();
}

// Every regular file under `dir` (relative names) with its bytes.
inline std::map<std::string, Bytes> Snapshot(const std::string& dir) {
  kelmar::testing::AreaFiles files;
  EXPECT_TRUE(kelmar::testing::ReadTreeFiles(dir, &files))
      << "reading the files of " << dir;
  return files;
}

// A FaultEnv that also fails exactly the `failAt`-th (from 1) of the calls
// below, counted together; 0 fails none. A failed close still closes the
// descriptor, as the system does; a failed write writes nothing.
class StepFailEnv : public kelmar::testing::FaultEnv {
 public:
  StepFailEnv() {
    CountSteps({{kelmar::testing::EnvOp::kOpen, kTooManyOpenFiles},
                {kelmar::testing::EnvOp::kClose, kInvalidHandle},
                {kelmar::testing::EnvOp::kRead, kInvalidHandle},
                {kelmar::testing::EnvOp::kWrite, kShortWrite},
                {kelmar::testing::EnvOp::kSeek, kInvalidHandle},
                {kelmar::testing::EnvOp::kSize, kInvalidHandle},
                {kelmar::testing::EnvOp::kTruncate, kAccessDenied},
                {kelmar::testing::EnvOp::kDenyWrite, kInvalidHandle},
                {kelmar::testing::EnvOp::kStat, kAccessDenied},
                {kelmar::testing::EnvOp::kListDir, kAccessDenied}});
  }
  void FailAt(int n) { FailStep(n); }
};

}  // namespace kelmar::ezycom::test

#endif  // KELMAR_EZYCOM_EZYCOM_TEST_FIXTURE_H_
