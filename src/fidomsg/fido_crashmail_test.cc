// *.MSG areas shared with a real tosser, Debian's crashmail, run as a black
// box: what it tosses from packets FidoMsgBase reads exactly, and what
// FidoMsgBase saves crashmail exports intact.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fidomsg/fido_msg_base.h"
#include "testing/crashmail_runner.h"
#include "testing/fido_packet.h"
#include "testing/interop_tool.h"
#include "testing/test_support.h"

namespace kelmar::fidomsg {
namespace {

using testing::BuildPacket;
using testing::Crashmail;
using testing::PacketMessage;
using testing::RunResult;
using util::FidoAddr;

// Everything of the loaded message's text, as NextChar delivers it.
std::string WholeText(FidoMsgBase& area) {
  std::string text;
  area.LoadText();
  // The end shows only after a read has gone past the last character, so each character is fetched
  // first, then tested, and the one that comes with the end is dropped.
  for (char c = area.NextChar(); !area.AtTextEnd(); c = area.NextChar()) {
    text.push_back(c);
  }
  return text;
}

// The lines a tosser appends to echomail: SEEN-BY and PATH, nothing else.
void ExpectOnlyTosserLines(const std::string& tail) {
  // Walks the tail line by line, each ended by a CR. The ASSERT below leaves only this helper when
  // it fails; the calling test goes on.
  std::size_t start = 0;
  int lines = 0;
  while (start < tail.size()) {
    const std::size_t end = tail.find('\r', start);
    ASSERT_NE(end, std::string::npos) << "unterminated: " << tail.substr(start);
    const std::string line = tail.substr(start, end - start);
    EXPECT_TRUE(line.rfind("SEEN-BY: ", 0) == 0 ||
                line.rfind("\x01PATH: ", 0) == 0)
        << line;
    start = end + 1;
    ++lines;
  }
  // An empty tail skips the loop and fails here with 0 lines, so a message the tosser added
  // nothing to is noticed.
  EXPECT_GE(lines, 2);
}

// Both areas lie below the directory that each test also hands to Crashmail, so the tosser and
// FidoMsgBase work on the same files. Every test gets a fixture, and with it a directory, of its
// own.
class FidoCrashmailTest : public ::testing::Test {
 protected:
  std::string Echo() const { return dir_.Join("echo"); }
  std::string Netmail() const { return dir_.Join("netmail"); }

  testing::TempDir dir_;
};

TEST_F(FidoCrashmailTest, ReadsWhatCrashmailTossed) {
  KELMAR_REQUIRE_TOOL("crashmail");
  Crashmail cm(dir_.path());
  cm.AddMsgArea("TEST.ECHO", Echo());
  cm.AddNetmailArea(Netmail());

  std::vector<PacketMessage> echo;
  // The number goes into day, minute and identifier as a single digit after a fixed "0", so this
  // scheme holds for at most 9 messages. Message 2 is dated "02 Sep 23  22:02:13".
  for (int i = 1; i <= 3; ++i) {
    const std::string n = std::to_string(i);
    PacketMessage m;
    m.orig = cm.link();
    m.dest = cm.aka();
    m.area = "TEST.ECHO";
    m.dateTime = "0" + n + " Sep 23  22:0" + n + ":13";
    m.from = "Sender Number " + n;
    m.to = i == 2 ? "All" : "Receiver " + n;
    m.subject = "Subject of message " + n;
    m.text = "\x01MSGID: 2:200/200 1234567" + n + "\r" +
             "\x01PID: Tosser 1.0\r" + "Line one of " + n + ".\r" +
             " SN> A quoted line\r" + "\r" + "--- Editor 1.0\r" +
             " * Origin: Somewhere (2:200/200)\r";
    echo.push_back(m);
  }
  RunResult r = cm.Toss(BuildPacket(cm.link(), cm.aka(), "", echo));
  ASSERT_EQ(r.exitStatus, 0) << r.output;

  FidoMsgBase area;
  area.SetArea(Echo());
  ASSERT_EQ(area.OpenArea(), kOk) << cm.Log();
  EXPECT_EQ(area.MessageCount(), 3);
  int i = 0;
  for (area.GoFirst(1); area.IsFound(); area.GoNext(), ++i) {
    // Stops before `echo` is indexed past its end, should the area hold more messages than were
    // tossed.
    ASSERT_LT(i, 3);
    const PacketMessage& m = echo[static_cast<std::size_t>(i)];
    const std::string n = std::to_string(i + 1);
    area.LoadHeader();
    EXPECT_EQ(area.status(), kOk);
    EXPECT_EQ(area.MsgNumber(), i + 2);  // crashmail starts at 2 too
    EXPECT_EQ(area.FromName(), m.from);
    EXPECT_EQ(area.ToName(), m.to);
    EXPECT_EQ(area.Subject(), m.subject);
    // The packet's "02 Sep 23  22:02:13" has to read as "09-02-23" and "22:02": month first, and
    // the seconds dropped.
    EXPECT_EQ(area.DateText(), "09-0" + n + "-23");
    EXPECT_EQ(area.TimeText(), "22:0" + n);
    EXPECT_TRUE(area.IsSent());
    EXPECT_FALSE(area.IsLocal());
    const std::string text = WholeText(area);
    // This has to be an ASSERT: it proves the text at least as long as what was sent, and `substr`
    // on the next line throws when its start lies beyond the end.
    ASSERT_EQ(text.substr(0, m.text.size()), m.text) << "message " << n;
    ExpectOnlyTosserLines(text.substr(m.text.size()));
  }
  EXPECT_EQ(i, 3);

  // Netmail from a point of the link: zones and points travel in the
  // control lines, net and node in the header.
  PacketMessage net;
  net.orig = FidoAddr{2, 200, 200, 3};
  net.dest = cm.aka();
  net.dateTime = "17 Mar 24  08:15:00";
  net.from = "Point Three";
  net.to = "The Sysop";
  net.subject = "Private word";
  net.attribute = 0x0001;  // private
  // The address lines open the text that is sent, and the comparison at the end of the test
  // expects them back, so reading must not strip them.
  net.text = testing::NetmailAddressLines(net.orig, net.dest) +
             "\x01MSGID: 2:200/200.3 0badcafe\rJust for you.\r";
  r = cm.Toss(BuildPacket(cm.link(), cm.aka(), "", {net}));
  ASSERT_EQ(r.exitStatus, 0) << r.output;
  FidoMsgBase netmail;
  netmail.SetArea(Netmail());
  ASSERT_EQ(netmail.OpenArea(), kOk);
  netmail.GoFirst(1);
  ASSERT_TRUE(netmail.IsFound()) << cm.Log();
  netmail.LoadHeader();
  EXPECT_EQ(netmail.FromName(), "Point Three");
  EXPECT_EQ(netmail.ToName(), "The Sysop");
  EXPECT_EQ(netmail.Subject(), "Private word");
  EXPECT_EQ(netmail.DateText(), "03-17-24");
  EXPECT_EQ(netmail.TimeText(), "08:15");
  EXPECT_TRUE(netmail.IsPrivate());
  FidoAddr dest, orig;
  netmail.DestAddr(dest);
  netmail.OrigAddr(orig);
  // Point 3 has no place in the stored header, so it can only come from the control lines of the
  // text.
  EXPECT_EQ(orig, (FidoAddr{2, 200, 200, 3}));
  EXPECT_EQ(dest, cm.aka());
  const std::string text = WholeText(netmail);
  // Only the beginning is compared; lines the tosser adds after the message are allowed.
  EXPECT_EQ(text.substr(0, net.text.size()), net.text);
}

TEST_F(FidoCrashmailTest, CrashmailExportsWhatWeSaved) {
  KELMAR_REQUIRE_TOOL("crashmail");
  Crashmail cm(dir_.path());
  cm.AddMsgArea("TEST.ECHO", Echo());
  cm.AddNetmailArea(Netmail());

  FidoMsgBase area;
  area.SetArea(Echo());
  ASSERT_EQ(area.CreateArea(0, 0), kOk);
  struct Saved {
    std::string from, to, subject, date, time, text;
    bool local, sent;
  };
  // Only the first two are both local and unsent, which is what gets exported; the third fails the
  // one condition, the fourth the other. The exported ones must stay in front, because the check
  // of the packets counts through this list from its start.
  const std::vector<Saved> saved = {
      {"Joe Sysop", "All", "First export", "09-05-23", "22:07",
       "\x01MSGID: 2:200/100 00000001\rHello all.\r\r--- KELMAR\r"
       " * Origin: Home (2:200/100)\r",
       true, false},
      {"Sue User", "Joe Sysop", "Re: First export", "12-31-23", "23:59",
       "\x01MSGID: 2:200/100 00000002\r\x01REPLY: 2:200/100 00000001\r"
       " JS> Hello all.\rHi Joe!\r",
       true, false},
      {"Not Local", "All", "Tossed earlier", "01-01-24", "00:00", "x\r", false,
       false},
      {"Sent Already", "All", "Sent before", "01-02-24", "01:00", "y\r", true,
       true},
  };
  for (const Saved& s : saved) {
    // A message is built between BeginNewMessage and SaveMessage; saving without one being built
    // is an error (kFidoNoNewMessage).
    area.BeginNewMessage();
    area.SetFromName(s.from);
    area.SetToName(s.to);
    area.SetSubject(s.subject);
    area.SetDateText(s.date);
    area.SetTimeText(s.time);
    area.SetLocalFlag(s.local);
    area.SetSentFlag(s.sent);
    area.SetOrigAddr(FidoAddr{2, 200, 100, 0});
    area.PutText(s.text);
    ASSERT_EQ(area.SaveMessage(), kOk);
  }

  // Netmail to the link, with its INTL line.
  FidoMsgBase netmail;
  netmail.SetArea(Netmail());
  ASSERT_EQ(netmail.CreateArea(0, 0), kOk);
  netmail.BeginNewMessage();
  netmail.SetFromName("Joe Sysop");
  netmail.SetToName("Link Sysop");
  netmail.SetSubject("About the link");
  netmail.SetDateText("02-29-24");
  netmail.SetTimeText("12:34");
  netmail.SetLocalFlag(true);
  netmail.SetPrivateFlag(true);
  netmail.SetDestAddr(cm.link());
  netmail.SetOrigAddr(cm.aka());
  // PutLine takes a line without its CR, while the texts given to PutText above carry their own.
  // The exported text is expected with a CR after each line.
  netmail.PutLine("\x01MSGID: 2:200/100 00000003");
  netmail.PutLine("Shall we poll at night?");
  ASSERT_EQ(netmail.SaveMessage(), kOk);

  Crashmail::ScanResult scan = cm.Scan();
  ASSERT_EQ(scan.run.exitStatus, 0) << scan.run.output;
  std::vector<PacketMessage> out;
  // Messages of all packets are gathered into one list, so the checks do not depend on how
  // crashmail spreads them over packets.
  for (const testing::Packet& p : scan.packets) {
    EXPECT_TRUE(p.complete) << p.error;
    out.insert(out.end(), p.messages.begin(), p.messages.end());
  }
  // Two echomail messages and the one netmail; the not local and the already sent message stay
  // behind.
  ASSERT_EQ(out.size(), 3u) << cm.Log();

  // The saved "09-05-23" and "22:07" in the packet's layout. The seconds are 00 because the time
  // was set as hours and minutes only.
  const std::vector<std::string> dates = {"05 Sep 23  22:07:00",
                                          "31 Dec 23  23:59:00"};
  int echoes = 0;
  for (const PacketMessage& m : out) {
    // Netmail carries no area name, which tells it from echomail wherever it stands in the list.
    if (m.area.empty()) {
      EXPECT_EQ(m.from, "Joe Sysop");
      EXPECT_EQ(m.to, "Link Sysop");
      EXPECT_EQ(m.subject, "About the link");
      EXPECT_EQ(m.dateTime, "29 Feb 24  12:34:00");
      EXPECT_EQ(m.dest.net, cm.link().net);
      EXPECT_EQ(m.dest.node, cm.link().node);
      EXPECT_NE(m.attribute & 0x0001, 0);  // still private
      // The test put no INTL line itself; it set only the two addresses. The line is expected
      // first, with the destination before the origin.
      const std::string mine =
          "\x01INTL 2:200/200 2:200/100\r"
          "\x01MSGID: 2:200/100 00000003\r"
          "Shall we poll at night?\r";
      EXPECT_EQ(m.text.substr(0, mine.size()), mine);
      continue;
    }
    // Guards the indexing of `dates`, which has just two entries.
    ASSERT_LT(echoes, 2);
    const Saved& s = saved[static_cast<std::size_t>(echoes)];
    EXPECT_EQ(m.area, "TEST.ECHO");
    EXPECT_EQ(m.from, s.from);
    EXPECT_EQ(m.to, s.to);
    EXPECT_EQ(m.subject, s.subject);
    EXPECT_EQ(m.dateTime, dates[static_cast<std::size_t>(echoes)]);
    ASSERT_EQ(m.text.substr(0, s.text.size()), s.text);
    ExpectOnlyTosserLines(m.text.substr(s.text.size()));
    ++echoes;
  }
  // With three messages in all, two echomails also prove that the netmail branch ran exactly once.
  EXPECT_EQ(echoes, 2);

  // crashmail marked what it exported as sent, in our files.
  std::vector<bool> sent;
  // `area` has been open since before the scan, so this walk also shows that LoadHeader picks up
  // changes another program made to the files.
  for (area.GoFirst(1); area.IsFound(); area.GoNext()) {
    area.LoadHeader();
    sent.push_back(area.IsSent());
  }
  // The first two became sent through the export, the third was left alone, and the fourth was
  // saved as sent.
  EXPECT_EQ(sent, std::vector<bool>({true, true, false, true}));
  // And a second scan exports nothing more.
  scan = cm.Scan();
  // The exit status separates a scan that found nothing to do from one that failed, since neither
  // would leave packets.
  ASSERT_EQ(scan.run.exitStatus, 0) << scan.run.output;
  EXPECT_TRUE(scan.packets.empty());
}

}  // namespace
}  // namespace kelmar::fidomsg
