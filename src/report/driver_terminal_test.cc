// The run driver on a real terminal: a child process runs it on a
// pseudo-terminal (or a pipe) with the program's own console, the area
// served by the MsgBase test double. Signals, TERM, NO_COLOR and the width
// are the terminal's and the environment's, as a sysop meets them.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "fileio/env.h"
#include "report/console.h"
#include "report/driver.h"
#include "testing/fake_msg_base.h"
#include "testing/test_support.h"

namespace kelmar::report {
namespace {

using testing::FakeMessage;
using testing::FakeMsgBase;

FakeMessage Msg(const std::string& from) {
  FakeMessage m;
  m.from = from;
  m.to = "All";
  m.subject = "Test";
  m.dateText = "01-05-95";
  m.timeText = "12:00";
  m.text = "Hello\r";
  return m;
}

// A test double that at its `stopAt`th LoadHeader tells the parent over
// `ready` and waits for `release`. The LoadHeader before takes 60 ms, so
// that the progress row has been drawn by then.
class PausingBase : public FakeMsgBase {
 public:
  PausingBase(std::vector<FakeMessage> messages, int stopAt, int ready,
              int release)
      : FakeMsgBase(std::move(messages)),
        stopAt_(stopAt),
        ready_(ready),
        release_(release) {}
  void LoadHeader() override {
    ++calls_;
    if (calls_ == stopAt_ - 1) ::usleep(60000);
    if (calls_ == stopAt_) {
      char c = 'r';
      [[maybe_unused]] const ssize_t w = ::write(ready_, &c, 1);
      [[maybe_unused]] const ssize_t r = ::read(release_, &c, 1);
    }
    FakeMsgBase::LoadHeader();
  }

 private:
  int calls_ = 0;
  int stopAt_;
  int ready_;
  int release_;
};

// The environment a child changes: a value, or nullopt to unset.
using Env = std::vector<std::pair<const char*, std::optional<std::string>>>;

struct ChildRun {
  int status = 0;
  std::string output;
};

class DriverTerminalTest : public ::testing::Test {
 protected:
  DriverTerminalTest() {
    report_ = dir_.Join("report.txt");
    std::ofstream(report_, std::ios::binary) << "last week";
  }
  ~DriverTerminalTest() override {
    for (int fd : {ready_[0], ready_[1], release_[0], release_[1]}) {
      if (fd >= 0) ::close(fd);
    }
  }

  // Runs the program's console and driver in a child on a pseudo-terminal
  // of `columns` columns. With `interrupt`, the area pauses in the working
  // pass and `interrupt(master, child)` is called then.
  ChildRun OnTerminal(const Env& env, int columns,
                      std::function<void(int, pid_t)> interrupt = {}) {
    ChildRun run;
    if (::pipe(ready_) != 0 || ::pipe(release_) != 0) {
      ADD_FAILURE() << "pipe";
      return run;
    }
    struct winsize size {};
    size.ws_col = static_cast<unsigned short>(columns);
    size.ws_row = 24;
    int master = -1;
    const pid_t child = ::forkpty(&master, nullptr, nullptr, &size);
    if (child < 0) {
      ADD_FAILURE() << "forkpty";
      return run;
    }
    if (child == 0) RunChild(env, interrupt ? 5 : 0);
    if (interrupt) {
      WaitReady();
      interrupt(master, child);
    }
    // Everything the child wrote, until its side of the terminal closes.
    char buffer[4096];
    for (;;) {
      pollfd p{master, POLLIN, 0};
      if (::poll(&p, 1, 10000) <= 0) break;
      const ssize_t n = ::read(master, buffer, sizeof buffer);
      if (n <= 0) break;
      run.output.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(master);
    ::waitpid(child, &run.status, 0);
    return run;
  }

  // The same with standard output a pipe that the parent closes while the
  // area is paused; the run then writes into the closed pipe.
  ChildRun IntoClosedPipe() {
    ChildRun run;
    int out[2];
    if (::pipe(ready_) != 0 || ::pipe(release_) != 0 || ::pipe(out) != 0) {
      ADD_FAILURE() << "pipe";
      return run;
    }
    const pid_t child = ::fork();
    if (child == 0) {
      ::dup2(out[1], STDOUT_FILENO);
      ::close(out[0]);
      ::close(out[1]);
      RunChild({}, 5);
    }
    ::close(out[1]);
    WaitReady();
    ::close(out[0]);
    char c = 'g';
    [[maybe_unused]] const ssize_t w = ::write(release_[1], &c, 1);
    ::waitpid(child, &run.status, 0);
    return run;
  }

  std::vector<std::string> Names() {
    std::vector<std::string> names;
    std::vector<fileio::DirEntry> entries;
    EXPECT_EQ(fileio::CurrentEnv()->ListDir(dir_.path(), &entries), kOk);
    for (const auto& e : entries) names.push_back(e.name);
    std::sort(names.begin(), names.end());
    return names;
  }
  std::string Report() {
    std::ifstream in(report_, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  testing::TempDir dir_;
  std::string report_;

 private:
  // In the child: never returns.
  [[noreturn]] void RunChild(const Env& env, int stopAt) {
    for (const auto& [name, value] : env) {
      if (value) {
        ::setenv(name, value->c_str(), 1);
      } else {
        ::unsetenv(name);
      }
    }
    const int ready = ready_[1];
    const int release = release_[0];
    AreaCreator creator = [stopAt, ready, release](msgbase::MsgBaseHandle& h,
                                                   const std::string&) {
      std::vector<FakeMessage> messages = {Msg("Joe"), Msg("Ann"), Msg("Bob")};
      if (stopAt > 0) {
        h = std::make_unique<PausingBase>(messages, stopAt, ready, release);
      } else {
        h = std::make_unique<FakeMsgBase>(messages);
      }
      return true;
    };
    int code = 100;
    {
      std::unique_ptr<Console> console = MakeStdoutConsole();
      code = RunKelmar({report_, "fake"}, *console, creator);
    }
    std::fflush(stdout);
    ::_exit(code);
  }

  void WaitReady() {
    pollfd p{ready_[0], POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, 10000), 1) << "the child never reached the pass";
    char c = 0;
    ASSERT_EQ(::read(ready_[0], &c, 1), 1);
  }

  int ready_[2] = {-1, -1};
  int release_[2] = {-1, -1};
};

const Env kTerminal = {{"TERM", "xterm"}, {"NO_COLOR", std::nullopt}};

// After the restore nothing but the line end the signal's handler wrote.
void ExpectRestoredAtTheEnd(const std::string& output) {
  const std::string restore = "\x1b[0m\x1b[?25h";
  const std::size_t at = output.rfind(restore);
  ASSERT_NE(at, std::string::npos) << output;
  const std::string rest = output.substr(at + restore.size());
  EXPECT_NE(rest.find('\n'), std::string::npos) << "line not ended";
  EXPECT_EQ(rest.find_first_not_of("\r\n"), std::string::npos) << rest;
}

TEST_F(DriverTerminalTest, CtrlCRestoresTheTerminalAndKeepsThePreviousReport) {
  const ChildRun run = OnTerminal(kTerminal, 80, [](int master, pid_t) {
    const char intr = '\x03';
    ASSERT_EQ(::write(master, &intr, 1), 1);
  });
  ASSERT_TRUE(WIFSIGNALED(run.status)) << run.status;
  EXPECT_EQ(WTERMSIG(run.status), SIGINT);
  EXPECT_NE(run.output.find("Working"), std::string::npos);
  ExpectRestoredAtTheEnd(run.output);
  EXPECT_EQ(Report(), "last week");
  EXPECT_EQ(Names(), std::vector<std::string>{"report.txt"});
}

TEST_F(DriverTerminalTest,
       SigtermRestoresTheTerminalAndKeepsThePreviousReport) {
  const ChildRun run = OnTerminal(
      kTerminal, 80, [](int, pid_t child) { ::kill(child, SIGTERM); });
  ASSERT_TRUE(WIFSIGNALED(run.status)) << run.status;
  EXPECT_EQ(WTERMSIG(run.status), SIGTERM);
  ExpectRestoredAtTheEnd(run.output);
  EXPECT_EQ(Report(), "last week");
  EXPECT_EQ(Names(), std::vector<std::string>{"report.txt"});
}

TEST_F(DriverTerminalTest, ClosedPipeKeepsThePreviousReport) {
  const ChildRun run = IntoClosedPipe();
  ASSERT_TRUE(WIFSIGNALED(run.status)) << run.status;
  EXPECT_EQ(WTERMSIG(run.status), SIGPIPE);
  EXPECT_EQ(Report(), "last week");
  EXPECT_EQ(Names(), std::vector<std::string>{"report.txt"});
}

TEST_F(DriverTerminalTest, RenderingFollowsTermNoColorAndWidth) {
  struct Case {
    const char* name;
    Env env;
    int columns;
    bool escapes;  // any escape sequence at all
    bool colours;  // colour sequences and the screen clear
    std::string scanned = "Area.............:      3";  // the count's row
  };
  const std::vector<Case> cases = {
      {"xterm", kTerminal, 80, true, true},
      {"NO_COLOR", {{"TERM", "xterm"}, {"NO_COLOR", "1"}}, 80, true, false},
      {"empty NO_COLOR", {{"TERM", "xterm"}, {"NO_COLOR", ""}}, 80, true, true},
      {"TERM=dumb",
       {{"TERM", "dumb"}, {"NO_COLOR", std::nullopt}},
       80,
       false,
       false},
      {"no TERM", {{"TERM", std::nullopt}}, 80, false, false},
      // The rows fit down to 30 columns; a narrower terminal gets plain
      // lines, which it wraps.
      {"40 columns", kTerminal, 40, true, true, "Messages.....:      3"},
      {"30 columns", kTerminal, 30, true, true, "Mes:      3"},
      {"29 columns", kTerminal, 29, false, false, "Mes:      3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ChildRun run = OnTerminal(c.env, c.columns);
    ASSERT_TRUE(WIFEXITED(run.status)) << run.status;
    EXPECT_EQ(WEXITSTATUS(run.status), kExitOk);
    EXPECT_EQ(run.output.find('\x1b') != std::string::npos, c.escapes)
        << run.output;
    EXPECT_EQ(run.output.find("\x1b[2J") != std::string::npos, c.colours);
    EXPECT_EQ(run.output.find("\x1b[0;") != std::string::npos, c.colours);
    // The pass lines in their final state whatever the rendering.
    EXPECT_NE(run.output.find(c.scanned), std::string::npos);
    EXPECT_NE(Report().find("KELMAR Mail statistics"), std::string::npos);
  }
}

// The rows as the terminal shows them: each line's last drawing (after its
// last "\r"), without escape sequences, in columns.
std::vector<std::pair<std::string, std::size_t>> ShownRows(
    const std::string& output) {
  std::vector<std::pair<std::string, std::size_t>> rows;
  std::size_t from = 0;
  for (std::size_t end; (end = output.find("\r\n", from)) != std::string::npos;
       from = end + 2) {
    std::string line = output.substr(from, end - from);
    // The terminal turns each "\n" into "\r\n".
    while (!line.empty() && line.back() == '\r') line.pop_back();
    const std::size_t cr = line.rfind('\r');
    if (cr != std::string::npos) line = line.substr(cr + 1);
    std::string plain;
    for (std::size_t i = 0; i < line.size(); ++i) {
      if (line[i] == '\x1b') {
        // CSI: parameters up to the final letter.
        ++i;
        if (i < line.size() && line[i] == '[') {
          while (i + 1 < line.size() &&
                 !std::isalpha(static_cast<unsigned char>(line[i + 1])))
            ++i;
          ++i;
        }
        continue;
      }
      plain.push_back(line[i]);
    }
    std::size_t columns = 0;
    for (char c : plain)
      columns += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    rows.emplace_back(plain, columns);
  }
  return rows;
}

TEST_F(DriverTerminalTest, RulesAndPassRowsFitAFortyColumnTerminal) {
  const ChildRun run = OnTerminal(kTerminal, 40);
  ASSERT_TRUE(WIFEXITED(run.status)) << run.status;
  EXPECT_EQ(WEXITSTATUS(run.status), kExitOk);
  const auto rows = ShownRows(run.output);
  std::string rule;
  for (int i = 0; i < 40; ++i) rule += "\u2500";
  std::size_t rules = 0;
  bool scanning = false;
  bool working = false;
  for (const auto& [row, columns] : rows) {
    if (row == rule) ++rules;
    if (row.rfind("Scanning", 0) == 0) {
      scanning = true;
      EXPECT_EQ(row, "Scanning  |        Messages.....:      3");
    }
    if (row.rfind("Working", 0) == 0) {
      working = true;
      std::string bar;
      for (int i = 0; i < 14; ++i) bar += "\u2588";
      EXPECT_EQ(row, "Working   | 100.0% " + bar + "      3");
    }
    if (row == rule || row.rfind("Scanning", 0) == 0 ||
        row.rfind("Working", 0) == 0) {
      EXPECT_LE(columns, 40u) << row;
    }
  }
  EXPECT_EQ(rules, 2u) << run.output;
  EXPECT_TRUE(scanning) << run.output;
  EXPECT_TRUE(working) << run.output;
}

TEST_F(DriverTerminalTest, ColumnsGivesTheWidthWhereThereIsNoTerminal) {
  const char* bin = std::getenv("KELMAR_BINARY_DIR");
  const std::string kelmar =
      std::string(bin != nullptr ? bin : KELMAR_BINARY_DIR) +
      "/src/report/kelmar";
  if (::access(kelmar.c_str(), X_OK) != 0) GTEST_SKIP() << kelmar;
  // An empty *.MSG area: both pass rows, no count.
  const std::string area = dir_.Join("area");
  ASSERT_EQ(::mkdir(area.c_str(), 0700), 0);
  const std::string captured = dir_.Join("captured");
  struct Case {
    const char* columns;
    std::string rule;
    std::string scanning;
    std::string working;
  };
  const auto line = [](int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += "\u2500";
    return s;
  };
  const auto shades = [](int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += "\u2591";
    return s;
  };
  const std::vector<Case> cases = {
      {"40", line(40),
       "Scanning           Messages.....:", "Working            " + shades(14)},
      {"80", line(78),
       "Scanning           Number of messages in Area.............:",
       "Working            " + shades(40)},
      {"", line(78),
       "Scanning           Number of messages in Area.............:",
       "Working            " + shades(40)},
      {"x", line(78),
       "Scanning           Number of messages in Area.............:",
       "Working            " + shades(40)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.columns);
    const std::string command = std::string("COLUMNS='") + c.columns +
                                "' LC_ALL=C.UTF-8 '" + kelmar + "' '" +
                                dir_.Join("r.txt") + "' 'F" + area +
                                "' 2>/dev/null | cat > '" + captured + "'";
    ASSERT_EQ(std::system(command.c_str()), 0);
    std::ifstream in(captured, std::ios::binary);
    std::vector<std::string> lines;
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    ASSERT_GE(lines.size(), 6u);
    EXPECT_EQ(lines[0], c.rule);
    EXPECT_NE(std::find(lines.begin(), lines.end(), c.scanning), lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(), c.working), lines.end());
  }
}

}  // namespace
}  // namespace kelmar::report
