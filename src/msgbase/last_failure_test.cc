// What failed, as each area's object tells it: the file operation, the
// file and the system's error behind its last status, kept in the object.
#include <gtest/gtest.h>

#include <barrier>
#include <cerrno>
#include <cstdio>
#include <string>
#include <thread>

#include "fileio/file_access.h"
#include "kelmar/fileio/failure.h"
#include "kelmar/fileio/status.h"
#include "kelmar/msgbase/area_factory.h"
#include "kelmar/msgbase/msg_base.h"
#include "testing/test_support.h"

namespace kelmar::msgbase {
namespace {

struct AreaCase {
  const char* name;
  std::string areaString;  // made in the test's directory
  std::string removed;     // the area file taken away before the open
  // The name the open looks for: a missing file has the format's own
  // spelling of its extension.
  std::string tried;
};

class LastFailureTest : public ::testing::Test {
 protected:
  // An area of `c` with one message's worth of files made, then `removed`
  // taken away: its object, set to the area but not opened.
  MsgBaseHandle BrokenArea(const AreaCase& c) {
    MsgBaseHandle made;
    EXPECT_TRUE(CreateMsgBase(made, c.areaString));
    if (!made) return nullptr;
    EXPECT_EQ(made->CreateArea(0, 0), kOk);
    made.reset();
    EXPECT_EQ(std::remove(c.removed.c_str()), 0) << c.removed;
    MsgBaseHandle handle;
    EXPECT_TRUE(CreateMsgBase(handle, c.areaString));
    return handle;
  }

  testing::TempDir dir_;
};

TEST_F(LastFailureTest, FailedOpenNamesTheMissingFileAndTheOpen) {
  const AreaCase cases[] = {
      {"JAM text", "J" + dir_.Join("general"), dir_.Join("general.jdt"),
       dir_.Join("general.JDT")},
      {"JAM index", "J" + dir_.Join("other"), dir_.Join("other.jdx"),
       dir_.Join("other.JDX")},
      {"Squish data", "S" + dir_.Join("sq"), dir_.Join("sq.sqd"),
       dir_.Join("sq.SQD")},
      {"Squish index", "S" + dir_.Join("sqi"), dir_.Join("sqi.sqi"),
       dir_.Join("sqi.SQI")},
      {"Ezycom text", "E0005" + dir_.Join("ezy"),
       dir_.Join("ezy/AREA1/MSGT005.BBS"), dir_.Join("ezy/AREA1/MSGT005.BBS")},
  };
  // An Ezycom base is made in a directory that exists.
  ASSERT_TRUE(fileio::MakeDirPath(dir_.Join("ezy")));
  for (const AreaCase& c : cases) {
    SCOPED_TRACE(c.name);
    MsgBaseHandle area = BrokenArea(c);
    ASSERT_NE(area, nullptr);
    EXPECT_EQ(area->OpenArea(), kFileNotFound);
    const Failure failure = area->LastFailure();
    EXPECT_EQ(failure.status, kFileNotFound);
    EXPECT_EQ(failure.operation, FileOperation::kOpen);
    EXPECT_EQ(failure.path, c.tried);
    EXPECT_EQ(failure.systemError, ENOENT);
    EXPECT_EQ(failure.Text(), "open " + c.tried +
                                  ": file not found (status 2; No such file "
                                  "or directory)");
  }
}

TEST_F(LastFailureTest, FailureWithoutAFileOperationIsTheStatusAlone) {
  MsgBaseHandle area;
  ASSERT_TRUE(CreateMsgBase(area, "J" + dir_.Join("general")));
  ASSERT_EQ(area->CreateArea(0, 0), kOk);
  ASSERT_EQ(area->OpenArea(), kOk);
  EXPECT_TRUE(area->LastFailure().ok());
  area->GoFirst(1);
  area->LoadHeader();
  ASSERT_EQ(area->LastStatus(), kNoMessageLoaded);
  const Failure failure = area->LastFailure();
  EXPECT_EQ(failure.status, kNoMessageLoaded);
  EXPECT_EQ(failure.operation, FileOperation::kNone);
  EXPECT_EQ(failure.path, "");
  EXPECT_EQ(failure.systemError, 0);
}

// Each object keeps its own failure: another object failing later, in the
// same thread or in another one at the same time, changes nothing of it.
TEST_F(LastFailureTest, EachObjectTellsItsOwnFailure) {
  const AreaCase first{"JAM", "J" + dir_.Join("one"), dir_.Join("one.jdt"),
                       dir_.Join("one.JDT")};
  const AreaCase second{"Squish", "S" + dir_.Join("two"), dir_.Join("two.sqi"),
                        dir_.Join("two.SQI")};
  {
    MsgBaseHandle a = BrokenArea(first);
    MsgBaseHandle b = BrokenArea(second);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_NE(a->OpenArea(), kOk);
    EXPECT_NE(b->OpenArea(), kOk);
    EXPECT_EQ(a->LastFailure().path, first.tried);
    EXPECT_EQ(b->LastFailure().path, second.tried);
  }
  // Two threads, each failing its open while the other's failure is fresh:
  // both open before either looks.
  MsgBaseHandle a = BrokenArea(first);
  MsgBaseHandle b = BrokenArea(second);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  std::barrier opened(2);
  Failure seenA;
  Failure seenB;
  auto run = [&opened](MsgBase& area, Failure* seen) {
    area.OpenArea();
    opened.arrive_and_wait();
    *seen = area.LastFailure();
  };
  std::thread threadA(run, std::ref(*a), &seenA);
  std::thread threadB(run, std::ref(*b), &seenB);
  threadA.join();
  threadB.join();
  EXPECT_EQ(seenA.path, first.tried);
  EXPECT_EQ(seenB.path, second.tried);
  EXPECT_EQ(seenA.status, kFileNotFound);
  EXPECT_EQ(seenB.status, kFileNotFound);
}

}  // namespace
}  // namespace kelmar::msgbase
