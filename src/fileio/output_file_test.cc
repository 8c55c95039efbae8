// The output file put in place by a rename, and the same-file test, on real
// files in a temporary directory.
#include "fileio/output_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "fileio/env.h"
#include "fileio/file_identity.h"
#include "testing/test_support.h"

namespace kelmar::fileio {
namespace {

// Each test works in its own directory, so Names() can compare the whole listing and reveal a
// leftover temporary file that no test could name in advance.
class OutputFileTest : public ::testing::Test {
 protected:
  // The unnamed stream is destroyed at the end of the statement, which flushes and closes it, so
  // the bytes are in the file when Put returns.
  static void Put(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
  }
  // A file that cannot be opened gives an empty string, so an expected non-empty text also proves
  // that the file exists.
  static std::string Get(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // The names in the directory, but "." and "..".
  std::vector<std::string> Names() {
    std::vector<std::string> names;
    std::vector<DirEntry> entries;
    EXPECT_EQ(CurrentEnv()->ListDir(dir_.path(), &entries), kOk);
    for (const DirEntry& e : entries) names.push_back(e.name);
    // Sorted so that the comparison does not depend on the order in which the directory is listed.
    std::sort(names.begin(), names.end());
    return names;
  }

  testing::TempDir dir_;
};

TEST_F(OutputFileTest, PreviousFileStaysUntilTheCommit) {
  const std::string path = dir_.Join("report.txt");
  Put(path, "last week");
  ::chmod(path.c_str(), 0640);
  OutputFile out;
  ASSERT_TRUE(out.Create(path));
  EXPECT_TRUE(out.existed());
  EXPECT_EQ(DirectoryOf(out.temporaryPath()), dir_.path());
  std::fputs("this week", out.stream());
  // Pushes the bytes out of the stdio buffer into the temporary file. Without it the next check
  // would pass merely because nothing had been written yet.
  std::fflush(out.stream());
  EXPECT_EQ(Get(path), "last week");
  ASSERT_TRUE(out.Commit());
  EXPECT_EQ(Get(path), "this week");
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // The mode was set to 0640 before Create, which hands the old file to CreateUnique as the model;
  // the mask drops the file type bits.
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  EXPECT_EQ(Names(), std::vector<std::string>{"report.txt"});
}

// Covers both ways to abandon an output. Discard sets the stream to null, so the destructor in the
// first block does nothing more; in the second block the stream is still open and the destructor
// calls Discard itself.
TEST_F(OutputFileTest,
       DiscardAndDestructionLeaveThePreviousFileAndNoTemporary) {
  const std::string path = dir_.Join("report.txt");
  Put(path, "last week");
  {
    OutputFile out;
    ASSERT_TRUE(out.Create(path));
    std::fputs("half", out.stream());
    out.Discard();
  }
  {
    OutputFile out;
    ASSERT_TRUE(out.Create(path));
    std::fputs("half", out.stream());
  }
  EXPECT_EQ(Get(path), "last week");
  EXPECT_EQ(Names(), std::vector<std::string>{"report.txt"});

  // A new name appears only through the rename in Commit, so a discarded output must leave no
  // new.txt, not even an empty one.
  OutputFile fresh;
  ASSERT_TRUE(fresh.Create(dir_.Join("new.txt")));
  EXPECT_FALSE(fresh.existed());
  fresh.Discard();
  EXPECT_EQ(Names(), std::vector<std::string>{"report.txt"});
}

// Create resolves the link with realpath, so both the temporary file and the rename belong to
// real/, and link.txt is never the rename's target.
TEST_F(OutputFileTest, SymbolicLinkStaysALinkToTheNewFile) {
  ASSERT_EQ(::mkdir(dir_.Join("real").c_str(), 0755), 0);
  const std::string real = dir_.Join("real/report.txt");
  Put(real, "old");
  const std::string link = dir_.Join("link.txt");
  ASSERT_EQ(::symlink(real.c_str(), link.c_str()), 0);
  OutputFile out;
  ASSERT_TRUE(out.Create(link));
  std::fputs("new", out.stream());
  ASSERT_TRUE(out.Commit());
  struct stat st {};
  // lstat looks at the link itself; stat would follow it and report a regular file.
  ASSERT_EQ(::lstat(link.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(Get(real), "new");
}

TEST_F(OutputFileTest, RefusesWhatCannotBeAReport) {
  struct Case {
    std::string path;
    std::string reason;
  };
  // The three refusals arise at different points: the directory after Stat, the missing directory
  // only when CreateUnique fails, and the empty path before the Env is used.
  const std::vector<Case> cases = {
      {dir_.path(), "Is a directory"},
      {dir_.Join("missing/report.txt"), "No such file or directory"},
      {"", "No such file or directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    OutputFile out;
    EXPECT_FALSE(out.Create(c.path));
    EXPECT_EQ(out.reason(), c.reason);
  }
  // Root passes the access check whatever the mode bits say, so this part needs an ordinary user.
  // The check matters because a rename needs write permission on the directory, not on the file it
  // replaces.
  if (::geteuid() != 0) {
    const std::string locked = dir_.Join("locked.txt");
    Put(locked, "keep");
    ::chmod(locked.c_str(), 0444);
    OutputFile out;
    EXPECT_FALSE(out.Create(locked));
    EXPECT_EQ(out.reason(), "Permission denied");
    EXPECT_EQ(Get(locked), "keep");
  }
}

TEST_F(OutputFileTest, FileInADirectoryWithoutWriteAccessIsWrittenInPlace) {
  if (::geteuid() == 0) GTEST_SKIP() << "root writes every directory";
  ASSERT_EQ(::mkdir(dir_.Join("ro").c_str(), 0755), 0);
  const std::string path = dir_.Join("ro/report.txt");
  Put(path, "last week");
  ASSERT_EQ(::chmod(dir_.Join("ro").c_str(), 0555), 0);
  OutputFile out;
  ASSERT_TRUE(out.Create(path));
  EXPECT_EQ(out.temporaryPath(), "");
  std::fputs("this week", out.stream());
  EXPECT_TRUE(out.Commit());
  EXPECT_EQ(Get(path), "this week");
  // Writing in place is the fallback only for an existing file. A new name in the same directory
  // has nothing to open, so the refusal is reported.
  OutputFile fresh;
  EXPECT_FALSE(fresh.Create(dir_.Join("ro/new.txt")));
  EXPECT_EQ(fresh.reason(), "Permission denied");
  ::chmod(dir_.Join("ro").c_str(), 0755);
}

// The file is made, written, committed, renamed and removed through the
// Env, so a refused temporary file beside an existing report (a directory
// the user may not write, even as root here) has it written in place, and
// a failed step leaves the previous file and no temporary.
TEST_F(OutputFileTest, EveryStepGoesThroughTheEnv) {
  const std::string path = dir_.Join("report.txt");
  Put(path, "last week");
  testing::FaultEnv env;
  // Create takes the current Env and keeps it for the later steps, so the override has to be in
  // place before the first Create.
  testing::EnvOverride use(&env);
  {
    env.FailNext(testing::EnvOp::kCreateUnique, 1, kAccessDenied);
    OutputFile out;
    ASSERT_TRUE(out.Create(path));
    EXPECT_EQ(out.temporaryPath(), "");
    std::fputs("this week", out.stream());
    EXPECT_TRUE(out.Commit());
    EXPECT_EQ(Get(path), "this week");
    EXPECT_EQ(env.calls(testing::EnvOp::kRenameReplacing), 0);
  }
  {
    OutputFile out;
    ASSERT_TRUE(out.Create(path));
    // The counters run on through the blocks: the refused call above is the first, this one the
    // second.
    EXPECT_EQ(env.calls(testing::EnvOp::kCreateUnique), 2);
    std::fputs("next week", out.stream());
    env.FailNext(testing::EnvOp::kRenameReplacing, 1, kAccessDenied);
    EXPECT_FALSE(out.Commit());
    EXPECT_EQ(out.reason(), "Permission denied");
    // Still one, because the output written in place above had no temporary file and Commit
    // skipped the sync for it.
    EXPECT_EQ(env.calls(testing::EnvOp::kSync), 1);
    EXPECT_EQ(env.calls(testing::EnvOp::kRemove), 1);
    EXPECT_EQ(Get(path), "this week");
    EXPECT_EQ(Names(), std::vector<std::string>{"report.txt"});
  }
  {
    env.FailNext(testing::EnvOp::kCreateUnique, 1, kTooManyOpenFiles);
    OutputFile out;
    EXPECT_FALSE(out.Create(dir_.Join("new.txt")));
    EXPECT_EQ(out.reason(), "Too many open files");
  }
  {
    OutputFile out;
    ASSERT_TRUE(out.Create(path));
    std::fputs("never", out.stream());
    // The five bytes of "never" are still in the stdio buffer, so the fault armed here strikes the
    // flush inside Commit. The failed flush also keeps Commit from renaming.
    env.FailNext(testing::EnvOp::kWrite, 1, kShortWrite);
    EXPECT_FALSE(out.Commit());
    EXPECT_EQ(out.reason(), "No space left on device");
    EXPECT_EQ(Get(path), "this week");
    EXPECT_EQ(Names(), std::vector<std::string>{"report.txt"});
  }
}

TEST_F(OutputFileTest, DeviceIsWrittenDirectly) {
  OutputFile null;
  ASSERT_TRUE(null.Create("/dev/null"));
  EXPECT_EQ(null.temporaryPath(), "");
  std::fputs("gone", null.stream());
  EXPECT_TRUE(null.Commit());

  // /dev/full can be opened but refuses every write with ENOSPC. The short text stays buffered, so
  // the failure first shows in Commit's flush.
  OutputFile full;
  if (!full.Create("/dev/full")) GTEST_SKIP() << "no /dev/full";
  std::fputs("never fits", full.stream());
  EXPECT_FALSE(full.Commit());
  EXPECT_EQ(full.reason(), "No space left on device");
  struct stat st {};
  ASSERT_EQ(::stat("/dev/full", &st), 0);
  EXPECT_TRUE(S_ISCHR(st.st_mode));
}

TEST(FileIdentityTest, SameFileThroughLinksDotsAndMissingNames) {
  testing::TempDir dir;
  ASSERT_EQ(::mkdir(dir.Join("a").c_str(), 0755), 0);
  std::ofstream(dir.Join("a/f.jhr")) << "x";
  ASSERT_EQ(::symlink(dir.Join("a").c_str(), dir.Join("l").c_str()), 0);
  // A hard link has a canonical path of its own, so comparing paths alone could not give the true
  // expected for it below.
  ASSERT_EQ(::link(dir.Join("a/f.jhr").c_str(), dir.Join("hard").c_str()), 0);
  struct Case {
    std::string a, b;
    bool same;
  };
  // Names that do not exist can still match when their directories are the same and the last
  // components agree in case. With no directory to resolve, even two identical spellings are
  // expected to differ.
  const std::vector<Case> cases = {
      {dir.Join("a/f.jhr"), dir.Join("a/./../a/f.jhr"), true},
      {dir.Join("a/f.jhr"), dir.Join("l/f.jhr"), true},
      {dir.Join("a/f.jhr"), dir.Join("hard"), true},
      {dir.Join("a/new.jdx"), dir.Join("l/new.jdx"), true},  // neither exists
      {dir.Join("a/new.jdx"), dir.Join("l/NEW.jdx"), false},
      {dir.Join("a/f.jhr"), dir.Join("a/F.JHR"), false},  // one exists
      {dir.Join("a/f.jhr"), dir.Join("a"), false},
      {dir.Join("x/y"), dir.Join("x/y"), false},  // no such directory
      {"", "", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SameFile(c.a, c.b), c.same) << c.a << " / " << c.b;
  }
  EXPECT_EQ(CanonicalPath(dir.Join("l/./f.jhr")),
            CanonicalPath(dir.Join("a/f.jhr")));
  EXPECT_EQ(LastComponent(CanonicalPath(dir.Join("l/New.jdx"))), "New.jdx");
  EXPECT_EQ(DirectoryOf(CanonicalPath(dir.Join("l/New.jdx"))),
            CanonicalPath(dir.Join("a")));
  EXPECT_EQ(CanonicalPath(dir.Join("x/y")), "");
  EXPECT_EQ(DirectoryOf("f"), ".");
  EXPECT_EQ(DirectoryOf("/f"), "/");
  EXPECT_EQ(DirectoryOf("a/b/f"), "a/b");
  EXPECT_EQ(LastComponent("a/b/f"), "f");
  // Create relies on this empty component to refuse a name ending in a slash with EISDIR.
  EXPECT_EQ(LastComponent("a/"), "");
}

}  // namespace
}  // namespace kelmar::fileio
