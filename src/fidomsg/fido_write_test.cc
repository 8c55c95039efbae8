// Writing *.MSG areas: saved messages are checked byte by byte against the
// stored-message layout written out here, and failures of the file layer
// are injected to show that nothing half-written is stored.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "fidomsg/fido_msg_base.h"
#include "fileio/file_access.h"
#include "testing/test_support.h"

namespace kelmar::fidomsg {
namespace {

using testing::Bytes;
using testing::EnvOp;
using testing::FaultEnv;
using testing::SpanAt;
using testing::U16At;
using testing::U32At;
using util::FidoAddr;

// The stored-message header, as the format describes it.
constexpr std::size_t kFrom = 0;
constexpr std::size_t kTo = 36;
constexpr std::size_t kSubj = 72;
constexpr std::size_t kDate = 144;
constexpr std::size_t kDestNode = 166;
constexpr std::size_t kOrigNode = 168;
constexpr std::size_t kCost = 170;
constexpr std::size_t kOrigNet = 172;
constexpr std::size_t kDestNet = 174;
// This stamp and kArrived take four bytes each, where the numbers around them take two, so they
// are read with U32At and compared with Packed.
constexpr std::size_t kWritten = 176;
constexpr std::size_t kArrived = 180;
constexpr std::size_t kReply = 184;
constexpr std::size_t kAttr = 186;
constexpr std::size_t kNextReply = 188;
constexpr std::size_t kText = 190;

// DOS packed date and time, fields as the format lays them out.
std::uint32_t Packed(int y, int mo, int d, int h, int mi, int s) {
  return (static_cast<std::uint32_t>(y - 1980) << 25) |
         (static_cast<std::uint32_t>(mo) << 21) |
         (static_cast<std::uint32_t>(d) << 16) |
         (static_cast<std::uint32_t>(h) << 11) |
         (static_cast<std::uint32_t>(mi) << 5) |
         static_cast<std::uint32_t>(s / 2);
}

// gtest builds a new fixture object for each test, so each starts with its own dir_ and can count
// on the first saved message getting number 2.
class FidoWriteTest : public ::testing::Test {
 protected:
  // EXPECT is used here because gtest's ASSERT macros return without a value and do not compile in
  // a function that returns one. A test may call this again to get a second, independent object
  // over the same directory.
  std::unique_ptr<FidoMsgBase> Area() {
    auto area = std::make_unique<FidoMsgBase>();
    area->SetArea(dir_.path());
    EXPECT_EQ(area->OpenArea(), kOk);
    return area;
  }
  // Saves a small message; returns SaveMessage's status.
  static Status SaveSimple(FidoMsgBase& area, const std::string& from,
                           const std::string& to, const std::string& body) {
    // BeginNewMessage comes first because the setters and PutLine fill the message it starts.
    // Nothing appears under a message number until SaveMessage, whose status the caller has to
    // check.
    area.BeginNewMessage();
    area.SetFromName(from);
    area.SetToName(to);
    area.SetSubject("Subject of " + from);
    area.SetDateText("09-05-94");
    area.SetTimeText("22:07");
    area.PutLine(body);
    return area.SaveMessage();
  }
  Bytes File(const std::string& name) {
    // The bytes are read without going through the area object, so a fault shared by its reader
    // and writer cannot hide in the comparison.
    return testing::ReadFileBytes(dir_.Join(name));
  }
  std::set<std::string> Names() {
    std::set<std::string> names;
    // Everything in the directory is listed, not just messages, so a leftover temporary file makes
    // a comparison fail. The iterator's order is unspecified; the set gives a fixed one.
    for (const auto& e : std::filesystem::directory_iterator(dir_.path())) {
      names.insert(e.path().filename().string());
    }
    return names;
  }

  testing::TempDir dir_;
};

TEST_F(FidoWriteTest, SavesTheFirstMessageAs2Msg) {
  FaultEnv env;
  fileio::LocalTime now;
  now.year = 2024;
  now.month = 3;
  now.day = 9;
  now.hour = 13;
  now.minute = 45;
  now.second = 30;
  env.SetNow(now);
  // Declared after env and before area, so destruction runs the other way: the area goes first,
  // then the override, then the env they both use.
  testing::EnvOverride use(&env);

  auto area = Area();
  area->BeginNewMessage();
  EXPECT_EQ(area->status(), kOk);
  area->SetFromName("Joe Sysop");
  area->SetToName("All");
  area->SetSubject("Hello");
  area->SetDateText("09-05-94");
  area->SetTimeText("22:07");
  area->SetCost(12);
  area->SetReplyTo(0x12345);  // more than the field holds: no link
  area->SetSeeAlso(44);
  area->SetPrivateFlag(true);
  area->SetLocalFlag(true);
  // Set and then cleared, to show that clearing takes away this one bit and leaves the private and
  // local bits alone.
  area->SetAuditReqFlag(true);
  area->SetAuditReqFlag(false);
  area->PutLine("A line");
  ASSERT_EQ(area->SaveMessage(), kOk);
  // An area without messages reports 1 as its highest number, so the first save takes 2.
  EXPECT_EQ(area->MsgNumber(), 2);
  EXPECT_EQ(Names(), std::set<std::string>({"2.msg"}));

  const Bytes b = File("2.msg");
  // The text is six characters, the CR that PutLine adds and the closing zero, eight bytes after
  // the 190 of the header.
  ASSERT_EQ(b.size(), kText + 8);
  EXPECT_EQ(SpanAt(b, kFrom, 10), std::string("Joe Sysop\0", 10));
  EXPECT_EQ(SpanAt(b, kTo, 4), std::string("All\0", 4));
  EXPECT_EQ(SpanAt(b, kSubj, 6), std::string("Hello\0", 6));
  // The field holds 19 characters and a zero. The time text has no seconds, so they are stored as
  // 00.
  EXPECT_EQ(SpanAt(b, kDate, 20), std::string("05 Sep 94  22:07:00\0", 20));
  EXPECT_EQ(U16At(b, 164), 0);
  EXPECT_EQ(U16At(b, kCost), 12);
  EXPECT_EQ(U16At(b, kReply), 0);
  EXPECT_EQ(U16At(b, kNextReply), 44);
  // Private is 0x0001 and local 0x0100; the audit request bit 0x4000 must be gone again.
  EXPECT_EQ(U16At(b, kAttr), 0x0101);
  // The written stamp comes from the message's own date and time texts, the arrival stamp from the
  // environment's clock, which is why the clock was set above.
  EXPECT_EQ(U32At(b, kWritten), Packed(1994, 9, 5, 22, 7, 0));
  EXPECT_EQ(U32At(b, kArrived), Packed(2024, 3, 9, 13, 45, 30));
  EXPECT_EQ(SpanAt(b, kText, 8), std::string("A line\r\0", 8));

  // And it reads back.
  area->GoFirst(1);
  area->LoadHeader();
  EXPECT_EQ(area->FromName(), "Joe Sysop");
  EXPECT_EQ(area->DateText(), "09-05-94");
  EXPECT_EQ(area->TimeText(), "22:07");
  EXPECT_TRUE(area->IsPrivate());
  EXPECT_TRUE(area->IsLocal());
  EXPECT_FALSE(area->IsAuditReq());
}

TEST_F(FidoWriteTest, SavesDoNotSearchTheDirectoryAfterTheirOwnChanges) {
  auto area = Area();
  for (int i = 0; i < 200; ++i) {
    ASSERT_EQ(SaveSimple(*area, "Joe", "All", "text"), kOk);
  }
  EXPECT_EQ(area->MsgNumber(), 201);
  // Two hundred saves stay within two searches only if the area takes its own additions into the
  // listing instead of searching again after each one.
  EXPECT_LE(area->DirectorySearches(), 2);
  // A message another program saved meanwhile is seen by the next save.
  ASSERT_TRUE(testing::WriteFileBytes(dir_.Join("500.msg"), Bytes(kText, 0)));
  ASSERT_EQ(SaveSimple(*area, "Joe", "All", "text"), kOk);
  // The new number is the highest plus one: the gap between 201 and 500 is not filled.
  EXPECT_EQ(area->MsgNumber(), 501);
}

TEST_F(FidoWriteTest, LongFieldsAreCutToTheirRoom) {
  auto area = Area();
  area->BeginNewMessage();
  area->SetFromName(std::string(50, 'F'));
  area->SetToName(std::string(50, 'T'));
  area->SetSubject(std::string(100, 'S'));
  ASSERT_EQ(area->SaveMessage(), kOk);
  const Bytes b = File("2.msg");
  // A field of 36 bytes keeps 35 characters because its last byte is kept for the zero; the
  // subject likewise keeps 71 of 72.
  EXPECT_EQ(SpanAt(b, kFrom, 36), std::string(35, 'F') + '\0');
  EXPECT_EQ(SpanAt(b, kTo, 36), std::string(35, 'T') + '\0');
  EXPECT_EQ(SpanAt(b, kSubj, 72), std::string(71, 'S') + '\0');
}

TEST_F(FidoWriteTest, DateAndTimeTextsFillTheirFieldOnly) {
  struct Case {
    std::string date, time, field;
  };
  // Dates come in as month-day-year. Month 13 has no name and is stored as question marks, which
  // keeps the field at its fixed length.
  const std::vector<Case> cases = {
      {"12-31-99", "23:59", std::string("31 Dec 99  23:59:00\0", 20)},
      {"13-01-05", "00:00", std::string("01 ??? 05  00:00:00\0", 20)},
      // A time of eight characters keeps to its field: only five are
      // stored.
      {"09-05-94", "22:07:13", std::string("05 Sep 94  22:07:00\0", 20)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.time);
    // A directory for each case, so that the message is 2.msg every time.
    testing::TempDir dir;
    FidoMsgBase area;
    area.SetArea(dir.path());
    area.BeginNewMessage();
    // Both numbers have two different bytes, so swapped bytes or an exchange of net and node would
    // show.
    area.SetDestAddr(FidoAddr{0, 0xABCD, 0x1234, 0});
    area.SetDateText(c.date);
    area.SetTimeText(c.time);
    ASSERT_EQ(area.SaveMessage(), kOk);
    const Bytes b = testing::ReadFileBytes(dir.Join("2.msg"));
    EXPECT_EQ(SpanAt(b, kDate, 20), c.field);
    // These two bytes lie directly behind the date field (144 + 20 = 164). Eight characters of
    // time followed by ":00" and a zero would make 23 bytes and run over them into the destination
    // node at 166.
    EXPECT_EQ(U16At(b, 164), 0);
    EXPECT_EQ(U16At(b, kDestNode), 0x1234);
    EXPECT_EQ(U16At(b, kDestNet), 0xABCD);
  }
}

TEST_F(FidoWriteTest, AddressesGiveTheirControlLines) {
  auto area = Area();
  area->BeginNewMessage();
  area->SetDestAddr(FidoAddr{2, 281, 5, 3});
  area->SetOrigAddr(FidoAddr{2, 280, 7, 0});
  area->PutLine("Body");
  ASSERT_EQ(area->SaveMessage(), kOk);
  Bytes b = File("2.msg");
  EXPECT_EQ(U16At(b, kDestNet), 281);
  EXPECT_EQ(U16At(b, kDestNode), 5);
  EXPECT_EQ(U16At(b, kOrigNet), 280);
  EXPECT_EQ(U16At(b, kOrigNode), 7);
  // The TOPT line is written by the first setter; INTL names both addresses and so waits for the
  // second. The origin has point 0 and gets no FMPT line. The length is explicit so that the final
  // zero counts: 8 + 24 + 5 + 1 = 38.
  EXPECT_EQ(
      SpanAt(b, kText, b.size() - kText),
      std::string("\x01TOPT 3\r\x01INTL 2:281/5.3 2:280/7\rBody\r\0", 38));

  // Text first, then the origin with a point: each control line starts on
  // a line of its own; the INTL line comes once, from the second setter.
  area->BeginNewMessage();
  area->PutText("partial");
  area->SetOrigAddr(FidoAddr{1, 10, 20, 4});
  area->SetDestAddr(FidoAddr{1, 30, 40, 0});
  ASSERT_EQ(area->SaveMessage(), kOk);
  b = File("3.msg");
  // The unfinished "partial" is closed with a CR before FMPT, since a control line is recognised
  // only at the start of a line. The lengths are 8 + 8 + 24 + 1 = 41.
  EXPECT_EQ(SpanAt(b, kText, b.size() - kText),
            std::string("partial\r\x01"
                        "FMPT 4\r\x01INTL 1:30/40 1:10/20.4\r\0",
                        41));
  area->GoFirst(3);
  area->LoadHeader();
  FidoAddr dest, orig;
  area->DestAddr(dest);
  area->OrigAddr(orig);
  // Net and node come back from the header, the zones from INTL and the origin's point from FMPT.
  // Without a TOPT line the destination's point is 0.
  EXPECT_EQ(dest, (FidoAddr{1, 30, 40, 0}));
  EXPECT_EQ(orig, (FidoAddr{1, 10, 20, 4}));
}

TEST_F(FidoWriteTest, LongTextsCrossTheWriteBuffer) {
  auto area = Area();
  area->BeginNewMessage();
  std::string text;
  for (int i = 0; i < 600; ++i)
    text += "Line number " + std::to_string(i) + "\r";
  area->PutText(text.substr(0, 5000));
  for (char c : text.substr(5000)) area->PutChar(c);
  area->SetSubject("Written last");  // after the buffer has moved on
  ASSERT_EQ(area->SaveMessage(), kOk);
  const Bytes b = File("2.msg");
  EXPECT_EQ(SpanAt(b, kSubj, 13), std::string("Written last\0", 13));
  EXPECT_EQ(SpanAt(b, kText, b.size() - kText), text + '\0');
}

TEST_F(FidoWriteTest, ChangingALoadedMessageWritesOnlyItsOwnBytes) {
  auto area = Area();
  ASSERT_EQ(SaveSimple(*area, "Joe", "Sue", std::string(300, 'x')), kOk);
  area->GoFirst(2);
  area->LoadHeader();
  // Another program changes the file meanwhile.
  ASSERT_TRUE(testing::PatchFile(dir_.Join("2.msg"), 300, {'Z'}));
  // Low byte first, so the stored cost becomes 0x1234. The loaded header in the area object still
  // has the old value.
  ASSERT_TRUE(testing::PatchFile(dir_.Join("2.msg"), kCost, {0x34, 0x12}));
  area->SetReceivedFlag(true);
  area->SetSubject("New");
  area->RewriteHeader();
  EXPECT_TRUE(area->IsReceived());
  EXPECT_EQ(area->Subject(), "New");
  area->GoFirst(1);
  area->LoadHeader();  // closes the file
  const Bytes b = File("2.msg");
  // Writing back the loaded text or the whole header would undo the other program's two changes.
  // Only the attribute word and the subject may differ through our rewrite.
  EXPECT_EQ(b.at(300), 'Z');
  EXPECT_EQ(U16At(b, kCost), 0x1234);
  EXPECT_EQ(U16At(b, kAttr) & 0x0004, 0x0004);
  EXPECT_EQ(SpanAt(b, kSubj, 4), std::string("New\0", 4));
}

// A load opens the message file read-only; the first change opens it for
// writing (once), and the change reaches the file that was loaded even
// when another program renamed it meanwhile and put another under its name.
TEST_F(FidoWriteTest, LoadReadsOnlyAndAChangeOpensTheLoadedFileForWriting) {
  {
    auto writer = Area();
    ASSERT_EQ(SaveSimple(*writer, "Joe", "Sue", "first"), kOk);
    ASSERT_EQ(SaveSimple(*writer, "Ann", "Bob", "second"), kOk);
  }
  class CountingOpens : public FaultEnv {
   public:
    Status Open(const std::string& path, fileio::Access access,
                fileio::Disposition disposition, int* fd) override {
      ++(access == fileio::Access::kRead ? reads : writes);
      return FaultEnv::Open(path, access, disposition, fd);
    }
    int reads = 0;
    int writes = 0;
  };
  {
    CountingOpens env;
    testing::EnvOverride use(&env);
    auto area = Area();
    area->GoFirst(2);
    area->LoadHeader();
    ASSERT_EQ(area->status(), kOk);
    EXPECT_EQ(env.reads, 1);
    EXPECT_EQ(env.writes, 0);
    area->SetSubject("New");
    EXPECT_EQ(area->LastStatus(), kOk);
    area->SetReceivedFlag(true);
    EXPECT_EQ(area->LastStatus(), kOk);
    EXPECT_EQ(env.writes, 1);
    area->GoNext();
    area->LoadHeader();
    EXPECT_EQ(env.reads, 2);
    EXPECT_EQ(env.writes, 1);
  }
  EXPECT_EQ(SpanAt(File("2.msg"), kSubj, 4), std::string("New\0", 4));
  EXPECT_EQ(U16At(File("2.msg"), kAttr) & 0x0004, 0x0004);
  // With the system's own files: another program renames the loaded
  // message and saves another under its name before the change.
  auto area = Area();
  area->GoFirst(3);
  area->LoadHeader();
  ASSERT_EQ(area->FromName(), "Ann");
  std::filesystem::rename(dir_.Join("3.msg"), dir_.Join("9.msg"));
  const Bytes other = File("2.msg");
  ASSERT_TRUE(testing::WriteFileBytes(dir_.Join("3.msg"), other));
  area->SetSubject("Moved");
  EXPECT_EQ(area->LastStatus(), kOk);
  EXPECT_EQ(SpanAt(File("9.msg"), kSubj, 6), std::string("Moved\0", 6));
  EXPECT_EQ(File("3.msg"), other);
}

TEST_F(FidoWriteTest, DeleteRemovesTheFile) {
  auto area = Area();
  ASSERT_EQ(SaveSimple(*area, "A", "B", "one"), kOk);
  ASSERT_EQ(SaveSimple(*area, "C", "D", "two"), kOk);
  area->GoFirst(2);
  area->LoadHeader();
  area->DeleteMessage();
  EXPECT_TRUE(area->IsDeleted());
  EXPECT_EQ(Names(), std::set<std::string>({"3.msg"}));
  area->DeleteMessage();  // already gone: nothing happens
  area->GoFirst(1);
  EXPECT_EQ(area->MsgNumber(), 3);
  EXPECT_EQ(area->MessageCount(), 1);
  // An upper-case file is deleted too.
  ASSERT_TRUE(testing::WriteFileBytes(dir_.Join("7.MSG"), Bytes(kText, 0)));
  area->GoFirst(7);
  // No LoadHeader is needed before deleting; being positioned on the number is enough. The file
  // has to be removed under the name it has on disk, not under a name built from the number.
  area->DeleteMessage();
  EXPECT_EQ(Names(), std::set<std::string>({"3.msg"}));
}

TEST_F(FidoWriteTest, LastReadRecords) {
  auto area = Area();
  EXPECT_EQ(area->LastRead(0), 0);
  area->SetLastRead(5, 100);
  // Each user has a two-byte record, low byte first, at twice the user number. User 5 is at offset
  // 10, so the file grows to 12 bytes and the users before it read as 0.
  EXPECT_EQ(File("LastRead"), Bytes({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 100, 0}));
  EXPECT_EQ(area->LastRead(5), 100);
  // User 6 would start at offset 12, the end of the file: a record that is not there reads as 0,
  // as does a negative user number.
  EXPECT_EQ(area->LastRead(6), 0);
  EXPECT_EQ(area->LastRead(-1), 0);
  // A value with its top bit set must come back unchanged and not as a negative number. It lands
  // inside the existing 12 bytes, so the size stays.
  area->SetLastRead(1, 0xBEEF);
  EXPECT_EQ(area->LastRead(1), 0xBEEF);
  EXPECT_EQ(File("LastRead").size(), 12u);

  // A file in another case is the same file; 6 bytes answer users 0..2.
  testing::TempDir other;
  ASSERT_TRUE(testing::WriteFileBytes(other.Join("LASTREAD"),
                                      Bytes({1, 0, 2, 0, 3, 1})));
  FidoMsgBase upper;
  upper.SetArea(other.path());
  EXPECT_EQ(upper.LastRead(0), 1);
  EXPECT_EQ(upper.LastRead(1), 2);
  EXPECT_EQ(upper.LastRead(2), 0x0103);
  EXPECT_EQ(upper.LastRead(3), 0);
  upper.SetLastRead(0, 9);
  EXPECT_EQ(testing::ReadFileBytes(other.Join("LASTREAD")),
            Bytes({9, 0, 2, 0, 3, 1}));
  EXPECT_FALSE(std::filesystem::exists(other.Join("LastRead")));
}

TEST_F(FidoWriteTest, AddressedToScanFindsUnreceivedMessagesForEitherName) {
  auto area = Area();
  const std::vector<std::pair<std::string, bool>> messages = {
      {"Joe Sysop", false}, {"Someone", false},    {"JOE SYSOP", true},
      {"sue user", false},  {"Joe Sysopx", false}, {"joe sysop", false}};
  for (const auto& [to, received] : messages) {
    area->BeginNewMessage();
    area->SetToName(to);
    area->SetReceivedFlag(received);
    ASSERT_EQ(area->SaveMessage(), kOk);
  }
  // Numbers 2..7.
  std::vector<std::int32_t> hits;
  for (area->FirstAddressedTo("Joe Sysop", "SUE USER");
       area->AddressedToFound(); area->NextAddressedTo()) {
    hits.push_back(area->MsgNumber());
  }
  EXPECT_EQ(hits, std::vector<std::int32_t>({2, 5, 7}));
}

TEST_F(FidoWriteTest, CreateAreaMakesMissingLevels) {
  FidoMsgBase area;
  const std::string path = dir_.Join("one/two");
  area.SetArea(path);
  EXPECT_NE(area.OpenArea(), kOk);
  EXPECT_EQ(area.CreateArea(0, 0), kOk);
  EXPECT_TRUE(std::filesystem::is_directory(path));
  EXPECT_EQ(area.OpenArea(), kOk);
  EXPECT_EQ(area.CreateArea(0, 0), kOk);  // again: nothing changes

  ASSERT_TRUE(testing::WriteFileBytes(dir_.Join("file"), Bytes{}));
  FidoMsgBase blocked;
  blocked.SetArea(dir_.Join("file/sub"));
  EXPECT_EQ(blocked.CreateArea(0, 0), kFidoAreaNotCreated);
  const Failure failure = blocked.LastFailure();
  EXPECT_EQ(failure.operation, FileOperation::kCreate);
  EXPECT_EQ(failure.path, dir_.Join("file/sub") + "/");
}

TEST_F(FidoWriteTest, SaveReportsEveryFailureAndStoresNothing) {
  // The file LastFailure names: the area directory, the temporary file, the
  // message's file, or none.
  enum class Named { kDir, kTemp, kMessage, kNone };
  struct Case {
    const char* what;
    // The file system has no unnamed files: the message is built under a
    // temporary name.
    bool named;
    EnvOp op;
    int times;
    Status injected;
    Status expected;
    FileOperation operation;
    Named file;
  };
  const std::vector<Case> cases = {
      {"unnamed file will not open", false, EnvOp::kOpenUnnamed, 1,
       kTooManyOpenFiles, kFidoTempOpenFailed, FileOperation::kCreate,
       Named::kDir},
      {"write-back fails", false, EnvOp::kWrite, 1, kShortWrite, kShortWrite,
       FileOperation::kWrite, Named::kDir},
      {"link refused", false, EnvOp::kLink, 1, kPathNotFound, kPathNotFound,
       FileOperation::kLink, Named::kMessage},
      {"no temporary name", true, EnvOp::kMakeTempName, 1, kTooManyOpenFiles,
       kFidoNoTempName, FileOperation::kCreate, Named::kDir},
      {"directory refuses a temporary name", true, EnvOp::kMakeTempName, 1,
       kAccessDenied, kAccessDenied, FileOperation::kCreate, Named::kDir},
      {"directory refuses an unnamed file", false, EnvOp::kOpenUnnamed, 1,
       kAccessDenied, kAccessDenied, FileOperation::kCreate, Named::kDir},
      {"temporary file will not open", true, EnvOp::kOpen, 1, kTooManyOpenFiles,
       kFidoTempOpenFailed, FileOperation::kCreate, Named::kTemp},
      {"close fails", true, EnvOp::kClose, 1, kInvalidHandle, kInvalidHandle,
       FileOperation::kClose, Named::kTemp},
      {"rename refused", true, EnvOp::kRename, 1, kPathNotFound, kPathNotFound,
       FileOperation::kRename, Named::kMessage},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing::TempDir dir;
    FaultEnv env;
    testing::EnvOverride use(&env);
    env.UseUnnamedFiles(!c.named);
    FidoMsgBase area;
    area.SetArea(dir.path());
    if (c.op == EnvOp::kMakeTempName || c.op == EnvOp::kOpen ||
        c.op == EnvOp::kOpenUnnamed) {
      env.FailNext(c.op, c.times, c.injected);
    }
    area.BeginNewMessage();
    area.SetFromName("Joe");
    area.PutLine("text");
    if (c.op != EnvOp::kMakeTempName && c.op != EnvOp::kOpen &&
        c.op != EnvOp::kOpenUnnamed) {
      env.FailNext(c.op, c.times, c.injected);
    }
    EXPECT_EQ(area.SaveMessage(), c.expected);
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
    // What failed: the call and its file, the status the save answered.
    const Failure failure = area.LastFailure();
    EXPECT_EQ(failure.status, c.expected);
    EXPECT_EQ(failure.operation, c.operation);
    EXPECT_EQ(failure.systemError, 0);  // injected: no system behind it
    const std::string dirPath = dir.path() + "/";
    switch (c.file) {
      case Named::kDir:
        EXPECT_EQ(failure.path, dirPath);
        break;
      case Named::kTemp:
        EXPECT_EQ(failure.path.substr(0, dirPath.size() + 2), dirPath + "km")
            << failure.path;
        EXPECT_EQ(failure.path.find('/', dirPath.size()), std::string::npos);
        break;
      case Named::kMessage:
        EXPECT_EQ(failure.path, dirPath + "2.msg");
        break;
      case Named::kNone:
        EXPECT_EQ(failure.path, "");
        break;
    }
  }
  // A directory that is not there: the system's own error.
  {
    testing::TempDir dir;
    FaultEnv env;
    testing::EnvOverride use(&env);
    FidoMsgBase area;
    area.SetArea(dir.Join("gone"));
    area.BeginNewMessage();
    area.PutLine("text");
    EXPECT_EQ(area.SaveMessage(), kFidoNoTempName);
    const Failure failure = area.LastFailure();
    EXPECT_EQ(failure.operation, FileOperation::kCreate);
    EXPECT_EQ(failure.path, dir.Join("gone") + "/");
    EXPECT_EQ(failure.systemError, ENOENT);
  }
  // Nothing being built.
  FidoMsgBase area;
  area.SetArea(dir_.path());
  EXPECT_EQ(area.SaveMessage(), kFidoNoNewMessage);
  EXPECT_EQ(area.LastFailure().operation, FileOperation::kNone);
}

TEST_F(FidoWriteTest, FailedWriteBackWhileBuildingIsRemembered) {
  FaultEnv env;
  testing::EnvOverride use(&env);
  auto area = Area();
  area->BeginNewMessage();
  area->SetFromName("Joe");
  env.FailNext(EnvOp::kWrite, 1, kShortWrite);
  // More than the write buffer holds: the first part is written back while
  // building, and that write fails.
  area->PutText(std::string(6000, 'x'));
  area->PutLine("end");
  EXPECT_EQ(area->SaveMessage(), kShortWrite);
  // This env builds under temporary names, so an empty directory shows that the temporary file was
  // removed too.
  EXPECT_TRUE(Names().empty());
  // The next message is unaffected.
  EXPECT_EQ(SaveSimple(*area, "Sue", "All", "fine"), kOk);
  EXPECT_EQ(Names(), std::set<std::string>({"2.msg"}));
}

// An Env in which another program saves a message under the number that
// our rename is about to use, `times` times.
class RaceEnv : public FaultEnv {
 public:
  // Unnamed files make a save go through LinkNoReplace; the rename override does the same for
  // messages built under a temporary name.
  explicit RaceEnv(int times) : times_(times) { UseUnnamedFiles(true); }
  Status RenameNoReplace(const std::string& from,
                         const std::string& to) override {
    if (times_ > 0) {
      --times_;
      // The rival file is written before the base call, so that call finds the name taken and must
      // refuse it.
      testing::WriteFileBytes(to, std::string("theirs"));
    }
    return FaultEnv::RenameNoReplace(from, to);
  }
  Status LinkNoReplace(int fd, const std::string& to) override {
    if (times_ > 0) {
      --times_;
      testing::WriteFileBytes(to, std::string("theirs"));
    }
    return FaultEnv::LinkNoReplace(fd, to);
  }

 private:
  int times_;
};

TEST_F(FidoWriteTest, NumberTakenMeanwhileMovesTheSaveOn) {
  {
    RaceEnv env(2);
    testing::EnvOverride use(&env);
    auto area = Area();
    ASSERT_EQ(SaveSimple(*area, "Joe", "All", "ours"), kOk);
    // Numbers 2 and 3 are lost to the other program and the third try succeeds with 4.
    EXPECT_EQ(area->MsgNumber(), 4);
  }
  EXPECT_EQ(Names(), std::set<std::string>({"2.msg", "3.msg", "4.msg"}));
  EXPECT_EQ(File("2.msg"), testing::ToBytes("theirs"));
  EXPECT_EQ(File("3.msg"), testing::ToBytes("theirs"));
  EXPECT_EQ(SpanAt(File("4.msg"), kFrom, 4), std::string("Joe\0", 4));

  // Every number tried is taken: the save gives up with a status and leaves
  // nothing behind.
  RaceEnv env(FidoMsgBase::kSaveTries);
  testing::EnvOverride use(&env);
  auto area = Area();
  EXPECT_EQ(SaveSimple(*area, "Joe", "All", "ours"), kFidoNoFreeNumber);
  for (const std::string& name : Names()) {
    EXPECT_NE(name.find(".msg"), std::string::npos) << name;
  }
}

TEST_F(FidoWriteTest, NumbersTakenUnseenByTheStampAreSkippedAtOnce) {
  auto area = Area();
  ASSERT_EQ(SaveSimple(*area, "Joe", "All", "first"), kOk);
  // Another program saves more messages than a save tries numbers, all in
  // the clock tick of our save: the directory's stamp stays as we saw it.
  const auto stamp = std::filesystem::last_write_time(dir_.path());
  // This makes kSaveTries + 1 files, numbered 3 to 3 + kSaveTries. Stepping up one number per try
  // would run out before reaching the first free one, 4 + kSaveTries.
  for (int n = 3; n <= 3 + FidoMsgBase::kSaveTries; ++n) {
    ASSERT_TRUE(testing::WriteFileBytes(dir_.Join(std::to_string(n) + ".msg"),
                                        Bytes(kText, 0)));
  }
  std::filesystem::last_write_time(dir_.path(), stamp);
  // The first taken number makes the save read the directory again.
  ASSERT_EQ(SaveSimple(*area, "Joe", "All", "second"), kOk);
  EXPECT_EQ(area->MsgNumber(), 4 + FidoMsgBase::kSaveTries);
}

TEST_F(FidoWriteTest, NumbersAbove65535DoNotWrap) {
  ASSERT_TRUE(testing::WriteFileBytes(dir_.Join("65535.msg"), Bytes(kText, 0)));
  ASSERT_TRUE(testing::WriteFileBytes(dir_.Join("70000.MSG"), Bytes(kText, 0)));
  auto area = Area();
  ASSERT_EQ(SaveSimple(*area, "Joe", "All", "x"), kOk);
  EXPECT_EQ(area->MsgNumber(), 70001);
  EXPECT_TRUE(std::filesystem::exists(dir_.Join("70001.msg")));
  EXPECT_EQ(area->HighestNumber(), 70001);

  // Past the largest number there is none to take.
  ASSERT_TRUE(
      testing::WriteFileBytes(dir_.Join("2147483647.msg"), Bytes(kText, 0)));
  EXPECT_EQ(SaveSimple(*area, "Joe", "All", "x"), kFidoNoFreeNumber);
  EXPECT_EQ(Names().size(), 4u);
}

TEST_F(FidoWriteTest, TemporaryNameIsForgottenOnceSaved) {
  // A file system without unnamed files (as a FaultEnv is by default):
  // messages are built under temporary names.
  FaultEnv env;
  testing::EnvOverride use(&env);
  auto area = Area();
  area->BeginNewMessage();
  area->SetFromName("Joe");
  std::set<std::string> names = Names();
  ASSERT_EQ(names.size(), 1u);
  // Before the save the temporary file is the directory's one entry, which is how the test learns
  // its name.
  const std::string temp = *names.begin();
  ASSERT_EQ(area->SaveMessage(), kOk);
  // Another program creates a file under the name the temporary file had.
  ASSERT_TRUE(testing::WriteFileBytes(dir_.Join(temp), std::string("keep")));
  area->GoFirst(1);
  area->LoadHeader();
  // Destroying the area discards an unsaved message's temporary file. After a successful save the
  // name no longer belongs to it, and removing it would delete the other program's file.
  area.reset();
  EXPECT_EQ(testing::ReadFileBytes(dir_.Join(temp)), testing::ToBytes("keep"));

  // A message left unsaved is discarded with its temporary file.
  auto again = Area();
  again->BeginNewMessage();
  // The saved message, the other program's file and the new temporary file.
  EXPECT_EQ(Names().size(), 3u);
  again.reset();
  EXPECT_EQ(Names().size(), 2u);
}

}  // namespace
}  // namespace kelmar::fidomsg
