// What a report run writes, through the real program as a sysop runs it:
// the report file and the JSON file only, never a file of an area it reads
// or posts into; nothing in an area that is not there; no file left by a
// run that fails; the report alone on standard output when it goes there.
// Each case checks the exit code, the error lines and every file of the
// test's directory (bytes, links and listing) before and after.
#include "report/output_guard.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "report/console_texts_test.h"
#include "testing/sample_report.h"
#include "testing/test_support.h"

namespace kelmar::report {
namespace {

using test::kAreaError;

const std::string kCreateError =
    "Unable to create output file. Probably disk full or Write protected "
    "disk.\n";
const std::string kSkipped = "Unable to open message base, area skipped.\n";

struct Outcome {
  int code = -1;
  std::string out;
  std::string err;
};

std::string Contents(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void Put(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// Every entry below `dir` (not following links): its bytes, "dir" or the
// link's target.
using Tree = std::map<std::string, std::string>;
void Walk(const std::string& dir, const std::string& rel, Tree* tree) {
  DIR* listing = ::opendir(dir.c_str());
  if (listing == nullptr) return;
  while (const struct dirent* e = ::readdir(listing)) {
    const std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    const std::string path = dir + "/" + name;
    const std::string key = rel.empty() ? name : rel + "/" + name;
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) continue;
    if (S_ISLNK(st.st_mode)) {
      char target[4096];
      const ssize_t n = ::readlink(path.c_str(), target, sizeof target);
      (*tree)[key] = "-> " + std::string(target, n > 0 ? std::size_t(n) : 0);
    } else if (S_ISDIR(st.st_mode)) {
      (*tree)[key] = "dir";
      Walk(path, key, tree);
    } else {
      (*tree)[key] = Contents(path);
    }
  }
  ::closedir(listing);
}

class OutputGuardTest : public ::testing::Test {
 protected:
  OutputGuardTest() : kelmar_(testing::BuiltProgram("src/report/kelmar")) {}

  void SetUp() override {
    if (::access(kelmar_.c_str(), X_OK) != 0) {
      GTEST_SKIP() << "kelmar not built at " << kelmar_;
    }
    // One area of each format with a few messages, a second Ezycom board,
    // the previous report.
    for (const char* dir : {"sq", "jam", "hud", "ezy", "net"}) {
      ASSERT_EQ(::mkdir(dir_.Join(dir).c_str(), 0755), 0);
    }
    for (const char* area : {"Ssq/general", "Jjam/general", "H001hud",
                             "E0005ezy", "E0006ezy", "Fnet"}) {
      ASSERT_TRUE(testing::RunSample(dir_.path(), area, 4, 7)) << area;
    }
    Put(dir_.Join("rep.txt"), "last week's report");
  }

  // kelmar with `args`, in the test's directory; standard output and
  // standard error each to a file of their own outside it, or standard
  // output appended to `appendTo` (a path in the test's directory).
  Outcome Kelmar(const std::vector<std::string>& args,
                 const std::string& appendTo = "") {
    const std::string outPath =
        appendTo.empty() ? side_.Join("stdout") : dir_.Join(appendTo);
    const std::string errPath = side_.Join("stderr");
    const pid_t child = ::fork();
    if (child == 0) {
      const int out = ::open(
          outPath.c_str(),
          O_WRONLY | O_CREAT | (appendTo.empty() ? O_TRUNC : O_APPEND), 0644);
      const int err =
          ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (out < 0 || err < 0 || ::dup2(out, 1) < 0 || ::dup2(err, 2) < 0 ||
          ::chdir(dir_.path().c_str()) != 0) {
        ::_exit(127);
      }
      std::vector<char*> argv;
      argv.push_back(const_cast<char*>(kelmar_.c_str()));
      for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      ::setenv("LC_ALL", "C.UTF-8", 1);
      ::execv(kelmar_.c_str(), argv.data());
      ::_exit(127);
    }
    Outcome r;
    int status = 0;
    if (child > 0 && ::waitpid(child, &status, 0) == child &&
        WIFEXITED(status)) {
      r.code = WEXITSTATUS(status);
    }
    if (appendTo.empty()) r.out = Contents(outPath);
    r.err = Contents(errPath);
    return r;
  }

  Tree Snapshot() {
    Tree tree;
    Walk(dir_.path(), "", &tree);
    return tree;
  }

  std::string Link(const std::string& target, const std::string& name) {
    EXPECT_EQ(::symlink(target.c_str(), dir_.Join(name).c_str()), 0) << name;
    return name;
  }

  std::string kelmar_;
  testing::TempDir dir_;
  testing::TempDir side_;
};

std::string Joined(const std::vector<std::string>& args) {
  std::string text;
  for (const std::string& a : args) text += (text.empty() ? "" : " ") + a;
  return text;
}

// A report or JSON file that would be one of the files of an area the run
// reads or posts into, or the report itself, is refused before anything is
// written, through any spelling: links of the file or of a directory, a
// dangling link, a hard link, "." and "..", another case of a fixed name.
TEST_F(OutputGuardTest, OutputOverAnAreaFileOrTheReportIsRefused) {
  Link("sq", "sqlink");
  Link("sq/general.sqi", "index.lnk");
  Link("net/9.msg", "future.txt");  // no message 9 yet
  Link("jam", "jamlink");
  ASSERT_EQ(::link(dir_.Join("jam/general.jhr").c_str(),
                   dir_.Join("hard.txt").c_str()),
            0);
  const std::string cwd = dir_.path();
  const std::string belongs = ": the file belongs to the message base ";
  struct Case {
    std::vector<std::string> args;
    std::string cause;  // the line after kCreateError
  };
  const std::vector<Case> cases = {
      {{"rep.txt", "Ssq/general", "/J./rep.txt"},
       "./rep.txt: the JSON report cannot be the report file."},
      {{"rep.txt", "Ssq/general", "/J" + cwd + "/sq/../rep.txt"},
       cwd + "/sq/../rep.txt: the JSON report cannot be the report file."},
      {{"new.txt", "Ssq/general", "-jnew.txt"},
       "new.txt: the JSON report cannot be the report file."},
      {{"sqlink/general.sqd", "Ssq/general"},
       "sqlink/general.sqd" + belongs + "Ssq/general."},
      {{"sqlink/GENERAL.SQL", "Ssq/general"},
       "sqlink/GENERAL.SQL" + belongs + "Ssq/general."},
      {{"index.lnk", "Ssq/general"}, "index.lnk" + belongs + "Ssq/general."},
      {{"r.txt", "Ssq/general", "/Jsqlink/../sq/general.sqd"},
       "sqlink/../sq/general.sqd" + belongs + "Ssq/general."},
      {{"hard.txt", "Jjam/general"}, "hard.txt" + belongs + "Jjam/general."},
      {{"future.txt", "Fnet"}, "future.txt" + belongs + "Fnet."},
      // Every file of an Ezycom or Hudson base, whatever board is read.
      {{"ezy/AREA1/MSGH006.BBS", "E0005ezy"},
       "ezy/AREA1/MSGH006.BBS" + belongs + "E0005ezy."},
      {{"ezy/AREA1/msgt006.bbs", "E0005ezy"},
       "ezy/AREA1/msgt006.bbs" + belongs + "E0005ezy."},
      {{"ezy/MSGFAST.BBS", "E0005ezy"},
       "ezy/MSGFAST.BBS" + belongs + "E0005ezy."},
      {{"hud/MSGHDR.BBS", "H002hud"}, "hud/MSGHDR.BBS" + belongs + "H002hud."},
      // The area it belongs to is named, not the first.
      {{"jamlink/general.jhr", "Ssq/general", "/AJjam/general"},
       "jamlink/general.jhr" + belongs + "Jjam/general."},
      {{"r.txt", "Ssq/general", "/AJjam/general", "/AFnet", "/Jnet/3.MSG"},
       "net/3.MSG" + belongs + "Fnet."},
      // The /P area's files, for the report and the JSON file alike.
      {{"r.txt", "Ssq/general", "/PJjam/general", "/O2:280/1",
        "/Jjam/general.jdx"},
       "jam/general.jdx" + belongs + "Jjam/general."},
      {{"jam/general.jdt", "Ssq/general", "/PJjam/general", "/O2:280/1"},
       "jam/general.jdt" + belongs + "Jjam/general."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Joined(c.args));
    const Tree before = Snapshot();
    const Outcome r = Kelmar(c.args);
    EXPECT_EQ(r.code, 3);
    EXPECT_EQ(r.err, kCreateError + c.cause + "\n");
    EXPECT_EQ(Snapshot(), before);
  }
}

// The web page of /W is refused as the JSON and report files are: never
// the report file, the JSON file, nor a file of an area read (with /A too)
// or posted into; then nothing is made. A page written replaces the one
// before only when complete, and a run that fails keeps it.
TEST_F(OutputGuardTest, WebPageOverAnAreaFileOrAReportIsRefused) {
  Link("sq", "sqlink");
  const std::string belongs = ": the file belongs to the message base ";
  struct Case {
    std::vector<std::string> args;
    std::string cause;  // the line after kCreateError
  };
  const std::vector<Case> cases = {
      {{"rep.txt", "Ssq/general", "/W./rep.txt"},
       "./rep.txt: the web page cannot be the report file."},
      {{"r.txt", "Ssq/general", "/Jr.json", "-wsqlink/../r.json"},
       "sqlink/../r.json: the web page cannot be the JSON report."},
      {{"r.txt", "Ssq/general", "/Wsqlink/general.sqd"},
       "sqlink/general.sqd" + belongs + "Ssq/general."},
      {{"r.txt", "Ssq/general", "/AJjam/general", "/Wjam/general.jhr"},
       "jam/general.jhr" + belongs + "Jjam/general."},
      {{"r.txt", "Ssq/general", "/PJjam/general", "/O2:280/1",
        "/Wjam/general.jdx"},
       "jam/general.jdx" + belongs + "Jjam/general."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Joined(c.args));
    const Tree before = Snapshot();
    const Outcome r = Kelmar(c.args);
    EXPECT_EQ(r.code, 3);
    EXPECT_EQ(r.err, kCreateError + c.cause + "\n");
    EXPECT_EQ(Snapshot(), before);
  }
  const Outcome empty = Kelmar({"r.txt", "Ssq/general", "/W"});
  EXPECT_EQ(empty.code, 5);
  EXPECT_EQ(empty.err,
            "-W parameter incorrect, no file name.\nexample: -Wgeneral.html\n");

  // Written: the page and the report, nothing else (no temporary file).
  Tree expected = Snapshot();
  ASSERT_EQ(Kelmar({"r.txt", "Jjam/general", "/Wr.html"}).code, 0);
  Tree after = Snapshot();
  ASSERT_EQ(after["r.html"].rfind("<!DOCTYPE html>", 0), 0u);
  expected["r.txt"] = after["r.txt"];
  expected["r.html"] = after["r.html"];
  EXPECT_EQ(after, expected);
  // A run whose area is missing keeps the page before.
  EXPECT_EQ(Kelmar({"r.txt", "Jmissing", "/Wr.html"}).code, 4);
  EXPECT_EQ(Snapshot(), after);
}

// A report only reads: an area string whose directory holds no base of the
// format named is exit 4 with its cause, and nothing is made there (nor
// where a dangling link in place of an area file points), nor a report.
TEST_F(OutputGuardTest, AreaThatIsNotThereIsExitFourAndNothingIsMade) {
  ASSERT_EQ(::mkdir(dir_.Join("dangle").c_str(), 0755), 0);
  Link("../outside/x", "dangle/msginfo.bbs");
  ASSERT_EQ(::mkdir(dir_.Join("outside").c_str(), 0755), 0);
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  const std::vector<Case> cases = {
      {{"r.txt", "E0005hud"},
       kAreaError +
           "Area \"E0005hud\": no Ezycom message base with board 5 there.\n"},
      {{"r.txt", "E0007ezy"},
       kAreaError +
           "Area \"E0007ezy\": no Ezycom message base with board 7 there.\n"},
      {{"r.txt", "H001jam"},
       kAreaError + "Area \"H001jam\": no Hudson message base there.\n"},
      {{"r.txt", "H001dangle"},
       kAreaError + "Area \"H001dangle\": no Hudson message base there.\n"},
      {{"new.txt", "Jmissing/area"},
       kAreaError + "Area \"Jmissing/area\": no JAM area there.\n"},
      {{"rep.txt", "Sjam/general"},
       kAreaError + "Area \"Sjam/general\": no Squish area there.\n"},
      {{"new.txt", "Fmissing", "/Jnew.json"},
       kAreaError + "Area \"Fmissing\": no *.MSG directory there.\n"},
      {{"r.txt", "H001jam", "/AE0005hud"},
       kSkipped + "Area \"H001jam\": no Hudson message base there.\n" +
           kSkipped +
           "Area \"E0005hud\": no Ezycom message base with board 5 there.\n" +
           kAreaError},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Joined(c.args));
    const Tree before = Snapshot();
    const Outcome r = Kelmar(c.args);
    EXPECT_EQ(r.code, 4);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(Snapshot(), before);
  }
}

// A report on an area of each format (with /A, with /J) adds the report
// files and changes nothing else, also where a base lacks the side files
// that saves make or has dangling links in their place.
TEST_F(OutputGuardTest, ReportChangesNoFileOfTheAreasItReads) {
  const std::vector<std::vector<std::string>> cases = {
      {"r.txt", "Ssq/general"},
      {"r.txt", "Jjam/general"},
      {"r.txt", "H001hud"},
      {"r.txt", "E0005ezy"},
      {"r.txt", "Fnet"},
      {"r.txt", "E0006ezy", "/AH001hud", "/ASsq/general", "/Jr.json"},
  };
  for (std::size_t i = 0; i < cases.size() * 2; ++i) {
    const std::vector<std::string>& args = cases[i % cases.size()];
    SCOPED_TRACE(Joined(args) + (i < cases.size() ? "" : ", no side files"));
    // The second round: bases without the side files that saves make, or
    // with dangling links in their place, which are not followed.
    if (i == cases.size()) {
      for (const char* side :
           {"ezy/MSGFAST.BBS", "ezy/MSGEXPRT.BBS", "ezy/MSGCOUNT.BBS",
            "hud/echomail.bbs", "hud/lastread.bbs", "jam/general.jlr"}) {
        ::unlink(dir_.Join(side).c_str());
      }
      ASSERT_EQ(::mkdir(dir_.Join("outside").c_str(), 0755), 0);
      Link("../outside/x", "ezy/MSGCOUNT.BBS");
      Link("../outside/y", "hud/lastread.bbs");
      Link("../outside/z", "jam/general.jlr");
    }
    Tree expected = Snapshot();
    const Outcome r = Kelmar(args);
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    Tree after = Snapshot();
    EXPECT_NE(after["r.txt"], "");
    expected["r.txt"] = after["r.txt"];
    if (args.size() > 2) expected["r.json"] = after["r.json"];
    EXPECT_EQ(after, expected);
    ::unlink(dir_.Join("r.txt").c_str());
    ::unlink(dir_.Join("r.json").c_str());
  }
}

// A report (or JSON report) on standard output is all that standard output
// carries; the console's lines go to standard error. /dev/null is not
// standard output even where standard output goes there too.
TEST_F(OutputGuardTest, ReportOnStandardOutputSendsTheConsoleToStandardError) {
  ASSERT_EQ(Kelmar({"file.txt", "Ssq/general", "/Jfile.json"}).code, 0);
  const std::string report = Contents(dir_.Join("file.txt"));
  const std::string json = Contents(dir_.Join("file.json"));
  ASSERT_NE(report, "");
  ASSERT_NE(json, "");
  for (const char* name : {"-", "/dev/stdout"}) {
    SCOPED_TRACE(name);
    const Tree before = Snapshot();
    Outcome r = Kelmar({name, "Ssq/general"});
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, report);
    EXPECT_NE(r.err.find("Exporting to " + std::string(name) + "\n"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("Results stored in: " + std::string(name)),
              std::string::npos);
    r = Kelmar({"r.txt", "Ssq/general", std::string("/J") + name});
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, json);
    EXPECT_EQ(Contents(dir_.Join("r.txt")), report);
    ::unlink(dir_.Join("r.txt").c_str());
    // Both on standard output would mix them.
    r = Kelmar({name, "Ssq/general", "/J-"});
    EXPECT_EQ(r.code, 3);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find(kCreateError +
                         "-: the JSON report cannot be the report file.\n"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(Snapshot(), before);
  }
  // Standard output appended to an area file is that file.
  const Tree before = Snapshot();
  Outcome r = Kelmar({"-", "Ssq/general"}, "sq/general.sqd");
  EXPECT_EQ(r.code, 3);
  EXPECT_NE(
      r.err.find(kCreateError +
                 "-: the file belongs to the message base Ssq/general.\n"),
      std::string::npos)
      << r.err;
  EXPECT_EQ(Snapshot(), before);
  r = Kelmar({"/dev/null", "Ssq/general"});
  EXPECT_EQ(r.code, 0);
  EXPECT_NE(r.out.find("Exporting to /dev/null\n"), std::string::npos);
  EXPECT_EQ(r.err, "");
}

}  // namespace
}  // namespace kelmar::report
