// JAM areas shared with real programs: crashmail tosses into them and
// JamMsgBase reads what it wrote; jamnntpd serves what JamMsgBase saved; and
// both write while JamMsgBase saves, without anything lost on either side.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "jam/jam_msg_base.h"
#include "jam/jam_test_fixture.h"
#include "testing/crashmail_runner.h"
#include "testing/fido_packet.h"
#include "testing/interop_tool.h"
#include "testing/jamnntpd_runner.h"
#include "testing/test_support.h"

namespace kelmar::jam {
namespace {

using kelmar::testing::BuildPacket;
using kelmar::testing::Crashmail;
using kelmar::testing::JamNntpd;
using kelmar::testing::NntpArticle;
using kelmar::testing::PacketMessage;
using kelmar::testing::RunResult;
using test::AllChars;
using test::AllLines;

class JamInteropTest : public test::JamAreaTest {};

// An echomail message for crashmail, from the link, with every kind of
// control line a tosser keeps.
PacketMessage EchoMessage(const Crashmail& cm, int i) {
  const std::string n = std::to_string(i);
  PacketMessage m;
  m.orig = cm.link();
  m.dest = cm.aka();
  m.dateTime = "05 Feb 24  13:14:" + std::to_string(10 + i % 50);
  m.to = "Receiver " + n;
  m.from = "Sender " + n;
  m.subject = "Subject " + n;
  m.area = "TEST.JAM";
  m.text = "\x01MSGID: 2:200/200 0000000" + n + "\r" +
           "\x01REPLY: 2:200/300 1234abc" + n + "\r" + "\x01PID: Tosser " + n +
           "\r" + "\x01TZUTC: 0100\r" +
           "\x01Via 2:200/300 @20240205.131415 Tracer\r" + "Text line one of " +
           n + ".\r" + "> A quoted line\r" + "\r" + "--- Editor 1.0\r" +
           " * Origin: Somewhere (2:200/200)\r" + "SEEN-BY: 200/200 300\r" +
           "\x01PATH: 200/300\r";
  return m;
}

TEST_F(JamInteropTest, ReadsAreasThatCrashmailTossed) {
  KELMAR_REQUIRE_TOOL("crashmail");
  Crashmail cm(dir_.path());
  cm.AddJamArea("TEST.JAM", Base());
  std::vector<PacketMessage> messages;
  for (int i = 1; i <= 3; ++i) messages.push_back(EchoMessage(cm, i));
  const RunResult r = cm.Toss(BuildPacket(cm.link(), cm.aka(), "", messages));
  ASSERT_EQ(r.exitStatus, 0) << r.output;

  JamMsgBase jam;
  jam.SetArea(Base());
  ASSERT_EQ(jam.OpenArea(), kOk) << cm.Log();
  EXPECT_EQ(jam.MessageCount(), 3);
  int i = 0;
  for (jam.GoFirst(1); jam.IsFound(); jam.GoNext()) {
    ++i;
    const std::string n = std::to_string(i);
    jam.LoadHeader();
    EXPECT_EQ(jam.status(), kOk);
    EXPECT_EQ(jam.MsgNumber(), i);
    EXPECT_EQ(jam.FromName(), "Sender " + n);
    EXPECT_EQ(jam.ToName(), "Receiver " + n);
    EXPECT_EQ(jam.Subject(), "Subject " + n);
    EXPECT_EQ(jam.DateText(), "02-05-24");
    EXPECT_EQ(jam.TimeText(), "13:14");
    FidoAddr orig;
    jam.OrigAddr(orig);
    EXPECT_EQ(orig, (FidoAddr{2, 200, 200, 0}));
    EXPECT_TRUE(jam.IsSent());
    EXPECT_FALSE(jam.IsDeleted());
    jam.LoadText();
    const std::vector<std::string> want = {
        "\x01MSGID: 2:200/200 0000000" + n,
        "\x01REPLY: 2:200/300 1234abc" + n,
        "\x01PID: Tosser " + n,
        "\x01TZUTC: 0100",
        "\x01Via 2:200/300 @20240205.131415 Tracer",
        // crashmail adds its own address to SEEN-BY and PATH.
        "\x01SEEN-BY: 200/100 200 300",
        "\x01PATH: 200/300 100",
        "Text line one of " + n + ".",
        "> A quoted line",
        "",
        "--- Editor 1.0",
        " * Origin: Somewhere (2:200/200)",
        "",
    };
    const std::vector<std::string> got = AllLines(jam);
    EXPECT_EQ(got, want) << "message " << i;
  }
  EXPECT_EQ(i, 3);

  // Every kind of subfield crashmail writes was there to be read: the kinds
  // of the first header, straight from the file (the Via line is a plain
  // kludge, 2000, for crashmail).
  const kelmar::testing::Bytes jhr =
      kelmar::testing::ReadFileBytes(Base() + ".jhr");
  ASSERT_GT(jhr.size(), 1024u + 76u);
  const std::uint32_t length = test::U32At(jhr, 1024 + 8);
  std::multiset<int> kinds;
  for (std::size_t p = 1024 + 76; p + 8 <= 1024 + 76 + length;
       p += 8 + test::U32At(jhr, p + 4)) {
    kinds.insert(test::U16At(jhr, p));
  }
  EXPECT_EQ(kinds,
            (std::multiset<int>{0, 2, 3, 4, 5, 6, 7, 2000, 2000, 2001, 2002}));
}

// Saves message `i` with every field and kind of control line JamMsgBase
// writes.
Status SaveForServer(JamMsgBase& jam, int i) {
  const std::string n = std::to_string(i);
  jam.BeginNewMessage();
  jam.SetFromName("Sender " + n);
  jam.SetToName("Receiver " + n);
  jam.SetSubject("Subject " + n);
  jam.SetOrigAddr(FidoAddr{2, 200, 100, 0});
  jam.SetDestAddr(FidoAddr{2, 200, 300, 0});
  jam.SetDateText("02-05-24");
  jam.SetTimeText("13:1" + n);
  jam.SetMailKind(1);
  // The last one is a file request: its subject is the requested name.
  jam.SetFileReqFlag(i == 4);
  jam.PutKludgeLine("\x01MSGID: 2:200/100 0000000" + n);
  jam.PutKludgeLine("\x01REPLY: 2:200/300 abcdef0" + n);
  jam.PutKludgeLine("\x01PID: KELMAR 2.1");
  jam.PutKludgeLine("\x01TZUTC: 0100");
  jam.PutKludgeLine("\x01PATH: 200/100");
  jam.PutLine("Line one of " + n + ".");
  jam.PutLine("Second line");
  return jam.SaveMessage();
}

TEST_F(JamInteropTest, JamnntpdServesEveryMessageSaved) {
  KELMAR_REQUIRE_TOOL("jamnntpd");
  // jamnntpd shows only the messages at even index positions that have a
  // record behind them (it reads 16-byte index records): the same messages
  // go into a second area behind one more, which brings the odd ones to
  // even positions, and each area ends with one more.
  constexpr int kCount = 4;
  const std::string baseA = dir_.Join("jam/a");
  const std::string baseB = dir_.Join("jam/b");
  for (const std::string& base : {baseA, baseB}) {
    auto jam = test::CreateJam(base);
    auto placeholder = [&jam] {
      return test::SaveText(*jam, "Placeholder", "", "", "x\r");
    };
    if (base == baseB) {
      ASSERT_EQ(placeholder(), kOk);
    }
    for (int i = 1; i <= kCount; ++i) ASSERT_EQ(SaveForServer(*jam, i), kOk);
    ASSERT_EQ(placeholder(), kOk);
    ASSERT_EQ(jam->CloseArea(), kOk);
  }
  JamNntpd server(dir_.path());
  server.AddGroup("TEST.A", baseA);
  server.AddGroup("TEST.B", baseB);
  KELMAR_START_JAMNNTPD(server);

  for (int i = 1; i <= kCount; ++i) {
    const std::string n = std::to_string(i);
    const int inA = JamNntpd::ArticleForIndex(i - 1, kCount + 1);
    const std::string group = inA ? "TEST.A" : "TEST.B";
    const int article = inA ? inA : JamNntpd::ArticleForIndex(i, kCount + 2);
    ASSERT_NE(article, 0);
    const NntpArticle a = server.Article(group, article);
    ASSERT_EQ(a.code, 220) << a.status << server.Log();
    // jamnntpd shows no subject for a file request (the name of the file
    // is its subfield 11, which it does not show), but the flag.
    EXPECT_EQ(a.Header("Subject"), i == 4 ? "" : "Subject " + n);
    EXPECT_EQ(a.Header("X-JAM-From"), "Sender " + n + " <2:200/100>");
    EXPECT_EQ(a.Header("X-JAM-To"), "Receiver " + n + " <2:200/300>");
    // The time zone comes from the TZUTC control line.
    EXPECT_EQ(a.Header("Date"), "Mon, 5 Feb 2024 13:1" + n + ":00 +0100");
    EXPECT_EQ(a.Header("X-JAM-MSGID"), "2:200/100 0000000" + n);
    EXPECT_EQ(a.Header("X-JAM-REPLYID"), "2:200/300 abcdef0" + n);
    EXPECT_EQ(a.Header("X-JAM-PID"), "KELMAR 2.1");
    EXPECT_EQ(a.Header("X-JAM-FTSKLUDGE"), "TZUTC: 0100");
    EXPECT_EQ(a.Header("X-JAM-PATH2D"), "200/100");
    EXPECT_EQ(a.Header("X-JAM-Attributes"),
              i == 4 ? "FReq TypeEcho" : "TypeEcho");
    EXPECT_NE(a.Header("From").find("Sender " + n), std::string::npos)
        << a.Header("From");
    EXPECT_EQ(a.body, (std::vector<std::string>{"Line one of " + n + ".",
                                                "Second line"}));
  }
  server.Stop();
  EXPECT_FALSE(server.running());
}

// Saves "Writer K" messages until `done` is set (and at least `atLeast`),
// with a short pause after each so that the other program gets its turns
// at the lock; gives how many, or -1 after a failed save.
int SaveUntil(const std::string& base, const std::atomic<bool>& done,
              int atLeast) {
  JamMsgBase jam;
  jam.SetArea(base);
  if (jam.OpenArea() != kOk) return -1;
  int saved = 0;
  while ((saved < atLeast || !done.load()) && saved < 100000) {
    const std::string n = std::to_string(saved);
    if (test::SaveText(jam, "Writer K", "All", "K-" + n,
                       "Saved by KELMAR, number " + n + ".\r") != kOk) {
      return -1;
    }
    ++saved;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return jam.CloseArea() == kOk ? saved : -1;
}

// Checks every message of the area: `outside` messages of the other
// program ("Sender k", k from 1) and `own` of SaveUntil, all whole and
// numbered in order. The info block's activeCount is checked only when
// `checkCount` (crashmail garbles it in areas of a hundred messages or so,
// whoever else writes there).
void ExpectAllThere(const std::string& base, int outside, int own,
                    const std::string& outsideText, bool checkCount) {
  JamMsgBase jam;
  jam.SetArea(base);
  ASSERT_EQ(jam.OpenArea(), kOk);
  if (checkCount) {
    EXPECT_EQ(jam.MessageCount(), outside + own);
  }
  EXPECT_EQ(jam.HighestNumber(), outside + own);
  std::set<int> theirs;
  std::set<int> ours;
  int number = 0;
  int turns = 0;  // how often the writers took turns (shown, not required)
  bool lastOurs = false;
  for (jam.GoFirst(1); jam.IsFound(); jam.GoNext()) {
    ++number;
    jam.LoadHeader();
    ASSERT_EQ(jam.status(), kOk) << "message " << number;
    EXPECT_EQ(jam.MsgNumber(), number);
    jam.LoadText();
    const std::string text = AllChars(jam);
    const std::string subject = jam.Subject();
    const bool isOurs = jam.FromName() == "Writer K";
    turns += number > 1 && isOurs != lastOurs;
    lastOurs = isOurs;
    if (isOurs) {
      const int k = std::atoi(subject.c_str() + 2);
      EXPECT_EQ(text, "Saved by KELMAR, number " + std::to_string(k) + ".\r");
      ours.insert(k);
    } else {
      const int k = std::atoi(subject.c_str() + 8);  // "Subject k"
      EXPECT_EQ(jam.FromName(), "Sender " + std::to_string(k));
      EXPECT_NE(text.find(outsideText + std::to_string(k) + "."),
                std::string::npos)
          << text;
      theirs.insert(k);
    }
  }
  ::testing::Test::RecordProperty("writer_turns", turns);
  EXPECT_EQ(number, outside + own);
  EXPECT_EQ(theirs.size(), static_cast<std::size_t>(outside));
  EXPECT_EQ(ours.size(), static_cast<std::size_t>(own));
}

TEST_F(JamInteropTest, CrashmailTossesWhileMessagesAreSaved) {
  KELMAR_REQUIRE_TOOL("crashmail");
  // Real locks, with the pause between lock tries shortened (crashmail
  // takes the lock for each message it tosses, so the turns are short).
  ShortenLockPauses();
  ASSERT_EQ(test::CreateJam(Base())->CloseArea(), kOk);
  Crashmail cm(dir_.path());
  cm.AddJamArea("TEST.JAM", Base());
  constexpr int kTossed = 100;
  std::vector<PacketMessage> messages;
  for (int i = 1; i <= kTossed; ++i) messages.push_back(EchoMessage(cm, i));
  const kelmar::testing::Bytes packet =
      BuildPacket(cm.link(), cm.aka(), "", messages);

  std::atomic<bool> tossed{false};
  RunResult r;
  std::thread toss([&] {
    r = cm.Toss(packet);
    tossed = true;
  });
  const int saved = SaveUntil(Base(), tossed, 100);
  toss.join();
  ASSERT_EQ(r.exitStatus, 0) << r.output;
  ASSERT_GT(saved, 0);
  ExpectAllThere(Base(), kTossed, saved, "Text line one of ", false);
}

}  // namespace
}  // namespace kelmar::jam
