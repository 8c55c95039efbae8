// Building, saving and changing *.MSG messages: a message being built is
// kept apart from the loaded one, saves leave nothing half-done behind,
// numbers that the 16-bit fields cannot hold are never stored wrapped, and
// every operation that can fail says so in LastStatus(). Bytes are checked
// against the stored-message header laid out here.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "fidomsg/fido_msg_base.h"
#include "fileio/file_access.h"
#include "testing/test_support.h"

namespace kelmar::fidomsg {
namespace {

using testing::ByteBuilder;
using testing::Bytes;
using testing::EnvOp;
using testing::FaultEnv;

// The stored-message header, as the format describes it.
constexpr std::size_t kFrom = 0;    // 36 bytes
constexpr std::size_t kTo = 36;     // 36 bytes
constexpr std::size_t kSubj = 72;   // 72 bytes
constexpr std::size_t kDate = 144;  // 20 bytes
constexpr std::size_t kCost = 170;
constexpr std::size_t kWritten = 176;  // DOS packed
constexpr std::size_t kReply = 184;
constexpr std::size_t kAttr = 186;
constexpr std::size_t kNextReply = 188;
constexpr std::size_t kText = 190;

std::uint16_t Word(const Bytes& b, std::size_t at) {
  return static_cast<std::uint16_t>(b.at(at) | (b.at(at + 1) << 8));
}
std::uint32_t Long(const Bytes& b, std::size_t at) {
  return static_cast<std::uint32_t>(Word(b, at)) |
         (static_cast<std::uint32_t>(Word(b, at + 2)) << 16);
}
std::string Span(const Bytes& b, std::size_t at, std::size_t n) {
  return std::string(b.begin() + static_cast<long>(at),
                     b.begin() + static_cast<long>(at + n));
}
std::uint32_t Packed(int y, int mo, int d, int h, int mi, int s) {
  return (static_cast<std::uint32_t>(y - 1980) << 25) |
         (static_cast<std::uint32_t>(mo) << 21) |
         (static_cast<std::uint32_t>(d) << 16) |
         (static_cast<std::uint32_t>(h) << 11) |
         (static_cast<std::uint32_t>(mi) << 5) |
         static_cast<std::uint32_t>(s / 2);
}

Bytes Message(const std::string& from, const std::string& subject,
              const std::string& date, const std::string& text) {
  ByteBuilder b(kText);
  b.Str(kFrom, from, 36)
      .Str(kTo, "All", 36)
      .Str(kSubj, subject, 72)
      .Str(kDate, date, 20)
      .U16(kCost, 7)
      .AppendRaw(text)
      .AppendU8(0);
  return b.bytes();
}

// An Env that refuses write access to some files, as for files another
// user owns; reading them is allowed.
class RefuseWriteEnv : public FaultEnv {
 public:
  void Refuse(const std::string& path) { refused_.insert(path); }
  Status Open(const std::string& path, fileio::Access access,
              fileio::Disposition disposition, int* fd) override {
    if (access != fileio::Access::kRead && refused_.count(path) != 0) {
      return kAccessDenied;
    }
    return FaultEnv::Open(path, access, disposition, fd);
  }

 private:
  std::set<std::string> refused_;
};

class FidoBuildTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Put("2.msg", Message("Original", "First subject", "05 Sep 94  22:07:13",
                         "Line one\rLine two\r"));
    Put("3.msg", Message("Other", "Second subject", "06 Sep 94  10:00:00",
                         "Other text\r"));
  }
  void Put(const std::string& name, const Bytes& bytes) {
    ASSERT_TRUE(testing::WriteFileBytes(dir_.Join(name), bytes));
  }
  Bytes File(const std::string& name) {
    return testing::ReadFileBytes(dir_.Join(name));
  }
  std::set<std::string> Names() {
    std::set<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir_.path())) {
      names.insert(e.path().filename().string());
    }
    return names;
  }
  std::unique_ptr<FidoMsgBase> Area() {
    auto area = FidoMsgBase::Create();
    EXPECT_TRUE(area != nullptr);
    area->SetArea(dir_.path());
    EXPECT_EQ(area->OpenArea(), kOk);
    return area;
  }
  static void Load(FidoMsgBase& area, std::int32_t n) {
    area.GoFirst(n);
    ASSERT_EQ(area.MsgNumber(), n);
    area.LoadHeader();
    ASSERT_EQ(area.status(), kOk);
  }
  static std::vector<std::string> Lines(FidoMsgBase& area) {
    std::vector<std::string> lines;
    area.LoadText();
    while (!area.AtTextEnd() && lines.size() < 100) {
      const std::string line = area.ReadLine(80);
      if (!line.empty()) lines.push_back(line);
    }
    return lines;
  }

  testing::TempDir dir_;
};

TEST_F(FidoBuildTest, LoadWhileBuildingChangesNeitherMessage) {
  const Bytes original2 = File("2.msg");
  const Bytes original3 = File("3.msg");
  auto area = Area();
  // A reply to 2, quoting it and then 3, loaded while the reply is built.
  Load(*area, 2);
  area->BeginNewMessage();
  area->SetFromName("Replier");
  area->SetToName("Original");
  area->SetSubject("Re: First subject");
  area->SetDateText("01-02-03");
  area->SetTimeText("04:05");
  for (const std::string& line : Lines(*area)) area->PutLine(" > " + line);
  Load(*area, 3);
  EXPECT_EQ(area->FromName(), "Other");
  for (const std::string& line : Lines(*area)) area->PutLine(" >> " + line);
  ASSERT_EQ(area->SaveMessage(), kOk);
  EXPECT_EQ(area->MsgNumber(), 4);
  // The loaded message is still the one loaded, and untouched.
  EXPECT_EQ(area->FromName(), "Other");
  EXPECT_EQ(area->DateText(), "09-06-94");
  EXPECT_EQ(File("2.msg"), original2);
  EXPECT_EQ(File("3.msg"), original3);

  const Bytes reply = File("4.msg");
  EXPECT_EQ(Span(reply, kFrom, 8), std::string("Replier\0", 8));
  EXPECT_EQ(Span(reply, kSubj, 18), std::string("Re: First subject\0", 18));
  EXPECT_EQ(Span(reply, kDate, 20), std::string("02 Jan 03  04:05:00\0", 20));
  EXPECT_EQ(Span(reply, kText, reply.size() - kText),
            std::string(" > Line one\r > Line two\r >> Other text\r\0", 40));
}

TEST_F(FidoBuildTest, NewMessageWithoutDateIsDatedNow) {
  FaultEnv env;
  fileio::LocalTime now;
  now.year = 2024;
  now.month = 3;
  now.day = 9;
  now.hour = 13;
  now.minute = 45;
  now.second = 30;
  env.SetNow(now);
  testing::EnvOverride use(&env);
  auto area = Area();
  Load(*area, 2);  // dated 1994: nothing of it may reach the new message
  for (int round = 0; round < 2; ++round) {
    area->BeginNewMessage();
    area->SetFromName("Undated");
    area->PutLine("text");
    ASSERT_EQ(area->SaveMessage(), kOk);
    const Bytes b = File(std::to_string(area->MsgNumber()) + ".msg");
    EXPECT_EQ(Span(b, kDate, 20), std::string("09 Mar 24  13:45:00\0", 20));
    EXPECT_EQ(Long(b, kWritten), Packed(2024, 3, 9, 13, 45, 0));
    // The next message starts without the date set for this one.
    area->BeginNewMessage();
    area->SetDateText("12-31-99");
    area->SetTimeText("23:59");
    ASSERT_EQ(area->SaveMessage(), kOk);
  }
}

TEST_F(FidoBuildTest, SettersChangeTheLoadedMessageAndItsFieldsOnly) {
  auto area = Area();
  Load(*area, 2);
  // Another program changes the cost after our load: our changes keep it.
  ASSERT_TRUE(testing::PatchFile(dir_.Join("2.msg"), kCost, {0x34, 0x12}));
  area->SetSubject("New");
  area->SetToName("Somebody");
  area->SetReceivedFlag(true);
  EXPECT_EQ(area->LastStatus(), kOk);
  EXPECT_EQ(area->Subject(), "New");
  EXPECT_EQ(area->ToName(), "Somebody");
  EXPECT_TRUE(area->IsReceived());
  area->RewriteHeader();
  EXPECT_EQ(area->LastStatus(), kOk);
  const Bytes b = File("2.msg");
  // The whole field is replaced: nothing of the longer old subject stays.
  EXPECT_EQ(Span(b, kSubj, 72), std::string("New") + std::string(69, '\0'));
  EXPECT_EQ(Span(b, kTo, 9), std::string("Somebody\0", 9));
  EXPECT_EQ(Word(b, kAttr), 0x0004);
  EXPECT_EQ(Word(b, kCost), 0x1234);
  EXPECT_EQ(Span(b, kText, 9), "Line one\r");
  Load(*area, 3);
  Load(*area, 2);
  EXPECT_EQ(area->Subject(), "New");

  // A message that another program deleted after the load is not written.
  std::filesystem::remove(dir_.Join("2.msg"));
  area->SetSubject("Gone");
  area->RewriteHeader();
  EXPECT_EQ(area->LastStatus(), kFidoMsgNotFound);
  EXPECT_FALSE(std::filesystem::exists(dir_.Join("2.msg")));
}

TEST_F(FidoBuildTest, ReadOnlyFileIsReadOnlyForItsOwnOpenOnly) {
  RefuseWriteEnv env;
  env.Refuse(dir_.Join("2.msg"));
  testing::EnvOverride use(&env);
  auto area = Area();
  Load(*area, 2);
  EXPECT_EQ(area->FromName(), "Original");
  area->SetSentFlag(true);
  EXPECT_EQ(area->LastStatus(), kAccessDenied);
  area->RewriteHeader();
  EXPECT_EQ(area->LastStatus(), kAccessDenied);
  // The next message's file takes writes again.
  Load(*area, 3);
  area->SetSentFlag(true);
  EXPECT_EQ(area->LastStatus(), kOk);
  area->RewriteHeader();
  EXPECT_EQ(area->LastStatus(), kOk);
  EXPECT_EQ(Word(File("3.msg"), kAttr), 0x0008);
  EXPECT_EQ(Word(File("2.msg"), kAttr), 0x0000);
}

TEST_F(FidoBuildTest,
       NumbersTheSixteenBitFieldsCannotHoldAreNeverStoredWrapped) {
  auto area = Area();
  area->BeginNewMessage();
  area->SetReplyTo(70000);
  EXPECT_EQ(area->LastStatus(), kNumberOutOfRange);
  area->SetSeeAlso(65535);
  EXPECT_EQ(area->LastStatus(), kOk);
  ASSERT_EQ(area->SaveMessage(), kOk);
  Bytes b = File("4.msg");
  EXPECT_EQ(Word(b, kReply), 0);  // no link rather than a link to 4464
  EXPECT_EQ(Word(b, kNextReply), 65535);
  ASSERT_TRUE(testing::PatchFile(dir_.Join("2.msg"), kNextReply, {44, 0}));
  Load(*area, 2);
  area->SetSeeAlso(-1);
  EXPECT_EQ(area->LastStatus(), kNumberOutOfRange);
  area->RewriteHeader();
  EXPECT_EQ(Word(File("2.msg"), kNextReply), 0);

  area->SetLastRead(1, 65535);
  EXPECT_EQ(area->LastStatus(), kOk);
  area->SetLastRead(1, 70000);
  EXPECT_EQ(area->LastStatus(), kNumberOutOfRange);
  area->SetLastRead(3, 65536);
  EXPECT_EQ(area->LastStatus(), kNumberOutOfRange);
  EXPECT_EQ(File("LastRead"), Bytes({0, 0, 0xFF, 0xFF}));
  EXPECT_EQ(area->LastRead(1), 65535);
}

TEST_F(FidoBuildTest, KilledSaveLeavesNoFileBehind) {
  const std::string dir = dir_.path();
  testing::SecondProcess writer([dir](testing::SecondProcess::Child& child) {
    FidoMsgBase area;
    area.SetArea(dir);
    area.BeginNewMessage();
    area.SetFromName("Killed");
    area.PutText(std::string(10000, 'x'));  // past the write buffer
    child.ReadyAndWait();
    // Killed before the save: no destructor, no clean-up.
    std::_Exit(0);
  });
  ASSERT_TRUE(writer.ready()) << writer.failure();
  EXPECT_EQ(Names(), std::set<std::string>({"2.msg", "3.msg"}));
  EXPECT_TRUE(writer.Release());
  EXPECT_EQ(Names(), std::set<std::string>({"2.msg", "3.msg"}));
  // Nothing of it is in the next message either.
  auto area = Area();
  area->BeginNewMessage();
  area->PutLine("alone");
  ASSERT_EQ(area->SaveMessage(), kOk);
  const Bytes b = File("4.msg");
  EXPECT_EQ(Span(b, kText, b.size() - kText), std::string("alone\r\0", 7));
}

TEST_F(FidoBuildTest, WithoutUnnamedFilesSavesRemoveOldTemporaryFilesOfOurs) {
  // A file system without unnamed temporary files, as a FaultEnv is unless
  // told otherwise.
  FaultEnv env;
  testing::EnvOverride use(&env);
  const auto twoHoursAgo =
      std::filesystem::file_time_type::clock::now() - std::chrono::hours(2);
  for (const char* name : {"kmAb12Cd", "km000000", "kmShort", "notes.txt"}) {
    Put(name, testing::ToBytes("left"));
    std::filesystem::last_write_time(dir_.Join(name), twoHoursAgo);
  }
  Put("kmYoung1", testing::ToBytes("a save running now"));
  auto area = Area();
  area->BeginNewMessage();
  area->SetFromName("Named");
  // Built under a temporary name.
  EXPECT_EQ(Names().size(), 8u);
  ASSERT_EQ(area->SaveMessage(), kOk);
  EXPECT_EQ(Names(),
            std::set<std::string>({"2.msg", "3.msg", "4.msg", "kmShort",
                                   "kmYoung1", "notes.txt"}));
  EXPECT_EQ(Span(File("4.msg"), kFrom, 6), std::string("Named\0", 6));
}

TEST_F(FidoBuildTest, LastStatusTellsWhatFailed) {
  FaultEnv env;
  env.UseUnnamedFiles(true);
  testing::EnvOverride use(&env);
  auto area = Area();
  EXPECT_FALSE(area->LockArea());
  EXPECT_EQ(area->LastStatus(), kNoUpdateLock);
  // Nothing loaded, nothing being built.
  area->SetSubject("x");
  EXPECT_EQ(area->LastStatus(), kNoMessageLoaded);
  area->RewriteHeader();
  EXPECT_EQ(area->LastStatus(), kNoMessageLoaded);
  area->PutLine("x");
  EXPECT_EQ(area->LastStatus(), kFidoNoNewMessage);
  EXPECT_EQ(area->SaveMessage(), kFidoNoNewMessage);
  EXPECT_EQ(area->LastStatus(), kFidoNoNewMessage);
  // A message gone before its load.
  area->SetMsgPosition(2);
  std::filesystem::remove(dir_.Join("2.msg"));
  area->LoadHeader();
  EXPECT_EQ(area->LastStatus(), kFidoMsgNotFound);
  area->LoadText();
  EXPECT_EQ(area->LastStatus(), kNoMessageLoaded);
  // A write-back that fails while building, and the save after it.
  area->BeginNewMessage();
  EXPECT_EQ(area->LastStatus(), kOk);
  env.FailNext(EnvOp::kWrite, 1, kShortWrite);
  area->PutText(std::string(6000, 'x'));
  EXPECT_EQ(area->LastStatus(), kShortWrite);
  EXPECT_EQ(area->SaveMessage(), kShortWrite);
  EXPECT_EQ(area->LastStatus(), kShortWrite);
  // A change the file refuses once; RewriteHeader stores it.
  Load(*area, 3);
  env.FailNext(EnvOp::kWrite, 1, kShortWrite);
  area->SetCost(9);
  EXPECT_EQ(area->LastStatus(), kShortWrite);
  EXPECT_EQ(Word(File("3.msg"), kCost), 7);
  area->RewriteHeader();
  EXPECT_EQ(area->LastStatus(), kOk);
  EXPECT_EQ(Word(File("3.msg"), kCost), 9);
  // A last-read record that cannot be written.
  env.FailNext(EnvOp::kOpen, 1, kAccessDenied);
  area->SetLastRead(0, 5);
  EXPECT_EQ(area->LastStatus(), kAccessDenied);
  // And success clears it.
  area->SetLastRead(0, 5);
  EXPECT_EQ(area->LastStatus(), kOk);
  area->GoFirst(1);
  EXPECT_EQ(area->LastStatus(), kOk);
}

}  // namespace
}  // namespace kelmar::fidomsg
