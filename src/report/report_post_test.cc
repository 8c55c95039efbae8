// /P and /O: the report posted into an area of each format and read back
// through MsgBase, exported by crashmail from *.MSG and served by jamnntpd
// from JAM; the texts, subjects and splits; the refusals and failures.
#include "report/report_post.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "ezycom/ezycom_format.h"
#include "fileio/env.h"
#include "hudson/hudson_format.h"
#include "kelmar/msgbase/area_factory.h"
#include "report/console.h"
#include "report/driver.h"
#include "testing/crashmail_runner.h"
#include "testing/fake_msg_base.h"
#include "testing/interop_tool.h"
#include "testing/jamnntpd_runner.h"
#include "testing/test_support.h"

namespace kelmar::report {
namespace {

using testing::FakeMessage;
using testing::FakeMsgBase;
using util::FidoAddr;

// Creator answers this string with a FakeMsgBase, so no such base has to exist on disk. Its last
// path component is the "general" in the expected subjects.
constexpr char kSource[] = "J/var/fido/general";
// The serial number is random, so only its form can be checked: eight lower-case hexadecimal
// digits. The address is the one that PostAndRead passes.
const std::regex kMsgId("\x01MSGID: 2:280/1\\.5 [0-9a-f]{8}");

// One message with a control line, a line of its own, a quoted line and a tearline; only the
// sender and the date differ between calls.
FakeMessage Msg(const std::string& from, const std::string& date) {
  FakeMessage m;
  m.from = from;
  m.to = "All";
  m.subject = "Hello";
  m.dateText = date;
  m.timeText = "12:00";
  m.text = "\x01MSGID: 2:280/1 00000001\rHello\r> quoted\r--- GoldED\r";
  return m;
}

// A few writers, or enough of them for a report of about 30,000 bytes.
std::vector<FakeMessage> Messages(int writers) {
  // Each message has a different sender, so the number of writers sets the length of the report.
  std::vector<FakeMessage> messages;
  for (int i = 0; i < writers; ++i) {
    messages.push_back(Msg("Writer number " + std::to_string(i), "01-05-95"));
  }
  return messages;
}

// Splits at `end`, CR LF for the report file and CR for message texts. A terminator at the very
// end adds no empty line, so both kinds of text give lists that can be compared directly.
std::vector<std::string> Lines(const std::string& bytes, const char* end) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  const std::size_t n = std::string(end).size();
  while (start < bytes.size()) {
    std::size_t at = bytes.find(end, start);
    if (at == std::string::npos) at = bytes.size();
    lines.push_back(bytes.substr(start, at - start));
    start = at + n;
  }
  return lines;
}

// One message as read back, its text already divided into control lines and the rest, so that the
// tests can look at the report lines alone.
struct Posted {
  std::string from, to, subject, date, time;
  bool local = false;
  std::vector<std::string> kludges;  // control lines, code 1 included
  std::vector<std::string> lines;    // the other lines
  std::size_t textSize = 0;
};

// Every message of an area, read back through MsgBase.
std::vector<Posted> ReadBack(const std::string& areaString) {
  std::vector<Posted> out;
  msgbase::MsgBaseHandle area;
  if (!msgbase::OpenMsgArea(area, areaString)) {
    // An ASSERT cannot be used in a function that returns a value, so the failure is recorded and
    // the empty list returned.
    ADD_FAILURE() << "cannot open " << areaString;
    return out;
  }
  for (area->GoFirst(1); area->IsFound(); area->GoNext()) {
    area->LoadHeader();
    Posted p;
    p.from = area->FromName();
    p.to = area->ToName();
    p.subject = area->Subject();
    p.date = area->DateText();
    // Keeps hours and minutes only, since the expected time is "21:07".
    p.time = area->TimeText().substr(0, 5);
    p.local = area->IsLocal();
    area->LoadText();
    std::string text;
    // The end is tested after each read, so the character returned by the read that reaches it is
    // not added to the text.
    for (char c = area->NextChar(); !area->AtTextEnd(); c = area->NextChar()) {
      text.push_back(c);
    }
    p.textSize = text.size();
    // The code 1 at the start of a line decides which list it goes to; the order within each list
    // is that of the text.
    for (std::string& line : Lines(text, "\r")) {
      (!line.empty() && line[0] == '\x01' ? p.kludges : p.lines)
          .push_back(std::move(line));
    }
    out.push_back(std::move(p));
  }
  msgbase::CloseMsgArea(area);
  return out;
}

// Runs the whole program against a set clock, an Env that can be told to fail, and a temporary
// directory. Run gives the exit code and both outputs, ReadBack what was stored in the area, and
// ReportLines what was written to the file; the tests compare these with each other.
class ReportPostTest : public ::testing::Test {
 protected:
  ReportPostTest() : override_(&env_) {
    // Sunday 8 January 1995, 21:07, which the messages must carry as "01-08-95" and "21:07".
    fileio::LocalTime now;
    now.year = 1995;
    now.month = 1;
    now.day = 8;
    now.hour = 21;
    now.minute = 7;
    env_.SetNow(now);
  }

  // The source area as a test double; every other area from the factory.
  AreaCreator Creator(std::vector<FakeMessage> messages) {
    // The messages are captured by value, so the function stays usable after Creator has returned;
    // created_ is reached through `this` and lives as long as the fixture.
    return
        [this, messages](msgbase::MsgBaseHandle& h, const std::string& area) {
          // Noted before anything is made, so that a test can tell whether the reported area was
          // asked for at all.
          created_.push_back(area);
          if (area == kSource) {
            h = std::make_unique<FakeMsgBase>(messages);
            return true;
          }
          return msgbase::CreateMsgBase(h, area);
        };
  }

  struct Result {
    // Stays -1 until RunKelmar has returned.
    int code = -1;
    std::string out, err;
  };
  Result Run(const std::vector<std::string>& args, const AreaCreator& c) {
    Result r;
    ConsoleOptions options;
    // Errors and normal output are collected apart, so a test can compare the error text exactly
    // without the progress lines in between.
    options.errors = [&r](std::string_view b) { r.err.append(b); };
    PlainConsole console([&r](std::string_view b) { r.out.append(b); },
                         std::move(options));
    r.code = RunKelmar(args, console, c);
    return r;
  }

  // The report file's lines.
  std::vector<std::string> ReportLines() {
    // Binary mode keeps the CR LF pairs as they are in the file, which the split below relies on.
    std::ifstream in(report_, std::ios::binary);
    std::string bytes(std::istreambuf_iterator<char>(in), {});
    return Lines(bytes, "\r\n");
  }

  // Posts a report of `writers` writers into `target`; the messages read
  // back, checked for what every post holds.
  std::vector<Posted> PostAndRead(const std::string& target, int writers) {
    // The address is given with "-o" here and with "/O" in the other tests, so both spellings are
    // used.
    const Result r = Run({report_, kSource, "/P" + target, "-o2:280/1.5"},
                         Creator(Messages(writers)));
    EXPECT_EQ(r.code, kExitOk) << r.err;
    std::vector<Posted> posted = ReadBack(target);
    // A set drops duplicates, so its size equals the number of messages only when each MSGID is
    // different.
    std::set<std::string> ids;
    for (const Posted& p : posted) {
      EXPECT_EQ(p.from, "KELMAR");
      EXPECT_EQ(p.to, "All");
      EXPECT_EQ(p.date, "01-08-95");
      EXPECT_EQ(p.time, "21:07");
      EXPECT_TRUE(p.local);
      // MSGID and PID are always there; a UTF-8 report adds CHRS as a third.
      EXPECT_GE(p.kludges.size(), 2u);
      std::string id;
      for (const std::string& k : p.kludges) {
        if (k.rfind("\x01MSGID: ", 0) == 0) id = k;
      }
      EXPECT_TRUE(std::regex_match(id, kMsgId)) << id;
      ids.insert(id);
      EXPECT_NE(
          std::find(p.kludges.begin(), p.kludges.end(), "\x01PID: KELMAR 2.1"),
          p.kludges.end());
      EXPECT_GE(p.lines.size(), 2u);
      // EXPECT_GE does not stop the test, and size() - 2 would wrap around for a shorter list.
      if (p.lines.size() < 2) continue;
      EXPECT_EQ(p.lines[p.lines.size() - 2], "--- KELMAR 2.1");
      EXPECT_EQ(p.lines.back(), " * Origin: KELMAR statistics (2:280/1.5)");
    }
    EXPECT_EQ(ids.size(), posted.size()) << "MSGIDs are not unique";
    return posted;
  }

  // The report lines of the posted messages, in order.
  static std::vector<std::string> Body(const std::vector<Posted>& posted) {
    std::vector<std::string> lines;
    for (const Posted& p : posted) {
      if (p.lines.size() < 2) continue;
      // Leaves out the last two lines, the tearline and the origin line, and joins the rest across
      // the parts, so that the result can be compared with the report file.
      lines.insert(lines.end(), p.lines.begin(), p.lines.end() - 2);
    }
    return lines;
  }

  // The order of these members matters: override_ is given the address of env_ and so must be made
  // after it and destroyed before it, and report_ is built from dir_.
  testing::FaultEnv env_;
  testing::EnvOverride override_;
  testing::TempDir dir_;
  std::string report_ = dir_.Join("report.txt");
  std::vector<std::string> created_;
};

TEST(ReportPostPiecesTest, AddressesAreaNamesAndSubjects) {
  struct AddrCase {
    std::string text;
    bool ok;
    FidoAddr addr;
  };
  // Covers both ends of the range, 65535 and 65536, the zone 0 that is refused while net and node
  // 0 are accepted, a missing part, a dot without a point, a domain, a leading blank and the empty
  // text.
  for (const AddrCase& c : std::vector<AddrCase>{
           {"2:280/1", true, {2, 280, 1, 0}},
           {"2:280/1.5", true, {2, 280, 1, 5}},
           {"65535:0/0.65535", true, {65535, 0, 0, 65535}},
           {"0:280/1", false, {}},
           {"280/1", false, {}},
           {"2:280", false, {}},
           {"2:280/1.", false, {}},
           {"2:280/1@fidonet", false, {}},
           {" 2:280/1", false, {}},
           {"2:65536/1", false, {}},
           {"", false, {}},
       }) {
    SCOPED_TRACE(c.text);
    // The nines make sure that a missing point is really set to 0 and not just left over from
    // before.
    FidoAddr a{9, 9, 9, 9};
    EXPECT_EQ(ParsePostAddress(c.text, &a), c.ok);
    if (c.ok) {
      EXPECT_EQ(a, c.addr);
    }
  }
  EXPECT_EQ(AreaNameOf("J/var/fido/general"), "general");
  // Backslashes, a trailing separator and a small format letter must give the same kind of name as
  // the plain path above.
  EXPECT_EQ(AreaNameOf("f\\fd\\mail\\"), "mail");
  EXPECT_EQ(AreaNameOf("H042c:\\fd\\msgbase"), "42");
  // The board number has four digits here and three in the line above; what follows them belongs
  // to the path.
  EXPECT_EQ(AreaNameOf("e0001/var/ezy"), "1");
  EXPECT_EQ(AreaNameOf("Sgeneral"), "general");
  EXPECT_EQ(PostSubject("general", 1, 1), "Statistics general");
  EXPECT_EQ(PostSubject("general", 2, 3), "Statistics general (2/3)");
  // The part's number stays within the shortest subject field.
  const std::string long_name(80, 'n');
  // "Statistics " and 80 letters are 91 characters. With the 8 of " (12/12)" the front is cut to
  // 63, which gives 71 in all.
  const std::string subject = PostSubject(long_name, 12, 12);
  EXPECT_EQ(subject.size(), 71u);
  EXPECT_EQ(subject.substr(subject.size() - 9), "n (12/12)");
}

TEST(ReportPostPiecesTest, TextsSplitAtLineEndsWithinTheLimit) {
  std::vector<std::string> lines;
  for (int i = 0; i < 40; ++i) lines.push_back("Line " + std::to_string(i));
  // Serial 15 must appear as eight digits, padded with zeros on the left.
  const std::string head = "\x01MSGID: 1:2/3 0000000f\r\x01PID: KELMAR 2.1\r";
  const std::string tail =
      "--- KELMAR 2.1\r * Origin: KELMAR statistics (1:2/3)\r";
  const std::vector<std::string> one = PostTexts(lines, "1:2/3", 15, false, 0);
  ASSERT_EQ(one.size(), 1u);
  std::string all;
  for (const std::string& l : lines) all += l + "\r";
  EXPECT_EQ(one[0], head + all + tail);

  const std::size_t limit = head.size() + tail.size() + 50;
  // Starts two below the top of 32 bits, so that the serial numbers run over the end within the
  // list.
  const std::vector<std::string> parts =
      PostTexts(lines, "1:2/3", 0xfffffffe, true, limit);
  ASSERT_GT(parts.size(), 4u);
  std::string joined;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_LE(parts[i].size(), limit + 14);  // + the CHRS line
    const std::string id =
        std::string("\x01MSGID: 1:2/3 ") + (i == 0   ? "fffffffe"
                                            : i == 1 ? "ffffffff"
                                                     : "");
    // The text is compared for the first two parts only; for the others `id` has no digits to
    // check.
    if (i < 2) {
      EXPECT_EQ(parts[i].substr(0, id.size()), id);
    }
    // The control lines end with CHRS, whose line is 15 characters long: code 1, 13 characters and
    // the CR.
    const std::string kludges =
        parts[i].substr(0, parts[i].find("\x01"
                                         "CHRS: UTF-8 4\r") +
                               15);
    const std::string body = parts[i].substr(
        kludges.size(), parts[i].size() - kludges.size() - tail.size());
    EXPECT_EQ(parts[i].substr(parts[i].size() - tail.size()), tail);
    // A CR at the end of the body shows that the split came between two lines.
    EXPECT_EQ(body.back(), '\r');
    joined += body;
  }
  // Joined again, the bodies must give the lines exactly, with none lost, repeated or out of
  // order.
  EXPECT_EQ(joined, all);
  // No lines: one message with the tearline and origin only.
  EXPECT_EQ(PostTexts({}, "1:2/3", 15, false, 0),
            std::vector<std::string>{head + tail});
}

TEST_F(ReportPostTest, PostsIntoEachFormat) {
  const std::vector<std::string> targets = {
      "H001" + dir_.Join("hudson"), "E0001" + dir_.Join("ezycom"),
      "S" + dir_.Join("squish/general"), "J" + dir_.Join("jam/general"),
      "F" + dir_.Join("msg")};
  // The option -p also makes missing parents and accepts a directory that is there already.
  ASSERT_EQ(std::system(("mkdir -p " + dir_.Join("squish") + " " +
                         dir_.Join("jam") + " " + dir_.Join("msg") + " " +
                         dir_.Join("hudson") + " " + dir_.Join("ezycom/AREA1"))
                            .c_str()),
            0);
  for (const std::string& target : targets) {
    SCOPED_TRACE(target);
    // Squish and JAM areas are made by their first writer; *.MSG is a
    // directory. Hudson and Ezycom bases are made when opened.
    if (target[0] == 'S' || target[0] == 'J') {
      // A handle of its own in this block, released before the run makes another object for the
      // same area.
      msgbase::MsgBaseHandle area;
      ASSERT_TRUE(msgbase::CreateMsgBase(area, target));
      ASSERT_EQ(area->CreateArea(0, 0), kOk);
    }
    const std::vector<Posted> posted = PostAndRead(target, 3);
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0].subject, "Statistics general");
    // The file ends its lines with CR LF and the message with CR; without the line ends both must
    // be the same.
    EXPECT_EQ(Body(posted), ReportLines());
  }
}

// Hudson and Ezycom texts are limited: a long report becomes several
// messages, each within the limit, split at line ends, numbered in the
// subject; the other formats take it whole.
TEST_F(ReportPostTest, LongReportIsSplitWhereTheFormatLimitsTexts) {
  // A limit of 0 marks a format that takes the text whole.
  struct Case {
    std::string target;
    std::size_t limit;
  };
  for (const Case& c :
       std::vector<Case>{{"H007" + dir_.Join("hudson"), hudson::kMaxTextChars},
                         {"E0007" + dir_.Join("ezycom"),
                          static_cast<std::size_t>(ezycom::kMaxTextChars)},
                         {"F" + dir_.Join("msg"), 0}}) {
    SCOPED_TRACE(c.target);
    ASSERT_EQ(
        std::system(("mkdir -p " + dir_.Join("msg") + " " +
                     dir_.Join("hudson") + " " + dir_.Join("ezycom/AREA1"))
                        .c_str()),
        0);
    // 250 writers make the report longer than one Hudson message can hold.
    const std::vector<Posted> posted = PostAndRead(c.target, 250);
    const std::vector<std::string> report = ReportLines();
    std::size_t bytes = 0;
    // Each line counts with one CR, as it does in a message, not with the CR LF of the file.
    for (const std::string& l : report) bytes += l.size() + 1;
    // Guards the test itself: with a shorter report the split would never be needed and the checks
    // below would prove nothing.
    ASSERT_GT(bytes, hudson::kMaxTextChars);
    if (c.limit == 0) {
      ASSERT_EQ(posted.size(), 1u);
      EXPECT_EQ(posted[0].subject, "Statistics general");
    } else {
      ASSERT_GE(posted.size(), 2u);
      for (std::size_t i = 0; i < posted.size(); ++i) {
        EXPECT_EQ(posted[i].subject, "Statistics general (" +
                                         std::to_string(i + 1) + "/" +
                                         std::to_string(posted.size()) + ")");
        // Measured on the whole stored text, control lines, tearline and origin line included.
        EXPECT_LE(posted[i].textSize, c.limit);
      }
    }
    // The parts taken together must still give the complete report, whether it was split or not.
    EXPECT_EQ(Body(posted), report);
  }
}

TEST_F(ReportPostTest, PostWithoutAddressIsRefusedBeforeAnythingIsRead) {
  // In turn: no address, an address without a node, a point that is no number with /O ahead of /P,
  // an empty area string, and a letter that stands for no format.
  for (const std::vector<std::string>& options :
       std::vector<std::vector<std::string>>{
           {"/PJ" + dir_.Join("x")},
           {"/PJ" + dir_.Join("x"), "/O2:280"},
           {"/O1:2/3.x", "/PJ" + dir_.Join("x")},
           {"/P", "/O2:280/1"},
           {"/PQnothing", "/O2:280/1"}}) {
    SCOPED_TRACE(options[0]);
    // The fixture is shared by the cases, so the list and the report file of the one before must
    // go first, or the checks at the end would see them.
    created_.clear();
    std::remove(report_.c_str());
    std::vector<std::string> args = {report_, kSource};
    args.insert(args.end(), options.begin(), options.end());
    const Result r = Run(args, Creator(Messages(2)));
    EXPECT_EQ(r.code, kExitBadOption);
    // Each refusal has these words in its first line, whichever option is at fault.
    EXPECT_NE(r.err.find("parameter incorrect"), std::string::npos) << r.err;
    EXPECT_EQ(r.out.find("Exporting"), std::string::npos);
    // Neither the reported area nor the report file was touched.
    for (const std::string& area : created_) EXPECT_NE(area, kSource);
    EXPECT_FALSE(std::ifstream(report_).good());
  }
}

// A test double target that counts its lock and fails where told.
class LockWatch : public FakeMsgBase {
 public:
  // The saves are counted from 1, so a failingSave of 0 lets them all through.
  LockWatch(bool lockFails, int failingSave)
      : lockFails_(lockFails), failingSave_(failingSave) {}
  bool LockArea() override {
    // Counted even when the lock is refused, because the caller has to call UnlockArea in that
    // case too.
    ++depth_;
    if (lockFails_) {
      // A real lock conflict, not kNoUpdateLock, which PostReport would take as a format without a
      // lock and carry on.
      lastStatus_ = kLockViolation;
      return false;
    }
    return true;
  }
  bool UnlockArea() override {
    --depth_;
    return !lockFails_;
  }
  Status SaveMessage() override {
    ++saves_;
    // At any depth other than 1 the save happens without the lock or under a doubled one.
    if (depth_ != 1) unlockedSaves_++;
    if (saves_ == failingSave_) return 5;
    return FakeMsgBase::SaveMessage();
  }
  // Static because the object is made inside the run, where the test has no hold on it; the counts
  // can still be read afterwards.
  static int depth_, saves_, unlockedSaves_;

 private:
  bool lockFails_;
  int failingSave_;
};
int LockWatch::depth_ = 0;
int LockWatch::saves_ = 0;
int LockWatch::unlockedSaves_ = 0;

TEST_F(ReportPostTest, PostTakesTheLockAndReportsFailuresWithExitSix) {
  struct Case {
    bool lockFails;
    int failingSave;
    std::string cause;
  };
  for (const Case& c : std::vector<Case>{
           {false, 0, ""},
           {true, 0,
            "the update lock cannot be had (status 33: locked by another "
            "program)."},
           {false, 1,
            "the message was not saved (status 5: access denied)."}}) {
    SCOPED_TRACE(c.cause);
    // The counts belong to the class, so each case has to start them again from 0.
    LockWatch::depth_ = LockWatch::saves_ = LockWatch::unlockedSaves_ = 0;
    const AreaCreator creator = [&c](msgbase::MsgBaseHandle& h,
                                     const std::string& area) {
      // The reported area is an ordinary double; only the target watches its lock, so reading the
      // source does not change the counts.
      if (area == kSource) {
        h = std::make_unique<FakeMsgBase>(Messages(2));
      } else {
        h = std::make_unique<LockWatch>(c.lockFails, c.failingSave);
      }
      return true;
    };
    std::remove(report_.c_str());
    const Result r = Run({report_, kSource, "/PJtarget", "/O2:280/1"}, creator);
    // Zero means one UnlockArea for each LockArea, also after a refused lock and after a failed
    // save.
    EXPECT_EQ(LockWatch::depth_, 0);
    EXPECT_EQ(LockWatch::unlockedSaves_, 0);
    // The report file is written in every case.
    EXPECT_FALSE(ReportLines().empty());
    if (c.cause.empty()) {
      EXPECT_EQ(r.code, kExitOk) << r.err;
      // The small report fits into one message, so there is exactly one save.
      EXPECT_EQ(LockWatch::saves_, 1);
      EXPECT_NE(r.out.find("Report posted to Jtarget as 1 message.\n"),
                std::string::npos);
      continue;
    }
    EXPECT_EQ(r.code, kExitPost);
    // The error output must be these two lines and nothing else; the status text depends on the
    // step that failed.
    EXPECT_EQ(r.err,
              "Unable to post the report to message base Jtarget.\n"
              "Area \"Jtarget\": " +
                  c.cause + "\n");
  }
}

// The post waits for the update lock as every writer does: while another
// process holds it to the end, nothing is saved and the post fails.
TEST_F(ReportPostTest, LockHeldByAnotherProcessStopsThePost) {
  const std::string target = "J" + dir_.Join("locked");
  {
    // The block ends the handle's life before the second process opens the area.
    msgbase::MsgBaseHandle area;
    ASSERT_TRUE(msgbase::CreateMsgBase(area, target));
    ASSERT_EQ(area->CreateArea(0, 0), kOk);
  }
  testing::SecondProcess other([&target](testing::SecondProcess::Child& c) {
    msgbase::MsgBaseHandle area;
    if (!msgbase::OpenMsgArea(area, target)) return c.Fail("open");
    if (!area->LockArea()) return c.Fail("lock");
    // Holds the lock until the test calls Release, so that it is held during the whole run below.
    c.ReadyAndWait();
    area->UnlockArea();
  });
  // Without this check a second process that failed to get the lock would let the post succeed and
  // hide the real cause.
  ASSERT_TRUE(other.ready()) << other.failure();
  // The pauses between lock tries last 1 ms instead of 100.
  env_.OnSleep(
      [](int) { std::this_thread::sleep_for(std::chrono::milliseconds(1)); });
  // Only the target is a real base here; the source is still the double, so the lock can stop
  // nothing but the post.
  const Result r =
      Run({report_, kSource, "/P" + target, "/O2:280/1"}, Creator(Messages(2)));
  EXPECT_EQ(r.code, kExitPost);
  EXPECT_EQ(
      r.err,
      "Unable to post the report to message base " + target + ".\nArea \"" +
          target +
          "\": the update lock cannot be had (status 33: locked by another "
          "program).\n");
  EXPECT_FALSE(ReportLines().empty());
  // The second process is let go before the area is read back, and must itself have ended without
  // a failure.
  EXPECT_TRUE(other.Release());
  EXPECT_TRUE(ReadBack(target).empty());
}

// The usual weekly job: the report of an echo posted into that echo.
TEST_F(ReportPostTest, ReportIsPostedIntoTheAreaItDescribes) {
  const std::string target = "J" + dir_.Join("general");
  {
    msgbase::MsgBaseHandle area;
    ASSERT_TRUE(msgbase::CreateMsgBase(area, target));
    ASSERT_EQ(area->CreateArea(0, 0), kOk);
    ASSERT_EQ(area->OpenArea(), kOk);
    for (const char* from : {"Ann", "Bob"}) {
      area->BeginNewMessage();
      area->SetFromName(from);
      area->SetToName("All");
      area->SetSubject("Hello");
      // The day before the clock of the fixture.
      area->SetDateText("01-07-95");
      area->SetTimeText("10:00");
      area->PutText("Hi\r");
      ASSERT_EQ(area->SaveMessage(), kOk);
    }
    msgbase::CloseMsgArea(area);
  }
  // The source is a real area in this test, so the factory is passed directly instead of Creator.
  const Result r =
      Run({report_, target, "/B7", "/E070195", "/P" + target, "/O2:280/1"},
          msgbase::CreateMsgBase);
  ASSERT_EQ(r.code, kExitOk) << r.err;
  const std::vector<Posted> all = ReadBack(target);
  // The two messages come first and the report is added behind them; it must not have replaced
  // either.
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[0].from, "Ann");
  EXPECT_EQ(all[1].from, "Bob");
  EXPECT_EQ(all[2].from, "KELMAR");
  EXPECT_EQ(all[2].subject, "Statistics general");
  EXPECT_EQ(Body({all[2]}), ReportLines());
}

// A report file that cannot be read back (a device) is posted whole.
TEST_F(ReportPostTest, ReportToADeviceIsPostedWhole) {
  // This first run only makes report_, the expected text. The second run has the same messages and
  // the same clock, so its report must be equal, although nothing can be read back from /dev/null.
  ASSERT_EQ(Run({report_, kSource}, Creator(Messages(3))).code, kExitOk);
  const std::string msg = dir_.Join("msg");
  ASSERT_EQ(std::system(("mkdir -p " + msg).c_str()), 0);
  const Result r = Run({"/dev/null", kSource, "/PF" + msg, "/O2:280/1"},
                       Creator(Messages(3)));
  ASSERT_EQ(r.code, kExitOk) << r.err;
  const std::vector<Posted> posted = ReadBack("F" + msg);
  ASSERT_EQ(posted.size(), 1u);
  EXPECT_EQ(Body(posted), ReportLines());
}

// The copy of a report to be posted is kept in a temporary file of the
// Env: when it cannot be made, or read back, the run is a failed write of
// the report (exit code 3), the previous report stays and nothing is posted.
TEST_F(ReportPostTest, FailedCopyOfAReportToBePostedKeepsThePreviousReport) {
  const std::string msg = dir_.Join("msg");
  ASSERT_EQ(std::system(("mkdir -p " + msg).c_str()), 0);
  struct Case {
    const char* name;
    testing::EnvOp op;
    std::string reason;
  };
  // The first case fails when the temporary file is made, the second at the fseek back to its
  // start, after the report has been written to it.
  const std::vector<Case> cases = {
      {"not made", testing::EnvOp::kOpenAnonymousTemp, "Too many open files"},
      {"not read back", testing::EnvOp::kSeek, "Too many open files"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Stands for the earlier report; every case writes it anew.
    std::ofstream(report_, std::ios::binary) << "last week";
    env_.FailNext(c.op, 1, kTooManyOpenFiles);
    const Result r =
        Run({report_, kSource, "/PF" + msg, "/O2:280/1"}, Creator(Messages(3)));
    // Takes the failure back, so that one not used up cannot hit ReadBack below.
    env_.FailNext(c.op, 0, kOk);
    EXPECT_EQ(r.code, kExitReportFile);
    // The reason is the text for the status set above, so it also shows that the status reached
    // errno and was not lost on the way.
    EXPECT_EQ(r.err, "Error in output file\n" + report_ + ": " + c.reason +
                         "; the previous report is kept.\n");
    std::ifstream in(report_, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "last week");
    EXPECT_TRUE(ReadBack("F" + msg).empty());
  }
}

TEST_F(ReportPostTest, FailedOpenOfTheTargetIsExitSix) {
  // A plain file where the path needs a directory, so the area cannot be opened. Its object can
  // still be made, which is why the run gets past PreparePost and fails only when posting.
  std::ofstream(dir_.Join("plain")) << "x";
  const std::string target = "F" + dir_.Join("plain/sub");
  const Result r =
      Run({report_, kSource, "/P" + target, "/O2:280/1"}, Creator(Messages(2)));
  EXPECT_EQ(r.code, kExitPost);
  EXPECT_NE(r.err.find("Area \"" + target + "\": the area does not open"),
            std::string::npos)
      << r.err;
  // The report is written before the post is tried, so it is there in spite of the error.
  EXPECT_FALSE(ReportLines().empty());
}

TEST_F(ReportPostTest, CrashmailExportsThePostedReport) {
  KELMAR_REQUIRE_TOOL("crashmail");
  testing::Crashmail cm(dir_.path());
  const std::string echo = dir_.Join("echo");
  // Echo and post target are the same directory, so crashmail finds the message where the run
  // saved it.
  cm.AddMsgArea("KELMAR.STATS", echo);
  const Result r = Run({report_, kSource, "/PF" + echo, "/O2:200/100"},
                       Creator(Messages(3)));
  ASSERT_EQ(r.code, kExitOk) << r.err;

  testing::Crashmail::ScanResult scan = cm.Scan();
  ASSERT_EQ(scan.run.exitStatus, 0) << scan.run.output;
  std::vector<testing::PacketMessage> out;
  // The messages of all packets are put into one list, so that the count below covers the whole
  // export.
  for (const testing::Packet& p : scan.packets) {
    EXPECT_TRUE(p.complete) << p.error;
    out.insert(out.end(), p.messages.begin(), p.messages.end());
  }
  ASSERT_EQ(out.size(), 1u) << cm.Log();
  const testing::PacketMessage& m = out[0];
  EXPECT_EQ(m.area, "KELMAR.STATS");
  EXPECT_EQ(m.from, "KELMAR");
  EXPECT_EQ(m.to, "All");
  EXPECT_EQ(m.subject, "Statistics general");
  // The seconds are 00 because the clock of the fixture is set to the minute.
  EXPECT_EQ(m.dateTime, "08 Jan 95  21:07:00");
  const std::vector<std::string> lines = Lines(m.text, "\r");
  ASSERT_GT(lines.size(), 4u);
  EXPECT_TRUE(std::regex_match(lines[0],
                               std::regex("\x01MSGID: 2:200/100 [0-9a-f]{8}")))
      << lines[0];
  EXPECT_EQ(lines[1], "\x01PID: KELMAR 2.1");
  const std::vector<std::string> report = ReportLines();
  // Four lines are added to the report: MSGID, PID, tearline and origin line. More may follow in
  // the exported text, so this is a lower bound, and it keeps the ranges below inside the list.
  ASSERT_GE(lines.size(), report.size() + 4);
  // The report starts at index 2, right after the two control lines.
  EXPECT_EQ(std::vector<std::string>(
                lines.begin() + 2,
                lines.begin() + 2 + static_cast<long>(report.size())),
            report);
  EXPECT_EQ(lines[report.size() + 2], "--- KELMAR 2.1");
  EXPECT_EQ(lines[report.size() + 3],
            " * Origin: KELMAR statistics (2:200/100)");
}

TEST_F(ReportPostTest, JamnntpdServesThePostedReport) {
  KELMAR_REQUIRE_TOOL("jamnntpd");
  const std::string base = dir_.Join("general");
  const std::string target = "J" + base;
  {
    msgbase::MsgBaseHandle area;
    ASSERT_TRUE(msgbase::CreateMsgBase(area, target));
    ASSERT_EQ(area->CreateArea(0, 0), kOk);
  }
  const Result r = Run({report_, kSource, "/P" + target, "/O2:200/100"},
                       Creator(Messages(3)));
  ASSERT_EQ(r.code, kExitOk) << r.err;
  // jamnntpd shows index position 0 only with a record behind it.
  {
    msgbase::MsgBaseHandle area;
    ASSERT_TRUE(msgbase::OpenMsgArea(area, target));
    // Added after the run, so the report stays the first message and is asked for as article 1.
    area->BeginNewMessage();
    area->SetFromName("Placeholder");
    area->SetToName("All");
    area->PutText("x\r");
    ASSERT_EQ(area->SaveMessage(), kOk);
    msgbase::CloseMsgArea(area);
  }
  testing::JamNntpd server(dir_.path());
  server.AddGroup("KELMAR.STATS", base);
  KELMAR_START_JAMNNTPD(server);
  const testing::NntpArticle a = server.Article("KELMAR.STATS", 1);
  // 220 is the NNTP answer that an article follows.
  ASSERT_EQ(a.code, 220) << a.status;
  EXPECT_EQ(a.Header("Subject"), "Statistics general");
  EXPECT_EQ(a.Header("X-JAM-From"), "KELMAR <2:200/100>");
  // Only the value is served, without the code 1 and the word MSGID: the control line was stored
  // apart from the text, as PutKludgeLine is meant to do.
  EXPECT_TRUE(std::regex_match(a.Header("X-JAM-MSGID"),
                               std::regex("2:200/100 [0-9a-f]{8}")))
      << a.Header("X-JAM-MSGID");
  EXPECT_EQ(a.Header("X-JAM-PID"), "KELMAR 2.1");
  // Comes from the mail kind that PostReport sets on each message.
  EXPECT_NE(a.Header("X-JAM-Attributes").find("TypeEcho"), std::string::npos)
      << a.Header("X-JAM-Attributes");
  // The served lines lose their trailing blanks.
  std::vector<std::string> expected;
  // Each line is taken as a copy, since it is shortened before it is compared.
  for (std::string line : ReportLines()) {
    while (!line.empty() && line.back() == ' ') line.pop_back();
    expected.push_back(line);
  }
  expected.push_back("--- KELMAR 2.1");
  expected.push_back(" * Origin: KELMAR statistics (2:200/100)");
  // The control lines must not show up in the served text, only the report and the two lines that
  // close it.
  EXPECT_EQ(a.TextLines(), expected);
}

}  // namespace
}  // namespace kelmar::report
