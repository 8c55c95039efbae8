// File identity through the spellings a user can give one file: links of
// the file and of directories, "." and "..", hard links, names that do not
// exist yet and dangling links.
#include "fileio/file_identity.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "testing/test_support.h"

namespace kelmar::fileio {
namespace {

class FileTargetTest : public ::testing::Test {
 protected:
  FileTargetTest() {
    // area/general.sqd exists; area/new.sqd does not.
    //   alias -> area (a directory link), file.lnk -> area/general.sqd,
    //   hard.sqd (elsewhere) is a hard link of area/general.sqd,
    //   dangle -> area/new.sqd (a link to a file not there yet),
    //   loop1 <-> loop2.
    EXPECT_EQ(::mkdir(dir_.Join("area").c_str(), 0755), 0);
    EXPECT_EQ(::mkdir(dir_.Join("other").c_str(), 0755), 0);
    std::ofstream(dir_.Join("area/general.sqd")) << "data";
    EXPECT_EQ(::symlink("area", dir_.Join("alias").c_str()), 0);
    EXPECT_EQ(::symlink("area/general.sqd", dir_.Join("file.lnk").c_str()), 0);
    EXPECT_EQ(::link(dir_.Join("area/general.sqd").c_str(),
                     dir_.Join("other/hard.sqd").c_str()),
              0);
    EXPECT_EQ(::symlink("area/new.sqd", dir_.Join("dangle").c_str()), 0);
    EXPECT_EQ(::symlink("loop2", dir_.Join("loop1").c_str()), 0);
    EXPECT_EQ(::symlink("loop1", dir_.Join("loop2").c_str()), 0);
  }

  testing::TempDir dir_;
};

TEST_F(FileTargetTest, SameFileThroughEverySpelling) {
  struct Case {
    std::string a;
    std::string b;
    bool same;
  };
  const std::vector<Case> cases = {
      {"area/general.sqd", "alias/general.sqd", true},
      {"area/general.sqd", "file.lnk", true},
      {"area/general.sqd", "area/../area/./general.sqd", true},
      {"area/general.sqd", "other/hard.sqd", true},
      {"area/new.sqd", "alias/new.sqd", true},
      // A dangling link names the file a create through it would make.
      {"area/new.sqd", "dangle", true},
      {"area/new.sqd", "area/NEW.SQD", false},
      {"area/new.sqd", "other/new.sqd", false},
      {"area/general.sqd", "area/new.sqd", false},
      {"area/general.sqd", "missing/general.sqd", false},
      {"loop1", "loop1", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.a + " / " + c.b);
    EXPECT_EQ(SameFile(dir_.Join(c.a), dir_.Join(c.b)), c.same);
    EXPECT_EQ(SameFile(dir_.Join(c.b), dir_.Join(c.a)), c.same);
  }
  EXPECT_FALSE(SameFile("", ""));
}

TEST_F(FileTargetTest, EntryOfADirectoryByIdentityAndName) {
  auto sqd = [](const std::string& name) { return name == "GENERAL.SQD"; };
  auto news = [](const std::string& name) { return name == "NEW.SQD"; };
  struct Case {
    std::string path;
    bool general;  // one of area's GENERAL.SQD
    bool fresh;    // one of area's NEW.SQD
  };
  const std::vector<Case> cases = {
      {"area/general.sqd", true, false},
      {"area/GENERAL.SQD", true, false},  // not there, but the same name
      {"alias/General.Sqd", true, false},
      {"file.lnk", true, false},
      {"other/hard.sqd", true, false},
      {"dangle", false, true},
      {"alias/new.sqd", false, true},
      {"other/general.sqd", false, false},
      {"area", false, false},
      {"loop1", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const FileTarget target = TargetOf(dir_.Join(c.path));
    EXPECT_EQ(IsEntryOf(target, dir_.Join("area"), sqd), c.general);
    EXPECT_EQ(IsEntryOf(target, dir_.Join("alias/"), news), c.fresh);
  }
  EXPECT_FALSE(IsEntryOf(TargetOf(dir_.Join("area/general.sqd")),
                         dir_.Join("missing"), sqd));
}

}  // namespace
}  // namespace kelmar::fileio
