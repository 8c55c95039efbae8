// The front door through the real program: --help, -h and --version, the
// DOS usage for a wrong command line, impossible option values and area
// strings, each with its exit code, its standard output and error, and
// the directories as they were.
#include "report/command_line.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "fileio/env.h"
#include "kelmar/version.h"
#include "report/console.h"
#include "report/console_texts_test.h"
#include "report/driver.h"
#include "testing/sample_report.h"
#include "testing/test_support.h"
#include "util/strings.h"

// POSIX leaves this declaration to the program. Kelmar() copies the list to build the child's
// environment.
extern char** environ;

namespace kelmar::report {
namespace {

using test::kAreaError;
using test::kDosUsage;

// Repeats a whole string, since the line character of the banner takes three bytes in UTF-8 and
// cannot be given to std::string's fill constructor.
std::string Times(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}
// All that standard output holds when a run stops at its command line or its option values. The
// tests compare it with ==, so one more line of output there fails them.
const std::string kBanner = Times("\u2500", 78) + "\nKELMAR V" +
                            KELMAR_VERSION_SHORT + " (C) the KELMAR authors\n";

// The -1 stays when the program could not be started or was ended by a signal, and no exit code
// can equal it, as those run from 0 to 255.
struct Ran {
  int code = -1;  // exit code, -1 when it did not exit
  std::string out;
  std::string err;
};

// A file that cannot be opened reads as an empty string. The stream buffer iterators keep blanks
// and line ends, so the comparison is byte for byte.
std::string Contents(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Sorted so that the result does not depend on the order of the listing. The check of ListDir
// keeps a failed listing from passing as an empty directory, which is what most callers expect to
// see.
std::vector<std::string> Names(const std::string& dir) {
  std::vector<std::string> names;
  std::vector<fileio::DirEntry> entries;
  EXPECT_EQ(fileio::CurrentEnv()->ListDir(dir, &entries), kOk);
  for (const auto& e : entries) names.push_back(e.name);
  std::sort(names.begin(), names.end());
  return names;
}

// Runs the built program as a child process, so that its exit code, both output streams and the
// files it leaves are judged as a user meets them. googletest makes a new fixture for each test,
// and with it new directories; several runs inside one test share them. The captures have a
// directory of their own, so that listing work_ shows only what the program itself made.
class CommandLineBinaryTest : public ::testing::Test {
 protected:
  CommandLineBinaryTest()
      : kelmar_(testing::BuiltProgram("src/report/kelmar")) {}

  void SetUp() override {
    // A skip in SetUp keeps the test body from running, so a build without the program reports
    // skipped tests and not failed ones.
    if (::access(kelmar_.c_str(), X_OK) != 0) {
      GTEST_SKIP() << "kelmar not built at " << kelmar_;
    }
  }

  // Runs kelmar with `args` in the work directory, standard output and
  // error apart, under a UTF-8 locale with `env` ("NAME=value") on top of
  // the test's environment.
  Ran Kelmar(const std::vector<std::string>& args,
             const std::vector<std::string>& env = {}) {
    Ran ran;
    std::vector<std::string> vars = {"LC_ALL=C.UTF-8"};
    vars.insert(vars.end(), env.begin(), env.end());
    std::vector<std::string> all;
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string var = *e;
      // The name is compared together with its '=', so that "LANG=C" replaces LANG but leaves
      // LANGUAGE alone. Each entry needs an '=': without one, eq + 1 wraps to 0, the comparison is
      // of empty strings and every inherited variable is dropped.
      const bool replaced =
          std::any_of(vars.begin(), vars.end(), [&var](const std::string& v) {
            const std::size_t eq = v.find('=');
            return var.compare(0, eq + 1, v, 0, eq + 1) == 0;
          });
      if (!replaced) all.push_back(var);
    }
    all.insert(all.end(), vars.begin(), vars.end());
    // The pointers are taken only once `all` is complete. Another push_back could move the strings
    // and leave earlier pointers dangling. `all` and argvText must both live until posix_spawn has
    // returned.
    std::vector<char*> envp;
    for (std::string& v : all) envp.push_back(v.data());
    // posix_spawn finds the end of both lists by a null pointer, here and in argv below.
    envp.push_back(nullptr);
    // By convention the first argument is the program itself; `args` holds only what follows it.
    std::vector<std::string> argvText = {kelmar_};
    argvText.insert(argvText.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : argvText) argv.push_back(a.data());
    argv.push_back(nullptr);

    const std::string out = captures_.Join("out");
    const std::string err = captures_.Join("err");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // With /dev/null as its input the program can neither wait for a key nor take input meant for
    // the test run.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    // O_TRUNC clears what an earlier run in the same test left. As standard output is now a file
    // and not a terminal, MakeStdoutConsole picks the plain console, and the tests see rows
    // without escape sequences.
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // The change of directory happens in the child before the program is loaded, so a relative
    // kelmar_ would be looked up from work_.
    posix_spawn_file_actions_addchdir_np(&actions, work_.path().c_str());
    pid_t pid = -1;
    // posix_spawn returns the error number and does not promise to set errno, hence
    // strerror(spawned) below. After a failure there is no child to wait for.
    const int spawned = ::posix_spawn(&pid, kelmar_.c_str(), &actions, nullptr,
                                      argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
      ADD_FAILURE() << "posix_spawn: " << std::strerror(spawned);
      return ran;
    }
    // Waiting comes before reading the captures, as the program may write to them until it ends.
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (WIFEXITED(status)) ran.code = WEXITSTATUS(status);
    ran.out = Contents(out);
    ran.err = Contents(err);
    return ran;
  }

  std::string kelmar_;
  testing::TempDir work_;      // the program's current directory
  testing::TempDir area_;      // an empty directory to name as an area
  testing::TempDir captures_;  // its standard output and error
};

// The text must be the whole of standard output, without even the banner, and standard error must
// stay empty, so that the output can be piped.
TEST_F(CommandLineBinaryTest,
       HelpAndVersionPrintOnStandardOutputAndNothingElse) {
  const std::string version =
      std::string("kelmar ") + KELMAR_VERSION_STRING + "\n";
  EXPECT_EQ(version, VersionText());
  struct Case {
    std::vector<std::string> args;
    std::string out;
  };
  // The two long options are tried as the first, a middle and the last parameter. In the third
  // case "x" and "Fy" name nothing usable, which must not matter. In the last case both are given
  // and the earlier one, --version, decides.
  const std::vector<Case> cases = {
      {{"--help"}, HelpText()},
      {{"-h"}, HelpText()},
      {{"--help", "x", "Fy"}, HelpText()},
      {{"r.txt", "F" + area_.path(), "--help"}, HelpText()},
      {{"--version"}, version},
      {{"--version", "x"}, version},
      {{"r.txt", "F" + area_.path(), "/B7", "--version"}, version},
      {{"--version", "--help"}, version},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const Ran ran = Kelmar(c.args);
    EXPECT_EQ(ran.code, kExitOk);
    EXPECT_EQ(ran.out, c.out);
    EXPECT_EQ(ran.err, "");
    // Some cases name r.txt and a real area before the option, so an empty work directory shows
    // that the run stopped before making its report.
    EXPECT_EQ(Names(work_.path()), std::vector<std::string>{});
    EXPECT_EQ(Names(area_.path()), std::vector<std::string>{});
  }
}

TEST_F(CommandLineBinaryTest, HelpNamesEveryOptionAndTheAreasWithLinuxPaths) {
  const std::string help = Kelmar({"--help"}).out;
  // The line end and two blanks before the letter demand a row of the option's own. Without them
  // the later paragraph about --each, which mentions /J, /W and /P, would satisfy the search.
  for (const char* option :
       {"/D", "/B", "/E", "/T", "/H", "/U", "/J", "/W", "/A", "/P", "/O"}) {
    EXPECT_NE(help.find(std::string("\n  ") + option), std::string::npos)
        << option;
  }
  EXPECT_NE(help.find(" kelmar --help | -h | --version\n"), std::string::npos);
  // The blank before and the line end after each string require it to stand at the end of its help
  // line, complete.
  for (const char* area :
       {" E0005/var/spool/fido/ezycom\n", " H042/var/spool/fido/hudson\n",
        " S/var/spool/fido/squish/general\n", " J/var/spool/fido/jam/general\n",
        " F/var/spool/fido/netmail\n"}) {
    EXPECT_NE(help.find(area), std::string::npos) << area;
  }
  // This refuses a backslash anywhere in the text, not only in the area examples.
  EXPECT_EQ(help.find('\\'), std::string::npos) << "a DOS path";
  // rfind with position 0 can match only at the start, so this asks whether the text begins with
  // the usage line.
  EXPECT_EQ(help.rfind("Usage: kelmar <outputfile> <area>", 0), 0u);
  // Fits a terminal of 80 columns.
  std::size_t from = 0;
  // Counts bytes between line ends, which equals columns while the help text is pure ASCII. A
  // non-ASCII letter would count more than once.
  for (std::size_t end; (end = help.find('\n', from)) != std::string::npos;
       from = end + 1) {
    EXPECT_LE(end - from, 79u) << help.substr(from, end - from);
  }
}

// "-help" is here because InformationText compares whole parameters: it is neither "--help" nor
// "-h". The banner goes to standard output and the usage to standard error.
TEST_F(CommandLineBinaryTest, WrongCommandLineShowsTheDosUsage) {
  for (const auto& args : std::vector<std::vector<std::string>>{
           {}, {"r.txt"}, {"-help"}, {"-v"}}) {
    SCOPED_TRACE(::testing::PrintToString(args));
    const Ran ran = Kelmar(args);
    EXPECT_EQ(ran.code, kExitUsage);
    EXPECT_EQ(ran.out, kBanner);
    EXPECT_EQ(ran.err, kDosUsage);
    EXPECT_EQ(Names(work_.path()), std::vector<std::string>{});
  }
}

TEST_F(CommandLineBinaryTest, ImpossibleOptionValuesAreExitFiveWithTheirCause) {
  // Rebuilds the three lines of CheckDateOption. The first and the last name the option as "-D" or
  // "-E" however it was typed, while the quoted part keeps the user's form: "/e29O295" is quoted
  // as it is, yet called -E.
  const auto date = [](const std::string& option, const std::string& why) {
    const std::string letter = "-" + util::UpperText(option.substr(1, 1));
    const std::string example =
        letter == "-D" ? "example: -D140294 = 14 Feb 1994\n"
                       : "example: -E070294 = up to and with 7 Feb 1994\n";
    return "Date of \"" + letter + "\" parameter incorrect\n" + example + "\"" +
           option + "\": " + why + "; " + letter +
           " expects ddmmyy, a day of the calendar.\n";
  };
  // Rebuilds the two lines of CheckNumberOption, with the same split between the normalized name
  // and the option as typed.
  const auto number = [](const std::string& option, const std::string& what) {
    const std::string letter = "-" + util::UpperText(option.substr(1, 1));
    return letter + " parameter incorrect, not a number.\n\"" + option +
           "\": " + letter + " expects " + what + ".\n";
  };
  const std::string days = "a number of days, such as -B7";
  const std::string top = "a number of entries, such as -T20 (0: no cut)";
  struct Case {
    std::string option;
    std::string err;
  };
  // The date values all have six characters, so it is their content that is refused. "/e29O295"
  // and "/B3O" hold the letter O in place of a zero. "/B" and "-t" have no value at all, and the
  // last number has only digits but exceeds 32 bits.
  const std::vector<Case> cases = {
      {"/D310299",
       date("/D310299", "February 1999 has no day 31, only 01 to 28")},
      {"/D290299",
       date("/D290299", "February 1999 has no day 29, only 01 to 28")},
      {"/D310400", date("/D310400", "April 2000 has no day 31, only 01 to 30")},
      {"/D000195",
       date("/D000195", "January 1995 has no day 0, only 01 to 31")},
      {"/D000000", date("/D000000", "there is no month 0, only 01 to 12")},
      {"/D011395", date("/D011395", "there is no month 13, only 01 to 12")},
      {"/Dabcdef", date("/Dabcdef", "not six digits")},
      {"/D12ab56", date("/D12ab56", "not six digits")},
      {"/Dxx0195", date("/Dxx0195", "not six digits")},
      {"/D 10195", date("/D 10195", "not six digits")},
      {"-d-10195", date("-d-10195", "not six digits")},
      {"/E320195",
       date("/E320195", "January 1995 has no day 32, only 01 to 31")},
      {"/E000000", date("/E000000", "there is no month 0, only 01 to 12")},
      {"/e29O295", date("/e29O295", "not six digits")},
      {"/B3O", number("/B3O", days)},
      {"/B", number("/B", days)},
      {"/Babc", number("/Babc", days)},
      {"/B$10", number("/B$10", days)},
      {"/B7 ", number("/B7 ", days)},
      {"/T1x", number("/T1x", top)},
      {"/Tabc", number("/Tabc", top)},
      {"-t", number("-t", top)},
      {"/T99999999999", number("/T99999999999", top)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.option);
    // The output file and the area are usable and /H is a valid option, so only the option under
    // test can cause the exit code.
    const Ran ran = Kelmar({"r.txt", "F" + area_.path(), c.option, "/H"});
    EXPECT_EQ(ran.code, kExitBadOption);
    EXPECT_EQ(ran.out, kBanner);
    EXPECT_EQ(ran.err, c.err);
    EXPECT_EQ(Names(work_.path()), std::vector<std::string>{});
    EXPECT_EQ(Names(area_.path()), std::vector<std::string>{});
  }
}

// Standard error is compared in full, standard output not at all. The area directory is listed
// afterwards to show that a refused string leaves nothing in it.
TEST_F(CommandLineBinaryTest, AreaStringThatNamesNoAreaSaysWhy) {
  const std::string dir = area_.path();
  const std::string letters = "(one of E, F, H, J, S)";
  struct Case {
    std::string area;
    std::string cause;
    std::string shown =
        "";  // the area as the console shows it, if not as given
  };
  // "H42" is followed at once by the path, so the third character of its board field is no digit;
  // "H" alone has an empty field. "h999" shows that a small letter finds its format and is quoted
  // as typed. For both formats, board 0 and the first number past the last board are tried.
  const std::vector<Case> cases = {
      {" J" + dir,
       "begins with a blank; the type letter " + letters + " comes first."},
      {"\tF" + dir,
       "begins with a blank; the type letter " + letters + " comes first.",
       "?F" + dir},
      {"Q" + dir, "unknown type letter \"Q\" " + letters + "."},
      {"," + dir, "unknown type letter \",\" " + letters + "."},
      {"H000" + dir, "board 0, but a Hudson base holds boards 1 to 200."},
      {"H201" + dir, "board 201, but a Hudson base holds boards 1 to 200."},
      {"h999" + dir, "board 999, but a Hudson base holds boards 1 to 200."},
      {"H42" + dir,
       "the Hudson board number is the 3 digits after \"H\", a "
       "board 1 to 200."},
      {"H",
       "the Hudson board number is the 3 digits after \"H\", a board 1 "
       "to 200."},
      {"E0000" + dir, "board 0, but an Ezycom base holds boards 1 to 1536."},
      {"E1537" + dir, "board 1537, but an Ezycom base holds boards 1 to 1536."},
      {"Ex001" + dir,
       "the Ezycom board number is the 4 digits after \"E\", a "
       "board 1 to 1536."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.area);
    const Ran ran = Kelmar({"r.txt", c.area});
    EXPECT_EQ(ran.code, kExitArea);
    const std::string shown = c.shown.empty() ? c.area : c.shown;
    // The cause comes from AreaStringProblem, and kAreaError is the text that the program puts
    // before it.
    EXPECT_EQ(ran.err,
              kAreaError + "Area \"" + shown + "\": " + c.cause + "\n");
    EXPECT_EQ(Names(dir), std::vector<std::string>{});
  }
}

TEST_F(CommandLineBinaryTest, PathsAndAreaStringsAreShownAsGiven) {
  const std::string report = "bericht-\u00FC.txt";
  // Nothing exists below area_, so the run ends with the area code, but only after it has named
  // its output files on standard output.
  const std::string missing = "J" + area_.path() + "/m\u00FCll/\u00E9cho";
  // Under a UTF-8 locale and under C (a cron job's): the bytes as given.
  for (const char* locale : {"C.UTF-8", "C"}) {
    SCOPED_TRACE(locale);
    const Ran ran = Kelmar({report, missing, "/J" + report + ".json"},
                           {std::string("LC_ALL=") + locale});
    EXPECT_EQ(ran.code, kExitArea);
    // The line ends on both sides make this match a complete line, so a changed or cut file name
    // fails.
    EXPECT_NE(ran.out.find("\n-J parameter given, statistics also in: " +
                           report + ".json\n"),
              std::string::npos)
        << ran.out;
    EXPECT_NE(ran.out.find("\nExporting to " + report + "\n"),
              std::string::npos)
        << ran.out;
    // Only the beginning is compared, up to the colon, as the cause that follows is not the
    // subject here.
    EXPECT_EQ(ran.err.rfind(kAreaError + "Area \"" + missing + "\": ", 0), 0u)
        << ran.err;
  }
  // The program's own rule stays code page 437 drawn in UTF-8.
  EXPECT_EQ(Kelmar({"x"}).out, kBanner);
}

// Calls RunKelmar directly, with strings in place of the two streams, so that this case needs no
// built program.
TEST(InformationTextTest, RunInProcessPrintsItAndMakesNoFile) {
  testing::TempDir dir;
  // A path that ends in "--version" is not equal to it. Had the run used it as a file name, it
  // would appear in the listing of `dir` below.
  const std::string named = dir.Join("--version");
  std::string out;
  std::string err;
  ConsoleOptions options;
  options.errors = [&err](std::string_view b) { err.append(b); };
  int code = -1;
  {
    // The inner scope ends the console's life before the checks, because its destructor writes out
    // a row that is still open.
    PlainConsole console([&out](std::string_view b) { out.append(b); },
                         std::move(options));
    code = RunKelmar({"--version", named}, console);
  }
  EXPECT_EQ(code, kExitOk);
  EXPECT_EQ(out, VersionText());
  EXPECT_EQ(err, "");
  EXPECT_EQ(Names(dir.path()), std::vector<std::string>{});
  // -h counts only as the first parameter, so as the third one it asks for no help.
  EXPECT_EQ(InformationText({"r.txt", "Fx", "-h"}), std::nullopt);  // /H
  EXPECT_EQ(InformationText({"r.txt", "Fx", "/H"}), std::nullopt);
}

// 010180 and 311279 are the two ends of the hundred years that two digits can name, 1980 to 2079.
// 290200 is the leap day of a year divisible by 400.
TEST(DateValueTest, RealDaysOfTheTwoDigitYearWindow) {
  struct Case {
    const char* value;
    util::YmdDate date;
  };
  for (const Case& c : std::vector<Case>{{"010180", {1980, 1, 1}},
                                         {"311279", {2079, 12, 31}},
                                         {"290200", {2000, 2, 29}},
                                         {"290296", {1996, 2, 29}},
                                         {"311299", {1999, 12, 31}}}) {
    SCOPED_TRACE(c.value);
    util::YmdDate date;
    EXPECT_EQ(DateValueProblem(c.value, &date), std::nullopt);
    EXPECT_EQ(date.year, c.date.year);
    EXPECT_EQ(date.month, c.date.month);
    EXPECT_EQ(date.day, c.date.day);
  }
  // 79 stands for 2079, which has no 29 February. The old value must remain, as DateValueProblem
  // writes only on success.
  util::YmdDate untouched{1980, 1, 1};
  EXPECT_NE(DateValueProblem("290279", &untouched), std::nullopt);
  EXPECT_EQ(untouched.year, 1980);
}

}  // namespace
}  // namespace kelmar::report
