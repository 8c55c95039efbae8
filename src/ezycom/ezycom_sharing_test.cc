// Sharing a base as the other programs of Ezycom bases share it on Linux:
// the semaphore file EZYMSG.NOW while a board is written, the POSIX record
// lock on a board's word of MSGCOUNT.BBS while it is counted (both against
// a real second process), and saves killed at every file call, after which
// the next save finds the count and fast index whole again.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "ezycom/ezycom_format.h"
#include "ezycom/ezycom_msg_base.h"
#include "ezycom/ezycom_test_fixture.h"
#include "fileio/env.h"
#include "fileio/file_access.h"
#include "testing/test_support.h"

namespace kelmar::ezycom {
namespace {

using kelmar::testing::Bytes;
using kelmar::testing::ReadFileBytes;
using kelmar::testing::SecondProcess;
using test::AllChars;
using test::SaveText;
using test::U16At;

// Sets the modification time of `path` to `secondsAgo` seconds before now.
bool AgeFile(const std::string& path, int secondsAgo) {
  struct timespec times[2];
  ::clock_gettime(CLOCK_REALTIME, &times[0]);
  times[0].tv_sec -= secondsAgo;
  times[1] = times[0];
  return ::utimensat(AT_FDCWD, path.c_str(), times, 0) == 0;
}

// A second process that makes EZYMSG.NOW (one 0 byte), `secondsAgo` old,
// holds it until released and then removes it, as the other programs do
// around a save.
std::unique_ptr<SecondProcess> HoldSemaphore(const std::string& path,
                                             int secondsAgo) {
  return std::make_unique<SecondProcess>([=](SecondProcess::Child& child) {
    const int fd = ::open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
    const char zero = 0;
    if (fd < 0 || ::write(fd, &zero, 1) != 1 || ::close(fd) != 0 ||
        (secondsAgo > 0 && !AgeFile(path, secondsAgo))) {
      child.Fail(std::string("making ") + path + ": " + std::strerror(errno));
      return;
    }
    child.ReadyAndWait();
    ::unlink(path.c_str());
  });
}

// A second process holding a classic POSIX record lock (fcntl F_SETLK, as
// the other programs take) on [offset, offset + length) of `path`.
std::unique_ptr<SecondProcess> HoldPosixLock(const std::string& path,
                                             off_t offset, off_t length) {
  return std::make_unique<SecondProcess>([=](SecondProcess::Child& child) {
    const int fd = ::open(path.c_str(), O_RDWR);
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = offset;
    lock.l_len = length;
    if (fd < 0 || ::fcntl(fd, F_SETLK, &lock) != 0) {
      child.Fail(std::string("locking ") + path + ": " + std::strerror(errno));
      return;
    }
    child.ReadyAndWait();
  });
}

class EzySharingTest : public test::EzyBaseTest {
 protected:
  std::unique_ptr<EzyMsgBase> NewBoard() {
    EXPECT_TRUE(fileio::MakeDirPath(Area1()));
    auto ezy = Open(5);
    EXPECT_EQ(SaveText(*ezy, "Joe", "Bob", "first\r"), kOk);
    return ezy;
  }
  std::string Semaphore() const { return dir_.Join("EZYMSG.NOW"); }
  std::string Headers() const { return Area1() + "/MSGH005.BBS"; }
  int Count() const {
    return U16At(ReadFileBytes(dir_.Join("MSGCOUNT.BBS")), 2 * (5 - 1));
  }
};

// An Env that looks, at every write, whether EZYMSG.NOW is there and holds
// one 0 byte.
class SemaphoreWatchEnv : public kelmar::testing::FaultEnv {
 public:
  explicit SemaphoreWatchEnv(std::string path) : path_(std::move(path)) {}
  Status WriteAt(int fd, std::int64_t offset, const void* buf,
                 std::size_t n) override {
    // The semaphore's own byte, written before it has its name.
    if (n == 1 && offset == 0 && *static_cast<const std::uint8_t*>(buf) == 0) {
      return FaultEnv::WriteAt(fd, offset, buf, n);
    }
    Look();
    return FaultEnv::WriteAt(fd, offset, buf, n);
  }
  Status Write(int fd, const void* buf, std::size_t n) override {
    Look();
    return FaultEnv::Write(fd, buf, n);
  }
  void Look() {
    if (ReadFileBytes(path_) == Bytes{0}) {
      ++writesHeld_;
    } else {
      ++writesFree_;
    }
  }
  int writesHeld_ = 0;
  int writesFree_ = 0;

 private:
  std::string path_;
};

TEST_F(EzySharingTest, ASaveHoldsEzymsgNowWhileItWrites) {
  auto ezy = NewBoard();
  SemaphoreWatchEnv watch(Semaphore());
  kelmar::testing::EnvOverride useWatch(&watch);
  ezy->SetMailKind(1);
  ezy->BeginNewMessage();
  ezy->SetToName("Bob");
  ezy->SetEchoedFlag(true);
  ezy->PutText("second\r");
  ASSERT_EQ(ezy->SaveMessage(), kOk);
  // Text, header, fast entry, export mark and count, each under it.
  EXPECT_GE(watch.writesHeld_, 5);
  EXPECT_EQ(watch.writesFree_, 0);
  EXPECT_FALSE(fileio::FileExists(Semaphore()));
  // Only the board's files and the side files are left: nothing else was
  // made in the base directory.
  EXPECT_EQ(test::Snapshot(Base()).size(), 5u);
}

TEST_F(EzySharingTest, AnotherProgramsFreshSemaphoreMakesTheSaveWait) {
  auto ezy = NewBoard();
  const auto before = test::Snapshot(Base());
  auto other = HoldSemaphore(Semaphore(), 0);
  ASSERT_TRUE(other->ready()) << other->failure();
  auto during = before;
  during["EZYMSG.NOW"] = Bytes{0};
  bool keptOut = true;
  env_.OnSleep([&](int pauses) {
    keptOut = keptOut && test::Snapshot(Base()) == during;
    if (pauses == 5) other->Release();  // the other program is done
  });
  ASSERT_EQ(SaveText(*ezy, "Joe", "Bob", "second\r"), kOk);
  EXPECT_TRUE(keptOut) << "written while the other program held the base";
  EXPECT_EQ(env_.sleepCalls(), 5);
  EXPECT_EQ(ezy->MsgNumber(), 2);
  EXPECT_EQ(Count(), 2);
  EXPECT_FALSE(fileio::FileExists(Semaphore()));

  // Held for longer than a save waits: a status, and nothing written.
  env_.OnSleep(nullptr);
  auto stays = HoldSemaphore(Semaphore(), 0);
  ASSERT_TRUE(stays->ready()) << stays->failure();
  const auto held = test::Snapshot(Base());
  const int pausesBefore = env_.sleepCalls();
  EXPECT_EQ(SaveText(*ezy, "Joe", "Bob", "third\r"), kEzyBaseBusy);
  EXPECT_GT(env_.sleepCalls() - pausesBefore, 100);
  EXPECT_EQ(test::Snapshot(Base()), held);
  EXPECT_EQ(ezy->MsgNumber(), 2);
  stays->Release();
  EXPECT_EQ(SaveText(*ezy, "Joe", "Bob", "third\r"), kOk);
  EXPECT_EQ(ezy->MsgNumber(), 3);
}

// A save that EZYMSG.NOW keeps out, and a board whose directory cannot be
// made: what failed names the call and its file (the semaphore's file made
// under a name of its own first, then given its name).
TEST_F(EzySharingTest, FailuresNameTheSemaphoresCallAndFile) {
  enum class Named { kBase, kMade, kSemaphore, kAreaDir };
  struct Case {
    const char* what;
    kelmar::testing::EnvOp op;  // failed once with `injected`; kCount: none
    Status injected;
    Status expected;
    FileOperation operation;
    Named file;
  };
  using kelmar::testing::EnvOp;
  const Case cases[] = {
      {"no name to make it under", EnvOp::kMakeTempName, kTooManyOpenFiles,
       kAccessDenied, FileOperation::kCreate, Named::kBase},
      {"not made", EnvOp::kOpen, kTooManyOpenFiles, kTooManyOpenFiles,
       FileOperation::kCreate, Named::kMade},
      {"not written", EnvOp::kWrite, kShortWrite, kShortWrite,
       FileOperation::kWrite, Named::kMade},
      {"not given its name", EnvOp::kRename, kTooManyOpenFiles,
       kTooManyOpenFiles, FileOperation::kRename, Named::kSemaphore},
      {"another program's stays", EnvOp::kCount, kOk, kEzyBaseBusy,
       FileOperation::kNone, Named::kSemaphore},
      {"board directory not made", EnvOp::kMakeDir, kAccessDenied,
       kAccessDenied, FileOperation::kCreate, Named::kAreaDir},
  };
  auto ezy = NewBoard();
  const auto before = test::Snapshot(Base());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Failure failure;
    if (c.file == Named::kAreaDir) {
      // Board 105 lives in AREA2, which is not there yet.
      auto other = EzyMsgBase::Create();
      other->SetArea(AreaText(105));
      env_.FailNext(c.op, 20, c.injected);  // every level of the path
      EXPECT_EQ(other->CreateArea(0, 0), c.expected);
      failure = other->LastFailure();
      env_.FailNext(c.op, 0, kOk);
    } else {
      ezy->BeginNewMessage();
      ezy->SetFromName("Joe");
      ezy->PutText("more\r");
      if (c.op == EnvOp::kCount) {
        ASSERT_TRUE(kelmar::testing::WriteFileBytes(Semaphore(), Bytes{0}));
      } else {
        env_.FailNext(c.op, 1, c.injected);
      }
      EXPECT_EQ(ezy->SaveMessage(), c.expected);
      failure = ezy->LastFailure();
      if (c.op == EnvOp::kCount) std::remove(Semaphore().c_str());
    }
    EXPECT_EQ(failure.status, c.expected);
    EXPECT_EQ(failure.operation, c.operation);
    EXPECT_EQ(failure.systemError, 0);
    switch (c.file) {
      case Named::kBase:
        EXPECT_EQ(failure.path, Base() + "/");
        break;
      case Named::kMade:
        EXPECT_EQ(failure.path.rfind(Base() + "/km", 0), 0u) << failure.path;
        break;
      case Named::kSemaphore:
        EXPECT_EQ(failure.path, Semaphore());
        break;
      case Named::kAreaDir:
        EXPECT_EQ(failure.path, dir_.Join("AREA2"));
        break;
    }
    // Nothing of ours is left behind, and the board takes the next save.
    EXPECT_EQ(test::Snapshot(Base()), before);
  }
  EXPECT_EQ(SaveText(*ezy, "Joe", "Bob", "last\r"), kOk);
  EXPECT_EQ(ezy->MsgNumber(), 2);
}

TEST_F(EzySharingTest, ASemaphoreLeftByAProgramThatDiedIsIgnored) {
  auto ezy = NewBoard();
  // Ten minutes old: its program is long gone.
  auto dead = HoldSemaphore(Semaphore(), 600);
  ASSERT_TRUE(dead->ready()) << dead->failure();
  ASSERT_EQ(SaveText(*ezy, "Joe", "Bob", "second\r"), kOk);
  EXPECT_EQ(env_.sleepCalls(), 0);
  EXPECT_EQ(ezy->MsgNumber(), 2);
  EXPECT_FALSE(fileio::FileExists(Semaphore()));
  // A few seconds old is a program at work.
  auto fresh = HoldSemaphore(Semaphore(), 5);
  ASSERT_TRUE(fresh->ready()) << fresh->failure();
  EXPECT_EQ(SaveText(*ezy, "Joe", "Bob", "third\r"), kEzyBaseBusy);
}

TEST_F(EzySharingTest, TheCountWaitsForAnotherProgramsLockOnItsWord) {
  auto ezy = NewBoard();
  // A lock on another board's word keeps nobody waiting.
  {
    auto board6 = HoldPosixLock(dir_.Join("MSGCOUNT.BBS"), 10, 2);
    ASSERT_TRUE(board6->ready()) << board6->failure();
    ASSERT_EQ(SaveText(*ezy, "Joe", "Bob", "second\r"), kOk);
    EXPECT_EQ(env_.sleepCalls(), 0);
    EXPECT_EQ(Count(), 2);
  }
  // Board 5's word, bytes 8 and 9: the message is stored, the count waits
  // and is not written until the lock is gone.
  auto other = HoldPosixLock(dir_.Join("MSGCOUNT.BBS"), 8, 2);
  ASSERT_TRUE(other->ready()) << other->failure();
  bool countKept = true;
  env_.OnSleep([&](int pauses) {
    countKept = countKept && Count() == 2;
    if (pauses == 3) {
      EXPECT_EQ(ReadFileBytes(Headers()).size(), 3u * 186);
      other->Release();
    }
  });
  ASSERT_EQ(SaveText(*ezy, "Joe", "Bob", "third\r"), kOk);
  EXPECT_TRUE(countKept) << "the count was written under the other's lock";
  EXPECT_EQ(env_.sleepCalls(), 3);
  EXPECT_EQ(Count(), 3);

  // Held past the wait: the message stands, so the save answers 0 without
  // touching the count, and the next save mends it.
  env_.OnSleep(nullptr);
  auto stays = HoldPosixLock(dir_.Join("MSGCOUNT.BBS"), 8, 2);
  ASSERT_TRUE(stays->ready()) << stays->failure();
  ASSERT_EQ(SaveText(*ezy, "Joe", "Bob", "fourth\r"), kOk);
  EXPECT_EQ(Count(), 3);
  stays->Release();
  ASSERT_EQ(SaveText(*ezy, "Joe", "Bob", "fifth\r"), kOk);
  EXPECT_EQ(Count(), 5);
  // Every message once in the fast index.
  const Bytes fast = ReadFileBytes(dir_.Join("MSGFAST.BBS"));
  std::multiset<int> numbers;
  for (std::size_t at = 0; at + 8 <= fast.size(); at += 8) {
    numbers.insert(U16At(fast, at + 6));
  }
  EXPECT_EQ(numbers, (std::multiset<int>{1, 2, 3, 4, 5}));
}

// What the other program does when it took its number before it waited
// for EZYMSG.NOW: its header lands on a record that one of ours took
// meanwhile, its text at the end. Ours is stored again, by a header for
// its text that is still whole, at our next save or at CloseArea.
TEST_F(EzySharingTest, AMessageOfOursWrittenOverIsStoredAgain) {
  auto ezy = NewBoard();
  auto writeOver = [&](std::int32_t number, const std::string& subject) {
    const Bytes texts = ReadFileBytes(Area1() + "/MSGT005.BBS");
    test::FixtureMsg theirs;
    theirs.from = "Editor";
    theirs.to = "All";
    theirs.subject = subject;
    const std::string text = "theirs\r" + std::string(1, '\0');
    ASSERT_TRUE(kelmar::testing::WriteFileBytes(
        Area1() + "/MSGT005.BBS",
        std::string(texts.begin(), texts.end()) + text));
    Bytes headers = ReadFileBytes(Headers());
    ASSERT_LE(186u * static_cast<std::size_t>(number), headers.size());
    const Bytes record =
        test::HeaderRecord(theirs, static_cast<std::int32_t>(texts.size()),
                           static_cast<std::int32_t>(text.size()));
    std::copy(record.begin(), record.end(),
              headers.begin() + 186 * (number - 1));
    ASSERT_TRUE(kelmar::testing::WriteFileBytes(Headers(), headers));
  };
  auto subjects = [&] {
    std::multiset<std::string> found;
    auto check = Open(5);
    for (check->GoFirst(1); check->IsFound(); check->GoNext()) {
      check->LoadHeader();
      check->LoadText();
      found.insert(check->Subject() + ":" + AllChars(*check));
    }
    return found;
  };
  ASSERT_EQ(SaveText(*ezy, "Joe", "Bob", "second\r", "2"), kOk);
  ASSERT_EQ(SaveText(*ezy, "Joe", "Bob", "third\r", "3"), kOk);
  ASSERT_NO_FATAL_FAILURE(writeOver(2, "E1"));
  ASSERT_EQ(SaveText(*ezy, "Joe", "Bob", "fourth\r", "4"), kOk);
  EXPECT_EQ(subjects(), (std::multiset<std::string>{
                            "Subject:first\r", "E1:theirs\r", "3:third\r",
                            "4:fourth\r", "2:second\r"}));
  EXPECT_EQ(Count(), 5);
  ASSERT_NO_FATAL_FAILURE(writeOver(5, "E2"));  // "4", left only for close
  EXPECT_EQ(ezy->CloseArea(), kOk);
  const auto found = subjects();
  EXPECT_EQ(found.count("4:fourth\r"), 1u);
  EXPECT_EQ(found.count("2:second\r"), 1u);
  EXPECT_EQ(found.count("E2:theirs\r"), 1u);
  EXPECT_EQ(found.size(), 6u);
  EXPECT_FALSE(fileio::FileExists(Semaphore()));
}

// The process "dies" at the n-th call it makes to the system: from there on
// nothing reaches the files, and only closing works (the system closes a
// dead process's files). Pauses are only counted.
class KillEnv : public kelmar::testing::FaultEnv {
 public:
  void KillAt(int n) {
    killAt_ = n;
    made_ = 0;
  }
  int made() const { return made_; }

  Status Open(const std::string& path, fileio::Access access,
              fileio::Disposition disposition, int* fd) override {
    return Dead() ? kAccessDenied
                  : FaultEnv::Open(path, access, disposition, fd);
  }
  Status Close(int fd) override {
    Dead();
    return FaultEnv::Close(fd);
  }
  Status Read(int fd, void* buf, std::size_t n, std::size_t* got) override {
    return Dead() ? kAccessDenied : FaultEnv::Read(fd, buf, n, got);
  }
  Status Write(int fd, const void* buf, std::size_t n) override {
    return Dead() ? kAccessDenied : FaultEnv::Write(fd, buf, n);
  }
  Status ReadAt(int fd, std::int64_t offset, void* buf, std::size_t n,
                std::size_t* got) override {
    return Dead() ? kAccessDenied : FaultEnv::ReadAt(fd, offset, buf, n, got);
  }
  Status WriteAt(int fd, std::int64_t offset, const void* buf,
                 std::size_t n) override {
    return Dead() ? kAccessDenied : FaultEnv::WriteAt(fd, offset, buf, n);
  }
  Status Seek(int fd, std::int64_t offset) override {
    return Dead() ? kAccessDenied : FaultEnv::Seek(fd, offset);
  }
  Status Size(int fd, std::int64_t* size) override {
    return Dead() ? kAccessDenied : FaultEnv::Size(fd, size);
  }
  Status Truncate(int fd, std::int64_t length) override {
    return Dead() ? kAccessDenied : FaultEnv::Truncate(fd, length);
  }
  Status DenyWrite(int fd) override {
    return Dead() ? kAccessDenied : FaultEnv::DenyWrite(fd);
  }
  Status LockRange(int fd, std::int64_t offset, std::int64_t length) override {
    return Dead() ? kAccessDenied : FaultEnv::LockRange(fd, offset, length);
  }
  Status UnlockRange(int fd, std::int64_t offset,
                     std::int64_t length) override {
    return Dead() ? kAccessDenied : FaultEnv::UnlockRange(fd, offset, length);
  }
  Status Stat(const std::string& path, fileio::FileInfo* info) override {
    return Dead() ? kAccessDenied : FaultEnv::Stat(path, info);
  }
  Status Remove(const std::string& path) override {
    return Dead() ? kAccessDenied : FaultEnv::Remove(path);
  }
  Status RenameNoReplace(const std::string& from,
                         const std::string& to) override {
    return Dead() ? kAccessDenied : FaultEnv::RenameNoReplace(from, to);
  }
  Status MakeDir(const std::string& path) override {
    return Dead() ? kAccessDenied : FaultEnv::MakeDir(path);
  }
  Status ListDir(const std::string& dir,
                 std::vector<fileio::DirEntry>* entries) override {
    return Dead() ? kAccessDenied : FaultEnv::ListDir(dir, entries);
  }
  Status ListDirEach(
      const std::string& dir,
      const std::function<void(fileio::DirEntry&)>& visit) override {
    return Dead() ? kAccessDenied : FaultEnv::ListDirEach(dir, visit);
  }
  Status MakeTempName(const std::string& dir, std::string* path) override {
    return Dead() ? kAccessDenied : FaultEnv::MakeTempName(dir, path);
  }

 private:
  bool Dead() {
    ++made_;
    return killAt_ > 0 && made_ >= killAt_;
  }
  int killAt_ = 0;
  int made_ = 0;
};

// A save killed at every call it makes in turn, each followed by a save
// that runs whole: then the board's count is its number of messages, every
// unreceived message has exactly one fast entry, the export mark is set,
// and every message reads as it was saved.
TEST_F(EzySharingTest, ASaveKilledAtAnyCallIsMendedByTheNextSave) {
  ASSERT_TRUE(fileio::MakeDirPath(Area1()));
  KillEnv killEnv;
  kelmar::testing::EnvOverride useKillEnv(&killEnv);
  auto save = [&](const std::string& text) {
    auto ezy = EzyMsgBase::Create();
    ezy->SetArea(AreaText(5));
    if (ezy->OpenArea() != kOk) return kInvalidHandle;
    ezy->SetMailKind(1);
    ezy->BeginNewMessage();
    ezy->SetFromName("Joe");
    ezy->SetToName("Bob");
    ezy->SetEchoedFlag(true);
    ezy->PutText(text);
    return ezy->SaveMessage();
  };
  ASSERT_EQ(save("first\r"), kOk);
  killEnv.KillAt(0);
  ASSERT_EQ(save("counting\r"), kOk);
  const int calls = killEnv.made();
  ASSERT_GT(calls, 15);

  std::set<std::string> texts = {"first\r", "counting\r"};
  for (int n = 1; n <= calls; ++n) {
    SCOPED_TRACE("killed at call " + std::to_string(n));
    const std::string killed = "killed at " + std::to_string(n) + "\r";
    killEnv.KillAt(n);
    save(killed);  // the process dies somewhere inside
    killEnv.KillAt(0);
    // Minutes pass before the next program saves.
    if (fileio::FileExists(Semaphore())) {
      ASSERT_TRUE(AgeFile(Semaphore(), 600));
    }
    const std::string next = "after " + std::to_string(n) + "\r";
    ASSERT_EQ(save(next), kOk);
    texts.insert(next);

    auto check = Open(5);
    const std::int32_t messages = check->HighestNumber();
    EXPECT_EQ(Count(), messages);
    Bytes exprt = ReadFileBytes(dir_.Join("MSGEXPRT.BBS"));
    ASSERT_EQ(exprt.size(), 1024u);
    EXPECT_EQ(exprt[4], 1);
    std::multiset<int> entries;
    const Bytes fast = ReadFileBytes(dir_.Join("MSGFAST.BBS"));
    ASSERT_EQ(fast.size() % 8, 0u);
    for (std::size_t at = 0; at + 8 <= fast.size(); at += 8) {
      EXPECT_EQ(U16At(fast, at + 4), 5);
      entries.insert(U16At(fast, at + 6));
    }
    std::multiset<int> all;
    for (int m = 1; m <= messages; ++m) all.insert(m);
    EXPECT_EQ(entries, all);
    // Messages whose saves died after the header stand whole too.
    for (check->GoFirst(1); check->IsFound(); check->GoNext()) {
      check->LoadHeader();
      check->LoadText();
      const std::string text = AllChars(*check);
      EXPECT_TRUE(texts.count(text) == 1 || text == killed) << text;
    }
    texts.insert(killed);
  }
}

}  // namespace
}  // namespace kelmar::ezycom
