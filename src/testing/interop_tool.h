// Outside programs for the interoperability tests: finding them, running
// them with a bounded time, and the skip-or-fail rule when one is missing.
//
// A test that needs an outside program starts with
//
//   KELMAR_REQUIRE_TOOL("crashmail");
//
// (in the test body or in SetUp). When the program is not installed the test
// is skipped with a message that says how to install it, unless the
// environment has KELMAR_REQUIRE_INTEROP=1 (scripts/test sets it), in which
// case the test fails: on the machine that runs the full suite a missing
// tosser must not pass silently.
//
// Test support only.
#ifndef KELMAR_TESTING_INTEROP_TOOL_H_
#define KELMAR_TESTING_INTEROP_TOOL_H_

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kelmar::testing {

// The path of the executable `name`, searched in $PATH and then in
// /usr/sbin, /sbin, /usr/bin (jamnntpd lives in /usr/sbin, which a
// non-root $PATH often lacks); "" when there is none.
std::string InteropTool(const std::string& name);

// KELMAR_REQUIRE_INTEROP=1 is set.
bool InteropRequired();

// "crashmail is not installed (apt-get install crashmail); ..." for the skip
// or failure message.
std::string MissingToolMessage(const std::string& name);

struct RunResult {
  // The exit status, or -1 when the program could not be started, was
  // killed by a signal, or ran out of time.
  int exitStatus = -1;
  bool timedOut = false;
  std::string output;  // standard output and standard error together
};

// Runs argv[0] (a path) with the arguments, in `workDir`, standard input
// from /dev/null, and waits at most `timeoutMs`; a program still running
// then is killed (SIGKILL) and reaped. The program runs in a process group
// of its own, which is killed when it ends or times out, so nothing it
// started is left behind. Exit status 127: it could not be started (or
// `workDir` does not exist).
RunResult RunProgram(const std::vector<std::string>& argv,
                     const std::string& workDir, int timeoutMs);

}  // namespace kelmar::testing

// Skips (or, with KELMAR_REQUIRE_INTEROP=1, fails) the current test when
// the program `name` is missing. Returns from the calling function.
#define KELMAR_REQUIRE_TOOL(name)                                      \
  do {                                                                 \
    if (::kelmar::testing::InteropTool(name).empty()) {                \
      if (::kelmar::testing::InteropRequired()) {                      \
        FAIL() << ::kelmar::testing::MissingToolMessage(name);         \
      } else {                                                         \
        GTEST_SKIP() << ::kelmar::testing::MissingToolMessage(name);   \
      }                                                                \
    }                                                                  \
  } while (false)

#endif  // KELMAR_TESTING_INTEROP_TOOL_H_
