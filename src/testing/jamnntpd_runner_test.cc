#include "testing/jamnntpd_runner.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "testing/crashmail_runner.h"
#include "testing/fido_packet.h"
#include "testing/interop_tool.h"
#include "testing/test_support.h"

namespace kelmar::testing {
namespace {

// Processes whose command line mentions `text` (the test's directory).
int ProcessesMentioning(const std::string& text) {
  int count = 0;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    std::ifstream in(entry.path() / "cmdline", std::ios::binary);
    const std::string cmdline((std::istreambuf_iterator<char>(in)),
                              std::istreambuf_iterator<char>());
    if (cmdline.find(text) != std::string::npos) ++count;
  }
  return count;
}

class JamNntpdTest : public ::testing::Test {
 protected:
  void SetUp() override {
    KELMAR_REQUIRE_TOOL("crashmail");
    KELMAR_REQUIRE_TOOL("jamnntpd");
  }

  // A JAM area of `count` echomail messages tossed by crashmail.
  void MakeArea(int count) {
    Crashmail cm(dir_.path());
    cm.AddJamArea("TEST.JAM", base_);
    std::vector<PacketMessage> messages;
    for (int i = 1; i <= count; ++i) {
      PacketMessage m;
      m.orig = cm.link();
      m.dest = cm.aka();
      m.dateTime = "05 Feb 24  13:14:1" + std::to_string(i % 10);
      m.to = "All";
      m.from = "Writer " + std::to_string(i);
      m.subject = "Subject " + std::to_string(i);
      m.area = "TEST.JAM";
      m.text = "\x01MSGID: 2:200/200 0000000" + std::to_string(i) + "\rText " +
               std::to_string(i) + ".\r" + LongLine() +
               "\r--- kelmar\r * Origin: Test (2:200/200)\r";
      messages.push_back(m);
    }
    const RunResult r = cm.Toss(BuildPacket(cm.link(), cm.aka(), "", messages));
    ASSERT_EQ(r.exitStatus, 0) << r.output;
  }

  // 149 characters: jamnntpd breaks it for format=flowed.
  static std::string LongLine() {
    std::string line = "word";
    for (int i = 1; i < 30; ++i) line += " word";
    return line;
  }

  TempDir dir_;
  const std::string base_ = dir_.Join("jam/test");
};

TEST_F(JamNntpdTest, ServesAreaThatCrashmailTossed) {
  MakeArea(4);
  JamNntpd server(dir_.path());
  server.AddGroup("TEST.JAM", base_);
  KELMAR_START_JAMNNTPD(server);

  const NntpResponse list = server.Command("LIST");
  ASSERT_EQ(list.code, 215) << list.status;
  ASSERT_EQ(list.lines.size(), 1u);
  EXPECT_EQ(list.lines[0].rfind("TEST.JAM ", 0), 0u) << list.lines[0];

  // Four index records: jamnntpd counts 16-byte records, so two articles,
  // showing index positions 0 and 2.
  const NntpResponse group = server.Command("GROUP TEST.JAM");
  EXPECT_EQ(group.status, "211 2 1 2 TEST.JAM Group selected");

  const NntpArticle first = server.Article("TEST.JAM", 1);
  ASSERT_EQ(first.code, 220) << first.status << server.Log();
  EXPECT_EQ(first.Header("Subject"), "Subject 1");
  EXPECT_EQ(first.Header("X-JAM-From"), "Writer 1 <2:200/200>");
  EXPECT_EQ(first.Header("X-JAM-To"), "All");
  EXPECT_EQ(first.Header("X-JAM-MSGID"), "2:200/200 00000001");
  EXPECT_EQ(first.Header("X-JAM-SEENBY2D"), "200/100 200");
  EXPECT_EQ(first.Header("X-JAM-PATH2D"), "200/100");
  // dateWritten shown as UTC; the day is not zero-padded.
  EXPECT_EQ(first.Header("Date"), "Mon, 5 Feb 2024 13:14:11 GMT");
  ASSERT_FALSE(first.body.empty());
  EXPECT_EQ(first.body[0], "Text 1.");
  // format=flowed stuffs a line that begins with a blank.
  EXPECT_EQ(first.body.back(), "  * Origin: Test (2:200/200)");
  const std::vector<std::string> lines = first.TextLines();
  EXPECT_GT(first.body.size(), lines.size());  // the long line was broken
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[1], LongLine());
  EXPECT_EQ(lines[2], "--- kelmar");
  EXPECT_EQ(lines[3], " * Origin: Test (2:200/200)");

  // Index position 3 is never visible, and 2 is visible as article 2.
  EXPECT_EQ(JamNntpd::ArticleForIndex(3, 4), 0);
  ASSERT_EQ(JamNntpd::ArticleForIndex(2, 4), 2);
  const NntpArticle third = server.Article("TEST.JAM", 2);
  ASSERT_EQ(third.code, 220) << third.status;
  EXPECT_EQ(third.Header("Subject"), "Subject 3");
  EXPECT_EQ(server.Article("TEST.JAM", 3).code, 423);
}

TEST_F(JamNntpdTest, PostsIntoArea) {
  MakeArea(1);
  JamNntpd server(dir_.path());
  server.AddGroup("TEST.JAM", base_);
  KELMAR_START_JAMNNTPD(server);

  const NntpResponse posted =
      server.Post("TEST.JAM", "Poster <poster@example.org>", "Posted here",
                  {"First line.", ".dot"});
  ASSERT_EQ(posted.code, 240) << posted.status << server.Log();
  EXPECT_EQ(ReadFileBytes(base_ + ".jdx").size(), 2u * 8u) << server.Log();
  const Bytes text = ReadFileBytes(base_ + ".jdt");
  const std::string jdt(text.begin(), text.end());
  // jamnntpd keeps the dot-stuffing of a posted line: ".dot" arrives as
  // "..dot".
  EXPECT_NE(jdt.find("First line.\r..dot\r"), std::string::npos) << jdt;

  // A second connection sees the same group.
  const int other = server.Connect();
  ASSERT_GE(other, 0);
  ::close(other);
}

TEST_F(JamNntpdTest, StopEndsTheServer) {
  MakeArea(1);
  JamNntpd server(dir_.path());
  server.AddGroup("TEST.JAM", base_);
  KELMAR_START_JAMNNTPD(server);
  EXPECT_TRUE(server.running());
  EXPECT_EQ(ProcessesMentioning(dir_.path()), 1);  // the server itself
  server.Stop();
  EXPECT_FALSE(server.running());
  EXPECT_EQ(ProcessesMentioning(dir_.path()), 0);
  EXPECT_EQ(server.Command("GROUP TEST.JAM").code, 0);
  server.Stop();  // twice is fine
}

}  // namespace
}  // namespace kelmar::testing
