// Outside programs for the interoperability tests: finding them and the
// skip-or-fail rule when one is missing (running them: RunProgram in
// testing/subprocess.h, included here).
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

#include "testing/subprocess.h"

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

}  // namespace kelmar::testing

// Skips (or, with KELMAR_REQUIRE_INTEROP=1, fails) the current test when
// the program `name` is missing. Returns from the calling function.
#define KELMAR_REQUIRE_TOOL(name)                                    \
  do {                                                               \
    if (::kelmar::testing::InteropTool(name).empty()) {              \
      if (::kelmar::testing::InteropRequired()) {                    \
        FAIL() << ::kelmar::testing::MissingToolMessage(name);       \
      } else {                                                       \
        GTEST_SKIP() << ::kelmar::testing::MissingToolMessage(name); \
      }                                                              \
    }                                                                \
  } while (false)

#endif  // KELMAR_TESTING_INTEROP_TOOL_H_
