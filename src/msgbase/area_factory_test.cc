// The area factory: choosing a backend by the type letter, the area text it
// hands on, and the handle's life.
#include "kelmar/msgbase/area_factory.h"

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <typeinfo>
#include <vector>

#include "kelmar/fileio/status.h"
#include "kelmar/msgbase/area_format.h"
#include "testing/fake_msg_base.h"
#include "testing/test_support.h"

namespace kelmar::msgbase {
namespace {

using testing::FakeMsgBase;

// GoogleTest builds a new fixture object for each test, so `dir_` belongs to one test and areas
// created under it in one are not found by another.
class AreaFactoryTest : public ::testing::Test {
 protected:
  // A handle that already holds an object, to show that every call starts
  // by emptying it.
  static MsgBaseHandle Occupied() { return std::make_unique<FakeMsgBase>(); }

  testing::TempDir dir_;
};

// Creating only picks the backend and hands it the area text, so no area has to exist at the path.
TEST_F(AreaFactoryTest, LetterIsTakenInEitherCase) {
  for (char letter : std::string("EHSJF")) {
    SCOPED_TRACE(letter);
    const std::string path = dir_.Join("area");
    MsgBaseHandle upper = Occupied();
    MsgBaseHandle lower = Occupied();
    const bool madeUpper = CreateMsgBase(upper, std::string(1, letter) + path);
    // The offset turns 'J' into 'j' ('J' - 'A' is 9, and 'a' + 9 is 'j'); FormatOf does the
    // reverse before it searches the table.
    const bool madeLower = CreateMsgBase(
        lower, std::string(1, static_cast<char>(letter - 'A' + 'a')) + path);
    EXPECT_EQ(madeUpper, madeLower);
    EXPECT_EQ(madeUpper, upper != nullptr);
    EXPECT_EQ(madeLower, lower != nullptr);
    if (upper && lower) {
      // typeid on a reference to a polymorphic object gives its dynamic type, so this compares the
      // backend classes, not the common base. Both handles must be non-null before they are
      // dereferenced.
      const MsgBase& a = *upper;
      const MsgBase& b = *lower;
      EXPECT_EQ(typeid(a), typeid(b));
    }
  }
}

// A failure has two sources. When CreateMsgBase fails, OpenMsgArea asks FormatOf again to tell an
// unknown letter from a missing object; otherwise the status is the one the backend's OpenArea
// returned.
TEST_F(AreaFactoryTest, FailedOpenTellsWhy) {
  struct Case {
    std::string area;
    Status status;
  };
  const std::string jam = dir_.Join("jam/general");
  // The first two cases get as far as OpenArea: one lacks only the area's files, the other the
  // directory as well. The last two stop at the letter, so their path is never looked at.
  const Case cases[] = {
      {"J" + dir_.Join("general"), kFileNotFound},
      {"J" + dir_.Join("missing/dir/general"), kPathNotFound},
      {"X" + jam, kUnknownAreaType},
      {"", kUnknownAreaType},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.area);
    MsgBaseHandle handle = Occupied();
    // Starts as success, so a failure path that forgot to write the status would be noticed below.
    Status status = kOk;
    EXPECT_FALSE(OpenMsgArea(handle, c.area, &status));
    EXPECT_EQ(handle, nullptr);
    EXPECT_EQ(status, c.status);
  }
  MsgBaseHandle made;
  ASSERT_TRUE(CreateMsgBase(made, "J" + jam));
  ASSERT_EQ(made->CreateArea(0, 0), kOk);
  // The creating object is destroyed first, so the open that follows works from what is on disk
  // through a new object.
  made.reset();
  MsgBaseHandle handle;
  // Starts as an error here, so kOk can only come from OpenMsgArea writing it on success.
  Status status = kAccessDenied;
  EXPECT_TRUE(OpenMsgArea(handle, "J" + jam, &status));
  EXPECT_EQ(status, kOk);
  EXPECT_NE(handle, nullptr);
}

TEST_F(AreaFactoryTest, UnknownLetterOrEmptyTextCreatesNothing) {
  // The letter is strictly the first character: a leading space is not skipped, and a leading
  // separator or digit is no type. "\xC4" may be a negative char and still falls outside 'a' to
  // 'z'. The NUL case is built with a count, because a literal starting with NUL would give an
  // empty string.
  for (const std::string& area : std::vector<std::string>{
           "", "X/var/fido", "Q", "1/var/fido", "/var/fido", "\\fido", " J/a",
           "\xC4/a", std::string(1, '\0') + "/a"}) {
    SCOPED_TRACE(area);
    MsgBaseHandle handle = Occupied();
    EXPECT_FALSE(CreateMsgBase(handle, area));
    EXPECT_EQ(handle, nullptr);
    // The first call emptied the handle, so it is filled again; otherwise the null check after
    // OpenMsgArea would pass without showing anything.
    handle = Occupied();
    EXPECT_FALSE(OpenMsgArea(handle, area));
    EXPECT_EQ(handle, nullptr);
  }
}

TEST_F(AreaFactoryTest, AreaTextIsWholeWithDosSeparatorsTurned) {
  // The path is 300 characters, far over the 128 of a DOS area text, and has to come back uncut.
  const std::string longPath = "/" + std::string(299, 'd');
  struct Case {
    std::string area;
    std::string text;
  };
  // Only the first character is removed, so "H042\var" becomes "042/var" and the board digits stay
  // in the text for the backend. A lone letter and an empty string both give an empty text.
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
           "F" + missing, "j" + std::string(300, 'x'), "J", "F", "H", "E",
           "S"}) {
    SCOPED_TRACE(area);
    MsgBaseHandle handle = Occupied();
    // A bare letter or a relative name may or may not open, depending on the backend and the
    // working directory. For those only the link between result and handle is checked; failure is
    // demanded just for paths below the missing directory.
    const bool opened = OpenMsgArea(handle, area);
    EXPECT_EQ(opened, handle != nullptr);
    if (area.find(missing) != std::string::npos) {
      EXPECT_FALSE(opened);
    }
    // The result is ignored because it is false for a handle that is already empty; what counts is
    // that the handle ends up null either way.
    CloseMsgArea(handle);
    EXPECT_EQ(handle, nullptr);
  }
}

TEST_F(AreaFactoryTest, KnownTypesAreTheLettersThatCreate) {
  const std::string known = KnownAreaTypes();
  for (char letter : std::string("FJ")) {
    EXPECT_NE(known.find(letter), std::string::npos) << letter;
  }
  // Runs through the whole alphabet, so a letter that is listed but cannot be created fails, and
  // so does one that creates but is not listed.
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
  // The last two have no format, and the answer then falls back to true, the same as for the
  // formats other than Squish.
  for (const char* area :
       {"J/fido/jam", "F/fido", "H001/x", "E0001/x", "", "X"}) {
    EXPECT_TRUE(MsgIdGivesWriterAddress(area)) << area;
  }
}

// What the program knows of each format, read through the description and
// through the functions of the factory that answer from it.
TEST_F(AreaFactoryTest, EachFormatIsDescribedOnceByItsLetter) {
  struct Case {
    char letter;
    const char* name;
    BoardField board;
    std::size_t textLimit;
    ParallelWalkCost walkCost;
    bool msgIdGivesWriterAddress;
    bool prepared;  // something to set up before CreateArea
  };
  // In the order of the usage texts.
  const Case cases[] = {
      {'E', "Ezycom", {4, 1, 1536}, 15999, {false, 0}, true, true},
      {'H', "Hudson", {3, 1, 200}, 16320, {false, 0}, true, false},
      {'S', "Squish", {0, 0, 0}, 0, {false, 12, true}, false, false},
      {'J', "JAM", {0, 0, 0}, 0, {false, 0}, true, false},
      {'F', "*.MSG", {0, 0, 0}, 0, {false, 8, true, true, true}, true, false},
  };
  // Must hold before the loop, which uses one index for both the expected cases and the format
  // table.
  ASSERT_EQ(AreaFormats().size(), std::size(cases));
  // The letters come back sorted, unlike the table, whose order is E, H, S, J, F.
  EXPECT_EQ(KnownAreaTypes(), "EFHJS");
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.letter);
    const AreaFormat* format = AreaFormats()[i];
    ASSERT_NE(format, nullptr);
    EXPECT_EQ(format->letter, c.letter);
    EXPECT_STREQ(format->name, c.name);
    const std::string upper = std::string(1, c.letter) + "042/fido/area";
    const std::string lower =
        std::string(1, static_cast<char>(c.letter - 'A' + 'a')) +
        "042/fido/area";
    // Pointers are compared: FormatOf returns the table's own entry, not a copy.
    EXPECT_EQ(FormatOf(upper), format);
    EXPECT_EQ(FormatOf(lower), format);
    EXPECT_EQ(format->board.digits, c.board.digits);
    EXPECT_EQ(format->board.first, c.board.first);
    EXPECT_EQ(format->board.last, c.board.last);
    EXPECT_EQ(BoardFieldOf(lower).digits, c.board.digits);
    EXPECT_EQ(BoardFieldOf(lower).last, c.board.last);
    EXPECT_EQ(format->textLimit, c.textLimit);
    EXPECT_EQ(format->walkCost.listsDirectory, c.walkCost.listsDirectory);
    EXPECT_EQ(format->walkCost.bytesPerMessage, c.walkCost.bytesPerMessage);
    EXPECT_EQ(ParallelWalkCostOf(lower).bytesPerMessage,
              c.walkCost.bytesPerMessage);
    EXPECT_EQ(ParallelWalkCostOf(lower).listsDirectory,
              c.walkCost.listsDirectory);
    EXPECT_EQ(ParallelWalkCostOf(lower).sharedByObjects,
              c.walkCost.sharedByObjects);
    EXPECT_EQ(ParallelWalkCostOf(lower).filesPerMessage,
              c.walkCost.filesPerMessage);
    EXPECT_EQ(ParallelWalkCostOf(lower).highestIsAMessage,
              c.walkCost.highestIsAMessage);
    EXPECT_EQ(format->msgIdGivesWriterAddress, c.msgIdGivesWriterAddress);
    EXPECT_EQ(MsgIdGivesWriterAddress(lower), c.msgIdGivesWriterAddress);
    // prepareCreate may be null, so a caller has to test it before calling.
    EXPECT_EQ(format->prepareCreate != nullptr, c.prepared);
    // The help and usage lines show the letter's area string.
    EXPECT_NE(std::string(format->helpLine).find(std::string("  ") + c.letter),
              std::string::npos);
    EXPECT_NE(
        std::string(format->usageLine).find(std::string("=> ") + c.letter),
        std::string::npos);
    // The description makes the object the factory hands out.
    MsgBaseHandle made = format->create();
    MsgBaseHandle created;
    ASSERT_TRUE(CreateMsgBase(created, upper));
    ASSERT_NE(made, nullptr);
    const MsgBase& a = *made;
    const MsgBase& b = *created;
    EXPECT_EQ(typeid(a), typeid(b));
  }
  // Without a format the lookups return value-initialized structs, so zero digits means that no
  // board number is expected.
  for (const char* area : {"", "X/fido", "1/fido", " J/fido"}) {
    EXPECT_EQ(FormatOf(area), nullptr) << area;
    EXPECT_EQ(BoardFieldOf(area).digits, 0u) << area;
    EXPECT_EQ(ParallelWalkCostOf(area).bytesPerMessage, 0u) << area;
    EXPECT_FALSE(ParallelWalkCostOf(area).listsDirectory) << area;
  }
}

// Each format's own status numbers are its own: no two formats, and no
// format and the file layer, give one number two texts.
TEST_F(AreaFactoryTest, FormatsStatusTextsAreTheirOwnNumbers) {
  // Shared by all formats, so insert reports a number as already present whether the clash is
  // within one format or between two.
  std::set<Status> seen;
  for (const AreaFormat* format : AreaFormats()) {
    SCOPED_TRACE(format->name);
    EXPECT_FALSE(format->statusTexts.empty());
    for (const StatusTextEntry& entry : format->statusTexts) {
      EXPECT_TRUE(seen.insert(entry.status).second) << entry.status;
      EXPECT_EQ(StatusText(entry.status), entry.text) << entry.status;
      // rfind with position 0 can match only at the start, which makes this a prefix test: a JAM
      // text must begin with "JAM: ".
      EXPECT_EQ(
          std::string(entry.text).rfind(std::string(format->name) + ": ", 0),
          0u)
          << entry.text;
    }
  }
  for (Status general : {kOk, kFileNotFound, kAccessDenied, kShortRead,
                         kNoBuffer, kUnknownAreaType, kNumberOutOfRange}) {
    EXPECT_EQ(seen.count(general), 0u) << general;
  }
}

// An Ezycom board's files lie in an AREA directory of its base that the
// backend does not make; the description's preparation makes it, so a new
// base can be created where nothing was (kelmar-sample's way).
TEST_F(AreaFactoryTest, PreparationLetsANewEzycomBaseBeCreated) {
  const std::string area = "E0003" + dir_.Join("ezy");
  const AreaFormat* format = FormatOf(area);
  ASSERT_NE(format, nullptr);
  ASSERT_NE(format->prepareCreate, nullptr);
  MsgBaseHandle handle;
  // The order matters: CreateMsgBase sets the area text on the object, prepareCreate then gets
  // that object, and only after that can CreateArea put its files in place.
  ASSERT_TRUE(CreateMsgBase(handle, area));
  EXPECT_FALSE(handle->AreaExists());
  ASSERT_TRUE(format->prepareCreate(*handle));
  ASSERT_EQ(handle->CreateArea(0, 0), kOk);
  EXPECT_TRUE(handle->AreaExists());
  EXPECT_EQ(handle->OpenArea(), kOk);
  EXPECT_TRUE(CloseMsgArea(handle));
}

TEST_F(AreaFactoryTest, CloseMsgAreaReportsTheCloseAndAlwaysEmpties) {
  MsgBaseHandle empty;
  EXPECT_FALSE(CloseMsgArea(empty));
  EXPECT_EQ(empty, nullptr);

  MsgBaseHandle clean = std::make_unique<FakeMsgBase>();
  EXPECT_TRUE(CloseMsgArea(clean));
  EXPECT_EQ(clean, nullptr);

  // Kept as a FakeMsgBase pointer until the close status is set, then moved into the handle that
  // the factory functions take.
  auto failing = std::make_unique<FakeMsgBase>();
  failing->SetCloseStatus(kAccessDenied);
  MsgBaseHandle handle = std::move(failing);
  // The object is destroyed even when closing fails, so a caller learns of the failure from the
  // result but cannot retry on the same handle.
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
