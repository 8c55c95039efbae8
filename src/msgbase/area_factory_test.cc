// The area factory: choosing a backend by the type letter, the area text it
// hands on, and the handle's life.
#include "kelmar/msgbase/area_factory.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <typeinfo>
#include <vector>

#include "testing/fake_msg_base.h"
#include "testing/test_support.h"

namespace kelmar::msgbase {
namespace {

using testing::FakeMsgBase;

class AreaFactoryTest : public ::testing::Test {
 protected:
  // A handle that already holds an object, to show that every call starts
  // by emptying it.
  static MsgBaseHandle Occupied() { return std::make_unique<FakeMsgBase>(); }

  testing::TempDir dir_;
};

TEST_F(AreaFactoryTest, LetterIsTakenInEitherCase) {
  for (char letter : std::string("EHSJF")) {
    SCOPED_TRACE(letter);
    const std::string path = dir_.Join("area");
    MsgBaseHandle upper = Occupied();
    MsgBaseHandle lower = Occupied();
    const bool madeUpper = CreateMsgBase(upper, std::string(1, letter) + path);
    const bool madeLower = CreateMsgBase(
        lower, std::string(1, static_cast<char>(letter - 'A' + 'a')) + path);
    EXPECT_EQ(madeUpper, madeLower);
    EXPECT_EQ(madeUpper, upper != nullptr);
    EXPECT_EQ(madeLower, lower != nullptr);
    if (upper && lower) {
      const MsgBase& a = *upper;
      const MsgBase& b = *lower;
      EXPECT_EQ(typeid(a), typeid(b));
    }
  }
}

TEST_F(AreaFactoryTest, FailedOpenTellsWhy) {
  struct Case {
    std::string area;
    Status status;
  };
  const std::string jam = dir_.Join("jam/general");
  const Case cases[] = {
      {"J" + dir_.Join("general"), kFileNotFound},
      {"J" + dir_.Join("missing/dir/general"), kPathNotFound},
      {"X" + jam, kUnknownAreaType},
      {"", kUnknownAreaType},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.area);
    MsgBaseHandle handle = Occupied();
    Status status = kOk;
    EXPECT_FALSE(OpenMsgArea(handle, c.area, &status));
    EXPECT_EQ(handle, nullptr);
    EXPECT_EQ(status, c.status);
  }
  MsgBaseHandle made;
  ASSERT_TRUE(CreateMsgBase(made, "J" + jam));
  ASSERT_EQ(made->CreateArea(0, 0), kOk);
  made.reset();
  MsgBaseHandle handle;
  Status status = kAccessDenied;
  EXPECT_TRUE(OpenMsgArea(handle, "J" + jam, &status));
  EXPECT_EQ(status, kOk);
  EXPECT_NE(handle, nullptr);
}

TEST_F(AreaFactoryTest, UnknownLetterOrEmptyTextCreatesNothing) {
  for (const std::string& area : std::vector<std::string>{
           "", "X/var/fido", "Q", "1/var/fido", "/var/fido", "\\fido", " J/a",
        "\xC4/a", std::string(1, '\0') + "/a"}) {
    SCOPED_TRACE(area);
    MsgBaseHandle handle = Occupied();
    EXPECT_FALSE(CreateMsgBase(handle, area));
    EXPECT_EQ(handle, nullptr);
    handle = Occupied();
    EXPECT_FALSE(OpenMsgArea(handle, area));
    EXPECT_EQ(handle, nullptr);
  }
}

TEST_F(AreaFactoryTest, AreaTextIsWholeWithDosSeparatorsTurned) {
  const std::string longPath = "/" + std::string(299, 'd');
  struct Case {
    std::string area;
    std::string text;
  };
  for (const auto& c : std::initializer_list<Case>{
           {"J", ""},
           {"", ""},
           {"F/var/fido/netmail", "/var/fido/netmail"},
           {"H042\\var\\fido\\hudson", "042/var/fido/hudson"},
           {"Sc:\\Max\\Msg\\MsDos", "c:/Max/Msg/MsDos"},
           {"J" + longPath, longPath}}) {
    EXPECT_EQ(AreaTextOf(c.area), c.text) << c.area;
  }
}

TEST_F(AreaFactoryTest, NothingOpensWhereNoDirectoryExists) {
  // Whatever backends are built in, a path below a missing directory opens
  // none of them, and a failed open leaves the handle empty.
  const std::string missing = dir_.Join("no/such/dir/area");
  for (const std::string& area : std::vector<std::string>{
           "E0001" + missing, "H042" + missing, "S" + missing, "J" + missing,
        "F" + missing, "j" + std::string(300, 'x'), "J", "F", "H", "E", "S"}) {
    SCOPED_TRACE(area);
    MsgBaseHandle handle = Occupied();
    const bool opened = OpenMsgArea(handle, area);
    EXPECT_EQ(opened, handle != nullptr);
    if (area.find(missing) != std::string::npos) {
      EXPECT_FALSE(opened);
    }
    CloseMsgArea(handle);
    EXPECT_EQ(handle, nullptr);
  }
}

TEST_F(AreaFactoryTest, KnownTypesAreTheLettersThatCreate) {
  const std::string known = KnownAreaTypes();
  for (char letter : std::string("FJ")) {
    EXPECT_NE(known.find(letter), std::string::npos) << letter;
  }
  for (char letter : std::string("ABCDEFGHIJKLMNOPQRSTUVWXYZ")) {
    MsgBaseHandle handle;
    EXPECT_EQ(CreateMsgBase(handle, std::string(1, letter) + dir_.path()),
              known.find(letter) != std::string::npos)
        << letter;
  }
}

TEST_F(AreaFactoryTest, OnlySquishAreasTakeNoAddressFromTheMessageId) {
  for (const char* area : {"S/fido/sq", "s/fido/sq", "Sc:\\max"}) {
    EXPECT_FALSE(MsgIdGivesWriterAddress(area)) << area;
  }
  for (const char* area :
       {"J/fido/jam", "F/fido", "H001/x", "E0001/x", "", "X"}) {
    EXPECT_TRUE(MsgIdGivesWriterAddress(area)) << area;
  }
}

TEST_F(AreaFactoryTest, CloseMsgAreaReportsTheCloseAndAlwaysEmpties) {
  MsgBaseHandle empty;
  EXPECT_FALSE(CloseMsgArea(empty));
  EXPECT_EQ(empty, nullptr);

  MsgBaseHandle clean = std::make_unique<FakeMsgBase>();
  EXPECT_TRUE(CloseMsgArea(clean));
  EXPECT_EQ(clean, nullptr);

  auto failing = std::make_unique<FakeMsgBase>();
  failing->SetCloseStatus(kAccessDenied);
  MsgBaseHandle handle = std::move(failing);
  EXPECT_FALSE(CloseMsgArea(handle));
  EXPECT_EQ(handle, nullptr);

  MsgBaseHandle disposed = std::make_unique<FakeMsgBase>();
  DisposeMsgBase(disposed);
  EXPECT_EQ(disposed, nullptr);
  DisposeMsgBase(disposed);  // an empty handle stays empty
  EXPECT_EQ(disposed, nullptr);
}

}  // namespace
}  // namespace kelmar::msgbase
