// JAM areas that other programs change while we have them open: headers
// rewritten in place by others, saves whose counters never reached the info
// block, locks held elsewhere, read-only files, and damaged lengths.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "jam/jam_crc.h"
#include "jam/jam_msg_base.h"
#include "jam/jam_test_fixture.h"
#include "testing/crashmail_runner.h"
#include "testing/interop_tool.h"
#include "testing/test_support.h"

namespace kelmar::jam {
namespace {

using kelmar::testing::Bytes;
using kelmar::testing::EnvOverride;
using kelmar::testing::FaultEnv;
using kelmar::testing::PatchFile;
using kelmar::testing::ReadFileBytes;
using kelmar::testing::SecondProcess;
using test::AllChars;
using test::U32At;

// Header offsets of the fixed header's fields and of the info block's.
constexpr std::size_t kAttrAt = 52;
constexpr std::size_t kActiveCountAt = 12;
constexpr std::size_t kModCounterAt = 8;
// Bits of the attribute word at kAttrAt. Masking with them lets a test check the bits it cares
// about, whatever else the word holds.
constexpr std::uint32_t kSent = 0x10;
constexpr std::uint32_t kPrivate = 0x04;
constexpr std::uint32_t kDeleted = 0x80000000;

// These helpers read the whole file from disk on each call, so a check sees what was stored and
// not what an open handle has cached. They expect the lower-case names CreateJam gives; the areas
// AreaBytes writes have upper-case extensions by default.
class JamUpdateTest : public test::JamAreaTest {
 protected:
  // Takes a message number from 1, in an area whose base number is 1. An index record is 8 bytes,
  // the recipient's CRC and then the header offset, so message 2 has its offset at 1 * 8 + 4 = 12.
  std::uint32_t HeaderOffsetOf(int number) {
    return U32At(ReadFileBytes(Base() + ".jdx"),
                 static_cast<std::size_t>(number - 1) * 8 + 4);
  }
  // Goes through the index record, so after a header has moved this reads the new one. For the
  // first message of a new area that is 1024 + 52 = 1076.
  std::uint32_t AttributesOf(int number) {
    return U32At(ReadFileBytes(Base() + ".jhr"),
                 HeaderOffsetOf(number) + kAttrAt);
  }
  std::uint32_t InfoField(std::size_t at) {
    return U32At(ReadFileBytes(Base() + ".jhr"), at);
  }
};

// The Env of a disk on which every existing file refuses write access (as
// another user's files do: the tests run as root, who is never refused).
class ReadOnlyFilesEnv : public FaultEnv {
 public:
  Status Open(const std::string& path, fileio::Access access,
              fileio::Disposition disposition, int* fd) override {
    // The refusal does not look at the disposition, so a file to be created read-write is refused
    // as well. An area must therefore exist before this Env is put in place.
    if (access == fileio::Access::kReadWrite) return kAccessDenied;
    return FaultEnv::Open(path, access, disposition, fd);
  }
};

// An Env whose writes of a whole info block (1024 bytes at offset 0) fail:
// the save's last step, after its index record was written.
class InfoWriteFailsEnv : public FaultEnv {
 public:
  Status WriteAt(int fd, std::int64_t offset, const void* buf,
                 std::size_t n) override {
    // The descriptor is not looked at: a 1024-byte write at the start of the text file would fail
    // too, so texts saved under this Env have to be short. Headers start at 1024 or later and
    // index records are 8 bytes long, so both pass.
    if (failing && offset == 0 && n == 1024) return kShortWrite;
    return FaultEnv::WriteAt(fd, offset, buf, n);
  }
  bool failing = true;
};

// Crashmail sets Sent on disk behind the back of a handle that already holds the header. If a
// later rewrite put the old attribute word back, Sent would be lost and the next scan would export
// the same message again.
TEST_F(JamUpdateTest, CrashmailScanAfterOurRewriteExportsNothingMore) {
  KELMAR_REQUIRE_TOOL("crashmail");
  kelmar::testing::Crashmail cm(dir_.path());
  cm.AddJamArea("TEST.JAM", Base());
  auto jam = test::CreateJam(Base());
  // Kind 1 gives the message the echomail attribute, 0x01000000.
  jam->SetMailKind(1);
  jam->BeginNewMessage();
  jam->SetFromName("Sysop");
  jam->SetToName("All");
  jam->SetSubject("News");
  jam->SetOrigAddr(cm.aka());
  jam->SetLocalFlag(true);
  jam->PutLine("Our echomail, to be exported once.");
  ASSERT_EQ(jam->SaveMessage(), kOk);
  jam->GoFirst(1);
  jam->LoadHeader();  // read before crashmail sets Sent
  ASSERT_FALSE(jam->IsSent());

  kelmar::testing::Crashmail::ScanResult scan = cm.Scan();
  ASSERT_EQ(scan.run.exitStatus, 0) << scan.run.output;
  ASSERT_EQ(scan.packets.size(), 1u) << cm.Log();
  ASSERT_NE(AttributesOf(1) & kSent, 0u);  // crashmail marked it exported

  // The message is loaded again and another field of it changed.
  jam->GoFirst(1);
  jam->LoadHeader();
  EXPECT_TRUE(jam->IsSent());
  jam->SetPrivateFlag(true);
  jam->RewriteHeader();
  ASSERT_EQ(jam->LastStatus(), kOk);
  // Both bits have to be there, 0x10 | 0x04 = 0x14: the one crashmail wrote and the one set here.
  EXPECT_EQ(AttributesOf(1) & (kSent | kPrivate), kSent | kPrivate);

  scan = cm.Scan();
  ASSERT_EQ(scan.run.exitStatus, 0) << scan.run.output;
  EXPECT_TRUE(scan.packets.empty()) << cm.Log();
}

// A rewrite has to carry over only the fields this handle changed and take the others from the
// header as it is on disk at that moment. Two handles on one area play the two programs.
TEST_F(JamUpdateTest, RewriteKeepsWhatOthersChangedSinceTheLoad) {
  auto jam = test::CreateJam(Base());
  ASSERT_EQ(test::SaveText(*jam, "Joe", "Bob", "One", "one\r"), kOk);
  ASSERT_EQ(test::SaveText(*jam, "Ann", "Bob", "Two", "two\r"), kOk);
  jam->GoFirst(1);
  jam->LoadHeader();

  // Another program (here another handle) marks message 1 sent and links
  // a reply to it.
  auto other = test::OpenJam(Base());
  other->GoFirst(1);
  other->LoadHeader();
  other->SetSentFlag(true);
  other->SetSeeAlso(2);
  other->RewriteHeader();
  ASSERT_EQ(other->LastStatus(), kOk);

  // A load that no walk step led to reads what is on disk now.
  jam->LoadHeader();
  EXPECT_TRUE(jam->IsSent());
  EXPECT_EQ(jam->SeeAlso(), 2);

  // A change made on what was loaded before the other program's writes
  // does not undo them.
  jam->GoFirst(1);
  jam->LoadHeader();
  // The first handle now holds a header with Sent on and Received off. The second one loads the
  // same state and then reverses both bits on disk, which makes the first handle's copy stale in
  // both directions.
  other->LoadHeader();
  other->SetReceivedFlag(true);
  other->SetSentFlag(false);
  other->RewriteHeader();
  jam->SetPrivateFlag(true);
  jam->SetReplyTo(7);
  jam->RewriteHeader();
  ASSERT_EQ(jam->LastStatus(), kOk);
  // Of the mask 0x10 | 0x04 | 0x08 the result must be 0x0C. Writing the stale word with Private
  // added would give 0x14: Sent would come back and Received would be lost.
  EXPECT_EQ(AttributesOf(1) & (kSent | kPrivate | 0x08), kPrivate | 0x08u);
  // A handle opened now has nothing cached from before, so its fields come from the files.
  auto fresh = test::OpenJam(Base());
  fresh->GoFirst(1);
  fresh->LoadHeader();
  EXPECT_EQ(fresh->ReplyTo(), 7);
  EXPECT_EQ(fresh->SeeAlso(), 2);
  EXPECT_TRUE(fresh->IsReceived());
  EXPECT_TRUE(fresh->IsPrivate());
  EXPECT_EQ(fresh->FromName(), "Joe");
}

// Names and subject are subfields of variable length behind the fixed header, so changing them can
// make a header outgrow its place. The rewrite then has to move it while number, text and position
// in the index stay the same.
TEST_F(JamUpdateTest, ChangedNamesAndSubjectOfALoadedMessageAreStored) {
  auto jam = test::CreateJam(Base());
  ASSERT_EQ(test::SaveText(*jam, "Joe", "Bob", "One", "one\r",
                           {"\x01MSGID: 2:1/2 0001"}),
            kOk);
  // This second header starts right behind the first, which takes 76 + 18 + 3 * 11 = 127 bytes
  // from 1024 on. The subject grows from 3 to 41 characters, so writing it in place would run over
  // the header at 1151.
  ASSERT_EQ(test::SaveText(*jam, "Ann", "Cy", "Two", "two\r"), kOk);
  // Must be taken before the rewrite: afterwards the index record leads to the new header, and the
  // old one could no longer be found.
  const std::uint32_t oldOffset = HeaderOffsetOf(1);
  jam->GoFirst(1);
  jam->LoadHeader();
  jam->SetSubject("A much longer subject than the one it had");
  jam->SetToName("Zed");
  jam->SetCrashFlag(true);
  EXPECT_EQ(jam->Subject(), "A much longer subject than the one it had");
  jam->RewriteHeader();
  ASSERT_EQ(jam->LastStatus(), kOk);
  EXPECT_EQ(jam->ToName(), "Zed");

  // The header moved to the end; the old one is marked deleted.
  EXPECT_NE(HeaderOffsetOf(1), oldOffset);
  EXPECT_NE(
      U32At(ReadFileBytes(Base() + ".jhr"), oldOffset + kAttrAt) & kDeleted,
      0u);
  // The recipient's CRC in the index has to follow the name, since the addressed-to scan further
  // down looks for the new name.
  EXPECT_EQ(U32At(ReadFileBytes(Base() + ".jdx"), 0), JamCrc("Zed"));

  auto fresh = test::OpenJam(Base());
  EXPECT_EQ(fresh->MessageCount(), 2);
  std::vector<int> numbers;
  // The walk goes by index records, so the moved header must reuse record 1 and not add a third.
  // The abandoned header has no record and must not turn up as a message.
  for (fresh->GoFirst(1); fresh->IsFound(); fresh->GoNext()) {
    numbers.push_back(fresh->MsgPosition());
  }
  EXPECT_EQ(numbers, (std::vector<int>{1, 2}));
  fresh->GoFirst(1);
  fresh->LoadHeader();
  EXPECT_EQ(fresh->Subject(), "A much longer subject than the one it had");
  EXPECT_EQ(fresh->ToName(), "Zed");
  EXPECT_EQ(fresh->FromName(), "Joe");
  EXPECT_TRUE(fresh->IsCrash());
  EXPECT_EQ(fresh->MsgNumber(), 1);
  fresh->LoadText();
  EXPECT_EQ(AllChars(*fresh), "\x01MSGID: 2:1/2 0001\rone\r");
  // Asked for in lower case although "Zed" was stored: the scan ignores case.
  fresh->FirstAddressedTo("zed", "");
  EXPECT_TRUE(fresh->AddressedToFound());
  EXPECT_EQ(fresh->MsgPosition(), 1);
}

TEST_F(JamUpdateTest, ControlLinesAfterARewriteAreThoseStoredNow) {
  // The names and subject stand ahead of the control subfields; a rewrite
  // that moves the header writes the changed ones behind them, so every
  // control subfield stands at another place than at the load.
  test::AreaBytes area;
  test::FixtureMsg m;
  m.subs = {{2, "Joe"},        {3, "Bob"},   {6, "One"},
            {4, "2:1/2 0001"}, {7, "PID 1"}, {2001, "1/2 3"}};
  m.text = "one\r";
  area.Add(m);
  ASSERT_TRUE(area.Write(Base()));
  auto jam = test::OpenJam(Base());
  jam->GoFirst(1);
  jam->LoadHeader();
  jam->SetFromName("Joseph the Elder");
  jam->SetSubject("A subject longer than the one it had");
  jam->RewriteHeader();
  ASSERT_EQ(jam->LastStatus(), kOk);
  const std::string want =
      "\x01MSGID: 2:1/2 0001\r\x01PID: PID 1\r\x01SEEN-BY: 1/2 3\rone\r";
  jam->LoadText();
  EXPECT_EQ(AllChars(*jam), want);
  jam->GoFirst(1);
  jam->LoadHeader();
  jam->LoadText();
  EXPECT_EQ(AllChars(*jam), want);
}

TEST_F(JamUpdateTest, AMovedHeaderWhoseIndexRecordCannotBeWrittenGoesAgain) {
  // Index records are the only 8-byte writes of a rewrite.
  class IndexWriteFails : public FaultEnv {
   public:
    Status WriteAt(int fd, std::int64_t offset, const void* buf,
                   std::size_t n) override {
      if (n == 8) return kShortWrite;
      return FaultEnv::WriteAt(fd, offset, buf, n);
    }
  };
  auto jam = test::CreateJam(Base());
  ASSERT_EQ(test::SaveText(*jam, "Joe", "Bob", "One", "one\r"), kOk);
  // Whole files are kept, so the comparison at the end also catches a changed length, a deleted
  // mark left on the old header or a changed counter.
  const Bytes jhr = ReadFileBytes(Base() + ".jhr");
  const Bytes jdx = ReadFileBytes(Base() + ".jdx");
  jam->GoFirst(1);
  jam->LoadHeader();
  jam->SetSubject("Another subject");
  {
    // The override ends with this block, and the handle was opened before it. The test relies on
    // the open handle using whichever Env is current at the time of the write.
    IndexWriteFails env;
    EnvOverride use(&env);
    jam->RewriteHeader();
  }
  EXPECT_EQ(jam->LastStatus(), kShortWrite);
  EXPECT_EQ(ReadFileBytes(Base() + ".jhr"), jhr);
  EXPECT_EQ(ReadFileBytes(Base() + ".jdx"), jdx);
}

// A draft and a loaded message exist side by side in one object. Loading must not disturb the
// draft, and setters called after the load must still act on the draft.
TEST_F(JamUpdateTest, LoadingWhileBuildingLeavesTheDraftAlone) {
  auto jam = test::CreateJam(Base());
  ASSERT_EQ(test::SaveText(*jam, "Joe", "Bob", "Original", "quoted\r",
                           {"\x01MSGID: 2:1/2 0001"}),
            kOk);
  const Bytes originalHeader = ReadFileBytes(Base() + ".jhr");

  jam->BeginNewMessage();
  jam->SetFromName("Bob");
  jam->SetToName("Joe");
  jam->SetSubject("Re: Original");
  jam->PutKludgeLine("\x01REPLY: 2:1/2 0001");
  // The caller quotes the original while building the reply.
  jam->GoFirst(1);
  jam->LoadHeader();
  EXPECT_EQ(jam->FromName(), "Joe");
  jam->LoadText();
  // The line reader passes over the MSGID control line and gives "quoted", while PutLine adds to
  // the draft, whose text becomes "> quoted" and a carriage return.
  jam->PutLine("> " + jam->ReadNonKludgeLine(79));
  jam->SetPrivateFlag(true);  // the draft's, not the loaded message's
  ASSERT_EQ(jam->SaveMessage(), kOk);

  auto fresh = test::OpenJam(Base());
  fresh->GoFirst(1);
  fresh->LoadHeader();
  EXPECT_EQ(fresh->FromName(), "Joe");
  EXPECT_FALSE(fresh->IsPrivate());
  fresh->GoNext();
  ASSERT_TRUE(fresh->IsFound());
  fresh->LoadHeader();
  EXPECT_EQ(fresh->FromName(), "Bob");
  EXPECT_EQ(fresh->ToName(), "Joe");
  EXPECT_EQ(fresh->Subject(), "Re: Original");
  EXPECT_TRUE(fresh->IsPrivate());
  fresh->LoadText();
  EXPECT_EQ(AllChars(*fresh), "\x01REPLY: 2:1/2 0001\r> quoted\r");
  // The original's header is as it was.
  const Bytes now = ReadFileBytes(Base() + ".jhr");
  // std::equal reads as many bytes from the new file as the old one has, so the new one must not
  // be shorter.
  ASSERT_GT(now.size(), originalHeader.size());
  // The first 1024 bytes are left out because the save changes the counters in the info block.
  EXPECT_TRUE(std::equal(originalHeader.begin() + 1024, originalHeader.end(),
                         now.begin() + 1024));
}

// The counters can be worked out again from the index, so losing their update must not make a
// stored message count as failed: a caller told so would save it twice. The next lock finds that
// index and counters disagree and puts the count right.
TEST_F(JamUpdateTest, SaveWhoseInfoBlockUpdateFailsIsStoredAndCountedLater) {
  auto jam = test::CreateJam(Base());
  InfoWriteFailsEnv env;
  {
    EnvOverride use(&env);
    ASSERT_EQ(test::SaveText(*jam, "Joe", "Bob", "One", "one\r"), kOk);
    EXPECT_EQ(jam->LastStatus(), kOk);
  }
  EXPECT_EQ(InfoField(kActiveCountAt), 0u);  // the update was lost
  EXPECT_EQ(jam->HighestNumber(), 1);
  // This object's next lock counts the stored message.
  ASSERT_EQ(test::SaveText(*jam, "Ann", "Bob", "Two", "two\r"), kOk);
  // One for the lost update and one for this save.
  EXPECT_EQ(InfoField(kActiveCountAt), 2u);
  EXPECT_EQ(jam->MessageCount(), 2);

  // Another object that had the area open meanwhile repairs such a lost
  // update of someone else's save too.
  auto other = test::OpenJam(Base());
  {
    EnvOverride use(&env);
    ASSERT_EQ(test::SaveText(*jam, "Cy", "Bob", "Three", "three\r"), kOk);
  }
  // Closed so that the repair is left to the other object. The count stays at 2 with three
  // messages stored, so closing has not made up for the lost update.
  jam->CloseArea();
  EXPECT_EQ(InfoField(kActiveCountAt), 2u);
  const std::uint32_t mod = InfoField(kModCounterAt);
  // The other object opened the area with two messages. Taking the lock shows it a third index
  // record that the count does not cover, and no save of its own is needed for the repair.
  ASSERT_TRUE(other->LockArea());
  ASSERT_TRUE(other->UnlockArea());
  EXPECT_EQ(InfoField(kActiveCountAt), 3u);
  // The repair counts as one change of the area.
  EXPECT_EQ(InfoField(kModCounterAt), mod + 1);
  EXPECT_EQ(other->MessageCount(), 3);
  // In step again: nothing more changes.
  ASSERT_TRUE(other->LockArea());
  ASSERT_TRUE(other->UnlockArea());
  EXPECT_EQ(InfoField(kActiveCountAt), 3u);
  EXPECT_EQ(InfoField(kModCounterAt), mod + 1);
}

// The Env of a process that is killed at its `killAt`-th write (a write,
// positioned or not, or a truncation; from 1): that call puts out half of
// its bytes, or none, and the process ends there.
class KilledAtWriteEnv : public FaultEnv {
 public:
  KilledAtWriteEnv(int killAt, bool half) : killAt_(killAt), half_(half) {}
  Status WriteAt(int fd, std::int64_t offset, const void* buf,
                 std::size_t n) override {
    if (Step() && half_ && n > 1) FaultEnv::WriteAt(fd, offset, buf, n / 2);
    Die();
    return FaultEnv::WriteAt(fd, offset, buf, n);
  }
  Status Write(int fd, const void* buf, std::size_t n) override {
    if (Step() && half_ && n > 1) FaultEnv::Write(fd, buf, n / 2);
    Die();
    return FaultEnv::Write(fd, buf, n);
  }
  Status Truncate(int fd, std::int64_t length) override {
    Step();
    Die();
    return FaultEnv::Truncate(fd, length);
  }

 private:
  bool Step() { return ++calls_ == killAt_; }
  void Die() const {
    if (calls_ == killAt_) _exit(0);
  }
  int killAt_;
  bool half_;
  int calls_ = 0;
};

// The messages a walk finds, with their numbers.
std::vector<std::int32_t> WalkNumbers(JamMsgBase& jam) {
  std::vector<std::int32_t> numbers;
  for (jam.GoFirst(1); jam.IsFound(); jam.GoNext()) {
    jam.LoadHeader();
    numbers.push_back(jam.MsgNumber());
  }
  return numbers;
}

TEST_F(JamUpdateTest, ObjectDestroyedUnderTheLockLeavesItsCounters) {
  auto area = test::CreateJam(Base());
  ASSERT_EQ(area->CloseArea(), kOk);
  {
    auto jam = test::OpenJam(Base());
    ASSERT_TRUE(jam->LockArea());
    for (const char* who : {"Ann", "Bob", "Cy", "Dan"}) {
      ASSERT_EQ(test::SaveText(*jam, who, "All", "Hi", "hi\r"), kOk);
    }
    jam->GoFirst(2);
    jam->DeleteMessage();  // its counters wait for the unlock
    ASSERT_EQ(jam->LastStatus(), kOk);
    // The caller forgets the UnlockArea and the object goes.
  }
  EXPECT_FALSE(test::AreaLockedAgainstOthers(Base() + ".jhr"));
  EXPECT_EQ(InfoField(kActiveCountAt), 3u);
  auto jam = test::OpenJam(Base());
  EXPECT_EQ(jam->MessageCount(), 3);
  ASSERT_EQ(test::SaveText(*jam, "Eve", "All", "Hi", "hi\r"), kOk);
  const std::vector<std::int32_t> numbers = WalkNumbers(*jam);
  EXPECT_EQ(numbers, (std::vector<std::int32_t>{1, 3, 4, 5}));
  EXPECT_EQ(jam->MessageCount(), 4);
}

// A save killed at each of its writes in turn (in a child process, so that
// nothing of the save runs on after the kill), followed by another
// object's save: the count in the info block is the walk's again, and no
// number is given twice.
TEST_F(JamUpdateTest, CountLeftByASaveKilledAtAnyWriteIsMended) {
  for (bool half : {false, true}) {
    bool finished = false;
    for (int killAt = 1; !finished && killAt < 40; ++killAt) {
      SCOPED_TRACE(::testing::Message() << "killed at write " << killAt
                                        << (half ? ", half written" : ""));
      const std::string base = dir_.Join("k" + std::to_string(killAt) +
                                         (half ? "h" : "w") + "/area");
      {
        auto jam = test::CreateJam(base);
        ASSERT_EQ(test::SaveText(*jam, "Ann", "All", "One", "one\r"), kOk);
      }
      const pid_t pid = fork();
      ASSERT_GE(pid, 0);
      if (pid == 0) {
        auto jam = test::OpenJam(base);
        KilledAtWriteEnv env(killAt, half);
        EnvOverride use(&env);
        const Status s = jam ? test::SaveText(*jam, "Bob", "All", "Two",
                                              std::string(5000, 'x') + "\r")
                             : kFileNotFound;
        _exit(s == kOk ? 7 : 8);  // the save ran to its end
      }
      int wstatus = 0;
      ASSERT_EQ(waitpid(pid, &wstatus, 0), pid);
      ASSERT_TRUE(WIFEXITED(wstatus));
      finished = WEXITSTATUS(wstatus) == 7;
      ASSERT_NE(WEXITSTATUS(wstatus), 8);

      auto jam = test::OpenJam(base);
      ASSERT_TRUE(jam);
      ASSERT_EQ(test::SaveText(*jam, "Cy", "All", "Three", "three\r"), kOk);
      const std::vector<std::int32_t> numbers = WalkNumbers(*jam);
      EXPECT_GE(numbers.size(), 2u);
      EXPECT_LE(numbers.size(), 3u);
      EXPECT_EQ(std::set<std::int32_t>(numbers.begin(), numbers.end()).size(),
                numbers.size());
      EXPECT_EQ(jam->MessageCount(), static_cast<std::int32_t>(numbers.size()));
      const auto info = ReadFileBytes(base + ".jhr");
      EXPECT_EQ(U32At(info, kActiveCountAt), numbers.size());
    }
    EXPECT_TRUE(finished) << "the save has more writes than tried";
  }
}

// A header that a rewrite moved behind the last message's header is no
// header of a killed save: the next lock leaves it and the counters alone.
TEST_F(JamUpdateTest, MovedHeaderBehindTheLastIsNoKilledSave) {
  auto jam = test::CreateJam(Base());
  ASSERT_EQ(test::SaveText(*jam, "Joe", "Bob", "One", "one\r"), kOk);
  ASSERT_EQ(test::SaveText(*jam, "Ann", "Bob", "Two", "two\r"), kOk);
  jam->GoFirst(1);
  jam->LoadHeader();
  jam->SetSubject("One, longer");  // new subfields: the header moves
  jam->RewriteHeader();
  ASSERT_EQ(jam->LastStatus(), kOk);
  ASSERT_GT(HeaderOffsetOf(1), HeaderOffsetOf(2));
  const std::uint32_t mod = InfoField(kModCounterAt);
  auto other = test::OpenJam(Base());
  ASSERT_TRUE(other->LockArea());
  ASSERT_TRUE(other->UnlockArea());
  EXPECT_EQ(AttributesOf(1) & kDeleted, 0u);
  EXPECT_EQ(InfoField(kModCounterAt), mod);
  EXPECT_EQ(InfoField(kActiveCountAt), 2u);
  EXPECT_EQ(WalkNumbers(*other), (std::vector<std::int32_t>{1, 2}));

  // Even one whose stored number (offset 48) another program got wrong, so
  // that it looks like the next save's: a record points at it.
  ASSERT_TRUE(
      PatchFile(Base() + ".jhr", HeaderOffsetOf(1) + 48, Bytes{0x09, 0, 0, 0}));
  ASSERT_TRUE(other->LockArea());
  ASSERT_TRUE(other->UnlockArea());
  EXPECT_EQ(AttributesOf(1) & kDeleted, 0u);
  EXPECT_EQ(InfoField(kActiveCountAt), 2u);
  EXPECT_EQ(WalkNumbers(*other).size(), 2u);
}

TEST_F(JamUpdateTest, CloseAreaUnderTheLockWritesTheCountersAndReleases) {
  auto jam = test::CreateJam(Base());
  ASSERT_TRUE(jam->LockArea());
  ASSERT_EQ(test::SaveText(*jam, "Joe", "Bob", "One", "one\r"), kOk);
  // A save writes its counters before its index record; a delete's wait
  // for the unlock.
  EXPECT_EQ(InfoField(kActiveCountAt), 1u);
  jam->GoFirst(1);
  jam->DeleteMessage();
  ASSERT_EQ(jam->LastStatus(), kOk);
  EXPECT_EQ(InfoField(kActiveCountAt), 1u);
  EXPECT_EQ(jam->CloseArea(), kOk);
  EXPECT_EQ(InfoField(kActiveCountAt), 0u);
  EXPECT_EQ(InfoField(kModCounterAt), 2u);
  EXPECT_FALSE(test::AreaLockedAgainstOthers(Base() + ".jhr"));
  // Opened again, the object starts without a lock.
  ASSERT_EQ(jam->OpenArea(), kOk);
  EXPECT_FALSE(jam->UnlockArea());
}

// Once a scan has run off the end, asking again must not resume it over messages that arrived
// later. Message 3 would match, and only a new FirstAddressedTo may find it.
TEST_F(JamUpdateTest, AFinishedAddressedToScanStaysFinished) {
  auto jam = test::CreateJam(Base());
  ASSERT_EQ(test::SaveText(*jam, "Joe", "Carol", "One", "one\r"), kOk);
  jam->FirstAddressedTo("Bob", "Dan");
  ASSERT_FALSE(jam->AddressedToFound());
  auto other = test::OpenJam(Base());
  ASSERT_EQ(test::SaveText(*other, "Ann", "Eve", "Two", "two\r"), kOk);
  ASSERT_EQ(test::SaveText(*other, "Ann", "Bob", "Three", "three\r"), kOk);
  EXPECT_FALSE(jam->AddressedToFound());
  // A new scan sees them.
  jam->FirstAddressedTo("Bob", "Dan");
  ASSERT_TRUE(jam->AddressedToFound());
  EXPECT_EQ(jam->MsgPosition(), 3);
}

TEST_F(JamUpdateTest, FilesThatRefuseWritingOpenReadOnlyAndRefuseChanges) {
  {
    auto jam = test::CreateJam(Base());
    ASSERT_EQ(test::SaveText(*jam, "Joe", "Bob", "One", "one\r"), kOk);
    // Gives the last-read file a record, so that reading it and refusing to add another can both
    // be checked below.
    jam->SetLastRead(7, 1);
  }
  std::vector<Bytes> before;
  for (const char* ext : {".jhr", ".jdt", ".jdx", ".jlr"}) {
    before.push_back(ReadFileBytes(Base() + ext));
  }
  ReadOnlyFilesEnv env;
  // Declared after its Env and before the area object: destruction runs backwards, so the object
  // closes while the override still stands and the Env outlives both.
  EnvOverride use(&env);
  JamMsgBase jam;
  jam.SetArea(Base());
  ASSERT_EQ(jam.OpenArea(), kOk);
  jam.GoFirst(1);
  ASSERT_TRUE(jam.IsFound());
  jam.LoadHeader();
  EXPECT_EQ(jam.FromName(), "Joe");
  jam.LoadText();
  EXPECT_EQ(AllChars(jam), "one\r");
  EXPECT_EQ(jam.LastRead(7), 1);

  EXPECT_EQ(test::SaveText(jam, "Ann", "Bob", "Two", "two\r"), kAccessDenied);
  EXPECT_EQ(jam.LastStatus(), kAccessDenied);
  jam.GoFirst(1);
  jam.LoadHeader();
  jam.SetReceivedFlag(true);
  jam.RewriteHeader();
  EXPECT_EQ(jam.LastStatus(), kAccessDenied);
  jam.DeleteMessage();
  EXPECT_EQ(jam.LastStatus(), kAccessDenied);
  jam.SetLastRead(9, 1);
  // Just a failure is asked for here, not a particular status.
  EXPECT_NE(jam.LastStatus(), kOk);
  EXPECT_FALSE(jam.LockArea());
  EXPECT_EQ(jam.LastStatus(), kAccessDenied);
  // A LockArea that failed still counts as a level, so it is paired with an unlock before the
  // close.
  jam.UnlockArea();
  EXPECT_EQ(jam.CloseArea(), kOk);
  int i = 0;
  for (const char* ext : {".jhr", ".jdt", ".jdx", ".jlr"}) {
    EXPECT_EQ(ReadFileBytes(Base() + ext), before[i++]) << ext;
  }
}

TEST_F(JamUpdateTest, ANewLastReadRecordWaitsForTheAreaLock) {
  auto jam = test::CreateJam(Base());
  // This first call appends record 3 while the lock is free; the call made under the foreign lock
  // then finds it.
  jam->SetLastRead(3, 30);  // an existing record is updated in place
  auto holder = SecondProcess::HoldLock(Base() + ".jhr", 0, 1);
  ASSERT_TRUE(holder->ready()) << holder->failure();
  jam->SetLastRead(3, 31);
  // No pause means that the update in place did not wait for the lock, which the other process
  // holds at this point.
  EXPECT_EQ(env_.sleepCalls(), 0);
  std::size_t sizeWhileHeld = 0;
  // The lock is released from inside the second pause, so the waiting call gets it at a later try.
  // The file size is taken just before the release, while an append would still be wrong.
  env_.OnSleep([&](int pauses) {
    if (pauses == 2) {
      sizeWhileHeld = ReadFileBytes(Base() + ".jlr").size();
      holder->Release();
    }
  });
  jam->SetLastRead(7, 42);
  EXPECT_EQ(jam->LastStatus(), kOk);
  EXPECT_GE(env_.sleepCalls(), 2);
  EXPECT_EQ(sizeWhileHeld, 16u);  // nothing appended while it was held
  EXPECT_EQ(jam->LastRead(7), 42);
  EXPECT_EQ(jam->LastRead(3), 31);
  // Two records of 16 bytes, for users 3 and 7.
  EXPECT_EQ(ReadFileBytes(Base() + ".jlr").size(), 32u);
}

TEST_F(JamUpdateTest, IndexRecordsPointingIntoTheInfoBlockAreNoMessages) {
  test::AreaBytes area;
  area.Add({{{2, "First"}}, "a\r"});
  // These take positions 2 to 1001 and the record at offset 100 takes 1002, so the last message is
  // number 1003. The long run also shows that a walk gets across many bad records in one step.
  for (int i = 0; i < 1000; ++i) area.jdx.AppendU32(0).AppendU32(0);
  area.jdx.AppendU32(0).AppendU32(100);
  area.Add({{{2, "Last"}}, "b\r"});
  ASSERT_TRUE(area.Write(Base()));
  auto jam = test::OpenJam(Base());
  std::vector<int> walked;
  for (jam->GoFirst(1); jam->IsFound(); jam->GoNext()) {
    walked.push_back(jam->MsgPosition());
  }
  EXPECT_EQ(walked, (std::vector<int>{1, 1003}));
  walked.clear();
  // Starts beyond the last record, so the first GoPrior has to come back to 1003. The limit inside
  // the loop stops a walk that never ends.
  for (jam->GoFirst(2000); jam->GoPrior(), jam->IsFound();) {
    walked.push_back(jam->MsgPosition());
    if (walked.size() > 5) break;
  }
  EXPECT_EQ(walked, (std::vector<int>{1003, 1}));
  jam->SetMsgPosition(2);
  jam->LoadHeader();
  EXPECT_TRUE(jam->IsDeleted());
  EXPECT_EQ(jam->FromName(), "");
  jam->FirstAddressedTo("", "");
  EXPECT_FALSE(jam->AddressedToFound());
}

TEST_F(JamUpdateTest, AHugeSubfieldLengthIsReadWithBoundedMemory) {
  test::AreaBytes area;
  // The two subfields really take 11 bytes each, 22 together. The length field at offset 8 of the
  // header is then overwritten with 4294967295, far more than the file holds.
  const std::uint32_t at = area.Add({{{2, "Joe"}, {3, "Bob"}}, "text\r"});
  ASSERT_TRUE(area.Write(Base()));
  ASSERT_TRUE(
      PatchFile(Base() + ".JHR", at + 8, Bytes{0xFF, 0xFF, 0xFF, 0xFF}));
  // In a child, whose peak resident size shows what the load took.
  SecondProcess child([&](SecondProcess::Child& c) {
    JamMsgBase jam;
    jam.SetArea(Base());
    // Failures go through the child's Fail, as a gtest failure recorded in another process would
    // not reach this one.
    if (jam.OpenArea() != kOk) return c.Fail("open");
    struct rusage before;
    struct rusage after;
    ::getrusage(RUSAGE_SELF, &before);
    jam.GoFirst(1);
    jam.LoadHeader();
    ::getrusage(RUSAGE_SELF, &after);
    // On Linux ru_maxrss is a peak in KiB that does not fall again, so the difference also shows
    // memory already given back. The limit is 16 MiB, against the 4 GiB the length claims.
    const long grownKb = after.ru_maxrss - before.ru_maxrss;
    if (grownKb > 16 * 1024) {
      return c.Fail("grew by " + std::to_string(grownKb) + " KiB");
    }
    // The subfields that are really there must still be read, and the bad length is reported
    // through the status.
    if (jam.FromName() != "Joe" || jam.ToName() != "Bob") {
      return c.Fail("names '" + jam.FromName() + "' '" + jam.ToName() + "'");
    }
    if (jam.status() != kJamBadSubfields) {
      return c.Fail("status " + std::to_string(jam.status()));
    }
    c.ReadyAndWait();
  });
  EXPECT_TRUE(child.ready()) << child.failure();
}

}  // namespace
}  // namespace kelmar::jam
