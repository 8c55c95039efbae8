// Creating JAM areas, saving, rewriting and deleting messages, the lock,
// last-read records and the addressed-to scan, checked against the bytes
// the format's tables give.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "fileio/env.h"
#include "fileio/file_access.h"
#include "jam/jam_format.h"
#include "jam/jam_msg_base.h"
#include "jam/jam_test_fixture.h"
#include "testing/test_support.h"

namespace kelmar::jam {
namespace {

using kelmar::testing::ByteBuilder;
using kelmar::testing::Bytes;
using kelmar::testing::EnvOp;
using kelmar::testing::ReadFileBytes;
using kelmar::testing::SecondProcess;
using test::AllChars;
using test::AreaLockedAgainstOthers;
using test::U16At;
using test::U32At;

// 2024-01-02 23:59:00 local time, and its Unix seconds.
constexpr fileio::LocalTime kNow{2024, 1, 2, 23, 59, 0, 0};
constexpr std::uint32_t kNowUnix = 1704239940;

class JamWriteTest : public test::JamAreaTest {
 protected:
  JamWriteTest() { env_.SetNow(kNow); }

  std::unique_ptr<JamMsgBase> NewArea() { return test::CreateJam(Base()); }

  static Status Save(JamMsgBase& jam, const std::string& from,
                     const std::string& to, const std::string& text) {
    return test::SaveText(jam, from, to, "About " + from, text);
  }
};

TEST_F(JamWriteTest, CreateAreaWritesAFreshInfoBlockAndFourFiles) {
  const std::string base = dir_.Join("new/dirs/general");
  JamMsgBase jam;
  jam.SetArea(base);
  EXPECT_FALSE(jam.AreaExists());
  ASSERT_EQ(jam.CreateArea(100, 30), kOk);
  EXPECT_TRUE(jam.AreaExists());
  ByteBuilder want(1024);
  want.Raw(0, std::string("JAM\0", 4))
      .U32(4, kNowUnix)     // dateCreated
      .U32(16, 0xFFFFFFFF)  // passwordCrc
      .U32(20, 1);          // baseNumber
  EXPECT_EQ(ReadFileBytes(base + ".jhr"), want.bytes());
  for (const char* ext : {".jdt", ".jdx", ".jlr"}) {
    EXPECT_TRUE(fileio::FileExists(base + ext)) << ext;
    EXPECT_EQ(fileio::FileSizeByName(base + ext), 0) << ext;
  }
  EXPECT_EQ(jam.OpenArea(), kOk);
  EXPECT_EQ(jam.HighestNumber(), 0);
}

TEST_F(JamWriteTest, CreateAreaOnAnExistingAreaChangesNothing) {
  auto jam = NewArea();
  ASSERT_EQ(Save(*jam, "Joe", "Bob", "one\r"), kOk);
  ASSERT_EQ(Save(*jam, "Ann", "Bob", "two\r"), kOk);
  ASSERT_EQ(jam->CloseArea(), kOk);
  // A renumbered area: its messages start at 50.
  kelmar::testing::PatchFile(Base() + ".jhr", 20, Bytes{50, 0, 0, 0});
  std::vector<Bytes> before;
  for (const char* ext : {".jhr", ".jdt", ".jdx", ".jlr"}) {
    before.push_back(ReadFileBytes(Base() + ext));
  }
  env_.SetNow(fileio::LocalTime{2030, 5, 5, 5, 5, 0, 0});
  JamMsgBase again;
  again.SetArea(Base());
  ASSERT_EQ(again.CreateArea(0, 0), kOk);
  int i = 0;
  for (const char* ext : {".jhr", ".jdt", ".jdx", ".jlr"}) {
    EXPECT_EQ(ReadFileBytes(Base() + ext), before[i++]) << ext;
  }
  ASSERT_EQ(again.OpenArea(), kOk);
  EXPECT_EQ(again.HighestNumber(), 51);
  EXPECT_EQ(again.MessageCount(), 2);
}

TEST_F(JamWriteTest, CreateAreaRepairsAHeaderFileWithoutInfoBlock) {
  // A header file too short for an info block gets a fresh one; bytes
  // behind the first 1024 of a longer unsigned file stay.
  Bytes junk(1100, 0x33);
  ASSERT_TRUE(kelmar::testing::WriteFileBytes(Base() + ".jhr", junk));
  JamMsgBase jam;
  jam.SetArea(Base());
  ASSERT_EQ(jam.CreateArea(0, 0), kOk);
  const Bytes after = ReadFileBytes(Base() + ".jhr");
  ASSERT_EQ(after.size(), 1100u);
  EXPECT_EQ(U32At(after, 0), 0x004D414Au);  // "JAM\0"
  EXPECT_EQ(U32At(after, 20), 1u);
  EXPECT_EQ(after[1024], 0x33);
}

// An area the caller may only read, that CreateArea cannot complete: what
// failed is the refused creation of the header file, the refused look at
// it, or the file the area lacks.
TEST_F(JamWriteTest, AReadOnlyAreaThatCannotBeMadeNamesWhatFailed) {
  enum class Area { kNone, kWhole, kWithoutText };
  struct Case {
    const char* what;
    Area area;
    EnvOp op;  // failed once with `injected`; kCount: none
    Status injected;
    FileOperation operation;
    // The extension of the file named, "" for none: a missing file has
    // the format's own spelling.
    const char* file;
  };
  const Case cases[] = {
      {"no area at all", Area::kNone, EnvOp::kCount, kOk,
       FileOperation::kCreate, ".jhr"},
      {"no text file", Area::kWithoutText, EnvOp::kCount, kOk,
       FileOperation::kNone, ".JDT"},
      {"header file will not open", Area::kWhole, EnvOp::kOpen,
       kTooManyOpenFiles, FileOperation::kOpen, ".jhr"},
      {"header file will not read", Area::kWhole, EnvOp::kRead, kInvalidHandle,
       FileOperation::kRead, ".jhr"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    kelmar::testing::TempDir dir;
    const std::string base = dir.Join("area");
    if (c.area != Area::kNone) test::CreateJam(base);
    if (c.area == Area::kWithoutText) {
      ASSERT_EQ(std::remove((base + ".jdt").c_str()), 0);
    }
    kelmar::testing::ReadOnlyDirEnv env;
    kelmar::testing::EnvOverride use(&env);
    env.RefuseWrites(true);
    // The creating open is refused before it reaches the faults: the one
    // failed is the look at what is there.
    if (c.op != EnvOp::kCount) env.FailNext(c.op, 1, c.injected);
    JamMsgBase jam;
    jam.SetArea(base);
    EXPECT_EQ(jam.CreateArea(0, 0), kAccessDenied);
    const Failure failure = jam.LastFailure();
    EXPECT_EQ(failure.status, kAccessDenied);
    EXPECT_EQ(failure.operation, c.operation);
    EXPECT_EQ(failure.path, base + c.file);
    EXPECT_EQ(failure.systemError, 0);
  }
}

TEST_F(JamWriteTest, NewFilesFollowTheCaseOfTheAreasOtherFiles) {
  // An area a DOS-era program made with upper-case extensions and no
  // last-read file: the new file is upper case too.
  test::AreaBytes area;
  ASSERT_TRUE(area.Write(Base(), ".JHR", ".JDT", ".JDX"));
  JamMsgBase jam;
  jam.SetArea(Base());
  ASSERT_EQ(jam.CreateArea(0, 0), kOk);
  EXPECT_TRUE(fileio::FileExists(Base() + ".JLR"));
  EXPECT_FALSE(fileio::FileExists(Base() + ".jlr"));
  EXPECT_FALSE(fileio::FileExists(Base() + ".jhr"));
  ASSERT_EQ(jam.OpenArea(), kOk);
  jam.SetLastRead(1, 5);
  EXPECT_EQ(ReadFileBytes(Base() + ".JLR").size(), 16u);

  // A new area gets lower-case names, which Linux JAM programs expect.
  const std::string fresh = dir_.Join("fresh");
  JamMsgBase made;
  made.SetArea(fresh);
  ASSERT_EQ(made.CreateArea(0, 0), kOk);
  for (const char* ext : {".jhr", ".jdt", ".jdx", ".jlr"}) {
    EXPECT_TRUE(fileio::FileExists(fresh + ext)) << ext;
  }
}

TEST_F(JamWriteTest, SaveWritesTextHeaderIndexAndCounters) {
  auto jam = NewArea();
  jam->BeginNewMessage();
  jam->SetFromName("Joe");
  jam->SetToName("Bob");
  jam->SetSubject("Hi");
  jam->SetOrigAddr(FidoAddr{2, 280, 1, 0});
  jam->SetDestAddr(FidoAddr{1, 2, 3, 4});
  jam->SetDateText("06-14-94");
  jam->SetTimeText("09:05");
  jam->SetLocalFlag(true);
  jam->SetPrivateFlag(true);
  jam->SetReplyTo(7);
  jam->SetSeeAlso(8);
  jam->SetNextSeeAlso(9);
  jam->SetCost(12);
  jam->SetMailKind(1);
  jam->PutKludgeLine("\x01MSGID: 2:280/1 abcd1234");
  jam->PutLine("aaa");
  jam->PutLine("bbb");
  ASSERT_EQ(jam->SaveMessage(), kOk);

  EXPECT_EQ(ReadFileBytes(Base() + ".jdt"),
            kelmar::testing::ToBytes("aaa\rbbb\r"));
  ByteBuilder idx;
  idx.AppendU32(0x0A344EBF).AppendU32(1024);  // JamCrc("bob"), header offset
  EXPECT_EQ(ReadFileBytes(Base() + ".jdx"), idx.bytes());

  ByteBuilder subs;
  auto sub = [&subs](std::uint16_t id, const std::string& data) {
    subs.AppendU16(id).AppendU16(0).AppendU32(
        static_cast<std::uint32_t>(data.size()));
    subs.AppendRaw(data);
  };
  sub(4, "2:280/1 abcd1234");  // control lines first
  sub(3, "Bob");
  sub(2, "Joe");
  sub(6, "Hi");
  sub(1, "1:2/3.4");
  sub(0, "2:280/1");
  ByteBuilder hdr(76);
  hdr.Raw(0, std::string("JAM\0", 4))
      .U16(4, 1)
      .U32(8, static_cast<std::uint32_t>(subs.size()))
      .U32(16, 0x8506FE29)  // msgIdCrc
      .U32(20, 0xFFFFFFFF)  // replyIdCrc
      .U32(24, 7)
      .U32(28, 8)
      .U32(32, 9)
      .U32(36, 771584700)   // 1994-06-14 09:05
      .U32(44, kNowUnix)    // dateProcessed
      .U32(48, 1)           // msgNumber
      .U32(52, 0x01000005)  // echomail, private, local
      .U32(60, 0)           // textOffset
      .U32(64, 8)           // textLength
      .U32(68, 0xFFFFFFFF)
      .U32(72, 12);
  hdr.AppendRaw(subs.bytes());
  const Bytes jhr = ReadFileBytes(Base() + ".jhr");
  ASSERT_EQ(jhr.size(), 1024 + hdr.size());
  EXPECT_EQ(Bytes(jhr.begin() + 1024, jhr.end()), hdr.bytes());
  EXPECT_EQ(U32At(jhr, 8), 1u);   // modCounter
  EXPECT_EQ(U32At(jhr, 12), 1u);  // activeCount
  EXPECT_EQ(jam->MessageCount(), 1);

  // A second message follows the first in every file.
  ASSERT_EQ(Save(*jam, "Ann", "", "x"), kOk);
  const Bytes jdx = ReadFileBytes(Base() + ".jdx");
  ASSERT_EQ(jdx.size(), 16u);
  EXPECT_EQ(U32At(jdx, 8), 0xFFFFFFFFu);  // the empty recipient's CRC
  EXPECT_EQ(U32At(jdx, 12), jhr.size());
  const Bytes jhr2 = ReadFileBytes(Base() + ".jhr");
  EXPECT_EQ(U32At(jhr2, jhr.size() + 48), 2u);  // msgNumber
  EXPECT_EQ(U32At(jhr2, jhr.size() + 60), 8u);  // textOffset
  EXPECT_EQ(U32At(jhr2, jhr.size() + 64), 3u);  // "x" CR LF
  EXPECT_EQ(U32At(jhr2, 12), 2u);
  EXPECT_EQ(U32At(jhr2, 8), 2u);
}

TEST_F(JamWriteTest, AFileRequestKeepsItsNameInItsOwnSubfield) {
  auto jam = NewArea();
  jam->BeginNewMessage();
  jam->SetSubject("FILES.ZIP");
  jam->SetFileReqFlag(true);
  ASSERT_EQ(jam->SaveMessage(), kOk);
  const Bytes jhr = ReadFileBytes(Base() + ".jhr");
  EXPECT_EQ(U32At(jhr, 1024 + 8), 8u + 9u);  // the one subfield
  EXPECT_EQ(U16At(jhr, 1024 + 76), 11);
  EXPECT_EQ(U32At(jhr, 1024 + 52) & 0x00001000u, 0x00001000u);
  jam->GoFirst(1);
  jam->LoadHeader();
  EXPECT_TRUE(jam->IsFileReq());
  EXPECT_EQ(jam->Subject(), "FILES.ZIP");
}

TEST_F(JamWriteTest, TextEndsWithCarriageReturnOrGetsOne) {
  struct Case {
    std::vector<std::string> lines;  // put with PutLine
    std::string tail;                // then PutText
    std::string stored;
  };
  const Case cases[] = {
      {{"aaa", "bbb"}, "", "aaa\rbbb\r"},
      {{}, "aaa", "aaa\r\n"},
      {{}, "", ""},
      {{"aaa"}, "\n", "aaa\r\n"},  // a line feed does not count as text
  };
  auto jam = NewArea();
  std::uint32_t offset = 0;
  int number = 0;
  for (const Case& c : cases) {
    jam->BeginNewMessage();
    for (const std::string& l : c.lines) jam->PutLine(l);
    jam->PutText(c.tail);
    ASSERT_EQ(jam->SaveMessage(), kOk);
    jam->GoFirst(++number);
    jam->LoadHeader();
    jam->LoadText();
    EXPECT_EQ(AllChars(*jam), c.stored);
    const Bytes jdt = ReadFileBytes(Base() + ".jdt");
    EXPECT_EQ(std::string(jdt.begin() + offset, jdt.end()), c.stored);
    offset = static_cast<std::uint32_t>(jdt.size());
  }
}

TEST_F(JamWriteTest, ControlLinesBecomeSubfields) {
  struct Case {
    std::string line;
    int id;  // -1: nothing stored
    std::string data;
  };
  const Case cases[] = {
      {"\x01MSGID: 1:2/3 abcd1234", 4, "1:2/3 abcd1234"},
      {"\x01REPLY: 1:2/3 00000001", 5, "1:2/3 00000001"},
      {"\x01REPLY:x", 5, "x"},  // no blank after the colon: nothing lost
      {"\x01PID: KELMAR 2.1", 7, "KELMAR 2.1"},
      {"\x01PATH: 280/1 2", 2002, "280/1 2"},
      {"\x01INTL 1:2/3 2:280/1", -1, ""},
      {"\x01TOPT 4", -1, ""},
      {"\x01"
       "FMPT 5",
       -1, ""},
      {"Via 1:2/3", 2000, "Via 1:2/3"},  // no code 1 is fine too
      {"\x01  TZUTC: 0100  ", 2000, "TZUTC: 0100"},
  };
  auto jam = NewArea();
  int number = 0;
  for (const Case& c : cases) {
    jam->BeginNewMessage();
    jam->PutKludgeLine(c.line);
    ASSERT_EQ(jam->SaveMessage(), kOk);
    jam->GoFirst(++number);
    jam->LoadHeader();
    jam->LoadText();
    const std::string text = AllChars(*jam);
    if (c.id < 0) {
      EXPECT_EQ(text, "") << c.line;  // nothing went into the text either
      continue;
    }
    // The raw subfield: the only one of this header.
    const Bytes jhr = ReadFileBytes(Base() + ".jhr");
    const Bytes jdx = ReadFileBytes(Base() + ".jdx");
    const std::uint32_t at = U32At(jdx, (number - 1) * 8 + 4);
    EXPECT_EQ(U32At(jhr, at + 8), 8 + c.data.size()) << c.line;
    EXPECT_EQ(U16At(jhr, at + 76), c.id) << c.line;
    EXPECT_EQ(std::string(jhr.begin() + at + 84,
                          jhr.begin() + at + 84 + c.data.size()),
              c.data)
        << c.line;
    if (c.id == 4) {
      EXPECT_EQ(U32At(jhr, at + 16), 0x91E5AECEu);  // msgIdCrc
    }
    if (c.id == 5 && c.data == "1:2/3 00000001") {
      EXPECT_EQ(U32At(jhr, at + 20), 0x1BD5A21Du);  // replyIdCrc
    }
    if (c.id != 4) {
      EXPECT_EQ(U32At(jhr, at + 16), 0xFFFFFFFFu);
    }
  }
}

TEST_F(JamWriteTest, MailKindSetsItsAttribute) {
  struct Case {
    std::uint8_t kind;
    std::uint32_t bits;
  };
  const Case cases[] = {
      {0, 0x00800000}, {1, 0x01000000}, {2, 0x02000000}, {3, 0}};
  auto jam = NewArea();
  for (const Case& c : cases) {
    jam->SetMailKind(c.kind);
    ASSERT_EQ(Save(*jam, "Joe", "Bob", "x\r"), kOk);
  }
  const Bytes jhr = ReadFileBytes(Base() + ".jhr");
  const Bytes jdx = ReadFileBytes(Base() + ".jdx");
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(U32At(jhr, U32At(jdx, i * 8 + 4) + 52), cases[i].bits)
        << int{cases[i].kind};
  }
}

TEST_F(JamWriteTest, LongTextsGoThroughAnUnnamedSpoolFile) {
  // The spool lives in $TMPDIR and is never named: neither there nor in
  // the current directory does a file appear while the text is built.
  kelmar::testing::TempDir tmp;
  const char* oldTmp = std::getenv("TMPDIR");
  const std::string saved = oldTmp ? oldTmp : "";
  setenv("TMPDIR", tmp.path().c_str(), 1);
  auto jam = NewArea();
  std::string text;
  for (int i = 0; i < 10000; ++i) text += static_cast<char>('a' + i % 26);
  jam->BeginNewMessage();
  jam->SetFromName("Long");
  const int spoolsBefore = env_.calls(EnvOp::kMakeTempName);
  jam->PutText(text);
  std::vector<fileio::DirEntry> entries;
  ASSERT_EQ(fileio::PosixEnv()->ListDir(tmp.path(), &entries), kOk);
  EXPECT_TRUE(entries.empty());
  EXPECT_EQ(env_.calls(EnvOp::kMakeTempName), spoolsBefore);
  ASSERT_EQ(jam->SaveMessage(), kOk);
  if (oldTmp) {
    setenv("TMPDIR", saved.c_str(), 1);
  } else {
    unsetenv("TMPDIR");
  }
  jam->GoFirst(1);
  jam->LoadHeader();
  jam->LoadText();
  EXPECT_EQ(AllChars(*jam), text + "\r\n");
  EXPECT_EQ(ReadFileBytes(Base() + ".jdt").size(), 10002u);
}

TEST_F(JamWriteTest, ASpoolThatCannotBeHadFailsTheSave) {
  auto jam = NewArea();
  jam->BeginNewMessage();
  // The 4001st character needs the spool; its first write comes up short.
  jam->PutText(std::string(4000, 'a'));
  env_.ShortWriteNext(1);
  jam->PutText(std::string(2000, 'b'));
  EXPECT_EQ(jam->SaveMessage(), kShortWrite);
  EXPECT_EQ(fileio::FileSizeByName(Base() + ".jdt"), 0);
  EXPECT_EQ(fileio::FileSizeByName(Base() + ".jdx"), 0);

  // A spool closed with the area is gone: neither more text nor the save
  // goes on without the text's beginning.
  for (const std::string& more : {std::string(), std::string(4000, 'c')}) {
    jam->BeginNewMessage();
    jam->PutText(std::string(5000, 'a'));
    ASSERT_EQ(jam->CloseArea(), kOk);
    ASSERT_EQ(jam->OpenArea(), kOk);
    jam->PutText(more);
    EXPECT_EQ(jam->SaveMessage(), kInvalidHandle) << more.size();
    EXPECT_EQ(fileio::FileSizeByName(Base() + ".jdx"), 0);
  }
}

TEST_F(JamWriteTest, AFailedSaveOfALongTextLeavesNothingAndEndsTheDraft) {
  // A long text, partly spooled: the second write into the text file fails
  // after the first 32 KiB were copied. Nothing of the save stays, the
  // draft is gone, and the text built again is stored whole.
  class SecondTextWriteFails : public kelmar::testing::FaultEnv {
   public:
    Status WriteAt(int fd, std::int64_t offset, const void* buf,
                   std::size_t n) override {
      if (armed && offset > 0 && offset % 32768 == 5) return kShortWrite;
      return FaultEnv::WriteAt(fd, offset, buf, n);
    }
    bool armed = true;
  };
  auto jam = NewArea();
  ASSERT_EQ(Save(*jam, "Joe", "Bob", "five\r"), kOk);  // 5 text bytes
  const std::vector<Bytes> before = {ReadFileBytes(Base() + ".jhr"),
                                     ReadFileBytes(Base() + ".jdt"),
                                     ReadFileBytes(Base() + ".jdx")};
  std::string text;
  for (int i = 0; i < 40000; ++i) text += static_cast<char>('a' + i % 26);
  SecondTextWriteFails env;
  kelmar::testing::EnvOverride use(&env);
  jam->BeginNewMessage();
  jam->SetFromName("Long");
  jam->PutText(text);
  EXPECT_EQ(jam->SaveMessage(), kShortWrite);
  EXPECT_EQ(ReadFileBytes(Base() + ".jhr"), before[0]);
  EXPECT_EQ(ReadFileBytes(Base() + ".jdt"), before[1]);
  EXPECT_EQ(ReadFileBytes(Base() + ".jdx"), before[2]);
  EXPECT_EQ(jam->SaveMessage(), kJamNoDraft);

  env.armed = false;
  jam->BeginNewMessage();
  jam->SetFromName("Long");
  jam->PutText(text);
  ASSERT_EQ(jam->SaveMessage(), kOk);
  EXPECT_EQ(jam->HighestNumber(), 2);
  jam->GoFirst(2);
  jam->LoadHeader();
  jam->LoadText();
  EXPECT_EQ(AllChars(*jam), text + "\r\n");
  EXPECT_EQ(jam->status(), kOk);
}

TEST_F(JamWriteTest, SubfieldsThatDoNotFitFailTheSave) {
  auto jam = NewArea();
  const Bytes before = ReadFileBytes(Base() + ".jhr");
  // Control lines that leave no room for the names and the subject.
  jam->BeginNewMessage();
  jam->SetFromName("Joe Sender");
  jam->SetToName("Bob Receiver");
  jam->SetSubject("A subject that must not be lost");
  for (int i = 0; i < 15; ++i) {
    jam->PutKludgeLine("\x01PATH: " + std::string(255, '1'));  // 263 each
  }
  jam->PutLine("text");
  EXPECT_EQ(jam->SaveMessage(), kJamHeaderFull);
  // A control line that does not fit at all is not silently dropped.
  jam->BeginNewMessage();
  for (int i = 0; i < 16; ++i) {
    jam->PutKludgeLine("\x01PATH: " + std::string(255, '2'));
  }
  EXPECT_EQ(jam->SaveMessage(), kJamHeaderFull);
  EXPECT_EQ(ReadFileBytes(Base() + ".jhr"), before);
  EXPECT_EQ(fileio::FileSizeByName(Base() + ".jdt"), 0);
  EXPECT_EQ(fileio::FileSizeByName(Base() + ".jdx"), 0);
  // Just fitting: 15 of them and short names make 3999 bytes at most.
  jam->BeginNewMessage();
  for (int i = 0; i < 15; ++i) {
    jam->PutKludgeLine("\x01PATH: " + std::string(255, '3'));
  }
  jam->SetFromName("J");
  EXPECT_EQ(jam->SaveMessage(), kOk);
}

TEST_F(JamWriteTest, ChangesWithoutTheLockWriteNothing) {
  auto jam = NewArea();
  ASSERT_EQ(Save(*jam, "Joe", "Bob", "one\r"), kOk);
  jam->GoFirst(1);
  jam->LoadHeader();
  std::vector<Bytes> before;
  for (const char* ext : {".jhr", ".jdt", ".jdx"}) {
    before.push_back(ReadFileBytes(Base() + ext));
  }
  auto other = SecondProcess::HoldLock(Base() + ".jhr", 0, 1);
  ASSERT_TRUE(other->ready()) << other->failure();

  EXPECT_EQ(Save(*jam, "Ann", "Bob", "two\r"), kAccessDenied);
  EXPECT_EQ(env_.sleepCalls(), fileio::FileRetries);  // paced retries
  jam->GoFirst(1);
  jam->LoadHeader();
  jam->SetReceivedFlag(true);
  jam->RewriteHeader();
  EXPECT_NE(jam->status(), kOk);
  jam->DeleteMessage();
  EXPECT_NE(jam->status(), kOk);
  // A LockArea that failed leaves a nested one failing too, so a save
  // inside it writes nothing either.
  EXPECT_FALSE(jam->LockArea());
  EXPECT_FALSE(jam->LockArea());
  EXPECT_EQ(Save(*jam, "Nested", "Bob", "three\r"), kAccessDenied);
  EXPECT_TRUE(jam->UnlockArea());   // nested: only counts
  EXPECT_FALSE(jam->UnlockArea());  // the lock was never held
  int i = 0;
  for (const char* ext : {".jhr", ".jdt", ".jdx"}) {
    EXPECT_EQ(ReadFileBytes(Base() + ext), before[i++]) << ext;
  }
  EXPECT_EQ(jam->MessageCount(), 1);

  other->Release();
  EXPECT_EQ(Save(*jam, "Ann", "Bob", "two\r"), kOk);
  EXPECT_EQ(jam->HighestNumber(), 2);
}

TEST_F(JamWriteTest, NestedLocksHoldUntilTheLastUnlock) {
  auto jam = NewArea();
  const int locksBefore = env_.calls(EnvOp::kLockRange);
  ASSERT_TRUE(jam->LockArea());
  const int reads = env_.calls(EnvOp::kRead);
  ASSERT_TRUE(jam->LockArea());  // nested: no file access at all
  EXPECT_EQ(env_.calls(EnvOp::kRead), reads);
  EXPECT_EQ(env_.calls(EnvOp::kLockRange), locksBefore + 1);
  ASSERT_EQ(Save(*jam, "Joe", "Bob", "x\r"), kOk);  // inside the lock
  EXPECT_TRUE(jam->UnlockArea());
  EXPECT_TRUE(AreaLockedAgainstOthers(Base() + ".jhr"));
  // The save wrote its counters before its index record.
  EXPECT_EQ(U32At(ReadFileBytes(Base() + ".jhr"), 12), 1u);
  EXPECT_TRUE(jam->UnlockArea());
  EXPECT_FALSE(AreaLockedAgainstOthers(Base() + ".jhr"));
  EXPECT_EQ(U32At(ReadFileBytes(Base() + ".jhr"), 12), 1u);
  EXPECT_FALSE(jam->UnlockArea());  // unmatched
}

TEST_F(JamWriteTest, UnreadableInfoBlockIsNotWrittenBack) {
  auto jam = NewArea();
  ASSERT_EQ(Save(*jam, "Joe", "Bob", "x\r"), kOk);
  // Another program cut the header file while it was open here.
  ASSERT_TRUE(kelmar::testing::CutFile(Base() + ".jhr", 500));
  EXPECT_FALSE(jam->LockArea());
  EXPECT_EQ(jam->status(), kJamShortRead);
  EXPECT_TRUE(jam->UnlockArea());  // released, nothing written
  EXPECT_EQ(fileio::FileSizeByName(Base() + ".jhr"), 500);
  EXPECT_FALSE(AreaLockedAgainstOthers(Base() + ".jhr"));  // released
}

TEST_F(JamWriteTest, LockingReadsTheAreaAfresh) {
  auto jam = NewArea();
  for (int i = 0; i < 3; ++i) ASSERT_EQ(Save(*jam, "Joe", "Bob", "x\r"), kOk);
  jam->GoFirst(1);
  jam->LoadHeader();
  jam->LoadText();
  AllChars(*jam);  // index and text windows now cached
  // Another program renumbers the area: its messages start at 10.
  ASSERT_TRUE(
      kelmar::testing::PatchFile(Base() + ".jhr", 20, Bytes{10, 0, 0, 0}));
  EXPECT_EQ(jam->HighestNumber(), 3);  // still the block read at open
  ASSERT_TRUE(jam->LockArea());
  EXPECT_EQ(jam->HighestNumber(), 12);
  ASSERT_TRUE(jam->UnlockArea());
  ASSERT_EQ(Save(*jam, "Ann", "Bob", "y\r"), kOk);
  jam->GoFirst(13);
  jam->LoadHeader();
  EXPECT_EQ(jam->MsgNumber(), 13);
  EXPECT_EQ(jam->FromName(), "Ann");
}

TEST_F(JamWriteTest, RewriteHeaderWritesOnlyTheLoadedFixedHeader) {
  auto jam = NewArea();
  ASSERT_EQ(Save(*jam, "Joe", "Bob", "one\r"), kOk);
  ASSERT_EQ(Save(*jam, "Ann", "Bob", "two\r"), kOk);
  const Bytes before = ReadFileBytes(Base() + ".jhr");
  const std::uint32_t second = U32At(ReadFileBytes(Base() + ".jdx"), 12);
  jam->GoFirst(2);
  jam->LoadHeader();
  jam->SetReceivedFlag(true);
  jam->RewriteHeader();
  EXPECT_EQ(jam->status(), kOk);
  Bytes want = before;
  want[second + 52] |= 0x08;  // the received bit, nothing else
  EXPECT_EQ(ReadFileBytes(Base() + ".jhr"), want);

  // Nothing loaded (a message being built): nothing written.
  jam->BeginNewMessage();
  jam->SetReceivedFlag(true);
  jam->RewriteHeader();
  EXPECT_EQ(ReadFileBytes(Base() + ".jhr"), want);
}

TEST_F(JamWriteTest, RewriteHeaderLeavesADeletedMessageAlone) {
  auto jam = NewArea();
  ASSERT_EQ(Save(*jam, "Joe", "Bob", "one\r"), kOk);
  jam->GoFirst(1);
  jam->LoadHeader();
  // Another handle (another program) deletes it meanwhile.
  auto other = test::OpenJam(Base());
  other->GoFirst(1);
  other->LoadHeader();
  other->DeleteMessage();
  ASSERT_EQ(other->status(), kOk);
  const Bytes before = ReadFileBytes(Base() + ".jhr");
  jam->SetPrivateFlag(true);
  jam->RewriteHeader();
  EXPECT_NE(jam->status(), kOk);
  EXPECT_EQ(ReadFileBytes(Base() + ".jhr"), before);  // deleted bit stays
}

TEST_F(JamWriteTest, DeleteMarksHeaderAndOneIndexRecord) {
  auto jam = NewArea();
  for (int i = 0; i < 4; ++i) ASSERT_EQ(Save(*jam, "Joe", "Bob", "x\r"), kOk);
  // This handle walks first, so its index window holds all four records.
  jam->GoFirst(1);
  jam->LoadHeader();
  // Meanwhile another handle deletes message 2.
  auto other = test::OpenJam(Base());
  other->GoFirst(2);
  other->LoadHeader();
  other->DeleteMessage();
  const Bytes jdx1 = ReadFileBytes(Base() + ".jdx");
  EXPECT_EQ(U32At(jdx1, 8), 0xFFFFFFFFu);
  EXPECT_EQ(U32At(jdx1, 12), 0xFFFFFFFFu);

  jam->GoFirst(3);
  jam->LoadHeader();
  const std::uint32_t third = U32At(jdx1, 20);
  jam->DeleteMessage();
  EXPECT_EQ(jam->status(), kOk);
  const Bytes jdx = ReadFileBytes(Base() + ".jdx");
  Bytes want = jdx1;
  for (int i = 16; i < 24; ++i) want[i] = 0xFF;
  EXPECT_EQ(jdx, want);  // message 2 stays deleted
  const Bytes jhr = ReadFileBytes(Base() + ".jhr");
  EXPECT_EQ(U32At(jhr, third + 52) & 0x80000000u, 0x80000000u);
  EXPECT_EQ(U32At(jhr, 12), 2u);  // activeCount
  EXPECT_EQ(U32At(jhr, 8), 6u);   // modCounter: 4 saves, 2 deletes
  EXPECT_EQ(jam->MessageCount(), 2);

  // Deleting it again changes nothing.
  jam->LoadHeader();
  EXPECT_TRUE(jam->IsDeleted());
  jam->DeleteMessage();
  EXPECT_EQ(ReadFileBytes(Base() + ".jhr"), jhr);
  EXPECT_EQ(ReadFileBytes(Base() + ".jdx"), jdx);

  std::vector<int> left;
  for (jam->GoFirst(1); jam->IsFound(); jam->GoNext()) {
    jam->LoadHeader();
    left.push_back(jam->MsgNumber());
  }
  EXPECT_EQ(left, (std::vector<int>{1, 4}));
}

TEST_F(JamWriteTest, DeleteActsOnTheCurrentMessage) {
  auto jam = NewArea();
  ASSERT_EQ(Save(*jam, "Joe", "Bob", "one\r"), kOk);
  ASSERT_EQ(Save(*jam, "Ann", "Bob", "two\r"), kOk);
  jam->GoFirst(1);
  jam->LoadHeader();  // message 1 loaded ...
  jam->GoNext();      // ... but 2 is the current one
  jam->DeleteMessage();
  EXPECT_EQ(jam->status(), kOk);
  jam->GoFirst(1);
  jam->LoadHeader();
  EXPECT_EQ(jam->FromName(), "Joe");  // untouched
  EXPECT_FALSE(jam->IsDeleted());
  jam->GoNext();
  EXPECT_FALSE(jam->IsFound());
  EXPECT_EQ(jam->MessageCount(), 1);
}

TEST_F(JamWriteTest, AFailedDeleteKeepsTheCount) {
  auto jam = NewArea();
  ASSERT_EQ(Save(*jam, "Joe", "Bob", "x\r"), kOk);
  jam->GoFirst(1);
  jam->LoadHeader();
  env_.FailNext(EnvOp::kWrite, 1, kAccessDenied);  // the header write
  jam->DeleteMessage();
  EXPECT_EQ(jam->status(), kAccessDenied);
  EXPECT_FALSE(jam->IsDeleted());
  EXPECT_EQ(jam->MessageCount(), 1);
  EXPECT_EQ(U32At(ReadFileBytes(Base() + ".jhr"), 12), 1u);
  EXPECT_EQ(U32At(ReadFileBytes(Base() + ".jdx"), 4), 1024u);
}

TEST_F(JamWriteTest, AFailedHeaderWriteLeavesNoIndexRecord) {
  auto jam = NewArea();
  ASSERT_EQ(Save(*jam, "Joe", "Bob", "x\r"), kOk);
  const Bytes jdx = ReadFileBytes(Base() + ".jdx");
  // A message without text: the first write of its save is the header's.
  jam->BeginNewMessage();
  jam->SetFromName("Ann");
  env_.FailNext(EnvOp::kWrite, 1, kShortWrite);
  EXPECT_EQ(jam->SaveMessage(), kShortWrite);
  EXPECT_EQ(ReadFileBytes(Base() + ".jdx"), jdx);
  EXPECT_EQ(jam->MessageCount(), 1);
  EXPECT_EQ(U32At(ReadFileBytes(Base() + ".jhr"), 12), 1u);
  // The next save takes the number and its record points at its header.
  ASSERT_EQ(Save(*jam, "Cy", "Bob", "y\r"), kOk);
  jam->GoFirst(2);
  jam->LoadHeader();
  EXPECT_EQ(jam->FromName(), "Cy");
  EXPECT_EQ(jam->MsgNumber(), 2);
}

TEST_F(JamWriteTest, LastReadRecordsAreFoundAndUpdated) {
  auto jam = NewArea();
  EXPECT_EQ(jam->LastRead(7), 0);
  jam->SetLastRead(7, 42);
  ByteBuilder want;
  want.AppendU32(7).AppendU32(7).AppendU32(42).AppendU32(42);
  EXPECT_EQ(ReadFileBytes(Base() + ".jlr"), want.bytes());
  EXPECT_EQ(jam->LastRead(7), 42);
  jam->SetLastRead(9, 3);
  jam->SetLastRead(7, 50);  // in place
  want.AppendU32(9).AppendU32(9).AppendU32(3).AppendU32(3);
  want.U32(8, 50).U32(12, 50);
  EXPECT_EQ(ReadFileBytes(Base() + ".jlr"), want.bytes());
  EXPECT_EQ(jam->LastRead(9), 3);
  EXPECT_EQ(jam->LastRead(8), 0);

  // Two records of one user in a block: the last of them counts.
  ByteBuilder dup;
  dup.AppendU32(0).AppendU32(5).AppendU32(1).AppendU32(10);
  dup.AppendU32(0).AppendU32(5).AppendU32(2).AppendU32(20);
  ASSERT_TRUE(kelmar::testing::WriteFileBytes(Base() + ".jlr", dup.bytes()));
  EXPECT_EQ(jam->LastRead(5), 20);
  // A user beyond the first block of 100 records.
  ByteBuilder many;
  for (int i = 0; i < 150; ++i) {
    many.AppendU32(i).AppendU32(i).AppendU32(i).AppendU32(1000 + i);
  }
  ASSERT_TRUE(kelmar::testing::WriteFileBytes(Base() + ".jlr", many.bytes()));
  EXPECT_EQ(jam->LastRead(120), 1120);
  jam->SetLastRead(120, 5);
  EXPECT_EQ(U32At(ReadFileBytes(Base() + ".jlr"), 120 * 16 + 12), 5u);

  // Without the file: 0, and nothing is created.
  fileio::RemoveFile(Base() + ".jlr");
  EXPECT_EQ(jam->LastRead(7), 0);
  jam->SetLastRead(7, 1);
  EXPECT_FALSE(fileio::FileExists(Base() + ".jlr"));
  EXPECT_NE(jam->status(), kOk);
}

TEST_F(JamWriteTest, AddressedToScanFindsUnreceivedMessages) {
  auto jam = NewArea();
  struct Msg {
    const char* to;
    bool received;
  };
  const Msg msgs[] = {
      {"Bob Smith", false},  // 1 hit
      {"Alice", false},      // 2 hit
      {"bob smith", true},   // 3 received: no hit
      {"Carol", false},      // 4
      {"", false},           // 5 empty recipient
      {"BOB SMITH", false},  // 6 hit, any case
  };
  for (const Msg& m : msgs) {
    jam->BeginNewMessage();
    jam->SetToName(m.to);
    jam->SetReceivedFlag(m.received);
    jam->PutLine("x");
    ASSERT_EQ(jam->SaveMessage(), kOk);
  }
  std::vector<int> hits;
  std::vector<std::string> names;
  for (jam->FirstAddressedTo("bob smith", "ALICE"); jam->AddressedToFound();
       jam->NextAddressedTo()) {
    jam->LoadHeader();
    hits.push_back(jam->MsgNumber());
    names.push_back(jam->ToName());
  }
  EXPECT_EQ(hits, (std::vector<int>{1, 2, 6}));
  EXPECT_EQ(names,
            (std::vector<std::string>{"Bob Smith", "Alice", "BOB SMITH"}));

  // A read error ends the scan without a hit.
  jam->FirstAddressedTo("Nobody", "Carol");
  ASSERT_TRUE(jam->AddressedToFound());
  EXPECT_EQ(jam->MsgNumber(), 4);
  auto fresh = test::OpenJam(Base());
  env_.FailNext(EnvOp::kRead, 1, kInvalidHandle);
  fresh->FirstAddressedTo("Bob Smith", "Alice");
  EXPECT_FALSE(fresh->AddressedToFound());
}

TEST_F(JamWriteTest, BuildingAfterReadingNeverMixesTheTwo) {
  auto jam = NewArea();
  ASSERT_EQ(Save(*jam, "Joe", "Bob", "first message\r"), kOk);
  jam->GoFirst(1);
  jam->LoadHeader();
  jam->LoadText();
  AllChars(*jam);  // the text window now holds the text file's bytes
  ASSERT_EQ(Save(*jam, "Ann", "Bob", "second\r"), kOk);
  ASSERT_EQ(Save(*jam, "Cy", "Bob", ""), kOk);  // empty text stays empty
  const std::vector<std::string> texts = {"first message\r", "second\r", ""};
  jam->GoFirst(1);
  for (const std::string& want : texts) {
    ASSERT_TRUE(jam->IsFound());
    jam->LoadHeader();
    jam->LoadText();
    EXPECT_EQ(AllChars(*jam), want);
    jam->GoNext();
  }
}

}  // namespace
}  // namespace kelmar::jam
