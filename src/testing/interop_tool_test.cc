/*
 * Checks the program lookup, the rule that skips or fails a test when a program is missing, and
 * the running of programs with a work directory and a time limit. The rule depends on an
 * environment variable of the whole process, so tests set it through a guard that puts the old
 * state back.
 */
#include "testing/interop_tool.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <optional>
#include <string>

#include "testing/test_support.h"

namespace kelmar::testing {
namespace {

constexpr const char* kRequire = "KELMAR_REQUIRE_INTEROP";

// Sets KELMAR_REQUIRE_INTEROP for its lifetime, then restores it.
class RequireInterop {
 public:
  explicit RequireInterop(const char* value) {
    // Copied before setenv, which may overwrite or free the string getenv points to.
    if (const char* old = ::getenv(kRequire); old != nullptr) old_ = old;
    ::setenv(kRequire, value, 1);
  }
  ~RequireInterop() {
    if (old_) {
      ::setenv(kRequire, old_->c_str(), 1);
    } else {
      ::unsetenv(kRequire);
    }
  }

 private:
  // No value means the variable was unset, which differs from set to an empty string.
  std::optional<std::string> old_;
};

// The macro returns from the function it stands in, so it gets one of its own for
// EXPECT_FATAL_FAILURE to call.
void RequireMissingTool() { KELMAR_REQUIRE_TOOL("kelmar-no-such-tool"); }

class InteropToolTest : public ::testing::Test {
 protected:
  TempDir dir_;
};

TEST_F(InteropToolTest, FindsProgramsAndNotMissingOnes) {
  EXPECT_EQ(InteropTool("sh").back(), 'h');
  EXPECT_EQ(InteropTool("sh").front(), '/');
  EXPECT_EQ(InteropTool("kelmar-no-such-tool"), "");
  EXPECT_EQ(InteropTool("/bin/sh"), "/bin/sh");
  EXPECT_EQ(InteropTool(dir_.path()), "");  // a directory is no program
}

TEST_F(InteropToolTest, MissingToolFailsWhenInteropIsRequired) {
  RequireInterop on("1");
  EXPECT_TRUE(InteropRequired());
  EXPECT_FATAL_FAILURE(RequireMissingTool(),
                       "kelmar-no-such-tool is not installed");
}

TEST_F(InteropToolTest, OnlyTheValueOneRequiresInterop) {
  {
    RequireInterop off("0");
    EXPECT_FALSE(InteropRequired());
  }
  RequireInterop empty("");
  EXPECT_FALSE(InteropRequired());
  EXPECT_NE(MissingToolMessage("crashmail").find("apt-get install crashmail"),
            std::string::npos);
}

TEST_F(InteropToolTest, RunProgramGivesStatusAndOutputInTheWorkDir) {
  // The expected output shows that stderr is captured with stdout, and that input is already at
  // its end: read fails, so no-input is printed.
  const RunResult r = RunProgram(
      {"/bin/sh", "-c", "pwd; echo err >&2; read x || echo no-input; exit 3"},
      dir_.path(), 10000);
  EXPECT_EQ(r.exitStatus, 3);
  EXPECT_FALSE(r.timedOut);
  EXPECT_EQ(r.output, dir_.path() + "\nerr\nno-input\n");

  EXPECT_EQ(RunProgram({dir_.Join("missing")}, dir_.path(), 10000).exitStatus,
            127);
  EXPECT_EQ(RunProgram({"/bin/sh", "-c", "true"}, dir_.Join("missing"), 10000)
                .exitStatus,
            127);
}

TEST_F(InteropToolTest, RunProgramKillsProgramThatOverrunsItsTime) {
  const auto start = std::chrono::steady_clock::now();
  // The grandchild keeps the output pipe open: the time limit must still
  // end the wait.
  const RunResult r =
      RunProgram({"/bin/sh", "-c", "echo started; sleep 30"}, dir_.path(), 300);
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_TRUE(r.timedOut);
  EXPECT_EQ(r.exitStatus, -1);
  EXPECT_EQ(r.output, "started\n");
  // The bound lies below the 30 seconds of the sleep, so waiting for the pipe to close by itself
  // would fail here.
  EXPECT_LT(waited, std::chrono::seconds(20));
}

}  // namespace
}  // namespace kelmar::testing
