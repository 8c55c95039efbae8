// Which paths a *.MSG area answers as its own files.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "fidomsg/fido_msg_base.h"
#include "testing/test_support.h"

namespace kelmar::fidomsg {
namespace {

TEST(FidoAreaFileTest, MessageFilesAndLastReadInAnyCaseAreTheArea) {
  testing::TempDir dir;
  ASSERT_EQ(::mkdir(dir.Join("net").c_str(), 0755), 0);
  ASSERT_EQ(::mkdir(dir.Join("other").c_str(), 0755), 0);
  std::ofstream(dir.Join("net/1.msg")) << "x";
  ASSERT_EQ(::symlink(dir.Join("net").c_str(), dir.Join("link").c_str()), 0);
  // Neither the directory nor the name of this path looks like the area's; it is owned because
  // IsAreaFile resolves links first and then judges net/1.msg.
  ASSERT_EQ(::symlink(dir.Join("net/1.msg").c_str(),
                      dir.Join("other/report.txt").c_str()),
            0);
  auto area = FidoMsgBase::Create();
  ASSERT_TRUE(area);
  // The area is never opened: IsAreaFile works from the path given here, not from a list of the
  // messages found.
  area->SetArea(dir.Join("net"));
  struct Case {
    std::string path;
    bool own;
  };
  // The refused names in net each miss one condition: .msg has no digits before the extension,
  // 1a.msg has a letter among them, 1.msg.txt does not end in .msg. The path net itself fails
  // because its directory is the parent, not the area.
  const std::vector<Case> cases = {
      {dir.Join("net/1.msg"), true},
      {dir.Join("net/1.MSG"), true},
      {dir.Join("net/25.Msg"), true},  // not there yet: the next save's name
      {dir.Join("net/lastread"), true},
      {dir.Join("net/LastRead"), true},
      {dir.Join("net/../net/1.msg"), true},
      {dir.Join("net\\1.msg"), true},
      {dir.Join("link/1.msg"), true},
      {dir.Join("other/report.txt"), true},  // a link to message 1
      {dir.Join("net/report.txt"), false},
      {dir.Join("net/.msg"), false},
      {dir.Join("net/1a.msg"), false},
      {dir.Join("net/1.msg.txt"), false},
      {dir.Join("other/1.msg"), false},
      {dir.Join("net"), false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(area->IsAreaFile(c.path), c.own) << c.path;
  }

  // The current directory as the area.
  auto here = FidoMsgBase::Create();
  ASSERT_TRUE(here);
  // An empty area path is taken as ".", so both spellings below resolve to the same directory.
  here->SetArea("");
  EXPECT_TRUE(here->IsAreaFile("3.msg"));
  EXPECT_TRUE(here->IsAreaFile("./3.msg"));
  // The directory must equal the area's, so a numbered message file one level down belongs to
  // another area.
  EXPECT_FALSE(here->IsAreaFile("sub/3.msg"));
}

}  // namespace
}  // namespace kelmar::fidomsg
