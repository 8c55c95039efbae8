// kelmar --each: the real program over areas made by kelmar-sample and
// tossed by crashmail, each report compared with a single run's.
#include "report/each_run.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "report/area_config.h"
#include "report/driver.h"
#include "testing/crashmail_runner.h"
#include "testing/fido_packet.h"
#include "testing/interop_tool.h"
#include "testing/sample_report.h"
#include "testing/subprocess.h"
#include "testing/test_kit.h"
#include "testing/test_support.h"

namespace kelmar::report {
namespace {

using testing::BuiltProgram;
using testing::RunProgram;
using testing::RunResult;

constexpr int kRunMs = 120000;

// True for directories as well as files.
bool Exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

// Runs the built program in a temporary directory made anew for each test. Configurations and
// message bases are written beside the output directory "out", so what the run itself creates can
// be checked separately.
class EachRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Skipping here also keeps the test body from running.
    if (::access(BuiltProgram("src/report/kelmar").c_str(), X_OK) != 0) {
      GTEST_SKIP() << "no built kelmar";
    }
    // The run refuses an output directory that does not exist, so it has to be made beforehand.
    ASSERT_EQ(::mkdir(Out().c_str(), 0700), 0);
  }

  std::string Out() const { return dir_.Join("out"); }

  // Takes a name relative to the temporary directory, whereas Read takes a full path.
  void Write(const std::string& name, const std::string& text) {
    ASSERT_TRUE(testing::WriteFileBytes(
        dir_.Join(name), testing::Bytes(text.begin(), text.end())));
  }

  std::string Read(const std::string& path) const {
    const testing::Bytes b = testing::ReadFileBytes(path);
    return std::string(b.begin(), b.end());
  }

  // Options go after the output directory, where RunEach looks for them, from the fourth parameter
  // on.
  RunResult Each(const std::string& config,
                 const std::vector<std::string>& options = {}) {
    std::vector<std::string> argv = {BuiltProgram("src/report/kelmar"),
                                     "--each", config, Out()};
    argv.insert(argv.end(), options.begin(), options.end());
    return RunProgram(argv, dir_.path(), kRunMs);
  }

  // The single run's report (and with `withFiles` its JSON and page) on
  // `area`, to compare with the files of the run over every area.
  std::string Single(const std::string& area,
                     const std::vector<std::string>& options,
                     const std::string& ext = ".txt") {
    // Every call uses the same base name and overwrites the files of the call before, so the
    // wanted one is read before returning.
    const std::string base = dir_.Join("single");
    std::vector<std::string> argv = {BuiltProgram("src/report/kelmar"),
                                     base + ".txt", area};
    for (const std::string& o : options) {
      // A single run is given full file names here, while the run over every area takes the bare
      // options and builds the names itself. This is the same completion AreaArgs does.
      if (o == "/J" || o == "/W") {
        argv.push_back(o + base + (o == "/J" ? ".json" : ".html"));
      } else {
        argv.push_back(o);
      }
    }
    const RunResult r = RunProgram(argv, dir_.path(), kRunMs);
    // EXPECT rather than ASSERT, because gtest's fatal assertions can only be used in functions
    // returning void.
    EXPECT_EQ(r.exitStatus, 0) << area << "\n" << r.output;
    return Read(base + ext);
  }

  // Each of `areas` (tag, area string) reported in OUTDIR as the single run
  // reports it, with every extension the options ask for.
  void ExpectSameAsSingle(
      const std::vector<std::pair<std::string, std::string>>& areas,
      const std::vector<std::string>& options) {
    // The text report is compared whatever the options; /J and /W add their files to the
    // comparison.
    std::vector<std::string> exts = {".txt"};
    for (const std::string& o : options) {
      if (o == "/J") exts.push_back(".json");
      if (o == "/W") exts.push_back(".html");
    }
    for (const auto& [name, area] : areas) {
      for (const std::string& ext : exts) {
        // An area with nothing to cover gets an empty report, as in a
        // single run; the others have theirs.
        const std::string each = Read(Out() + "/" + name + ext);
        // Existence is checked apart from the content, since for BAD an empty file is accepted and
        // must still be there.
        EXPECT_TRUE(Exists(Out() + "/" + name + ext)) << name << ext;
        EXPECT_TRUE(!each.empty() || name == "BAD") << name << ext;
        // The single run is repeated for each extension with the full set of options, so every
        // file is compared with one made under the same conditions.
        EXPECT_EQ(each, Single(area, options, ext)) << name << ext;
      }
    }
  }

  testing::TempDir dir_;
};

TEST(AreaConfigTest, SafeFileNames) {
  // A leading dot, slashes, backslashes and control bytes each become an underscore, and an empty
  // tag still gives a usable name. In "../etc" the first dot and the slash are replaced while the
  // second dot stays, which gives "_._etc".
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"FIDO.GER", "FIDO.GER"},
      {"Mixed.Case", "Mixed.Case"},
      {"../etc", "_._etc"},
      {".hidden", "_hidden"},
      {"a\\b/c", "a_b_c"},
      {std::string("t\x01\x7f", 3), "t__"},
      {"", "_"},
      {"R50.SYSOP", "R50.SYSOP"},
  };
  for (const auto& [tag, name] : cases) EXPECT_EQ(SafeFileName(tag), name);
}

TEST(AreaConfigTest, FormatRecognisedFromTheFile) {
  EXPECT_EQ(DetectConfigFormat("; x\nSYSOP Me\nAREA \"A\" 2:1/1 JAM \"/a\"\n"),
            ConfigFormat::kCrashmail);
  EXPECT_EQ(DetectConfigFormat("# x\nAddress 2:1/1\nechoarea A /a -b Jam\n"),
            ConfigFormat::kFidoconfig);
  // An include line alone is enough to recognise the format, which matters for a main file that
  // only pulls in others.
  EXPECT_EQ(DetectConfigFormat("Include /etc/fido/areas\n"),
            ConfigFormat::kFidoconfig);
  // Tags that happen to be called AREA and LOCAL must not be taken for keywords of the other
  // formats.
  EXPECT_EQ(DetectConfigFormat("AREA Jarea/a\nLOCAL H001/x\n"),
            ConfigFormat::kPlainList);
}

TEST(AreaConfigTest, IncludesNestAtMostEightDeep) {
  testing::TempDir dir;
  // f0 includes f1 ... includes f10, each naming one area.
  for (int i = 0; i <= 10; ++i) {
    const std::string text = "EchoArea A" + std::to_string(i) + " /a" +
                             std::to_string(i) + " -b Jam\ninclude f" +
                             std::to_string(i + 1) + "\n";
    ASSERT_TRUE(testing::WriteFileBytes(dir.Join("f" + std::to_string(i)),
                                        std::string_view(text)));
  }
  AreaConfig config;
  std::string error;
  ASSERT_TRUE(ReadAreaConfig(dir.Join("f0"), &config, &error));
  EXPECT_EQ(config.format, ConfigFormat::kFidoconfig);
  ASSERT_EQ(config.areas.size(), 9u);  // f0 and eight levels below it
  EXPECT_EQ(config.areas[8].tag, "A8");
  // The area string is the letter for the base type followed by the path, so a Jam base at /a8
  // gives "J/a8".
  EXPECT_EQ(config.areas[8].areaString, "J/a8");
  // The depth limit is met once and reported once; the areas read up to that point are kept. The
  // include is the second line of f8, hence the ":2:" below.
  ASSERT_EQ(config.problems.size(), 1u);
  EXPECT_EQ(config.problems[0],
            dir.Join("f8") + ":2: includes nested deeper than 8.");
}

// Two boards of one Hudson base and one Ezycom board, so children running side by side read the
// same base files.
TEST_F(EachRunTest, PlainListOfHudsonAndEzycomBoardsReportedAsSingleRuns) {
  ASSERT_TRUE(
      testing::RunSample(dir_.path(), "H001" + dir_.Join("hudson"), 60, 1));
  ASSERT_TRUE(
      testing::RunSample(dir_.path(), "H007" + dir_.Join("hudson"), 30, 2));
  ASSERT_TRUE(
      testing::RunSample(dir_.path(), "E0003" + dir_.Join("ezy"), 40, 3));
  // The list mixes a comment, a run of spaces, a CRLF line end and an empty line. None of them may
  // count as a problem, since a single one would turn the exit code into kExitEachSome.
  Write("areas.lst",
        "; boards of the node\n"
        "HUD.ONE H001" +
            dir_.Join("hudson") +
            "\n"
            "hud.seven   H007" +
            dir_.Join("hudson") +
            "\r\n"
            "\n"
            "EZY.THREE E0003" +
            dir_.Join("ezy") + "\n");
  // /J and /W are bare, as this kind of run demands; the other options reach each child unchanged.
  const std::vector<std::string> options = {"/T10", "/H", "/J", "/W", "/U"};
  const RunResult r = Each(dir_.Join("areas.lst"), options);
  ASSERT_EQ(r.exitStatus, kExitOk) << r.output;
  // Not on a terminal: no progress lines.
  EXPECT_EQ(r.output, "");
  ExpectSameAsSingle({{"HUD.ONE", "H001" + dir_.Join("hudson")},
                      {"hud.seven", "H007" + dir_.Join("hudson")},
                      {"EZY.THREE", "E0003" + dir_.Join("ezy")}},
                     options);
}

TEST_F(EachRunTest, FidoconfigWithSquishJamAndMsgAreasAndIncludes) {
  ASSERT_TRUE(
      testing::RunSample(dir_.path(), "S" + dir_.Join("sq/general"), 50, 4));
  ASSERT_TRUE(
      testing::RunSample(dir_.path(), "J" + dir_.Join("jam/local"), 30, 5));
  ASSERT_TRUE(
      testing::RunSample(dir_.path(), "F" + dir_.Join("netmail"), 20, 6));
  ASSERT_EQ(::mkdir(dir_.Join("fido").c_str(), 0700), 0);
  // The main file names only the netmail area itself; the rest come through the include.
  Write("fido/config",
        "# Husky\nAddress 2:200/100\n"
        "NetmailArea NetMail " +
            dir_.Join("netmail") +
            "\n"
            "include areas\n");
  // Relative include names are taken from the including file's directory.
  Write("fido/areas", "EchoArea GENERAL " + dir_.Join("sq/general") +
                          " -b Squish -a 2:200/100\n"
                          "LocalArea Local.Jam " +
                          dir_.Join("jam/local") +
                          " -b jam\n"
                          "EchoArea PASS.THRU passthrough\n"
                          "EchoArea PASS.TOO " +
                          dir_.Join("nowhere") +
                          " -pass\n"
                          "EchoArea BROKEN " +
                          dir_.Join("x") +
                          " -b Hudson\n"
                          "include config\n"
                          "EchoAreaDefaults -b Jam -dupecheck del\n"
                          "EchoArea DEFAULTED " +
                          dir_.Join("jam/local") + "\n");
  const RunResult r = Each(dir_.Join("fido/config"), {"/T5"});
  // Every area that could be read is reported, yet the two lines left out are enough for this
  // code.
  EXPECT_EQ(r.exitStatus, kExitEachSome) << r.output;
  // The whole output is compared, so this also shows that the passthrough areas raise no message
  // and that no child wrote an error.
  EXPECT_EQ(r.output,
            dir_.Join("fido/areas") +
                ":5: message base type \"Hudson\" is none of Squish, Jam, "
                "Msg. Line left out.\n" +
                dir_.Join("fido/areas") + ":6: " + dir_.Join("fido/config") +
                " includes itself. Line left out.\n");
  ExpectSameAsSingle({{"NetMail", "F" + dir_.Join("netmail")},
                      {"GENERAL", "S" + dir_.Join("sq/general")},
                      {"Local.Jam", "J" + dir_.Join("jam/local")},
                      {"DEFAULTED", "J" + dir_.Join("jam/local")}},
                     {"/T5"});
  // Passthrough areas are left out silently, whether marked by the word in place of a path or by
  // -pass after one.
  EXPECT_FALSE(Exists(Out() + "/PASS.THRU.txt"));
  EXPECT_FALSE(Exists(Out() + "/PASS.TOO.txt"));
}

TEST_F(EachRunTest, MissingAreaAndUnreadableLineNamedTheOthersReported) {
  ASSERT_TRUE(testing::RunSample(dir_.path(), "J" + dir_.Join("jam/a"), 20, 7));
  Write("areas.lst", "GOOD J" + dir_.Join("jam/a") + "\nlonely\nGONE J" +
                         dir_.Join("jam/gone") + "\n../Up J" +
                         dir_.Join("jam/a") + "\n");
  const RunResult r = Each(dir_.Join("areas.lst"));
  EXPECT_EQ(r.exitStatus, kExitEachSome);
  EXPECT_NE(r.output.find(dir_.Join("areas.lst") +
                          ":2: not TAG area-string. Line left out.\n"),
            std::string::npos)
      << r.output;
  // This is the child's own error text, relayed with the tag in front by ErrorLines.
  EXPECT_NE(r.output.find("GONE: Unable to open message base"),
            std::string::npos)
      << r.output;
  // This line comes from the parent, which adds the area string and the child's exit code.
  EXPECT_NE(r.output.find("GONE: not reported (J" + dir_.Join("jam/gone") +
                          ", exit code 4).\n"),
            std::string::npos)
      << r.output;
  // The tag "../Up" ends up as "_._Up" inside the output directory, and its report is the same as
  // for any other tag.
  ExpectSameAsSingle(
      {{"GOOD", "J" + dir_.Join("jam/a")}, {"_._Up", "J" + dir_.Join("jam/a")}},
      {});
  EXPECT_FALSE(Exists(Out() + "/GONE.txt"));
  // Nothing was made where the missing area would be.
  EXPECT_FALSE(Exists(dir_.Join("jam/gone.jhr")));
}

TEST_F(EachRunTest, OneLinePerAreaFinishedOnATerminal) {
  // script(1) gives the run a terminal.
  if (::access("/usr/bin/script", X_OK) != 0) GTEST_SKIP() << "no script";
  ASSERT_TRUE(
      testing::RunSample(dir_.path(), "J" + dir_.Join("jam/a"), 10, 12));
  Write("areas.lst",
        "ONE J" + dir_.Join("jam/a") + "\nTWO J" + dir_.Join("jam/a") + "\n");
  // The paths are quoted because script hands the command to a shell.
  const std::string command = "'" + BuiltProgram("src/report/kelmar") +
                              "' --each '" + dir_.Join("areas.lst") + "' '" +
                              Out() + "'";
  // With -e script returns the command's own exit status, which the check below relies on; -q
  // drops its start and end messages, and the typescript goes to /dev/null.
  const RunResult r = RunProgram(
      {"/usr/bin/script", "-qec", command, "/dev/null"}, dir_.path(), kRunMs);
  ASSERT_EQ(r.exitStatus, 0) << r.output;
  // The two children may end in either order, so each area is looked for without its number; only
  // the final "[2/2]" is certain.
  EXPECT_NE(r.output.find("/2] ONE -> ONE.txt"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("/2] TWO -> TWO.txt"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("[2/2] "), std::string::npos) << r.output;
}

// Names are compared without regard to case and after unsafe characters are replaced. "dup" meets
// "Dup" and becomes "dup_2"; "a/b" becomes "a_b", so the real "a_b" has to become "a_b_2". "Index"
// gets a suffix even though no index page is asked for here.
TEST_F(EachRunTest, TagsOfTheSameFileNameAreToldApart) {
  ASSERT_TRUE(
      testing::RunSample(dir_.path(), "J" + dir_.Join("jam/a"), 10, 11));
  const std::string area = " J" + dir_.Join("jam/a") + "\n";
  Write("areas.lst", "Dup" + area + "dup" + area + "a/b" + area + "a_b" + area +
                         "Index" + area);
  const RunResult r = Each(dir_.Join("areas.lst"));
  ASSERT_EQ(r.exitStatus, kExitOk) << r.output;
  // All five tags name the same base, so one single run serves as the expected text for each of
  // them.
  const std::string report = Single("J" + dir_.Join("jam/a"), {});
  for (const char* name : {"Dup", "dup_2", "a_b", "a_b_2", "Index_2"}) {
    EXPECT_EQ(Read(Out() + "/" + name + ".txt"), report) << name;
  }
}

// Walks through the refusals in turn: a configuration without areas, one that is absent, an option
// with a file name, an option value that the children reject, and a missing output directory.
TEST_F(EachRunTest, RefusesWhatCannotBeDoneForEveryArea) {
  Write("empty.lst", "; nothing\n");
  EXPECT_EQ(Each(dir_.Join("empty.lst")).exitStatus, kExitEachConfig);
  EXPECT_EQ(Each(dir_.Join("absent.lst")).exitStatus, kExitEachConfig);
  Write("one.lst", "A J" + dir_.Join("a") + "\n");
  // The base of area A does not exist yet, but the option is refused before the configuration is
  // read, so that plays no part.
  const RunResult named = Each(dir_.Join("one.lst"), {"/Jall.json"});
  EXPECT_EQ(named.exitStatus, kExitBadOption) << named.output;
  // The base is made now so that the next run can fail only because of its option.
  ASSERT_TRUE(testing::RunSample(dir_.path(), "J" + dir_.Join("a"), 5, 13));
  // The parent passes this option on without judging its value. The one child rejects it, so all
  // jobs share kExitBadOption and the run returns that rather than kExitEachSome.
  const RunResult badDay = Each(dir_.Join("one.lst"), {"/D310299"});
  EXPECT_EQ(badDay.exitStatus, kExitBadOption) << badDay.output;
  EXPECT_NE(badDay.output.find("A: Date of \"-D\" parameter incorrect"),
            std::string::npos)
      << badDay.output;
  // Put together by hand because Each always passes the existing directory.
  const RunResult noDir =
      RunProgram({BuiltProgram("src/report/kelmar"), "--each",
                  dir_.Join("one.lst"), dir_.Join("absent")},
                 dir_.path(), kRunMs);
  EXPECT_EQ(noDir.exitStatus, kExitReportFile) << noDir.output;
}

// Runs chromium headless on `url`, the document it built to `out`.
bool ChromiumDom(const testing::TempDir& dir, const std::string& url,
                 const std::string& out) {
  // Goes through a shell for the redirections, with a profile of its own inside the temporary
  // directory so that no user's settings play a part.
  const std::string command =
      testing::InteropTool("chromium") +
      " --headless --no-sandbox --disable-gpu --no-first-run"
      " --disable-extensions --user-data-dir=" +
      dir.Join("profile") + " --dump-dom '" + url + "' > '" + out +
      "' 2>/dev/null";
  return RunProgram({"/bin/sh", "-c", command}, dir.path(), 60000).exitStatus ==
         0;
}

TEST_F(EachRunTest, IndexPageListsEveryAreaLinksItsPageEscapesTheTags) {
  ASSERT_TRUE(testing::RunSample(dir_.path(), "J" + dir_.Join("jam/a"), 40, 9));
  ASSERT_TRUE(testing::RunSample(dir_.path(), "F" + dir_.Join("msg"), 12, 10));
  // Written without spaces because a list line is split at white space; slashes separate the
  // attributes instead. It holds every character that matters in HTML text and attributes: angle
  // brackets, ampersand and both quotes.
  const std::string hostile = "<b>x</b>&\"'<img/src=x/onerror=alert(1)>";
  Write("areas.lst", "GOOD J" + dir_.Join("jam/a") + "\n" + hostile + " F" +
                         dir_.Join("msg") + "\nGONE J" + dir_.Join("jam/gone") +
                         "\n");
  // /W without /J, so the index has to be made from the hidden JSON files.
  const RunResult r = Each(dir_.Join("areas.lst"), {"/W", "/T5"});
  EXPECT_EQ(r.exitStatus, kExitEachSome) << r.output;
  // The pages are the single runs'; the JSON the index was made from is
  // not left behind.
  ExpectSameAsSingle({{"GOOD", "J" + dir_.Join("jam/a")}}, {"/W", "/T5"});
  const std::string hostileName = SafeFileName(hostile);
  // The page is stored under the safe form of the tag, and the tag must not disturb its content
  // either.
  EXPECT_EQ(Read(Out() + "/" + hostileName + ".html"),
            Single("F" + dir_.Join("msg"), {"/W", "/T5"}, ".html"));
  // Neither the hidden nor the visible name may remain, as the user did not ask for JSON.
  EXPECT_FALSE(Exists(Out() + "/.GOOD.json"));
  EXPECT_FALSE(Exists(Out() + "/GOOD.json"));

  const std::string page = Read(Out() + "/index.html");
  // The sample base was made with 40 messages, and the index must show that number beside the
  // link.
  EXPECT_NE(page.find("<a href=\"./GOOD.html\">GOOD</a></td><td "
                      "class=\"n\">40</td>"),
            std::string::npos)
      << page;
  // A failed area is listed without a link, since it has no page to lead to.
  EXPECT_NE(page.find("<td>GONE</td><td class=\"failed\" colspan=\"3\">not "
                      "reported</td>"),
            std::string::npos);
  // The hostile tag is the only source of such markup, so finding either string would mean it was
  // written unescaped.
  EXPECT_EQ(page.find("<b>"), std::string::npos);
  EXPECT_EQ(page.find("<img"), std::string::npos);
  // Nothing outside the page but the area pages beside it.
  EXPECT_EQ(page.find("http"), std::string::npos);
  EXPECT_EQ(page.find("<script"), std::string::npos);
  EXPECT_EQ(page.find("<link"), std::string::npos);

  // The checks up to here work on the file's text alone; those below need a browser to parse it.
  KELMAR_REQUIRE_TOOL("chromium");
  ASSERT_TRUE(ChromiumDom(dir_, "file://" + Out() + "/index.html",
                          dir_.Join("dom.html")));
  const std::string dom = Read(dir_.Join("dom.html"));
  // Shows that the browser printed a whole document, without which the absence checks below would
  // prove nothing.
  ASSERT_NE(dom.find("</html>"), std::string::npos);
  EXPECT_EQ(dom.find("<b>"), std::string::npos);
  EXPECT_EQ(dom.find("<img"), std::string::npos);
  EXPECT_EQ(dom.find("<script"), std::string::npos);
  // Every link the browser sees names a page that is there.
  std::size_t links = 0;
  for (std::size_t at = dom.find("href=\""); at != std::string::npos;
       at = dom.find("href=\"", at + 1)) {
    // The offset 6 is the length of href=" and leads to the first character of the target.
    const std::size_t end = dom.find('"', at + 6);
    std::string target = dom.substr(at + 6, end - at - 6);
    // Without the leading "./" a file name containing a colon could be read as a URL scheme.
    ASSERT_EQ(target.rfind("./", 0), 0u) << target;
    std::string decoded;
    // Starts at 2 to pass over "./" and undoes both encodings in one pass, so a decoded character
    // is never decoded again. For "%3C" it adds '<' and skips the two digits, the loop's own step
    // taking care of the percent sign.
    for (std::size_t i = 2; i < target.size(); ++i) {
      if (target[i] == '%' && i + 2 < target.size()) {
        decoded +=
            static_cast<char>(std::stoi(target.substr(i + 1, 2), nullptr, 16));
        i += 2;
      } else if (target.compare(i, 5, "&amp;") == 0) {
        decoded += '&';
        i += 4;
      } else {
        decoded += target[i];
      }
    }
    EXPECT_TRUE(Exists(Out() + "/" + decoded)) << decoded;
    ++links;
  }
  // One link for GOOD and one for the hostile tag; GONE has none.
  EXPECT_EQ(links, 2u);
  // The hostile tag is text in the browser's document.
  EXPECT_NE(dom.find("&lt;b&gt;x&lt;/b&gt;&amp;"), std::string::npos);
}

// Makes the i-th message from the link to the node. Writers repeat every three messages and
// subjects every two, which gives the reports something to group, while the number in the MSGID
// differs each time so that no two messages look like duplicates.
testing::PacketMessage Echo(const testing::Crashmail& cm,
                            const std::string& area, int i) {
  testing::PacketMessage m;
  m.orig = cm.link();
  m.dest = cm.aka();
  m.area = area;
  // The remainder keeps the day between 1 and 9, so the leading "0" always makes two digits: i = 8
  // gives "09" and i = 9 gives "01" again.
  m.dateTime = "0" + std::to_string(i % 9 + 1) + " Feb 24  13:14:15";
  m.from = "Writer " + std::to_string(i % 3);
  m.to = "All";
  m.subject = "Subject " + std::to_string(i % 2);
  // Lines in a FidoNet message end with a carriage return, and the byte 1 in front marks the MSGID
  // as a control line.
  m.text = "\x01MSGID: 2:200/200 " + std::to_string(1000 + i) + "\rText " +
           std::to_string(i) + ".\r> quoted\r--- Editor " +
           std::to_string(i % 2) + "\r * Origin: There (2:200/200)\r";
  return m;
}

TEST_F(EachRunTest, CrashmailConfigurationJamAndMsgAreasTossedByCrashmail) {
  KELMAR_REQUIRE_TOOL("crashmail");
  testing::Crashmail cm(dir_.path());
  cm.AddJamArea("TEST.JAM", dir_.Join("jam"));
  cm.AddMsgArea("TEST.MSG", dir_.Join("msg"));
  std::vector<testing::PacketMessage> messages;
  for (int i = 0; i < 8; ++i) {
    // Odd numbers go to the Jam area and even ones to the Msg area, four each.
    messages.push_back(Echo(cm, i % 2 ? "TEST.JAM" : "TEST.MSG", i));
  }
  const RunResult toss =
      cm.Toss(testing::BuildPacket(cm.link(), cm.aka(), "", messages));
  ASSERT_EQ(toss.exitStatus, 0) << toss.output;
  // The run reads the very configuration crashmail tossed with, not one written for the test.
  const RunResult r = Each(cm.configPath(), {"/T10", "/J"});
  ASSERT_EQ(r.exitStatus, kExitOk) << r.output;
  // BAD is an area of that configuration too and is reported like the others, even though no
  // message landed in it.
  ExpectSameAsSingle({{"TEST.JAM", "J" + dir_.Join("jam")},
                      {"TEST.MSG", "F" + dir_.Join("msg")},
                      {"BAD", "F" + cm.badDir()}},
                     {"/T10", "/J"});
}

// Follows a report all the way: posted into its own area by the run, then picked up and exported
// by crashmail's scan.
TEST_F(EachRunTest, PostsEachReportIntoItsAreaAndCrashmailExportsEach) {
  KELMAR_REQUIRE_TOOL("crashmail");
  testing::Crashmail cm(dir_.path());
  cm.AddMsgArea("ONE.ECHO", dir_.Join("one"));
  cm.AddMsgArea("TWO.ECHO", dir_.Join("two"));
  std::vector<testing::PacketMessage> messages;
  for (int i = 0; i < 6; ++i) {
    messages.push_back(Echo(cm, i % 2 ? "ONE.ECHO" : "TWO.ECHO", i));
  }
  ASSERT_EQ(cm.Toss(testing::BuildPacket(cm.link(), cm.aka(), "", messages))
                .exitStatus,
            0);
  // A bare /P is completed with each area's own string, so each child posts into the area it
  // reports on.
  const RunResult r = Each(cm.configPath(), {"/P", "/O2:200/100"});
  ASSERT_EQ(r.exitStatus, kExitOk) << r.output;
  testing::Crashmail::ScanResult scan = cm.Scan();
  ASSERT_EQ(scan.run.exitStatus, 0) << scan.run.output;
  std::vector<std::string> areas;
  for (const testing::Packet& p : scan.packets) {
    for (const testing::PacketMessage& m : p.messages) {
      // The tossed messages came from the link and are not sent back to it, so only the posted
      // reports may turn up here.
      EXPECT_EQ(m.from, "KELMAR");
      areas.push_back(m.area);
    }
  }
  // The order of packets and messages is not part of the check, only that each echo appears
  // exactly once.
  std::sort(areas.begin(), areas.end());
  // BAD is not exported (no link takes it), the two echoes are.
  EXPECT_EQ(areas, (std::vector<std::string>{"ONE.ECHO", "TWO.ECHO"}))
      << cm.Log();
}

}  // namespace
}  // namespace kelmar::report
