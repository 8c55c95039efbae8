// Reading *.MSG areas: fixtures are written byte by byte from the stored
// message layout below, never by the backend's own writer.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "fidomsg/fido_msg_base.h"
#include "fileio/file_access.h"
#include "testing/test_support.h"

namespace kelmar::fidomsg {
namespace {

using msgbase::MsgBase;
using testing::ByteBuilder;
using testing::Bytes;
using testing::EnvOp;
using util::FidoAddr;

// The stored-message header, as the format describes it.
constexpr std::size_t kFrom = 0;    // 36 bytes
constexpr std::size_t kTo = 36;     // 36 bytes
constexpr std::size_t kSubj = 72;   // 72 bytes
constexpr std::size_t kDate = 144;  // 20 bytes
constexpr std::size_t kDestNode = 166;
constexpr std::size_t kOrigNode = 168;
constexpr std::size_t kCost = 170;
constexpr std::size_t kOrigNet = 172;
constexpr std::size_t kDestNet = 174;
constexpr std::size_t kReply = 184;
constexpr std::size_t kAttr = 186;
constexpr std::size_t kNextReply = 188;
constexpr std::size_t kText = 190;

struct Fixture {
  std::string from = "Joe Sysop";
  std::string to = "All";
  std::string subject = "Hello there";
  std::string date = "05 Sep 94  22:07:13";
  std::uint16_t destNode = 5, origNode = 7, cost = 12, origNet = 280,
                destNet = 281, replyTo = 33, attr = 0, nextReply = 44;
  std::string text = "Hello\r";
  bool terminate = true;  // a zero byte after the text
};

Bytes MessageBytes(const Fixture& f) {
  ByteBuilder b(kText);
  b.Str(kFrom, f.from, 36)
      .Str(kTo, f.to, 36)
      .Str(kSubj, f.subject, 72)
      .Str(kDate, f.date, 20)
      .U16(kDestNode, f.destNode)
      .U16(kOrigNode, f.origNode)
      .U16(kCost, f.cost)
      .U16(kOrigNet, f.origNet)
      .U16(kDestNet, f.destNet)
      .U16(kReply, f.replyTo)
      .U16(kAttr, f.attr)
      .U16(kNextReply, f.nextReply)
      .AppendRaw(f.text);
  if (f.terminate) b.AppendU8(0);
  return b.bytes();
}

class FidoReadTest : public ::testing::Test {
 protected:
  void Put(const std::string& name, const Bytes& bytes) {
    ASSERT_TRUE(testing::WriteFileBytes(dir_.Join(name), bytes));
  }
  void Put(const std::string& name, const Fixture& f) {
    Put(name, MessageBytes(f));
  }
  // The area opened on the test's directory.
  std::unique_ptr<FidoMsgBase> Area() {
    auto area = std::make_unique<FidoMsgBase>();
    EXPECT_TRUE(area->Constructed());
    area->SetArea(dir_.path());
    EXPECT_EQ(area->OpenArea(), kOk);
    return area;
  }
  // Loads message `n` (which must exist) of a fresh area object.
  std::unique_ptr<FidoMsgBase> Loaded(std::int32_t n) {
    auto area = Area();
    area->GoFirst(n);
    EXPECT_EQ(area->MsgNumber(), n);
    area->LoadHeader();
    return area;
  }
  static std::vector<std::string> Lines(MsgBase& area, std::uint16_t width) {
    area.LoadText();
    return testing::AllLines(area, width, 10000);
  }
  static std::vector<std::int32_t> Walk(MsgBase& area) {
    std::vector<std::int32_t> numbers;
    for (area.GoFirst(1); area.IsFound(); area.GoNext()) {
      numbers.push_back(area.MsgNumber());
    }
    return numbers;
  }
  // Puts the directory's stamp an hour back, as for an area that nobody
  // has written to lately.
  void AgeDirectory() {
    std::filesystem::last_write_time(
        dir_.path(),
        std::filesystem::file_time_type::clock::now() - std::chrono::hours(1));
  }

  testing::TempDir dir_;
};

TEST_F(FidoReadTest, ReadsEveryHeaderField) {
  Fixture f;
  Put("2.msg", f);
  auto area = Loaded(2);
  EXPECT_EQ(area->status(), kOk);
  EXPECT_EQ(area->FromName(), "Joe Sysop");
  EXPECT_EQ(area->ToName(), "All");
  EXPECT_EQ(area->Subject(), "Hello there");
  EXPECT_EQ(area->DateText(), "09-05-94");
  EXPECT_EQ(area->TimeText(), "22:07");
  EXPECT_EQ(area->Cost(), 12);
  EXPECT_EQ(area->ReplyTo(), 33);
  EXPECT_EQ(area->SeeAlso(), 44);
  FidoAddr dest, orig;
  area->DestAddr(dest);
  area->OrigAddr(orig);
  EXPECT_EQ(dest, (FidoAddr{1, 281, 5, 0}));
  EXPECT_EQ(orig, (FidoAddr{1, 280, 7, 0}));
  EXPECT_TRUE(area->IsEchoed());
  EXPECT_FALSE(area->IsDeleted());
  EXPECT_EQ(area->AreaNumber(), 0);
  EXPECT_EQ(Lines(*area, 80), std::vector<std::string>({"Hello", ""}));
}

TEST_F(FidoReadTest, FieldsWithoutTheirZeroAreCutAtTheirWidth) {
  Fixture f;
  ByteBuilder b(MessageBytes(f).size());
  b.Raw(0, MessageBytes(f));
  b.Raw(kFrom, std::string(36, 'F'))
      .Raw(kTo, std::string(36, 'T'))
      .Raw(kSubj, std::string(72, 'S'));
  Put("3.msg", b.bytes());
  auto area = Loaded(3);
  EXPECT_EQ(area->FromName(), std::string(35, 'F'));
  EXPECT_EQ(area->ToName(), std::string(35, 'T'));
  EXPECT_EQ(area->Subject(), std::string(71, 'S'));
}

TEST_F(FidoReadTest, EachAttributeBitHasItsGetter) {
  struct Bit {
    std::uint16_t mask;
    bool (FidoMsgBase::*get)();
  };
  const std::vector<Bit> bits = {
      {0x0001, &FidoMsgBase::IsPrivate},    {0x0002, &FidoMsgBase::IsCrash},
      {0x0004, &FidoMsgBase::IsReceived},   {0x0008, &FidoMsgBase::IsSent},
      {0x0010, &FidoMsgBase::IsFileAttach}, {0x0080, &FidoMsgBase::IsKillSent},
      {0x0100, &FidoMsgBase::IsLocal},      {0x0800, &FidoMsgBase::IsFileReq},
      {0x1000, &FidoMsgBase::IsReceiptReq}, {0x2000, &FidoMsgBase::IsReceipt},
      {0x4000, &FidoMsgBase::IsAuditReq}};
  // The bits no getter reads are set throughout and never seen.
  const std::uint16_t unused = 0x0020 | 0x0040 | 0x0200 | 0x0400 | 0x8000;
  for (const Bit& set : bits) {
    SCOPED_TRACE(set.mask);
    Fixture f;
    f.attr = static_cast<std::uint16_t>(set.mask | unused);
    Put("2.msg", f);
    auto area = Loaded(2);
    for (const Bit& asked : bits) {
      EXPECT_EQ((area.get()->*asked.get)(), asked.mask == set.mask)
          << asked.mask;
    }
  }
}

TEST_F(FidoReadTest, DateFieldLayouts) {
  struct Case {
    std::string field, date, time;
  };
  const std::vector<Case> cases = {
      {"05 Sep 94  22:07:13", "09-05-94", "22:07"},         // two blanks
      {"05 Sep 94 22:07:13", "09-05-94", "22:07"},          // one blank
      {"Mon  5 Sep 94 22:07", "09-05-94", "22:07"},         // weekday first
      {"05-09-1994 22:07", "09-05-94", "22:07"},            // numeric
      {"31 dec 99  23:59:59", "12-31-99", "23:59"},         // month in any case
      {"01 Xyz 95  10:20:30", "00-01-95", "10:20"},         // unknown month
      {"", "00-00-00", "00000"},                            // all blanks
      {"1994/09/05", "09-06-89", "19:76"},                  // no layout fits
      {"05 Sep 94  22:07:13GARBAGE", "09-05-94", "22:07"},  // no zero
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.field);
    Fixture f;
    f.date = c.field;
    Put("2.msg", f);
    auto area = Loaded(2);
    EXPECT_EQ(area->DateText(), c.date);
    EXPECT_EQ(area->TimeText(), c.time);
  }
}

TEST_F(FidoReadTest, ZoneAndPointControlLines) {
  struct Case {
    std::string text;
    FidoAddr dest, orig;
  };
  // Header: dest 281/5, orig 280/7.
  const std::vector<Case> cases = {
      {"no lines\r", {1, 281, 5, 0}, {1, 280, 7, 0}},
      {"\x01INTL 2:280/1 3:280/2\rtext\r", {2, 281, 5, 0}, {3, 280, 7, 0}},
      {"\x01INTL 2:280/1 2:280/2\r\x01"
       "FMPT 7\r\x01TOPT 3\r",
       {2, 281, 5, 3},
       {2, 280, 7, 7}},
      // LF before the code 1, no code 1 at all, lower case.
      {"\n\x01INTL 4:1/1 5:1/1\r", {4, 281, 5, 0}, {5, 280, 7, 0}},
      {"intl 6:1/1 7:1/1\rfmpt 9\r", {6, 281, 5, 0}, {7, 280, 7, 9}},
      // A word without ':' is zone 0; a point that is no number changes
      // nothing; a later line wins.
      {"\x01INTL 280/1 2:1/1\r\x01TOPT x\r", {0, 281, 5, 0}, {2, 280, 7, 0}},
      {"\x01TOPT 3\r\x01TOPT 4\rbody\r\x01TOPT 5\r",
       {1, 281, 5, 5},
       {1, 280, 7, 0}},
      // Lines after the terminating zero are not part of the text.
      {std::string("a\r\0\x01TOPT 9\r", 11), {1, 281, 5, 0}, {1, 280, 7, 0}},
  };
  // Soft returns and line feeds inside the keyword are dropped as the line
  // reader drops them; a last line needs no CR; only one leading code 1
  // goes; a keyword later in a line is none. Then lines past the file's
  // first read window, one of them across its edge (the window holds 32768
  // bytes, the text starts at 190).
  // (Code 1 before FMPT in octal: F is a hex digit.)
  const std::string pastWindow = std::string(32768 - 190 - 4, 'x') +
                                 "\r\x01TOPT 8\r" + std::string(100, 'y') +
                                 "\r\001FMPT 9\r";
  const std::vector<Case> scanned = {
      {"\x01IN\x8dTL 2:1/1 3:1/1\r\x01\nFM\nPT 4\r\x01TOPT 6",
       {2, 281, 5, 6},
       {3, 280, 7, 4}},
      {"\x01\x01TOPT 5\rsee \x01TOPT 6\r", {1, 281, 5, 0}, {1, 280, 7, 0}},
      // A soft return before the code 1 and a line feed after it, lower
      // case; lines that only begin like a keyword.
      {"\x8d\x01\ntopt 4\r\x01TOP\r\x01IN\rFMP\r",
       {1, 281, 5, 4},
       {1, 280, 7, 0}},
      {pastWindow, {1, 281, 5, 8}, {1, 280, 7, 9}},
      // Lines of no keyword, passed over whole, of every length about
      // sixteen bytes and empty ones, before and between keyword lines;
      // a last line without CR after them.
      {std::string(15, 'a') + "\r" + std::string(16, 'b') + "\r" +
           std::string(17, 'c') + "\r\r\r" + std::string(31, 'd') +
           "\r\x01TOPT 3\r" + std::string(33, 'e') + "\r\rfmpt 2",
       {1, 281, 5, 3},
       {1, 280, 7, 2}},
      {std::string(40, 'a') + "\r" + std::string(47, 'b') +
           "\rINTL 5:1/1 6:1/1",
       {5, 281, 5, 0},
       {6, 280, 7, 0}},
      {std::string(40, 'a') + "\r" + std::string(20, 'b') +
           std::string("\0\x01TOPT 9\r", 10),
       {1, 281, 5, 0},
       {1, 280, 7, 0}},
      // The CRs are looked for sixty-four bytes a block (two halves of
      // thirty-two) from the first line passed over: lines of every length
      // about a block and its half; a CR as a block's last byte, so the
      // next line begins the next block; a keyword line across a block's
      // edge; lines beginning like keywords that are none.
      {std::string(63, 'a') + "\r\x01TOPT 3\r" + std::string(31, 'b') + "\r" +
           std::string(32, 'c') + "\rfmpt 2",
       {1, 281, 5, 3},
       {1, 280, 7, 2}},
      {std::string(64, 'a') + "\r" + std::string(65, 'b') +
           "\rTiny\rIn\rFor\r" + std::string(60, 'c') +
           "\r\x01INTL 5:1/1 6:1/1\r" + std::string(63, 'd') + "\r",
       {5, 281, 5, 0},
       {6, 280, 7, 0}},
      // A text of one block and of two, its last line without CR ending
      // the block; one whose last CR is a block's last byte.
      {std::string(57, 'a') + "\rfmpt 4", {1, 281, 5, 0}, {1, 280, 7, 4}},
      {std::string(121, 'a') + "\rfmpt 4", {1, 281, 5, 0}, {1, 280, 7, 4}},
      {std::string(56, 'a') + "\rTOPT 7\r", {1, 281, 5, 7}, {1, 280, 7, 0}},
      {std::string(120, 'a') + "\rTOPT 7\r" + std::string(40, 'b'),
       {1, 281, 5, 7},
       {1, 280, 7, 0}},
  };
  for (const std::vector<Case>* table : {&cases, &scanned}) {
    for (const Case& c : *table) {
      SCOPED_TRACE(c.text.substr(0, 80));
      Fixture f;
      f.text = c.text;
      Put("2.msg", f);
      auto area = Loaded(2);
      FidoAddr dest, orig;
      area->DestAddr(dest);
      area->OrigAddr(orig);
      EXPECT_EQ(dest, c.dest);
      EXPECT_EQ(orig, c.orig);
    }
  }
}

TEST_F(FidoReadTest, DefaultZoneStandsInForAMissingIntlLine) {
  Put("2.msg", Fixture());
  auto area = Area();
  area->SetDefaultZone(3);
  area->GoFirst(1);
  area->LoadHeader();
  FidoAddr dest;
  area->DestAddr(dest);
  EXPECT_EQ(dest, (FidoAddr{3, 281, 5, 0}));
}

TEST_F(FidoReadTest, TextEndsAtItsZeroOrAtTheEndOfTheFile) {
  struct Case {
    std::string text;
    bool terminate;
    std::vector<std::string> lines;
  };
  const std::vector<Case> cases = {
      {std::string("abc\rdef\r\0after\r", 15), false, {"abc", "def", ""}},
      {"abc\rdef", false, {"abc", "def"}},
      {"abc\rdef\r", true, {"abc", "def", ""}},
      {"", true, {""}},
      {"", false, {""}},
      // Line feeds and soft returns never show.
      {"one\r\ntwo\x8Dthree\r", true, {"one", "twothree", ""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Fixture f;
    f.text = c.text;
    f.terminate = c.terminate;
    Put("2.msg", f);
    auto area = Loaded(2);
    EXPECT_EQ(Lines(*area, 80), c.lines);
    EXPECT_TRUE(area->AtTextEnd());
  }
}

TEST_F(FidoReadTest, NextCharDeliversTheTextThenZero) {
  Fixture f;
  f.text = "ab";
  Put("2.msg", f);
  auto area = Loaded(2);
  area->LoadText();
  EXPECT_EQ(area->TextPosition(), 190);
  EXPECT_EQ(area->NextChar(), 'a');
  EXPECT_EQ(area->NextChar(), 'b');
  EXPECT_FALSE(area->AtTextEnd());
  EXPECT_EQ(area->NextChar(), '\0');
  EXPECT_TRUE(area->AtTextEnd());
  EXPECT_EQ(area->TextPosition(), 192);
  area->SetTextPosition(191);
  area->LoadText();  // rewinds
  EXPECT_EQ(area->NextChar(), 'a');
}

TEST_F(FidoReadTest, ReadLineWrapsLongLines) {
  // 100 characters with the last blank among the first 80 at position 75.
  std::string line = std::string(74, 'a') + " " + std::string(25, 'b');
  Fixture f;
  f.text = line + "\r" + std::string(100, 'c');
  Put("2.msg", f);
  auto area = Loaded(2);
  area->LoadText();
  EXPECT_EQ(area->ReadLine(80), std::string(74, 'a') + " ");
  EXPECT_TRUE(area->LastLineWrapped());
  EXPECT_EQ(area->ReadLine(80), std::string(25, 'b'));
  EXPECT_FALSE(area->LastLineWrapped());
  EXPECT_EQ(area->ReadLine(80), std::string(80, 'c'));
  EXPECT_FALSE(area->AtTextEnd());
  EXPECT_EQ(area->ReadLine(80), std::string(20, 'c'));
  EXPECT_TRUE(area->AtTextEnd());
  EXPECT_TRUE(area->LastLineWrapped());
  // Widths above 255 work as 255.
  f.text = std::string(300, 'd');
  Put("2.msg", f);
  area = Loaded(2);
  area->LoadText();
  EXPECT_EQ(area->ReadLine(1000).size(), 255u);
}

TEST_F(FidoReadTest, WalksTheNumbersOfTheDirectory) {
  Put("2.MSG", Fixture());
  Put("5.msg", Fixture());
  Put("9.Msg", Fixture());
  auto area = Area();
  EXPECT_EQ(Walk(*area), std::vector<std::int32_t>({2, 5, 9}));
  area->GoFirst(6);
  EXPECT_EQ(area->MsgNumber(), 9);
  area->GoPrior();
  EXPECT_EQ(area->MsgNumber(), 5);
  area->GoPrior();
  area->GoPrior();
  EXPECT_FALSE(area->IsFound());
  EXPECT_EQ(area->MsgNumber(), 0);
  EXPECT_EQ(area->HighestNumber(), 9);
  EXPECT_EQ(area->MessageCount(), 3);
  area->SetMsgPosition(5);
  EXPECT_EQ(area->MsgPosition(), 5);
  EXPECT_FALSE(area->IsDeleted());
  area->SetMsgPosition(6);
  EXPECT_TRUE(area->IsDeleted());
}

TEST_F(FidoReadTest, EmptyAndMissingAreas) {
  auto area = Area();
  EXPECT_EQ(area->HighestNumber(), 1);
  EXPECT_EQ(area->MessageCount(), 0);
  area->GoFirst(1);
  EXPECT_FALSE(area->IsFound());
  EXPECT_TRUE(area->AreaExists());

  // A directory that is not there does not open: a mistyped path is no
  // empty area.
  FidoMsgBase missing;
  missing.SetArea(dir_.Join("no/such"));
  EXPECT_EQ(missing.OpenArea(), kPathNotFound);
  EXPECT_FALSE(missing.AreaExists());
  missing.GoFirst(1);
  EXPECT_FALSE(missing.IsFound());
}

TEST_F(FidoReadTest, OnlyNumberedFilesAreMessages) {
  Fixture f;
  for (const char* name :
       {"1.MSG", "2.msg", "10.MSG", "abc.msg", "READ.ME", ".msg", ".5.msg",
        "0.msg", "-3.msg", "4", "6.msg.bak", "x7.msg", "99999999999.msg"}) {
    f.from = name;
    Put(name, f);
  }
  ASSERT_TRUE(std::filesystem::create_directory(dir_.Join("7.msg")));
  auto area = Area();
  EXPECT_EQ(Walk(*area), std::vector<std::int32_t>({1, 2, 10}));
  EXPECT_EQ(area->MessageCount(), 3);
  EXPECT_EQ(area->HighestNumber(), 10);
}

TEST_F(FidoReadTest, FilesInAnyCaseAreLoaded) {
  Fixture f;
  for (const char* name : {"3.MSG", "4.msg", "5.mSg"}) {
    f.from = name;
    Put(name, f);
  }
  auto area = Area();
  std::vector<std::string> froms;
  for (area->GoFirst(1); area->IsFound(); area->GoNext()) {
    area->LoadHeader();
    EXPECT_EQ(area->status(), kOk);
    froms.push_back(area->FromName());
  }
  EXPECT_EQ(froms, std::vector<std::string>({"3.MSG", "4.msg", "5.mSg"}));
}

TEST_F(FidoReadTest, NamesAbove65535KeepTheirNumbers) {
  Put("70000.msg", Fixture());
  Put("65537.msg", Fixture());
  auto area = Area();
  EXPECT_EQ(Walk(*area), std::vector<std::int32_t>({65537, 70000}));
  EXPECT_EQ(area->HighestNumber(), 70000);
}

// An Env that deletes a file just before it is opened: another program
// deleting the message between the directory search and the load.
class DeleteOnOpenEnv : public testing::FaultEnv {
 public:
  explicit DeleteOnOpenEnv(std::string victim) : victim_(std::move(victim)) {}
  Status Open(const std::string& path, fileio::Access access,
              fileio::Disposition disposition, int* fd) override {
    if (path == victim_) std::filesystem::remove(path);
    return FaultEnv::Open(path, access, disposition, fd);
  }

 private:
  std::string victim_;
};

TEST_F(FidoReadTest, MessageDeletedBeforeItsLoadStaysDeleted) {
  Fixture f;
  f.date = "01 Jan 95  10:00:00";
  Put("2.msg", f);
  f.from = "Third";
  Put("3.msg", f);
  f.from = "Fourth";
  f.date = "02 Feb 96  11:11:11";
  Put("4.msg", f);
  auto area = Area();
  area->GoFirst(2);
  area->LoadHeader();
  ASSERT_EQ(area->DateText(), "01-01-95");
  area->GoNext();
  ASSERT_EQ(area->MsgNumber(), 3);
  {
    DeleteOnOpenEnv env(dir_.Join("3.msg"));
    testing::EnvOverride use(&env);
    area->LoadHeader();
  }
  EXPECT_EQ(area->status(), kFidoMsgNotFound);
  EXPECT_EQ(area->FromName(), "");
  EXPECT_EQ(area->Cost(), 0);
  EXPECT_EQ(area->DateText(), "01-01-95");  // the previous message's
  EXPECT_EQ(Lines(*area, 80), std::vector<std::string>({""}));
  // Not brought back as an empty file.
  EXPECT_FALSE(std::filesystem::exists(dir_.Join("3.msg")));
  area->GoNext();
  area->LoadHeader();
  EXPECT_EQ(area->MsgNumber(), 4);
  EXPECT_EQ(area->FromName(), "Fourth");
}

TEST_F(FidoReadTest, WalkSearchesTheDirectoryOnlyWhenItChanged) {
  for (int n = 1; n <= 300; ++n) Put(std::to_string(n) + ".msg", Fixture());
  AgeDirectory();
  auto area = Area();
  for (area->GoFirst(1); area->IsFound(); area->GoNext()) {
    area->LoadHeader();
    area->IsDeleted();
  }
  EXPECT_EQ(area->DirectorySearches(), 1);
  // Another program adds a message: the next step sees it.
  Put("301.msg", Fixture());
  AgeDirectory();
  area->GoFirst(300);
  area->GoNext();
  EXPECT_EQ(area->MsgNumber(), 301);
  EXPECT_EQ(area->DirectorySearches(), 2);
}

TEST_F(FidoReadTest,
       WalkStartSeesWhatAFreshSearchSeesWhileOthersChangeTheArea) {
  // Numbers found by the start of a walk are compared with a listing made
  // at that moment, while files are added and deleted under it. The directory
  // is stamped in whole seconds, as FAT and ext3 keep it, so that changes
  // within one second leave the stamp as the walk saw it last.
  std::mt19937 random(7);
  std::set<std::int32_t> present;
  for (int n = 2; n <= 200; n += 2) {
    Put(std::to_string(n) + ".msg", Fixture());
    present.insert(n);
  }
  const auto stampInSeconds = [this] {
    const auto now = std::filesystem::file_time_type::clock::now();
    std::filesystem::last_write_time(
        dir_.path(), std::chrono::floor<std::chrono::seconds>(now));
  };
  stampInSeconds();
  auto area = Area();
  std::int32_t number = 0;
  for (int step = 0; step < 400; ++step) {
    const int n = static_cast<int>(random() % 220) + 1;
    const std::string path = dir_.Join(std::to_string(n) + ".msg");
    const auto stamp = std::filesystem::last_write_time(dir_.path());
    if (present.count(n) != 0) {
      std::filesystem::remove(path);
      present.erase(n);
    } else {
      Put(std::to_string(n) + ".msg", Fixture());
      present.insert(n);
    }
    // Every third change happens in the same clock tick as the one before
    // it: the directory's stamp stays what the walk saw last.
    if (step % 3 == 0) {
      std::filesystem::last_write_time(dir_.path(), stamp);
    } else {
      stampInSeconds();
    }
    area->GoFirst(number + 1);
    auto next = present.upper_bound(number);
    const std::int32_t expected = next == present.end() ? 0 : *next;
    ASSERT_EQ(area->MsgNumber(), expected) << "step " << step;
    number = expected;
    ASSERT_EQ(area->MessageCount(), static_cast<std::int32_t>(present.size()));
  }
}

TEST_F(FidoReadTest, WalkRightAfterTheAreaWasWrittenSearchesOnlyWithinATick) {
  // A report run straight after a tool wrote the area: the directory's
  // stamp (from a fine clock) is a moment old. Only the searches made in
  // the stamp's own tick are not trusted, not those of the next seconds.
  for (int n = 1; n <= 300; ++n) Put(std::to_string(n) + ".msg", Fixture());
  auto stamp = std::filesystem::file_time_type::clock::now() -
               std::chrono::milliseconds(150);
  if (stamp.time_since_epoch() % std::chrono::milliseconds(1) ==
      std::filesystem::file_time_type::duration::zero()) {
    stamp += std::chrono::microseconds(1);
  }
  std::filesystem::last_write_time(dir_.path(), stamp);
  if (std::filesystem::last_write_time(dir_.path()) != stamp) {
    GTEST_SKIP() << "this file system keeps coarse stamps";
  }
  auto area = Area();
  EXPECT_EQ(Walk(*area).size(), 300u);
  EXPECT_EQ(area->DirectorySearches(), 1);
}

// An Env that refuses write access to every file it opens.
class RefuseWriteEnv : public testing::FaultEnv {
 public:
  Status Open(const std::string& path, fileio::Access access,
              fileio::Disposition disposition, int* fd) override {
    if (access != fileio::Access::kRead) {
      FaultEnv::FailNext(EnvOp::kOpen, 1, kAccessDenied);
    }
    return FaultEnv::Open(path, access, disposition, fd);
  }
};

// A read that comes back short before the file's end (a signal, a network
// file system) is not taken as the end: where what came holds no end of the
// text, the load reads on, and the message reads whole. A message whose
// read holds its terminating zero costs that one read; one stored without
// the zero costs the read that finds the end.
TEST_F(FidoReadTest, ReadCutShortBeforeTheEndIsReadOn) {
  class CutReads : public testing::FaultEnv {
   public:
    Status ReadOnceAt(int fd, std::int64_t offset, void* buf, std::size_t n,
                      std::size_t* got) override {
      ++reads;
      return FaultEnv::ReadOnceAt(fd, offset, buf, std::min(n, cut), got);
    }
    std::size_t cut = 100000;
    int reads = 0;
  };
  Fixture f;
  f.text = "First line\rSecond line of the text\r";
  Put("2.msg", f);
  f.terminate = false;
  Put("3.msg", f);
  const std::vector<std::string> text = {"First line",
                                         "Second line of the text", ""};
  for (const std::size_t cut : {std::size_t{100}, kText + 5, kText + 30}) {
    SCOPED_TRACE(cut);
    CutReads env;
    env.cut = cut;
    testing::EnvOverride use(&env);
    auto area = Loaded(2);
    EXPECT_EQ(area->FromName(), "Joe Sysop");
    EXPECT_EQ(area->Cost(), 12);
    EXPECT_EQ(Lines(*area, 79), text);
  }
  CutReads whole;
  testing::EnvOverride use(&whole);
  auto area = Loaded(2);
  EXPECT_EQ(whole.reads, 1);
  area->GoNext();
  area->LoadHeader();
  EXPECT_EQ(Lines(*area, 79), text);
  EXPECT_EQ(whole.reads, 3);
}

TEST_F(FidoReadTest, FilesThatRefuseWriteAccessAreReadReadOnly) {
  Fixture f;
  Put("2.msg", f);
  f.from = "Second";
  Put("3.msg", f);
  // The system refuses write access to every message file, as to another
  // user's files.
  RefuseWriteEnv env;
  testing::EnvOverride use(&env);
  auto area = Area();
  area->GoFirst(1);
  area->LoadHeader();
  EXPECT_EQ(area->status(), kOk);
  EXPECT_EQ(area->FromName(), "Joe Sysop");
  // A load opens read-only: one open, none refused.
  EXPECT_EQ(env.calls(EnvOp::kOpen), 1);
  area->GoNext();
  area->LoadHeader();
  EXPECT_EQ(area->FromName(), "Second");
  EXPECT_EQ(env.calls(EnvOp::kOpen), 2);
  // A change asks for write access, which the system refuses: the change
  // is not stored, and the message reads as before in the file.
  area->SetSubject("Changed");
  EXPECT_EQ(area->LastStatus(), kAccessDenied);
  EXPECT_EQ(env.calls(EnvOp::kOpen), 3);
  area->LoadHeader();
  EXPECT_EQ(area->Subject(), f.subject);
}

TEST_F(FidoReadTest, DamagedFilesReadWithoutHarm) {
  Fixture f;
  f.text =
      "\x01INTL 2:280/1 2:280/2\r\x01"
      "FMPT 7\rLine one\rLine two is longer\r";
  const Bytes whole = MessageBytes(f);
  // Cut at every length: both messages stay, the cut one read as a prefix
  // of what was written.
  Put("2.msg", whole);
  Put("3.msg", Fixture());
  {
    // The zones and points come from control lines of the text: with them
    // cut away, the nets and nodes of the header stand (unless the header
    // itself is cut, which leaves no text).
    const auto allow = [](const testing::MessageFields& got,
                          const testing::MessageFields& truth,
                          std::string_view field) {
      const auto sameNode = [](const FidoAddr& a, const FidoAddr& b) {
        return a.net == b.net && a.node == b.node;
      };
      if (field == "orig") {
        return got.text.empty() || sameNode(got.orig, truth.orig);
      }
      return field == "dest" &&
             (got.text.empty() || sameNode(got.dest, truth.dest));
    };
    testing::AreaDamage damage(
        dir_.path(), [](const std::string& dir) { return "F" + dir; },
        testing::WalkOptions(), allow);
    const testing::CutSweep sweep = damage.CutEveryFile({"2.msg"});
    EXPECT_EQ(sweep.failures, std::vector<std::string>());
    for (int count : sweep.counts.at("2.msg")) EXPECT_EQ(count, 2);
  }
  // Random byte changes, zeros taken away.
  std::mt19937 random(11);
  for (int round = 0; round < 300; ++round) {
    Bytes damaged = whole;
    for (int i = 0; i < 8; ++i) {
      damaged[random() % damaged.size()] = static_cast<std::uint8_t>(random());
    }
    if (round % 2 == 0) damaged.pop_back();
    Put("2.msg", damaged);
    auto area = Area();
    area->GoFirst(2);
    area->LoadHeader();
    EXPECT_LE(area->FromName().size(), 35u);
    EXPECT_LE(area->Subject().size(), 71u);
    EXPECT_EQ(area->DateText().size(), 8u);
    EXPECT_LE(Lines(*area, 80).size(), whole.size());
  }
}

}  // namespace
}  // namespace kelmar::fidomsg
