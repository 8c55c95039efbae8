// Two processes saving into one *.MSG area at the same time: every message
// of each ends up in a file of its own, whole. The processes are two runs of
// kelmar-sample, which saves through FidoMsgBase; their messages are known
// from the generator, so each file is checked against what was sent.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>

#include "fidomsg/fido_msg_base.h"
#include "testing/test_support.h"
#include "tools/sample_area.h"

namespace kelmar::fidomsg {
namespace {

// KELMAR_BINARY_DIR in the environment wins over the macro of the same name fixed at build time,
// so a moved build tree can still be tested. The path is not checked here; the test asserts that
// it exists.
std::string SampleTool() {
  const char* dir = std::getenv("KELMAR_BINARY_DIR");
  return std::string(dir != nullptr ? dir : KELMAR_BINARY_DIR) +
         "/tools/kelmar-sample";
}

// Keeps blanks and special characters of a path from being split or expanded by the shell. The
// text must hold no single quote, which would end the quoting early.
std::string Quoted(const std::string& text) { return "'" + text + "'"; }

class FidoConcurrencyTest : public ::testing::Test {
 protected:
  testing::TempDir dir_;
};

TEST_F(FidoConcurrencyTest, TwoWritersAtOnceLoseNothing) {
  // The expected tool output further down spells this number out as "500", so the two have to
  // change together.
  constexpr int kEach = 500;
  const std::string tool = SampleTool();
  ASSERT_TRUE(std::filesystem::exists(tool)) << tool;
  const std::string area = dir_.Join("area");
  const std::string out1 = dir_.Join("out1");
  const std::string out2 = dir_.Join("out2");
  // The shell starts both runs in the background, so that they overlap, and `wait` holds it until
  // both have ended. Without it the area would be read while messages are still being saved.
  const std::string command = Quoted(tool) + " " + Quoted("F" + area) + " " +
                              std::to_string(kEach) + " 1 >" + Quoted(out1) +
                              " 2>&1 & " + Quoted(tool) + " " +
                              Quoted("F" + area) + " " + std::to_string(kEach) +
                              " 2 >" + Quoted(out2) + " 2>&1 & wait";
  // A bare `wait` returns 0 even if a run failed, so this proves only that the shell worked. A
  // failed run shows in the output files compared next.
  ASSERT_EQ(std::system(command.c_str()), 0);
  for (const std::string& out : {out1, out2}) {
    const testing::Bytes bytes = testing::ReadFileBytes(out);
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()),
              "Added 500 messages to F" + area + "\n");
  }

  // What the two runs sent, by message identifier.
  std::map<std::string, sample::SampleMessage> sent;
  // The seeds are the last arguments of the two commands above; the same seed and count replay the
  // same messages here.
  for (std::uint32_t seed : {1u, 2u}) {
    sample::SampleGenerator generator(seed, kEach);
    for (int i = 0; i < kEach; ++i) {
      sample::SampleMessage m;
      generator.Next(&m);
      sent[m.kludges.at(0)] = m;
    }
  }
  // Equal identifiers would overwrite each other in the map, so the full size proves that all 1000
  // differ.
  ASSERT_EQ(sent.size(), 2u * kEach);

  int files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(area)) {
    // Every entry counts, so a temporary file left behind by a save would fail both the extension
    // check and the total.
    ++files;
    EXPECT_EQ(entry.path().extension(), ".msg") << entry.path();
  }
  EXPECT_EQ(files, 2 * kEach);

  FidoMsgBase base;
  base.SetArea(area);
  ASSERT_EQ(base.OpenArea(), kOk);
  EXPECT_EQ(base.MessageCount(), 2 * kEach);
  int found = 0;
  for (base.GoFirst(1); base.IsFound(); base.GoNext()) {
    ++found;
    base.LoadHeader();
    base.LoadText();
    std::string text;
    for (char c = base.NextChar(); !base.AtTextEnd(); c = base.NextChar()) {
      text.push_back(c);
    }
    const std::size_t at = text.find("\x01MSGID: ");
    ASSERT_NE(at, std::string::npos) << base.MsgNumber();
    // The identifier runs from its control character up to, not including, the CR, which is the
    // form of the map's keys.
    const std::string id = text.substr(at, text.find('\r', at) - at);
    auto it = sent.find(id);
    ASSERT_NE(it, sent.end()) << "message " << base.MsgNumber()
                              << " is no message sent, or a second copy";
    const sample::SampleMessage& m = it->second;
    EXPECT_EQ(base.FromName(), m.from);
    EXPECT_EQ(base.ToName(), m.to);
    EXPECT_EQ(base.Subject(), m.subject);
    EXPECT_EQ(base.DateText(), m.dateText);
    EXPECT_EQ(base.TimeText(), m.timeText);
    // The literal is split after "\x01" because F is a hex digit: written in one piece, the escape
    // would swallow it and give code 1F.
    std::string expected = m.orig.point == 0
                               ? std::string()
                               : "\x01"
                                 "FMPT " +
                                     std::to_string(m.orig.point) + "\r";
    for (const auto& line : m.kludges) expected += line + "\r";
    expected += sample::SampleBody(m);
    for (const auto& line : m.trailer) expected += line + "\r";
    EXPECT_EQ(text, expected) << base.MsgNumber();
    // Erasing makes a second copy of the message fail the lookup above, and whatever remains after
    // the walk was lost. It comes last because `m` refers into the erased entry.
    sent.erase(it);
  }
  EXPECT_EQ(found, 2 * kEach);
  EXPECT_TRUE(sent.empty());
}

}  // namespace
}  // namespace kelmar::fidomsg
