// The run driver in-process: a plain console captured in a string, real
// report files in a temporary directory, areas from the factory or from the
// MsgBase test double.
#include "report/driver.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "fileio/env.h"
#include "report/console.h"
#include "report/console_texts_test.h"
#include "testing/fake_msg_base.h"
#include "testing/test_support.h"

namespace kelmar::report {
namespace {

using test::kAreaError;
using test::kDosUsage;

using testing::FakeMessage;
using testing::FakeMsgBase;

// Code page 437 characters as the console shows them.
std::string Times(const std::string& s, int n) {
  // An n of zero or less gives an empty string. The count is in repetitions and not in bytes: each
  // of the box characters passed in below takes three bytes in UTF-8, so 78 of them make a string
  // of 234 bytes that fills 78 columns.
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}
const std::string kRule = Times("\u2500", 78);
const std::string kShades = "\u2591";
const std::string kBlock = "\u2588";

// Built from kRule, which has to stay defined above it: constants at namespace scope in one source
// file are initialised in the order of their definitions, and the other way round this would read
// an unconstructed string.
const std::string kBanner = kRule + "\nKELMAR V2.1 (C) the KELMAR authors\n";

const std::string kCreateError =
    "Unable to create output file. Probably disk full or Write protected "
    "disk.\n";

// The known type letters as the cause line lists them.
std::string KnownList() {
  // Taken from the factory and sorted here, so the expected text follows when a type is added and
  // does not depend on the order in which the factory names its letters. Letters "SFJ" would
  // become "F, J, S".
  std::string letters = msgbase::KnownAreaTypes();
  std::sort(letters.begin(), letters.end());
  std::string list;
  for (char c : letters) {
    if (!list.empty()) list += ", ";
    list.push_back(c);
  }
  return list;
}

// The date is month-day-year, so "01-05-95" is 5 January 1995, whereas the program's options and
// messages put the day first. The text ends its line with a bare "\r".
FakeMessage Msg(const std::string& from, const std::string& date) {
  FakeMessage m;
  m.from = from;
  m.to = "All";
  m.subject = "Test";
  m.dateText = date;
  m.timeText = "12:00";
  m.text = "Hello\r";
  return m;
}

// A test double that tells the test whether it was closed and destroyed.
class WatchedBase : public FakeMsgBase {
 public:
  // The counters belong to the test and have to outlive the object: the driver releases the area
  // before the test can look at it, so counts kept in the object itself would be lost.
  WatchedBase(std::vector<FakeMessage> messages, int* closes, int* destroyed)
      : FakeMsgBase(std::move(messages)),
        closes_(closes),
        destroyed_(destroyed) {}
  ~WatchedBase() override { ++*destroyed_; }
  // The call is counted before it is passed on, so a close that returned an error would count as
  // well. Together with the destructor's count this tells a closed area from one that was merely
  // released.
  Status CloseArea() override {
    ++*closes_;
    return FakeMsgBase::CloseArea();
  }

 private:
  int* closes_;
  int* destroyed_;
};

// The two streams are kept apart, so a test can check which one a text went to, but not how the
// two were interleaved. `lines` is made from `out` alone; an error line has to be looked for in
// `err`.
struct RunResult {
  int code = -1;
  std::string out;  // standard output
  std::string err;  // the error lines
  std::vector<std::string> lines;
};

class DriverTest : public ::testing::Test {
 protected:
  // The override takes the address of env_, so env_ is declared before it and is destroyed after
  // it. The clock is fixed at 8 January 1995 because the /B tests compute their cut-off dates from
  // today.
  DriverTest() : env_override_(&env_) {
    fileio::LocalTime now;
    now.year = 1995;
    now.month = 1;
    now.day = 8;
    env_.SetNow(now);
  }

  // Without a second argument the area comes from the real factory, so the area string needs a
  // known type letter to get any further than the area error. Tests that pass Serve() can use
  // whatever string they like.
  RunResult Run(const std::vector<std::string>& args,
                const AreaCreator& creator = msgbase::CreateMsgBase) {
    RunResult r;
    {
      // The inner scope destroys the console before its output is examined, so that text written
      // as late as its destructor is part of `out`. Both lambdas refer to `r`, which outlives the
      // console.
      ConsoleOptions options;
      options.errors = [&r](std::string_view b) { r.err.append(b); };
      PlainConsole console([&r](std::string_view b) { r.out.append(b); },
                           std::move(options));
      r.code = RunKelmar(args, console, creator);
    }
    std::istringstream in(r.out);
    // getline drops the "\n" and reports no extra empty line after the last one, so lines.back()
    // is the last line printed. Blanks at the end of a line are kept and matter to HasLine.
    for (std::string line; std::getline(in, line);) r.lines.push_back(line);
    EXPECT_EQ(r.out.find('\x1b'), std::string::npos) << "escape sequence";
    return r;
  }

  // A creator that serves a test double built from `messages` (and lets
  // `setup` adjust it), remembering the area string it was given.
  AreaCreator Serve(std::vector<FakeMessage> messages,
                    std::function<void(FakeMsgBase&)> setup = {}) {
    // The messages and `setup` are captured by value, so one creator can serve several runs, each
    // starting from the same area. It also keeps `this` for the counters and must not be used
    // after the fixture is gone.
    return [this, messages, setup](msgbase::MsgBaseHandle& h,
                                   const std::string& area) {
      openedWith_ = area;
      auto base =
          std::make_unique<WatchedBase>(messages, &closes_, &destroyed_);
      // An empty std::function converts to false, which is the default for tests that need no
      // change. The adjustment is made before the driver gets the handle, so hooks are in place
      // for its first call.
      if (setup) setup(*base);
      h = std::move(base);
      return true;
    };
  }

  // The whole line has to match, including the padding between columns; this is what lets the
  // tests check the column positions of the pass lines.
  static bool HasLine(const RunResult& r, const std::string& line) {
    for (const auto& l : r.lines) {
      if (l == line) return true;
    }
    return false;
  }

  // True if the file can be opened for reading. Contents() gives "" for a missing file as well as
  // for an empty one, so a test that has to tell the two apart asks here too.
  bool Exists(const std::string& path) { return std::ifstream(path).good(); }
  std::string Contents(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  void Put(const std::string& path, const std::string& bytes) {
    // The temporary stream is closed at the end of the statement, so the bytes are in the file
    // before the driver runs. Earlier contents are replaced.
    std::ofstream(path, std::ios::binary) << bytes;
  }
  // The names in the test's directory: no temporary file may stay behind.
  std::vector<std::string> Names() {
    std::vector<std::string> names;
    std::vector<fileio::DirEntry> entries;
    // Listed through the current Env, which is the fixture's env_, and sorted below because a
    // directory has no guaranteed order. Names inside subdirectories do not appear.
    EXPECT_EQ(fileio::CurrentEnv()->ListDir(dir_.path(), &entries), kOk);
    for (const auto& e : entries) names.push_back(e.name);
    std::sort(names.begin(), names.end());
    return names;
  }

  testing::FaultEnv env_;
  testing::EnvOverride env_override_;
  testing::TempDir dir_;
  std::string openedWith_;
  int closes_ = 0;
  int destroyed_ = 0;
};

TEST_F(DriverTest, FewerThanTwoParametersShowUsage) {
  const std::string out = dir_.Join("out.txt");
  // No parameter at all, and a report name without an area. The second must not create the named
  // file either.
  for (const auto& args : std::vector<std::vector<std::string>>{{}, {out}}) {
    RunResult r = Run(args);
    EXPECT_EQ(r.code, kExitUsage);
    EXPECT_EQ(r.out, kBanner);
    EXPECT_EQ(r.err, kDosUsage);
    EXPECT_FALSE(Exists(out));
  }
}

TEST_F(DriverTest, UnknownAreaLetterLeavesNoReport) {
  const std::string out = dir_.Join("Report.txt");
  // The first character of the area is its type letter, so here it is "x" with "/var/fido" as the
  // rest. "Exporting to" is already printed when the area is refused, and the message shows the
  // letter in the case it was typed.
  RunResult r = Run({out, "x/var/fido"});
  EXPECT_EQ(r.code, kExitArea);
  EXPECT_EQ(r.out, kBanner + "Exporting to " + out + "\n");
  EXPECT_EQ(r.err, kAreaError +
                       "Area \"x/var/fido\": unknown type letter "
                       "\"x\" (one of " +
                       KnownList() + ").\n");
  EXPECT_FALSE(Exists(out));
  EXPECT_EQ(Names(), std::vector<std::string>{});
}

TEST_F(DriverTest, DateOptionOfWrongLengthStops) {
  const std::string out = dir_.Join("out.txt");
  // A date option has 8 characters in all: the switch character, the letter and six digits. These
  // have 7, 9, 2 and 3. The /H before it is still reported, but the run stops at the bad option,
  // so neither /T5 nor "Exporting to" leaves a line.
  for (const char* option : {"/D01019", "/D0101950", "/D", "-d1"}) {
    SCOPED_TRACE(option);
    RunResult r = Run({out, "X", "/H", option, "/T5"});
    EXPECT_EQ(r.code, kExitBadOption);
    EXPECT_EQ(r.out, kBanner + "-H parameter given, using High Ascii.\n");
    EXPECT_EQ(r.err, std::string("Length of \"-D\" date parameter incorrect\n"
                                 "example: -D140294 = 14 Feb 1994\n\"") +
                         option + "\" has " +
                         std::to_string(std::string(option).size()) +
                         " characters, 8 are needed.\n");
    EXPECT_FALSE(Exists(out));
  }
}

TEST_F(DriverTest, OptionMessages) {
  // Today is 8 January 1995, day 34706 of the calendar (1900-01-01 is 1).
  const std::string bHead = "-B parameter given, system date = 8-1-1995";
  struct Case {
    std::string option;
    std::vector<std::string> lines;  // what follows the banner
  };
  // Two-digit years up to 79 here fall in the 2000s, 94 and 95 in the 1900s. The first character
  // is not checked ("xD311279") and the letter may be in either case. /B7 gives 34706 - 7 = 34699,
  // which is 1 January 1995; /B34705 gives day 1, the earliest accepted. A negative /T becomes 0,
  // and unknown or empty options pass without a message.
  const std::vector<Case> cases = {
      {"/D010195",
       {"-D parameter given, taking all msgs from 1-1-1995 and up."}},
      {"/D290200",
       {"-D parameter given, taking all msgs from 29-2-2000 and up."}},
      {"/E310179",
       {"-E parameter given, taking all msgs up to and with 31-1-2079."}},
      {"/d140294",
       {"-D parameter given, taking all msgs from 14-2-1994 and up."}},
      {"xD311279",
       {"-D parameter given, taking all msgs from 31-12-2079 and up."}},
      {"/B7", {bHead, " 7 days back.. Taking all msg from 1-1-1995 and up."}},
      {"-b0", {bHead, " 0 days back.. Taking all msg from 8-1-1995 and up."}},
      {"/B34705",
       {bHead, " 34705 days back.. Taking all msg from 1-1-1900 and up."}},
      {"/T20", {"-T parameter given, lists truncated to:20"}},
      {"/T-5", {"-T parameter given, lists truncated to:0"}},
      {"/T+3", {"-T parameter given, lists truncated to:3"}},
      {"/H", {"-H parameter given, using High Ascii."}},
      {"+hX", {"-H parameter given, using High Ascii."}},
      {"/Q5", {}},
      {"/", {}},
      {"", {}},
  };
  const std::string out = dir_.Join("out.txt");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.option);
    // Area "X" has no known type, so each run ends with the area error right after the options
    // have been reported. That keeps the expected output down to the banner, the option's own
    // lines and the export line.
    RunResult r = Run({out, "X", c.option});
    EXPECT_EQ(r.code, kExitArea);
    std::string want = kBanner;
    for (const auto& l : c.lines) want += l + "\n";
    want += "Exporting to " + out + "\n";
    EXPECT_EQ(r.out, want);
    EXPECT_EQ(r.err.substr(0, kAreaError.size()), kAreaError);
  }
}

TEST_F(DriverTest, BackDaysBeforeTheCalendarStop) {
  const std::string out = dir_.Join("out.txt");
  // 34706 days back from day 34706 is day 0, one before the calendar starts, so this is the
  // smallest count refused. A negative count has a cause text of its own. The "days back.." line
  // is already out by then and is ended without a date.
  for (const std::string days : {"34706", "99999", "-1"}) {
    SCOPED_TRACE(days);
    RunResult r = Run({out, "X", "/B" + days});
    EXPECT_EQ(r.code, kExitBadOption);
    EXPECT_EQ(r.out, kBanner + "-B parameter given, system date = 8-1-1995\n " +
                         days + " days back.. \n");
    EXPECT_EQ(r.err,
              "-B parameter incorrect, too many days back.\n\"/B" + days +
                  (days == "-1" ? "\" counts back a negative number of days.\n"
                                : "\" reaches back before 1-1-1900.\n"));
    EXPECT_FALSE(Exists(out));
  }
}

TEST_F(DriverTest, LastOfDateAndBackDaysWins) {
  // One message of 5 January 1995: covered with a cut-off of 1 January,
  // not with one of 8 January.
  const std::vector<FakeMessage> area = {Msg("Joe", "01-05-95")};
  const std::string out = dir_.Join("out.txt");
  // /D comes last, so its cut-off of 1 January holds and the message of 5 January is covered. Had
  // /B0 held, the cut-off would have been 8 January and the report empty.
  RunResult dLast = Run({out, "fake", "/B0", "/D010195"}, Serve(area));
  EXPECT_EQ(dLast.code, kExitOk);
  EXPECT_FALSE(HasLine(dLast, "ERROR: Causes could be:"));
  EXPECT_NE(Contents(out), "");

  // The same two options in the other order. The report of the first run was checked to be
  // non-empty, so finding it empty now also shows that this run replaced it.
  RunResult bLast = Run({out, "fake", "/D010195", "/B0"}, Serve(area));
  EXPECT_EQ(bLast.code, kExitOk);
  EXPECT_TRUE(HasLine(bLast, "ERROR: Causes could be:"));
  EXPECT_EQ(Contents(out), "");
}

TEST_F(DriverTest, UncreatableReportFileIsExitThreeWithItsCause) {
  // The report file's failure comes first, whatever the area.
  AreaCreator none = [](msgbase::MsgBaseHandle&, const std::string&) {
    return false;
  };
  struct Case {
    std::string out;
    std::string reason;
  };
  // A directory that is missing, a directory given as the file, and an empty name. The empty name
  // is printed as it is, so its error line starts with ": ".
  const std::vector<Case> cases = {
      {dir_.Join("missing/out.txt"), "No such file or directory"},
      {dir_.path(), "Is a directory"},
      {"", "No such file or directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.out);
    RunResult r = Run({c.out, "Jarea"}, none);
    EXPECT_EQ(r.code, kExitReportFile);
    EXPECT_EQ(r.out, kBanner + "Exporting to " + c.out + "\n");
    EXPECT_EQ(r.err, kCreateError + c.out + ": " + c.reason + ".\n");
  }
}

TEST_F(DriverTest, ReportFileNameTakesDosSeparators) {
  ASSERT_EQ(::mkdir(dir_.Join("sub").c_str(), 0755), 0);
  // The backslash stands for a directory separator, while the messages show the name as it was
  // typed. On this file system a backslash could also be part of a file name, which is why the
  // last check looks for a file of that literal name.
  const std::string given = dir_.Join("sub") + "\\Out.txt";
  RunResult r = Run({given, "fake"}, Serve({Msg("Joe", "01-05-95")}));
  EXPECT_EQ(r.code, kExitOk);
  EXPECT_TRUE(HasLine(r, "Exporting to " + given));
  EXPECT_NE(Contents(dir_.Join("sub/Out.txt")), "");
  EXPECT_FALSE(Exists(given));
}

TEST_F(DriverTest, PassLinesInTheirFinalState) {
  const std::string out = dir_.Join("Out.Txt");
  // Mixed case in both parameters shows that neither is changed: the creator gets the area string
  // whole, with its type letter, and the report keeps the case of its name.
  RunResult r = Run({out, "fAke/Area"},
                    Serve({Msg("Joe", "01-05-95"), Msg("Ann", "01-06-95"),
                           Msg("Joe", "01-07-95")}));
  EXPECT_EQ(r.code, kExitOk);
  EXPECT_EQ(openedWith_, "fAke/Area");
  EXPECT_TRUE(Exists(out));
  EXPECT_FALSE(Exists(dir_.Join("OUT.TXT")));
  // Spinner in column 11 after three steps, the count in columns 62-66.
  EXPECT_TRUE(HasLine(r,
                      "Scanning  |        Number of messages in "
                      "Area.............:      3"));
  // Percentage in columns 12-18, the full bar in 20-59.
  EXPECT_TRUE(
      HasLine(r, "Working   | 100.0% " + Times(kBlock, 40) + "      3"));
  // Each pass line once, and the closing lines in order at the end.
  int passLines = 0;
  for (const auto& l : r.lines) {
    if (l.rfind("Scanning", 0) == 0 || l.rfind("Working", 0) == 0) ++passLines;
  }
  EXPECT_EQ(passLines, 2);
  ASSERT_GE(r.lines.size(), 3u);
  // Checked by position from the end and not with HasLine, because nothing may follow the closing
  // rule when messages were covered.
  EXPECT_EQ(r.lines[r.lines.size() - 2], "Results stored in: " + out);
  EXPECT_EQ(r.lines.back(), kRule);
  EXPECT_EQ(closes_, 1);
  EXPECT_EQ(destroyed_, 1);
  // The last CR LF has to be the last two bytes, so the report ends with a finished line.
  EXPECT_EQ(Contents(out).rfind("\r\n"), Contents(out).size() - 2);
}

TEST_F(DriverTest, BarTruncatesAndNeverPassesItsTrack) {
  struct Case {
    const char* name;
    int counted;  // messages at the counting pass
    int worked;   // messages at the working pass
    std::string workingLine;
  };
  // Spinner phases run - \ | / - ...; after n steps the last is phase n.
  const std::vector<Case> cases = {
      {"two of three: 66.7 %, Trunc(26.67) blocks", 3, 2,
       "Working   \\  66.7% " + Times(kBlock, 26) + Times(kShades, 14) +
           "      2"},
      {"grown to twice its size: 200 %, the bar stops at 40", 2, 4,
       "Working   / 200.0% " + Times(kBlock, 40) + "      4"},
      {"one of 41: 2.4 %, no block yet", 41, 1,
       "Working   -   2.4% " + Times(kShades, 40) + "      1"},
      {"none counted: no percentage, no bar", 0, 2,
       "Working   \\        " + Times(kShades, 40) + "      2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<FakeMessage> first;
    for (int i = 0; i < c.counted; ++i) first.push_back(Msg("Joe", "01-05-95"));
    // The driver goes to the first message once for each pass, so call 2 is the start of the
    // working pass. Changing the area there gives the two passes different totals, as when mail
    // arrives or is deleted in between.
    auto setup = [&c](FakeMsgBase& base) {
      base.SetGoFirstHook([&c](FakeMsgBase& b, int call) {
        if (call != 2) return;
        // One of the two loops runs at most: 3 to 2 removes a message from the end, 2 to 4 adds
        // two. The size is read anew at each turn because the hook changes the list itself.
        while (static_cast<int>(b.messages().size()) > c.worked) {
          b.RemoveMessage(b.messages().back().number);
        }
        while (static_cast<int>(b.messages().size()) < c.worked) {
          b.AddMessage(Msg("Ann", "01-06-95"));
        }
      });
    };
    RunResult r = Run({dir_.Join("out.txt"), "fake"}, Serve(first, setup));
    EXPECT_EQ(r.code, kExitOk);
    EXPECT_TRUE(HasLine(r, c.workingLine)) << r.out;
  }
}

TEST_F(DriverTest, NoCoveredMessageExplainsAndLeavesEmptyReport) {
  const std::string out = dir_.Join("out.txt");
  // One message without a writer, one whose writer is a network address, and one from before the
  // cut-off. All three are still counted and worked through, so the bar is full with a count of 3
  // although nothing reaches the report.
  RunResult r = Run({out, "fake:Area", "/D010195"},
                    Serve({Msg("", "01-05-95"), Msg("2:280/1", "01-05-95"),
                           Msg("Joe", "12-31-94")}));
  // The cut-off 1-1-1995 of /D leaves out the 1994 message; the others have
  // no usable writer.
  EXPECT_EQ(r.code, kExitOk);
  // The explanation goes to standard output after the closing rule, and the exit code is still
  // kExitOk: an area with nothing to report is not an error.
  const std::string tail =
      "Working   | 100.0% " + Times(kBlock, 40) + "      3\n" +
      "Results stored in: " + out + "\n" + kRule + "\n" +
      "\n"
      "ERROR: Causes could be:\n"
      "   -MsgBase <fake:Area> Does not exist or is empty.\n"
      "   -Date incorrect.\n"
      "   -No messages found after given date.\n"
      "Please study kelmar.doc for more or inform author.\n";
  // This has to be an ASSERT: with a shorter output the unsigned subtraction below would wrap and
  // substr would throw.
  ASSERT_GE(r.out.size(), tail.size());
  EXPECT_EQ(r.out.substr(r.out.size() - tail.size()), tail);
  EXPECT_TRUE(Exists(out));
  EXPECT_EQ(Contents(out), "");
  EXPECT_EQ(closes_, 1);
}

TEST_F(DriverTest, EmptyAreaRunsToTheEnd) {
  // With no message neither pass makes a step, so the spinner, the count and the percentage stay
  // blank. The scanning line ends right at its colon, with no padding after it.
  RunResult r = Run({dir_.Join("out.txt"), "fake"}, Serve({}));
  EXPECT_EQ(r.code, kExitOk);
  EXPECT_TRUE(HasLine(r,
                      "Scanning           Number of messages in "
                      "Area.............:"));
  EXPECT_TRUE(HasLine(r, "Working            " + Times(kShades, 40)));
  EXPECT_TRUE(HasLine(r, "ERROR: Causes could be:"));
}

TEST_F(DriverTest, WriteErrorOnTheReportIsExitThree) {
  // /dev/full can be opened, but writing to it fails with "No space left on device". This reaches
  // the write error without a fault set in env_; a system without the device skips the test.
  if (!Exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  RunResult r = Run({"/dev/full", "fake"}, Serve({Msg("Joe", "01-05-95")}));
  EXPECT_EQ(r.code, kExitReportFile);
  EXPECT_EQ(r.err,
            "Error in output file\n/dev/full: No space left on "
            "device; the previous report is kept.\n");
  // This line is still printed although the write failed; the error on the other stream and the
  // exit code tell the failure.
  EXPECT_TRUE(HasLine(r, "Results stored in: /dev/full"));
  // The area is not closed, only its object released.
  EXPECT_EQ(closes_, 0);
  EXPECT_EQ(destroyed_, 1);
}

// Deleted messages that a format's walk still visits count in neither pass.
TEST_F(DriverTest, DeletedMessagesAreNoPartOfTheArea) {
  FakeMessage gone = Msg("Ghost", "01-05-95");
  gone.deleted = true;
  const std::string out = dir_.Join("out.txt");
  // The deleted message stands both in the middle and at the end. Of four messages two count: the
  // spinner stops at its second phase, and 100.0% shows that both passes leave out the same ones.
  RunResult r =
      Run({out, "fake"},
          Serve({Msg("Joe", "01-05-95"), gone, Msg("Ann", "01-06-95"), gone}));
  EXPECT_EQ(r.code, kExitOk);
  EXPECT_TRUE(HasLine(r,
                      "Scanning  \\        Number of messages in "
                      "Area.............:      2"));
  EXPECT_TRUE(
      HasLine(r, "Working   \\ 100.0% " + Times(kBlock, 40) + "      2"));
  const std::string report = Contents(out);
  EXPECT_NE(report.find("Total messages found in this area   :     2"),
            std::string::npos);
  EXPECT_EQ(report.find("Ghost"), std::string::npos);
}

// A format whose walk never lands on a deleted message is counted without a
// header load a step; the report is the same.
TEST_F(DriverTest, CountingPassLoadsNoHeaderWhereTheWalkMeetsNoDeleted) {
  for (const bool meets : {true, false}) {
    SCOPED_TRACE(meets);
    // Starts at -1, a value no count can have, so a hook that never ran would fail the comparison
    // below instead of passing as zero loads.
    int countingLoads = -1;
    const std::string out = dir_.Join(meets ? "a.txt" : "b.txt");
    RunResult r = Run({out, "fake"},
                      Serve({Msg("Joe", "01-05-95"), Msg("Ann", "01-06-95"),
                             Msg("Bob", "01-07-95")},
                            [&](FakeMsgBase& base) {
                              base.SetWalkMeetsDeleted(meets);
                              // Read when the working pass begins, so the number holds the header
                              // loads of the counting pass alone: 3 for three messages where each
                              // has to be looked at, 0 where the walk itself is enough.
                              base.SetGoFirstHook([&](FakeMsgBase& b, int n) {
                                if (n == 2) countingLoads = b.loadHeaderCalls();
                              });
                            }));
    EXPECT_EQ(r.code, kExitOk);
    EXPECT_EQ(countingLoads, meets ? 3 : 0);
    bool counted = false;
    for (const auto& line : r.lines) {
      counted = counted || line.ends_with("Area.............:      3");
    }
    EXPECT_TRUE(counted);
  }
  // The two runs write to different names so that both reports remain for this comparison. The way
  // of counting must not show in the result.
  EXPECT_EQ(Contents(dir_.Join("a.txt")), Contents(dir_.Join("b.txt")));
}

// A report file that is one of the area's files is refused before anything
// is written: the area and its files stay as they were.
TEST_F(DriverTest, ReportOverTheAreasOwnFileIsRefused) {
  struct Case {
    std::string area;   // made by the factory's backend
    std::string file;   // one of its files, as the report's name
    std::string given;  // the report's name as given
  };
  ASSERT_EQ(::mkdir(dir_.Join("net").c_str(), 0755), 0);
  ASSERT_EQ(::mkdir(dir_.Join("ezy").c_str(), 0755), 0);
  ASSERT_EQ(::mkdir(dir_.Join("ezy/AREA1").c_str(), 0755), 0);
  ASSERT_EQ(::mkdir(dir_.Join("hud").c_str(), 0755), 0);
  // The report is given as the exact file name, in another case, or by a path through "..", so
  // comparing the strings alone would not find the conflict. The last case names another message
  // number than the file that is compared afterwards; the refusal covers it too.
  const std::vector<Case> cases = {
      {"S" + dir_.Join("Sq"), dir_.Join("Sq.sqd"), dir_.Join("Sq.sqd")},
      {"S" + dir_.Join("Sq"), dir_.Join("Sq.sqi"), dir_.Join("SQ.SQI")},
      {"E0005" + dir_.Join("ezy"), dir_.Join("ezy/AREA1/MSGH005.BBS"),
       dir_.Join("ezy/AREA1/MSGH005.BBS")},
      {"E0005" + dir_.Join("ezy"), dir_.Join("ezy/MSGFAST.BBS"),
       dir_.Join("ezy/MsgFast.Bbs")},
      {"H001" + dir_.Join("hud"), dir_.Join("hud/msghdr.bbs"),
       dir_.Join("hud/msghdr.bbs")},
      {"H001" + dir_.Join("hud"), dir_.Join("hud/msgtxt.bbs"),
       dir_.Join("hud/MSGTXT.BBS")},
      {"J" + dir_.Join("Gen"), dir_.Join("Gen.jhr"), dir_.Join("Gen.jhr")},
      {"J" + dir_.Join("Gen"), dir_.Join("Gen.jdx"), dir_.Join("GEN.JDX")},
      // The first message of a new *.MSG area is 2.msg (1.msg is the
      // high-water mark of some programs).
      {"F" + dir_.Join("net"), dir_.Join("net/2.msg"), dir_.Join("net/2.msg")},
      {"F" + dir_.Join("net"), dir_.Join("net/2.msg"),
       dir_.Join("net/../net/1.MSG")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.given);
    // A real area with one message is made through the factory and closed again, so the files hold
    // their final bytes before they are read for the comparison.
    msgbase::MsgBaseHandle area;
    ASSERT_TRUE(msgbase::CreateMsgBase(area, c.area));
    area->CreateArea(0, 0);
    ASSERT_EQ(area->OpenArea(), kOk);
    area->BeginNewMessage();
    area->SetFromName("Joe");
    area->SetToName("All");
    area->SetSubject("Hi");
    area->SetDateText("01-05-95");
    area->SetTimeText("12:00");
    area->PutLine("Hello");
    ASSERT_EQ(area->SaveMessage(), kOk);
    msgbase::CloseMsgArea(area);
    const std::string before = Contents(c.file);
    // A missing file also reads as "", and the comparison after the run would then hold without
    // proving anything.
    ASSERT_NE(before, "");

    RunResult r = Run({c.given, c.area});
    EXPECT_EQ(r.code, kExitReportFile);
    EXPECT_EQ(r.out, kBanner + "Exporting to " + c.given + "\n");
    EXPECT_EQ(r.err, kCreateError + c.given +
                         ": the file belongs to the message base " + c.area +
                         ".\n");
    EXPECT_EQ(Contents(c.file), before);
  }
}

// An area that does not open keeps the previous report and says why.
TEST_F(DriverTest, FailingAreaKeepsThePreviousReportAndSaysWhy) {
  const std::string out = dir_.Join("report.txt");
  Put(out, "last week");
  ASSERT_EQ(::mkdir(dir_.Join("jam").c_str(), 0755), 0);
  struct Case {
    std::string area;
    std::string cause;
  };
  // The directory "jam" exists while "nowhere" does not, yet a JAM area gives the same cause in
  // both cases: what counts is that there is no area of that name.
  const std::vector<Case> cases = {
      {"F" + dir_.Join("nowhere"), "no *.MSG directory there"},
      {"J" + dir_.Join("nowhere/gen"), "no JAM area there"},
      {"J" + dir_.Join("jam/gen"), "no JAM area there"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.area);
    RunResult r = Run({out, c.area});
    EXPECT_EQ(r.code, kExitArea);
    EXPECT_EQ(r.err,
              kAreaError + "Area \"" + c.area + "\": " + c.cause + ".\n");
    EXPECT_EQ(Contents(out), "last week");
  }
  // No directory "nowhere" and no temporary file has appeared: a run that fails to open its area
  // creates nothing here.
  EXPECT_EQ(Names(), (std::vector<std::string>{"jam", "report.txt"}));
}

// A report that cannot be written whole (here: the file size limit) leaves
// the previous one and no temporary file. Run in a child process, whose
// limit the test runner does not share.
TEST_F(DriverTest, WriteErrorKeepsThePreviousReport) {
  const std::string out = dir_.Join("report.txt");
  Put(out, "last week");
  // 200 lines come to 1690 bytes a message, and 50 different writers give the report many entries,
  // so that it passes the limit of 1000 bytes set below.
  std::string big;
  for (int i = 0; i < 200; ++i) big += "Line " + std::to_string(i) + "\r";
  std::vector<FakeMessage> area;
  for (int i = 0; i < 50; ++i) {
    FakeMessage m = Msg("Writer " + std::to_string(i), "01-05-95");
    m.text = big;
    area.push_back(m);
  }
  AreaCreator creator = Serve(area);
  // The child works on its own copy of memory, so its counters and strings never reach the parent.
  // The two share the files in the directory and the exit status, and those are what the parent
  // checks.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::signal(SIGXFSZ, SIG_IGN);
    // Soft and hard limit are both 1000 bytes. Going over the limit raises SIGXFSZ, which would
    // end the process by default; with the signal ignored the write fails instead, with the error
    // "File too large" that the driver has to report.
    const struct rlimit limit = {1000, 1000};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    std::string err;
    ConsoleOptions options;
    options.errors = [&err](std::string_view b) { err.append(b); };
    PlainConsole console([](std::string_view) {}, std::move(options));
    const int code = RunKelmar({out, "fake"}, console, creator);
    // The message is compared here because a failed EXPECT in the child would not be seen by the
    // test runner. The result goes out as 0 or 1 through _exit, which runs no destructors or exit
    // handlers: the fixture is the parent's to clean up.
    const bool said = err == "Error in output file\n" + out +
                                 ": File too large; the previous report is "
                                 "kept.\n";
    ::_exit(code == kExitReportFile && said ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // The exit status has a meaning only after a normal exit; a child killed by a signal stops the
  // test here.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "exit code or message not as expected";
  EXPECT_EQ(Contents(out), "last week");
  EXPECT_EQ(Names(), std::vector<std::string>{"report.txt"});
}

// The report is made, written, committed and put in place through the
// Env: whichever of those steps fails, the run ends with exit code 3, the
// previous report stays as it was and no temporary file is left.
TEST_F(DriverTest, FailedStepOfTheReportFileKeepsThePreviousReport) {
  const std::string out = dir_.Join("report.txt");
  struct Case {
    const char* name;
    testing::EnvOp op;
    Status status;
    std::string err;
  };
  const std::string kept = "; the previous report is kept.\n";
  // In the order in which a report passes through these steps. Failing to make the temporary file
  // is a creation error, with the same text as an unusable name; from the first write on it is an
  // output error that ends with the note that the previous report is kept. A short write is
  // described as a full disk.
  const std::vector<Case> cases = {
      {"temporary file not made", testing::EnvOp::kCreateUnique,
       kTooManyOpenFiles, kCreateError + out + ": Too many open files.\n"},
      {"write", testing::EnvOp::kWrite, kShortWrite,
       "Error in output file\n" + out + ": No space left on device" + kept},
      {"commit to the disk", testing::EnvOp::kSync, kAccessDenied,
       "Error in output file\n" + out + ": Permission denied" + kept},
      {"close", testing::EnvOp::kClose, kInvalidHandle,
       "Error in output file\n" + out + ": Bad file descriptor" + kept},
      {"rename over the previous report", testing::EnvOp::kRenameReplacing,
       kAccessDenied,
       "Error in output file\n" + out + ": Permission denied" + kept},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Put back for each case, so a case that damaged the report cannot affect the next one.
    Put(out, "last week");
    env_.FailNext(c.op, 1, c.status);
    RunResult r = Run({out, "fake"}, Serve({Msg("Joe", "01-05-95")}));
    // Shows that the driver does reach this step through the Env; otherwise the fault would have
    // had nothing to act on.
    EXPECT_GT(env_.calls(c.op), 0);
    EXPECT_EQ(r.code, kExitReportFile);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(Contents(out), "last week");
    EXPECT_EQ(Names(), std::vector<std::string>{"report.txt"});
    // Leaves no fault set for this operation, so the next case and the good run at the end meet
    // just what they set themselves.
    env_.FailNext(c.op, 0, kOk);
  }
  // A write that comes up short halfway, as on a full disk.
  env_.ShortWriteNext(1);
  // Bytes already written when the disk fills up went to the temporary file, so the previous
  // report is whole and the error is the same as for a write that fails at once.
  RunResult r = Run({out, "fake"}, Serve({Msg("Joe", "01-05-95")}));
  EXPECT_EQ(r.code, kExitReportFile);
  EXPECT_EQ(r.err, "Error in output file\n" + out +
                       ": No space left on device" + kept);
  EXPECT_EQ(Contents(out), "last week");
  EXPECT_EQ(Names(), std::vector<std::string>{"report.txt"});
  // Without a fault the same run puts its report in place.
  EXPECT_EQ(Run({out, "fake"}, Serve({Msg("Joe", "01-05-95")})).code, kExitOk);
  EXPECT_NE(Contents(out), "last week");
}

// A complete run replaces the previous report; one that covers nothing
// leaves it empty.
TEST_F(DriverTest, CompleteRunReplacesThePreviousReport) {
  const std::string out = dir_.Join("report.txt");
  Put(out, "last week");
  RunResult r = Run({out, "fake"}, Serve({Msg("Joe", "01-05-95")}));
  EXPECT_EQ(r.code, kExitOk);
  EXPECT_EQ(r.err, "");
  // Searching backwards from position 0 can match at the start alone, so this tests for a prefix.
  EXPECT_EQ(Contents(out).rfind("KELMAR Mail statistics", 0), 0u);
  // The area is now empty, and the good report of the run before must not survive it: an empty
  // result replaces the file, unlike a failed run.
  r = Run({out, "fake"}, Serve({}));
  EXPECT_EQ(r.code, kExitOk);
  EXPECT_EQ(Contents(out), "");
  EXPECT_EQ(Names(), std::vector<std::string>{"report.txt"});
}

TEST_F(DriverTest, BadInputNeverCrashes) {
  const std::string out = dir_.Join("out.txt");
  // A path below the temporary directory that does not exist, so the long names with a known type
  // letter cannot meet a real area.
  const std::string missing = dir_.Join("no/such/dir/");
  // Empty and overlong names, bare switches, control bytes, and numbers with letters in them or
  // too large for 32 bits. "/D12ab56" has the right length of 8, so it gets past the length check
  // to the digits. Each case has at least two parameters and no area that can be opened, so
  // neither kExitUsage nor kExitOk is acceptable.
  const std::vector<std::vector<std::string>> cases = {
      {"", ""},
      {out, ""},
      {out, std::string(300, 'J')},
      {out, "J" + missing + std::string(300, 'a')},
      {out, "F" + missing + std::string(300, 'a')},
      {out, "H" + std::string(300, '9')},
      {out, "E" + std::string(300, '\\')},
      {out, "S", "/", "-", "/D", "/B", "/T", "/H", "//", "/X"},
      {out, "J" + missing, "/D12ab56", "/Bx7", "/T1x", "/T99999999999"},
      {std::string(300, 'o'), "J" + missing},
      {out, std::string("\x01\xff\x1b[2J", 6)},
  };
  for (const auto& args : cases) {
    RunResult r = Run(args);
    EXPECT_TRUE(r.code == kExitReportFile || r.code == kExitArea ||
                r.code == kExitBadOption)
        << r.code << "\n"
        << r.out;
  }
}

TEST_F(DriverTest, ProgramOutputThroughAPipeHasNoEscapes) {
  // The environment variable goes before the directory compiled in, so the test can be pointed at
  // a build that has been moved.
  const char* bin = std::getenv("KELMAR_BINARY_DIR");
  const std::string build = bin != nullptr ? bin : KELMAR_BINARY_DIR;
  const std::string kelmar = build + "/src/report/kelmar";
  if (!Exists(kelmar)) GTEST_SKIP() << "kelmar not built at " << kelmar;
  const std::string captured = dir_.Join("captured");
  const std::string errors = dir_.Join("errors");
  const std::string rc = dir_.Join("rc");
  // Under a UTF-8 locale the code page 437 characters are UTF-8, under
  // another one ASCII; the errors go to standard error either way.
  struct Case {
    const char* locale;
    std::string banner;
  };
  const std::vector<Case> cases = {
      {"C.UTF-8", kBanner},
      {"C", std::string(78, '-') + "\nKELMAR V2.1 (C) the KELMAR authors\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.locale);
    // The pipe to cat makes standard output something other than a terminal. The exit code of the
    // program is written to a file inside the braces, because the status of a pipeline is that of
    // its last command. Names are in single quotes to keep the shell from splitting them.
    const std::string command =
        std::string("{ LC_ALL=") + c.locale + " '" + kelmar + "' '" +
        dir_.Join("r.txt") + "' Xnothing /H 2>'" + errors + "'; echo $? > '" +
        rc + "'; } | cat > '" + captured + "'";
    // This checks the shell and cat alone; the program itself is expected to fail, and its code is
    // compared at the end of the loop.
    ASSERT_EQ(std::system(command.c_str()), 0);
    EXPECT_EQ(Contents(captured),
              c.banner + "-H parameter given, using High Ascii.\n" +
                  "Exporting to " + dir_.Join("r.txt") + "\n");
    EXPECT_EQ(Contents(errors),
              kAreaError +
                  "Area \"Xnothing\": unknown type letter \"X\" (one of " +
                  KnownList() + ").\n");
    // The value of kExitArea as a script sees it, followed by the line end that echo adds.
    EXPECT_EQ(Contents(rc), "4\n");
  }
}

}  // namespace
}  // namespace kelmar::report
