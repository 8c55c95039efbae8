// Which paths a JAM area answers as its own files.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "jam/jam_msg_base.h"
#include "jam/jam_test_fixture.h"

namespace kelmar::jam::test {
namespace {

using JamAreaFileTest = JamAreaTest;

TEST_F(JamAreaFileTest, EverySpellingAndLinkOfTheFourFilesIsTheArea) {
  auto area = JamMsgBase::Create();
  ASSERT_TRUE(area);
  area->SetArea(dir_.Join("Gen"));
  ASSERT_EQ(area->CreateArea(0, 0), kOk);
  ASSERT_EQ(::mkdir(dir_.Join("sub").c_str(), 0755), 0);
  ASSERT_EQ(::symlink(dir_.path().c_str(), dir_.Join("sub/up").c_str()), 0);
  // Whatever spelling CreateArea gave the header file, a hard link to it.
  const std::string header =
      fileio::ExistingAreaFileName(dir_.Join("Gen"), ".jhr");
  ASSERT_EQ(::link(header.c_str(), dir_.Join("sub/copy").c_str()), 0);
  struct Case {
    std::string path;
    bool own;
  };
  const std::vector<Case> cases = {
      {dir_.Join("Gen.jhr"), true},
      {dir_.Join("GEN.JDT"), true},
      {dir_.Join("gen.jdx"), true},
      {dir_.Join("Gen.jlr"), true},  // not made until a last-read is set
      {dir_.Join("sub/../Gen.jhr"), true},
      {dir_.Join("sub\\..\\gen.jhr"), true},
      {dir_.Join("sub/up/Gen.jdt"), true},
      {dir_.Join("sub/copy"), true},
      {dir_.Join("Gen.txt"), false},
      {dir_.Join("Gen"), false},
      {dir_.Join("Other.jhr"), false},
      {dir_.Join("sub/Gen.jhr"), false},
      {dir_.Join("no/such/Gen.jhr"), false},
      {"", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(area->IsAreaFile(c.path), c.own) << c.path;
  }
}

}  // namespace
}  // namespace kelmar::jam::test
