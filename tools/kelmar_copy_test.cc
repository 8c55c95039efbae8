// kelmar-copy run as a sysop runs it, on real areas in temporary
// directories, and the copies read back through the library.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "kelmar/msgbase/area_factory.h"
#include "testing/crashmail_runner.h"
#include "testing/fido_packet.h"
#include "testing/interop_tool.h"
#include "testing/sample_report.h"
#include "testing/subprocess.h"
#include "testing/test_support.h"

namespace kelmar::testing {
namespace {

using msgbase::MsgBase;
using msgbase::MsgBaseHandle;

// Limit of one minute, in milliseconds, given to the runs of kelmar-copy and find and to the wait
// for a copy spawned in the background.
constexpr int kRunMs = 60000;

// One message as the interface gives it.
struct Msg {
  // The number within its own area, not the place in the vector: ReadArea leaves deleted messages
  // out, so numbers can have gaps that indices do not.
  std::int32_t number = 0;
  std::string from, to, subject, date, time, text;
  util::FidoAddr orig, dest;
  std::uint16_t attrs = 0;
  std::uint16_t cost = 0;
  // Links are message numbers of the same area, with 0 for no link. They cannot be compared
  // directly between two areas whose numbering differs; ExpectCopied translates them first.
  std::int32_t replyTo = 0, seeAlso = 0;
};

// Attribute bits of this test, in the order of the getters below.
enum : std::uint16_t {
  kLocal = 1 << 0,
  kReceived = 1 << 1,
  kPrivate = 1 << 2,
  kCrash = 1 << 3,
  kKillSent = 1 << 4,
  kSent = 1 << 5,
  kFileAttach = 1 << 6,
  kReceiptReq = 1 << 7,
  kAuditReq = 1 << 8,
  kIsReceipt = 1 << 9,
  kFileReq = 1 << 10,
  // Bits 0 to 10 set, 2047. A further attribute needs the shift here raised, its getter added at
  // the same place in the flags of ReadArea, and a look at each mask in kHolds.
  kAllAttrs = (1 << 11) - 1,
};

// What each format holds of a header, as its record layout has room.
struct Holds {
  // The letter that begins an area string of this format, which is how the tests name a format
  // throughout.
  char letter;
  std::size_t nameWidth;
  std::size_t subjectWidth;
  // Attribute bits the format can store. ExpectCopied compares only the bits set in the masks of
  // both formats, so a bit cleared here goes unchecked in every pair with this format.
  std::uint16_t attrs;
  bool cost;
  bool seconds;
};
// The masks combine by AND: Ezycom has 2047 - 256 = 1791 and JAM 2047 - 512 = 1535, so a copy
// between them is compared on 1279, without audit request and receipt. Widths combine by the
// smaller one, so JAM to Squish compares 35 characters of a name.
constexpr Holds kHolds[] = {
    {'E', 35, 72, kAllAttrs & ~kAuditReq, true, false},
    {'F', 35, 71, kAllAttrs, true, false},
    {'H', 35, 72, kAllAttrs, true, false},
    {'J', 65, 100, kAllAttrs & ~kIsReceipt, true, false},
    {'S', 35, 71, kAllAttrs, false, true},
};
const Holds& HoldsOf(char letter) {
  for (const Holds& h : kHolds) {
    if (h.letter == letter) return h;
  }
  // An unknown letter gets the first row, Ezycom's, without any failure, so a format added to
  // kLetters needs its own row in kHolds too.
  return kHolds[0];
}

// Reads the undeleted messages of an area into memory, in the area's order, so that two areas can
// be compared index by index. An area that is missing or does not open is recorded as a test
// failure and gives an empty vector; the calling test runs on, which is why callers check the size
// before they index.
std::vector<Msg> ReadArea(const std::string& area) {
  std::vector<Msg> out;
  MsgBaseHandle a;
  if (!msgbase::CreateMsgBase(a, area) || !a->AreaExists() ||
      a->OpenArea() != kOk) {
    ADD_FAILURE() << "cannot open " << area;
    return out;
  }
  for (a->GoFirst(0); a->IsFound(); a->GoNext()) {
    // The header has to be loaded before the deleted flag and the getters below are asked, since
    // they answer for the loaded header.
    a->LoadHeader();
    if (a->IsDeleted()) continue;
    Msg m;
    m.number = a->MsgNumber();
    m.from = a->FromName();
    m.to = a->ToName();
    m.subject = a->Subject();
    m.date = a->DateText();
    m.time = a->TimeText();
    a->OrigAddr(m.orig);
    a->DestAddr(m.dest);
    // Position i in this array becomes bit i of attrs, so the order must stay that of the enum:
    // IsCrash stands at index 3 and sets 1 << 3, which is kCrash. Swapping two getters would
    // mislabel attributes on both sides of a comparison and could hide a loss.
    const bool flags[] = {a->IsLocal(),      a->IsReceived(),   a->IsPrivate(),
                          a->IsCrash(),      a->IsKillSent(),   a->IsSent(),
                          a->IsFileAttach(), a->IsReceiptReq(), a->IsAuditReq(),
                          a->IsReceipt(),    a->IsFileReq()};
    for (std::size_t i = 0; i < std::size(flags); ++i) {
      if (flags[i]) m.attrs = static_cast<std::uint16_t>(m.attrs | (1u << i));
    }
    m.cost = a->Cost();
    m.replyTo = a->ReplyTo();
    m.seeAlso = a->SeeAlso();
    a->LoadText();
    for (;;) {
      const char c = a->NextChar();
      // The end shows only after a read has gone past the last character, so the test stands
      // between the read and the push. Testing before the read would append one character that is
      // not part of the text.
      if (a->AtTextEnd()) break;
      m.text.push_back(c);
    }
    out.push_back(m);
  }
  msgbase::CloseMsgArea(a);
  return out;
}

// The text's control lines apart, in their order, and the other lines.
struct SplitText {
  std::vector<std::string> kludges;
  std::string body;
};
// Cuts the text after each carriage return and sorts the lines into kludges, which begin with the
// byte 1, and body. INTL, FMPT and TOPT lines are dropped from both. Relative order is kept within
// each group, but where a kludge stood among the body lines is lost, which lets formats that store
// the two differently compare equal.
SplitText Split(const std::string& text) {
  SplitText s;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\r', start);
    // A last line without a carriage return runs to the end of the text. For "a\rb" the lines are
    // "a\r" and "b"; start then equals the size and the loop ends. A line therefore has at least
    // one character, which line[0] and line.back() below rely on.
    if (end == std::string::npos) end = text.size() - 1;
    const std::string line = text.substr(start, end - start + 1);
    // The FMPT literal is written in two pieces because F is a hexadecimal digit: in one piece the
    // escape would swallow it and the comparison would look for another string.
    const bool addrLine = line.compare(0, 5, "\x01INTL") == 0 ||
                          line.compare(0, 5,
                                       "\x01"
                                       "FMPT") == 0 ||
                          line.compare(0, 5, "\x01TOPT") == 0;
    if (addrLine) {
      // The addresses; JAM keeps them in the header alone, Hudson and
      // *.MSG write them from it.
    } else if (line[0] == '\x01') {
      // Kludges are kept without their carriage return, so a control line that ends the text
      // unterminated equals the same line with a terminator. Body lines keep theirs.
      s.kludges.push_back(line.back() == '\r' ? line.substr(0, line.size() - 1)
                                              : line);
    } else {
      s.body += line;
    }
    start = end + 1;
  }
  return s;
}

// Every field both formats hold equal; links the copy's own numbers of
// the same messages.
void ExpectCopied(const std::vector<Msg>& src, char srcLetter,
                  const std::vector<Msg>& dst, char dstLetter,
                  const std::string& pair) {
  // Messages are paired by index, so unequal sizes would make the loops below read past the
  // shorter vector. The ASSERT leaves this function only; the calling test goes on.
  ASSERT_EQ(src.size(), dst.size()) << pair;
  const Holds& hs = HoldsOf(srcLetter);
  const Holds& hd = HoldsOf(dstLetter);
  const std::size_t nameWidth = std::min(hs.nameWidth, hd.nameWidth);
  const std::size_t subjectWidth = std::min(hs.subjectWidth, hd.subjectWidth);
  // Source number to copy number. It is filled in a loop of its own before any link is checked,
  // because seeAlso usually points forward, to a message the comparing loop has not reached yet.
  std::map<std::int32_t, std::int32_t> numbers;
  for (std::size_t i = 0; i < src.size(); ++i) {
    numbers[src[i].number] = dst[i].number;
  }
  for (std::size_t i = 0; i < src.size(); ++i) {
    const Msg& s = src[i];
    const Msg& d = dst[i];
    SCOPED_TRACE(pair + " message " + std::to_string(s.number));
    EXPECT_EQ(d.from, s.from.substr(0, nameWidth));
    EXPECT_EQ(d.to, s.to.substr(0, nameWidth));
    EXPECT_EQ(d.subject, s.subject.substr(0, subjectWidth));
    EXPECT_EQ(d.date, s.date);
    // JAM fills the hour with a blank.
    const std::size_t timeWidth = hs.seconds && hd.seconds ? 8 : 5;
    // Brings both times to one form: " 9:05" becomes "09:05", and "10:05:33" is cut to "10:05"
    // unless both formats hold seconds. A shorter or empty string passes through unharmed, as
    // substr stops at its end.
    auto time = [timeWidth](std::string t) {
      if (!t.empty() && t[0] == ' ') t[0] = '0';
      return t.substr(0, timeWidth);
    };
    EXPECT_EQ(time(d.time), time(s.time));
    EXPECT_EQ(d.orig.zone, s.orig.zone);
    EXPECT_EQ(d.orig.net, s.orig.net);
    EXPECT_EQ(d.orig.node, s.orig.node);
    EXPECT_EQ(d.orig.point, s.orig.point);
    EXPECT_EQ(d.dest.zone, s.dest.zone);
    EXPECT_EQ(d.dest.net, s.dest.net);
    EXPECT_EQ(d.dest.node, s.dest.node);
    EXPECT_EQ(d.dest.point, s.dest.point);
    // Bits that one of the two formats has no room for are masked off on both sides, so neither
    // their loss nor a default value counts as a difference.
    const std::uint16_t both = hs.attrs & hd.attrs;
    EXPECT_EQ(d.attrs & both, s.attrs & both);
    if (hs.cost && hd.cost) {
      EXPECT_EQ(d.cost, s.cost);
    }
    // A link to a message that is not among those read from the source has no entry in the map;
    // operator[] then yields 0, so the copy is expected to have no link rather than a wrong one.
    EXPECT_EQ(d.replyTo, s.replyTo == 0 ? 0 : numbers[s.replyTo]);
    EXPECT_EQ(d.seeAlso, s.seeAlso == 0 ? 0 : numbers[s.seeAlso]);
    // JAM keeps control lines apart and gives them ahead of the text.
    const SplitText st = Split(s.text);
    const SplitText dt = Split(d.text);
    EXPECT_EQ(dt.kludges, st.kludges);
    EXPECT_EQ(dt.body, st.body);
    // Within one format there is no reason for control lines to move, so the whole text must
    // match, including the address lines Split drops and the place of each kludge.
    if (srcLetter == dstLetter) {
      EXPECT_EQ(d.text, s.text);
    }
  }
}

std::string AreaString(char letter, const std::string& dir) {
  switch (letter) {
    case 'H':
      return "H001" + dir + "/hudson";
    case 'E':
      return "E0005" + dir + "/ezycom";
    case 'S':
      return "S" + dir + "/squish/general";
    case 'J':
      return "J" + dir + "/jam/general";
    default:
      return "F" + dir + "/msg";
  }
}

// Runs the built kelmar-copy with dir as working directory, so relative areas such as "Jb" are
// looked up there. args is taken by value because the program's path is put in front of it.
RunResult Copy(const std::string& dir, std::vector<std::string> args) {
  args.insert(args.begin(), BuiltProgram("tools/kelmar-copy"));
  return RunProgram(args, dir, kRunMs);
}

// The reports equal apart from the writer's address: Squish reports take
// it from the origin line alone.
std::string WithoutAddresses(const std::string& report) {
  std::istringstream in(report);
  std::string line, out;
  while (std::getline(in, line)) {
    bool addr = false;
    for (std::size_t i = 0; i + 2 < line.size(); ++i) {
      // A digit followed by a colon, with something after it, marks the whole line as one to drop,
      // as in "2:200/100". A line with a clock time such as "10:14" matches as well, so it is not
      // compared either.
      if (line[i] >= '0' && line[i] <= '9' && line[i + 1] == ':') addr = true;
    }
    if (!addr) out += line + "\n";
  }
  return out;
}

// Binary mode keeps the bytes as they are on disk. A file that cannot be opened gives an empty
// string, the same as an empty file.
std::string FileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Every file below `dir`, by its path under `dir`, with its bytes.
void FilesBelow(const std::string& dir, const std::string& prefix,
                std::map<std::string, std::string>* out) {
  // find runs inside dir and so prints paths relative to it, such as "./hudson/x". Two directories
  // with the same layout therefore give the same keys, and the map makes the order in which find
  // lists them irrelevant.
  RunResult r = RunProgram({"/usr/bin/find", ".", "-type", "f"}, dir, kRunMs);
  std::istringstream in(r.output);
  std::string name;
  while (std::getline(in, name)) {
    (*out)[prefix + name] = FileBytes(dir + "/" + name);
  }
}

// An environment variable for the programs started meanwhile.
class ScopedVariable {
 public:
  // The pointer is kept, not the characters, so the name must outlive the object; the tests pass
  // literals.
  ScopedVariable(const char* name, const char* value) : name_(name) {
    setenv(name, value, 1);
  }
  // Removes the variable rather than restoring an earlier value. The tests end the scope right
  // after the one copy it is meant for, so that the reruns are not stopped as well.
  ~ScopedVariable() { unsetenv(name_); }

 private:
  const char* name_;
};

constexpr char kLetters[] = {'H', 'E', 'S', 'J', 'F'};

class CopyPairTest : public ::testing::TestWithParam<std::pair<char, char>> {};

// Copies one generated area between the two formats of the parameter and checks it three ways:
// source files unchanged byte for byte, fields equal through the library, and reports equal.
TEST_P(CopyPairTest, CopiesEveryFieldBothFormatsHold) {
  const auto [from, to] = GetParam();
  TempDir srcDir, dstDir;
  const std::string src = AreaString(from, srcDir.path());
  const std::string dst = AreaString(to, dstDir.path());
  ASSERT_TRUE(RunSample(srcDir.path(), src, 30, 11));
  // Taken after the sample is written, and compared before ReadArea and RunReport touch the
  // source, so that a difference can only come from the copy.
  std::map<std::string, std::string> before;
  FilesBelow(srcDir.path(), "", &before);

  const RunResult r = Copy(dstDir.path(), {src, dst});
  ASSERT_EQ(r.exitStatus, 0) << r.output;
  // Messages that do not fit are named in the output even without --strict, so empty output also
  // says that no sample message lost anything a pair of formats would report.
  EXPECT_EQ(r.output, "") << "quiet without a terminal";
  std::map<std::string, std::string> after;
  FilesBelow(srcDir.path(), "", &after);
  EXPECT_EQ(after, before) << "the source is never changed";

  ExpectCopied(ReadArea(src), from, ReadArea(dst), to,
               std::string(1, from) + "->" + to);
  const std::string srcReport = RunReport(srcDir.path(), src, "src.txt");
  const std::string dstReport = RunReport(dstDir.path(), dst, "dst.txt");
  ASSERT_NE(srcReport, "");
  // Either side being Squish is enough, because its report differs from the others in the address
  // lines; both reports are filtered alike.
  if (from == 'S' || to == 'S') {
    EXPECT_EQ(WithoutAddresses(dstReport), WithoutAddresses(srcReport));
  } else {
    EXPECT_EQ(dstReport, srcReport);
  }
}

// All ordered pairs of the five letters, 25 in number. Both directions are there, and so is each
// format copied to itself, where ExpectCopied compares the text in full.
std::vector<std::pair<char, char>> AllPairs() {
  std::vector<std::pair<char, char>> pairs;
  for (char a : kLetters) {
    for (char b : kLetters) pairs.emplace_back(a, b);
  }
  return pairs;
}
INSTANTIATE_TEST_SUITE_P(
    AllFormats, CopyPairTest, ::testing::ValuesIn(AllPairs()),
    [](const ::testing::TestParamInfo<std::pair<char, char>>& p) {
      // gtest allows only letters, digits and underscores in a parameter's name, hence "HtoE" and
      // not the arrow used in the trace.
      return std::string(1, p.param.first) + "to" + p.param.second;
    });

class CopyTest : public ::testing::Test {
 protected:
  // The JAM source below src. Having it in a directory apart from the targets lets a test compare
  // all source files before and after a copy.
  std::string Src() const { return AreaString('J', dir_.Join("src")); }
  TempDir dir_;
};

// Exit status 1 covers a command line that cannot be carried out: no areas, three areas, a --from
// that is no number, an unknown format letter. A well-formed area that does not exist gives 2
// instead.
TEST_F(CopyTest, RefusesUsageAndMissingSource) {
  EXPECT_EQ(Copy(dir_.path(), {}).exitStatus, 1);
  EXPECT_EQ(Copy(dir_.path(), {"Jx", "Jy", "Jz"}).exitStatus, 1);
  EXPECT_EQ(Copy(dir_.path(), {"--from", "x", "Ja", "Jb"}).exitStatus, 1);
  EXPECT_EQ(Copy(dir_.path(), {"Qa", "Jb"}).exitStatus, 1);
  const RunResult missing = Copy(dir_.path(), {"H001nobase", "Jb"});
  EXPECT_EQ(missing.exitStatus, 2) << missing.output;
  struct stat st;
  EXPECT_NE(stat(dir_.Join("nobase").c_str(), &st), 0)
      << "reading never creates the source";
}

// Hudson has boards 1 to 200, so 201 is the first beyond it. The source is real, which leaves the
// target's board as the reason for status 3.
TEST_F(CopyTest, RefusesBoardBeyondTheFormat) {
  ASSERT_TRUE(RunSample(dir_.path(), Src(), 3, 1));
  const RunResult r = Copy(dir_.path(), {Src(), "H201hud"});
  EXPECT_EQ(r.exitStatus, 3) << r.output;
  EXPECT_NE(r.output.find("board"), std::string::npos) << r.output;
}

TEST_F(CopyTest, DryRunWritesNothingAndStrictRefusesWhatDoesNotFit) {
  // A JAM name longer than the 35 characters of a Squish field, and a cost
  // Squish has no field for.
  ASSERT_TRUE(RunSample(dir_.path(), Src(), 2, 1));
  MsgBaseHandle a;
  // The two sample messages are followed by one written by hand, so the message that does not fit
  // is number 3 and the last in the area.
  ASSERT_TRUE(msgbase::OpenMsgArea(a, Src()));
  a->BeginNewMessage();
  a->SetFromName(std::string(50, 'n'));
  a->SetToName("All");
  a->SetSubject("long name");
  a->SetCost(7);
  a->PutLine("text");
  ASSERT_EQ(a->SaveMessage(), kOk);
  ASSERT_TRUE(msgbase::CloseMsgArea(a));
  const std::string dst = AreaString('S', dir_.Join("dst"));

  // The dry run goes first, while dst does not exist yet; only then can the stat below show that
  // it created nothing. Misfits alone leave its status at 0.
  const RunResult dry = Copy(dir_.path(), {"--dry-run", Src(), dst});
  EXPECT_EQ(dry.exitStatus, 0) << dry.output;
  EXPECT_NE(dry.output.find("message 3: sender's name longer than 35"),
            std::string::npos)
      << dry.output;
  EXPECT_NE(dry.output.find("message 3: no cost"), std::string::npos)
      << dry.output;
  EXPECT_NE(dry.output.find("would copy 3 messages; 1 not held whole"),
            std::string::npos)
      << dry.output;
  struct stat st;
  EXPECT_NE(stat(dir_.Join("dst").c_str(), &st), 0) << "nothing written";

  const RunResult strict = Copy(dir_.path(), {"--strict", Src(), dst});
  // With --strict a message that does not fit is left out and the others are still copied: 2 of 3
  // arrive and status 4 tells of the refusal.
  EXPECT_EQ(strict.exitStatus, 4) << strict.output;
  EXPECT_NE(strict.output.find("copied 2 messages; 1 not held whole by the "
                               "target, 1 refused"),
            std::string::npos)
      << strict.output;
  EXPECT_EQ(ReadArea(dst).size(), 2u);

  const std::string loose = AreaString('S', dir_.Join("loose"));
  const RunResult r = Copy(dir_.path(), {Src(), loose});
  EXPECT_EQ(r.exitStatus, 0) << r.output;
  const std::vector<Msg> copied = ReadArea(loose);
  ASSERT_EQ(copied.size(), 3u);
  // Without --strict the message is copied with what the field holds, here the first 35 of the 50
  // characters.
  EXPECT_EQ(copied[2].from, std::string(35, 'n'));
}

TEST_F(CopyTest, RefusesATargetWithMessagesAndGoesOnWithAppend) {
  ASSERT_TRUE(RunSample(dir_.path(), Src(), 20, 3));
  const std::string dst = AreaString('H', dir_.Join("dst"));
  // Copies messages 11 to 20, so the target starts with 10 messages and ends with the last one of
  // the source.
  ASSERT_EQ(Copy(dir_.path(), {"--from", "11", Src(), dst}).exitStatus, 0);
  const RunResult again = Copy(dir_.path(), {Src(), dst});
  EXPECT_EQ(again.exitStatus, 3) << again.output;
  EXPECT_NE(again.output.find("already holds 10 messages"), std::string::npos)
      << again.output;
  // The target ends with the source's last message: nothing left to copy.
  EXPECT_NE(again.output.find("--append --from 21 "), std::string::npos)
      << again.output;
  // Without --from, --append starts at the source's first message again and does not look for
  // messages already there: 10 + 20 = 30.
  const RunResult head = Copy(dir_.path(), {"--append", Src(), dst});
  EXPECT_EQ(head.exitStatus, 0) << head.output;
  EXPECT_EQ(ReadArea(dst).size(), 30u);
}

// The copy killed right after a save, the lock still held: the target
// holds whole messages, the rerun names where to go on, and going on
// copies each message once.
TEST_F(CopyTest, KilledCopyLeavesWholeMessagesAndGoesOn) {
  ASSERT_TRUE(RunSample(dir_.path(), Src(), 40, 5));
  std::map<std::string, std::string> before;
  FilesBelow(dir_.Join("src"), "", &before);
  for (char to : {'J', 'S', 'H', 'E', 'F'}) {
    SCOPED_TRACE(std::string(1, to));
    const std::string dst = AreaString(to, dir_.Join(std::string("dst") + to));
    RunResult killed;
    {
      // A plain number has the copy killed at that save, and the run then reports exit status -1.
      // The braces end the variable's life before the rerun.
      ScopedVariable kill("KELMAR_COPY_TEST_SIGNAL_AT", "17");
      killed = Copy(dir_.path(), {Src(), dst});
    }
    EXPECT_EQ(killed.exitStatus, -1) << "killed: " << killed.output;
    // The 17th save is whole or not there (Squish counts it only once the
    // lock is given back).
    const std::size_t held = ReadArea(dst).size();
    EXPECT_TRUE(held == 16 || held == 17) << held;
    // The source is numbered from 1 without gaps, so the next message to copy is the count held
    // plus one: 18 when 17 are there, 17 when the last save did not count. A message lost or
    // copied twice at the seam would show in the size and body checks below.
    const std::string from = std::to_string(held + 1);
    const RunResult rerun = Copy(dir_.path(), {Src(), dst});
    EXPECT_EQ(rerun.exitStatus, 3) << rerun.output;
    EXPECT_NE(rerun.output.find("already holds " + std::to_string(held) +
                                " messages"),
              std::string::npos)
        << rerun.output;
    // The whole command line is searched for, since a user is meant to paste it; the run below
    // uses the same arguments.
    const std::string hint =
        "kelmar-copy --append --from " + from + " " + Src() + " " + dst;
    ASSERT_NE(rerun.output.find(hint), std::string::npos) << rerun.output;
    const RunResult rest =
        Copy(dir_.path(), {"--append", "--from", from, Src(), dst});
    EXPECT_EQ(rest.exitStatus, 0) << rest.output;
    const std::vector<Msg> src = ReadArea(Src());
    const std::vector<Msg> got = ReadArea(dst);
    ASSERT_EQ(got.size(), src.size());
    for (std::size_t i = 0; i < src.size(); ++i) {
      EXPECT_EQ(Split(got[i].text).body, Split(src[i].text).body) << i;
    }
  }
  std::map<std::string, std::string> after;
  FilesBelow(dir_.Join("src"), "", &after);
  EXPECT_EQ(after, before);
}

TEST_F(CopyTest, TerminatedCopyStopsBetweenMessagesAndSaysHowToGoOn) {
  ASSERT_TRUE(RunSample(dir_.path(), Src(), 30, 6));
  const std::string dst = AreaString('E', dir_.Join("dst"));
  RunResult stopped;
  {
    // The "t" after the number asks for a termination the program can answer: it finishes message
    // 12, prints the command to go on and exits with 5, where the plain number ends it at once.
    ScopedVariable term("KELMAR_COPY_TEST_SIGNAL_AT", "12t");
    stopped = Copy(dir_.path(), {Src(), dst});
  }
  EXPECT_EQ(stopped.exitStatus, 5) << stopped.output;
  EXPECT_NE(
      stopped.output.find("interrupted; " + dst + " holds whole messages only"),
      std::string::npos)
      << stopped.output;
  EXPECT_NE(stopped.output.find("12 messages copied; to go on:\n  "
                                "kelmar-copy --append --from 13 " +
                                Src() + " " + dst + "\n"),
            std::string::npos)
      << stopped.output;
  EXPECT_EQ(ReadArea(dst).size(), 12u);
  const RunResult rest =
      Copy(dir_.path(), {"--append", "--from", "13", Src(), dst});
  EXPECT_EQ(rest.exitStatus, 0) << rest.output;
  // Checks the seam of the two runs too: links between messages copied before and after the stop
  // must have been mapped to the target's numbers.
  ExpectCopied(ReadArea(Src()), 'J', ReadArea(dst), 'E', "J->E");
}

// A JAM header holds 3,999 bytes of subfields: the control lines of a
// *.MSG message beyond them stay in the text, are named, and --strict
// refuses the message.
TEST_F(CopyTest, ControlLinesBeyondAJamHeaderStayInTheText) {
  const std::string src = AreaString('F', dir_.Join("src"));
  std::string lines;
  {
    MsgBaseHandle a;
    ASSERT_TRUE(msgbase::CreateMsgBase(a, src));
    ASSERT_EQ(a->CreateArea(0, 0), kOk);
    ASSERT_EQ(a->OpenArea(), kOk);
    for (int i = 1; i <= 3; ++i) {
      a->BeginNewMessage();
      a->SetFromName("Writer");
      a->SetToName("All");
      a->SetSubject("Message " + std::to_string(i));
      // Only the second message gets the 100 lines. Each is 60 or 61 bytes, 10 * 60 + 90 * 61 =
      // 6090 in all, well above the 3,999 bytes of a JAM header, while the messages around it fit.
      for (int k = 0; i == 2 && k < 100; ++k) {
        const std::string line = "\x01Via 2:200/" + std::to_string(k) +
                                 " @20240205.131415 " + std::string(30, 'x');
        a->PutKludgeLine(line);
        lines += line + "\r";
      }
      a->PutLine("Text");
      ASSERT_EQ(a->SaveMessage(), kOk);
    }
    ASSERT_TRUE(msgbase::CloseMsgArea(a));
  }
  const std::string strictDst = AreaString('J', dir_.Join("strict"));
  const RunResult strict = Copy(dir_.path(), {"--strict", src, strictDst});
  EXPECT_EQ(strict.exitStatus, 4) << strict.output;
  EXPECT_EQ(ReadArea(strictDst).size(), 2u);

  const std::string dst = AreaString('J', dir_.Join("dst"));
  const RunResult r = Copy(dir_.path(), {src, dst});
  EXPECT_EQ(r.exitStatus, 0) << r.output;
  EXPECT_NE(r.output.find("message 3: "), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("control lines beyond the room of a JAM header"),
            std::string::npos)
      << r.output;
  const std::vector<Msg> got = ReadArea(dst);
  ASSERT_EQ(got.size(), 3u);
  // Every line there, those beyond the room in the text.
  std::string all = got[1].text;
  std::size_t found = 0;
  // Looks up each line on its own, as the header's share and the text's share may come back in
  // another order. The space after k keeps the lines apart: "2:200/1 @" does not match inside
  // "2:200/10 @".
  for (std::size_t start = 0; start < lines.size();) {
    const std::size_t end = lines.find('\r', start);
    if (all.find(lines.substr(start, end - start)) != std::string::npos) {
      ++found;
    }
    start = end + 1;
  }
  EXPECT_EQ(found, 100u);
}

TEST_F(CopyTest, FailedSaveStopsTheCopyAndSaysHowToGoOn) {
  ASSERT_TRUE(RunSample(dir_.path(), Src(), 10, 4));
  const std::string dst = AreaString('S', dir_.Join("dst"));
  RunResult r;
  {
    // Makes the fourth save fail. The copy stops there with status 3, keeps the three messages
    // already saved and names 4, the failed one, as the place to go on.
    ScopedVariable fail("KELMAR_COPY_TEST_FAIL_AT", "4");
    r = Copy(dir_.path(), {Src(), dst});
  }
  EXPECT_EQ(r.exitStatus, 3) << r.output;
  EXPECT_NE(r.output.find("message 4 not saved: "), std::string::npos)
      << r.output;
  EXPECT_NE(r.output.find("3 messages copied; to go on:\n  kelmar-copy "
                          "--append --from 4 " +
                          Src() + " " + dst + "\n"),
            std::string::npos)
      << r.output;
  ASSERT_EQ(ReadArea(dst).size(), 3u);
  const RunResult rest =
      Copy(dir_.path(), {"--append", "--from", "4", Src(), dst});
  EXPECT_EQ(rest.exitStatus, 0) << rest.output;
  ExpectCopied(ReadArea(Src()), 'J', ReadArea(dst), 'S', "J->S");
}

// Five messages: 2 replies to 1, 4 to 2 (1 and 2 name their first reply),
// 3 deleted; 5 replies to 3, which is not copied.
// A text longer than the DOS readers of Hudson and Ezycom take is copied
// whole into every format: the formats store it, and a cut would lose mail.
TEST_F(CopyTest, LongTextIsCopiedWholeIntoEveryFormat) {
  // The twelve words make 10 * 10 + 2 * 11 = 122 characters. With the line number added, 400 lines
  // come to 49,890 before line ends, above the 40,000 checked below.
  std::string line;
  for (int w = 0; w < 12; ++w) line += "longword" + std::to_string(w) + " ";
  {
    MsgBaseHandle a;
    ASSERT_TRUE(msgbase::CreateMsgBase(a, Src()));
    ASSERT_EQ(a->CreateArea(0, 0), kOk);
    ASSERT_EQ(a->OpenArea(), kOk);
    a->BeginNewMessage();
    a->SetFromName("Long Writer");
    a->SetToName("All");
    a->SetSubject("A long one");
    a->SetDateText("03-04-99");
    a->SetTimeText("10:00");
    for (int i = 0; i < 400; ++i) a->PutLine(line + std::to_string(i));
    ASSERT_EQ(a->SaveMessage(), kOk);
    ASSERT_TRUE(msgbase::CloseMsgArea(a));
  }
  const std::vector<Msg> source = ReadArea(Src());
  ASSERT_EQ(source.size(), 1u);
  ASSERT_GT(source[0].text.size(), 40000u);
  for (char to : kLetters) {
    SCOPED_TRACE(std::string(1, to));
    const std::string dst = AreaString(to, dir_.Join(std::string("long") + to));
    // With --strict a format that counted the length as a misfit would refuse the message and exit
    // with 4, so status 0 shows the text is taken as fitting everywhere.
    const RunResult r = Copy(dir_.path(), {"--strict", Src(), dst});
    EXPECT_EQ(r.exitStatus, 0) << r.output;
    const std::vector<Msg> got = ReadArea(dst);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(Split(got[0].text).body, Split(source[0].text).body);
  }
}

TEST_F(CopyTest, MapsReplyLinksAndLeavesDeletedMessagesOut) {
  {
    MsgBaseHandle a;
    ASSERT_TRUE(msgbase::CreateMsgBase(a, Src()));
    ASSERT_EQ(a->CreateArea(0, 0), kOk);
    ASSERT_EQ(a->OpenArea(), kOk);
    for (int i = 1; i <= 5; ++i) {
      a->BeginNewMessage();
      a->SetFromName("Writer " + std::to_string(i));
      a->SetToName("All");
      a->SetSubject("Thread");
      a->SetDateText("03-04-99");
      a->SetTimeText("10:0" + std::to_string(i));
      a->PutLine("Text " + std::to_string(i));
      ASSERT_EQ(a->SaveMessage(), kOk);
    }
    // Each row is message number, number it replies to, number of its first reply. The links are
    // set after all five messages are saved, as the forward ones name messages that come later.
    const std::int32_t links[][3] = {
        {1, 0, 2}, {2, 1, 4}, {4, 2, 0}, {5, 3, 0}};
    for (const auto& l : links) {
      a->GoFirst(l[0]);
      // Loads the stored header first, so that RewriteHeader puts back the other fields unchanged
      // along with the two links.
      a->LoadHeader();
      a->SetReplyTo(l[1]);
      a->SetSeeAlso(l[2]);
      a->RewriteHeader();
      ASSERT_EQ(a->LastStatus(), kOk);
    }
    // Deleted only after message 5 was linked to it, which leaves a link whose target is not
    // copied. The copy then holds the old 1, 2, 4 and 5 at indices 0 to 3, so the old 4 is
    // expected at got[2].
    a->GoFirst(3);
    a->DeleteMessage();
    ASSERT_EQ(a->LastStatus(), kOk);
    ASSERT_TRUE(msgbase::CloseMsgArea(a));
  }
  for (char to : kLetters) {
    SCOPED_TRACE(std::string(1, to));
    const std::string dst = AreaString(to, dir_.Join(std::string("dst") + to));
    const RunResult r = Copy(dir_.path(), {Src(), dst});
    EXPECT_EQ(r.exitStatus, 0) << r.output;
    const std::vector<Msg> got = ReadArea(dst);
    ASSERT_EQ(got.size(), 4u);
    EXPECT_EQ(got[0].from, "Writer 1");
    EXPECT_EQ(got[2].from, "Writer 4");
    EXPECT_EQ(got[0].replyTo, 0);
    EXPECT_EQ(got[0].seeAlso, got[1].number);
    EXPECT_EQ(got[1].replyTo, got[0].number);
    EXPECT_EQ(got[1].seeAlso, got[2].number);
    EXPECT_EQ(got[2].replyTo, got[1].number);
    EXPECT_EQ(got[3].replyTo, 0) << "its original was not copied";
  }
}

// Builds message i from i alone, so repeated calls give the same mail. The subject is unique for
// each i, which lets a test count distinct messages, and every sender begins with "Sender ".
PacketMessage TossedMessage(const Crashmail& cm, int i) {
  const std::string n = std::to_string(i);
  PacketMessage m;
  m.orig = cm.link();
  m.dest = cm.aka();
  // The remainders keep the time valid and two digits wide for any positive i: hours 10 to 19,
  // seconds 10 to 59. For i = 23 it is "05 Feb 24  13:14:33".
  m.dateTime = "05 Feb 24  1" + std::to_string(i % 10) +
               ":14:" + std::to_string(10 + i % 50);
  m.to = i % 3 == 0 ? "All" : "Receiver " + n;
  m.from = "Sender " + std::to_string(i % 7);
  m.subject = "Subject " + n;
  m.area = "TEST.JAM";
  m.text = "\x01MSGID: 2:200/200 0000" + n + "\r" + "\x01PID: Tosser " + n +
           "\r" + "\x01TZUTC: 0100\r" + "Text line one of " + n + ".\r" +
           "> A quoted line\r" + "\r" + "--- Editor 1." +
           std::to_string(i % 4) + "\r" + " * Origin: Somewhere (2:200/200)\r" +
           "SEEN-BY: 200/200 300\r" + "\x01PATH: 200/300\r";
  return m;
}

// Every file of an area: its directory's files, for the formats of this
// test each in a directory of its own.
std::map<std::string, std::string> AreaFiles(const std::string& dir) {
  std::map<std::string, std::string> files;
  FilesBelow(dir, "", &files);
  return files;
}

// Takes an area written by crashmail through each of three formats, back to JAM and into the same
// format again. Equal reports show nothing visible was lost on the way; equal files in the first
// and second copy show the conversion is repeatable.
TEST_F(CopyTest, CrashmailAreaThroughEveryFormatAndBack) {
  KELMAR_REQUIRE_TOOL("crashmail");
  Crashmail cm(dir_.path());
  const std::string jam = dir_.Join("orig/general");
  ASSERT_EQ(mkdir(dir_.Join("orig").c_str(), 0755), 0);
  cm.AddJamArea("TEST.JAM", jam);
  std::vector<PacketMessage> messages;
  for (int i = 1; i <= 30; ++i) messages.push_back(TossedMessage(cm, i));
  const RunResult tossed =
      cm.Toss(BuildPacket(cm.link(), cm.aka(), "", messages));
  ASSERT_EQ(tossed.exitStatus, 0) << tossed.output;
  const std::string orig = "J" + jam;
  const std::string report = RunReport(dir_.path(), orig, "orig.txt");
  ASSERT_NE(report, "");
  for (char via : {'S', 'H', 'E'}) {
    SCOPED_TRACE(std::string(1, via));
    const std::string v = std::string(1, via);
    const std::string first = AreaString(via, dir_.Join("one" + v));
    const std::string back = AreaString('J', dir_.Join("back" + v));
    const std::string second = AreaString(via, dir_.Join("two" + v));
    // The order matters, as each copy reads what the one before it wrote; the ASSERT stops the
    // chain at the first failure.
    for (const auto& [from, to] :
         {std::pair{orig, first}, {first, back}, {back, second}}) {
      const RunResult r = Copy(dir_.path(), {from, to});
      ASSERT_EQ(r.exitStatus, 0) << from << " -> " << to << ": " << r.output;
    }
    EXPECT_EQ(RunReport(dir_.path(), back, "back.txt"), report);
    EXPECT_EQ(RunReport(dir_.path(), first, "first.txt"), report);
    // No clock in the path: the copy of the copy is the first copy, but
    // for the base's own path that a Squish base header holds.
    std::map<std::string, std::string> one = AreaFiles(dir_.Join("one" + v));
    for (auto& [name, bytes] : one) {
      const std::string from = "/one" + v + "/";
      for (std::size_t at = bytes.find(from); at != std::string::npos;
           at = bytes.find(from, at + 1)) {
        // "/one" and "/two" have the same length, so the replacement moves no byte and offsets in
        // the file stay as they were.
        bytes.replace(at, from.size(), "/two" + v + "/");
      }
    }
    EXPECT_EQ(AreaFiles(dir_.Join("two" + v)), one);
    ExpectCopied(ReadArea(first), via, ReadArea(second), via, "copy of copy");
  }
}

// Runs a copy and a toss into the same JAM base at the same time and checks that neither loses or
// damages a message of the other. The 400 source messages give the two time to overlap.
TEST_F(CopyTest, CrashmailTossesIntoTheTargetWhileTheCopySaves) {
  KELMAR_REQUIRE_TOOL("crashmail");
  ASSERT_TRUE(RunSample(dir_.path(), Src(), 400, 9));
  const std::string jam = dir_.Join("dst/general");
  const std::string dst = "J" + jam;
  ASSERT_EQ(mkdir(dir_.Join("dst").c_str(), 0755), 0);
  Crashmail cm(dir_.path());
  cm.AddJamArea("TEST.JAM", jam);
  // The target made by a first toss, so that crashmail and the copy share
  // it from the start.
  ASSERT_EQ(
      cm.Toss(BuildPacket(cm.link(), cm.aka(), "", {TossedMessage(cm, 1)}))
          .exitStatus,
      0);
  std::vector<PacketMessage> messages;
  for (int i = 2; i <= 100; ++i) messages.push_back(TossedMessage(cm, i));
  const Bytes packet = BuildPacket(cm.link(), cm.aka(), "", messages);

  std::string error;
  SpawnOptions options;
  options.workDir = dir_.path();
  options.dieWithParent = true;
  // Spawn returns while the copy is still running, so the toss below works alongside it. --append
  // is needed because the target already holds the first tossed message.
  const pid_t copy =
      Spawn({BuiltProgram("tools/kelmar-copy"), "--append", Src(), dst},
            options, &error);
  ASSERT_GT(copy, 0) << error;
  const RunResult r = cm.Toss(packet);
  int status = 0;
  // The copy is waited for before the toss result is asserted; a failed ASSERT in between would
  // leave the test with the child still running.
  ASSERT_TRUE(WaitChild(copy, kRunMs, &status));
  ASSERT_EQ(r.exitStatus, 0) << r.output;
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

  const std::vector<Msg> src = ReadArea(Src());
  const std::vector<Msg> got = ReadArea(dst);
  // 100 is the first tossed message plus numbers 2 to 100 of the packet.
  ASSERT_EQ(got.size(), src.size() + 100);
  std::vector<std::string> copied;
  std::set<std::string> tossedSubjects;
  for (const Msg& m : got) {
    // rfind with position 0 tests for a prefix. The sender's name is what tells tossed mail from
    // copied mail, so sample messages must not have a sender that begins this way.
    if (m.from.rfind("Sender ", 0) == 0) {
      tossedSubjects.insert(m.subject);
    } else {
      copied.push_back(Split(m.text).body);
    }
  }
  EXPECT_EQ(tossedSubjects.size(), 100u);
  ASSERT_EQ(copied.size(), src.size());
  // Where the tossed messages landed between the copied ones is left open, but the copied ones
  // must have kept their order among themselves.
  for (std::size_t i = 0; i < src.size(); ++i) {
    EXPECT_EQ(copied[i], Split(src[i].text).body) << i;
  }
}

}  // namespace
}  // namespace kelmar::testing
