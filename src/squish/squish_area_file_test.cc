// Which paths are the files of a Squish area: decided by what the path
// leads to, not by its spelling.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "squish/squish_msg_base.h"
#include "testing/test_support.h"

namespace kelmar::squish {
namespace {

// Sets up two of the area's files with symbolic and hard links to them, then checks paths that
// reach them against paths that merely resemble them.
TEST(SquishAreaFileTest, EveryPathThatLeadsToAnAreaFileIsTheArea) {
  testing::TempDir dir;
  ASSERT_EQ(::mkdir(dir.Join("sq").c_str(), 0755), 0);
  ASSERT_EQ(::mkdir(dir.Join("other").c_str(), 0755), 0);
  std::ofstream(dir.Join("sq/area.sqd")) << "data";
  std::ofstream(dir.Join("sq/area.sqi")) << "index";
  ASSERT_EQ(::symlink("sq", dir.Join("sqlink").c_str()), 0);
  ASSERT_EQ(::symlink("sq/area.sqd", dir.Join("data.lnk").c_str()), 0);
  // No area.sql is created, so this link can match only by the name and directory it points to.
  ASSERT_EQ(::symlink("sq/area.sql", dir.Join("lastread.lnk").c_str()), 0);
  // A hard link has no target to follow; other/x counts because it is the same file as area.sqi.
  ASSERT_EQ(
      ::link(dir.Join("sq/area.sqi").c_str(), dir.Join("other/x").c_str()), 0);
  auto sq = SquishMsgBase::Create();
  sq->SetArea(dir.Join("sq/area"));
  struct Case {
    const char* path;
    bool area;
  };
  // The false cases each miss one condition: other/area.sqd has the right name in the wrong
  // directory, sq/area.txt the reverse.
  const std::vector<Case> cases = {
      {"sq/area.sqd", true},       {"sqlink/area.sqd", true},
      {"sqlink/AREA.SQI", true},   {"sqlink/../sq/Area.Sql", true},
      {"data.lnk", true},          {"lastread.lnk", true},  // dangling
      {"other/x", true},           {"sq/area.txt", false},
      {"other/area.sqd", false},   {"sqlink/areas.sqd", false},
      {"missing/area.sqd", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(sq->IsAreaFile(dir.Join(c.path)), c.area) << c.path;
  }
  // Matches because IsAreaFile normalizes separators before it resolves the path.
  EXPECT_TRUE(sq->IsAreaFile(dir.Join("sqlink\\area.sqd")));
}

}  // namespace
}  // namespace kelmar::squish
