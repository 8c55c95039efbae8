// Writers killed at every file call of a change: a child process makes the
// change and dies (SIGKILL) just before its n-th write or cut, for every n
// until the change runs to its end. After each kill more messages are
// saved, and then the message chain walked from the base header's first
// frame must give the frames of the index, both chains must check out, and
// every message saved whole before must still be there with its text.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "squish/squish_msg_base.h"
#include "squish/squish_test_fixture.h"
#include "testing/subprocess.h"
#include "testing/test_support.h"

namespace kelmar::squish {
namespace {

using testing::Bytes;
using testing::ReadFileBytes;
using testing::WriteFileBytes;

// An Env that kills its process just before the n-th call that changes a
// file (a write or a cut), as a kill -9 at that moment would; `torn`, in
// the middle of that call's write: the system cuts a large write short at
// a page when its writer is killed.
class KillingEnv : public testing::FaultEnv {
 public:
  KillingEnv(int killAt, bool torn) : killAt_(killAt), torn_(torn) {}
  Status Write(int fd, const void* buf, std::size_t n) override {
    Step();
    return FaultEnv::Write(fd, buf, n);
  }
  Status WriteAt(int fd, std::int64_t offset, const void* buf,
                 std::size_t n) override {
    if (++calls_ == killAt_) {
      if (torn_ && n > 1) FaultEnv::WriteAt(fd, offset, buf, n / 2);
      ::raise(SIGKILL);
    }
    return FaultEnv::WriteAt(fd, offset, buf, n);
  }
  Status Truncate(int fd, std::int64_t length) override {
    Step();
    return FaultEnv::Truncate(fd, length);
  }

 private:
  void Step() {
    if (++calls_ == killAt_) ::raise(SIGKILL);
  }
  int killAt_;
  bool torn_;
  int calls_ = 0;
};

std::string TextFor(const std::string& who) {
  // Every third text is long enough to need a frame of its own.
  std::string text = "Text of " + who + "\r";
  if (who.size() % 3 == 0) text += std::string(600, 'x') + "\r";
  return text;
}

Status Save(SquishMsgBase& sq, const std::string& who) {
  return test::SaveSimple(sq, who, "All", TextFor(who));
}

// What a scenario leaves: messages that must be there afterwards, and
// those that may or may not be (the ones the killed change touched).
struct Expect {
  std::set<std::string> must;
  std::set<std::string> may;
};

struct Scenario {
  const char* name;
  std::uint16_t maxMessages;
  // Saves (names) before the change; "-k" deletes message number k.
  std::vector<std::string> setup;
  // The change the child makes.
  std::function<bool(SquishMsgBase&)> change;
  Expect expect;
};

bool DeleteNumber(SquishMsgBase& sq, std::int32_t number) {
  sq.GoFirst(number);
  if (sq.MsgNumber() != number) return false;
  sq.DeleteMessage();
  return sq.LastStatus() == kOk;
}

class SquishKillTest : public test::SquishAreaTest {
 protected:
  // Runs the change in a child killed before its `killAt`-th file change;
  // true when the child was killed, false when it ran to its end.
  bool RunKilled(const Scenario& c, int killAt, bool torn) {
    const std::string base = Base();
    const pid_t pid = ::fork();
    if (pid == 0) {
      testing::CloseInheritedFds(nullptr, 0);
      KillingEnv env(killAt, torn);
      fileio::SetEnvForTesting(&env);
      auto sq = SquishMsgBase::Create();
      sq->SetArea(base);
      bool ok = sq->OpenArea() == kOk && c.change(*sq);
      ok = sq->CloseArea() == kOk && ok;
      ::_exit(ok ? 0 : 1);
    }
    int status = 0;
    EXPECT_TRUE(testing::WaitChild(pid, 20000, &status));
    if (WIFSIGNALED(status)) {
      EXPECT_EQ(WTERMSIG(status), SIGKILL);
      return true;
    }
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << c.name << ": the change failed";
    return false;
  }

  // Checks the area after the kill and two more saves.
  void Check(const Scenario& c, int killAt, bool torn) {
    const std::string what = std::string(c.name) + ", killed " +
                             (torn ? "inside" : "at") + " file change " +
                             std::to_string(killAt);
    // The saves after the kill trim nothing more (maxMessages at 124).
    ASSERT_TRUE(testing::PatchFile(Base() + ".sqd", 124, Bytes{0, 0, 0, 0}));
    auto sq = test::OpenSquish(Base());
    ASSERT_EQ(Save(*sq, "After1"), kOk) << what;
    ASSERT_EQ(Save(*sq, "After22"), kOk) << what;
    EXPECT_EQ(test::Problems(Base()), "") << what;
    std::set<std::string> seen;
    for (sq->GoFirst(1); sq->IsFound(); sq->GoNext()) {
      sq->LoadHeader();
      const std::string who = sq->FromName();
      EXPECT_TRUE(seen.insert(who).second) << what << ": " << who << " twice";
      EXPECT_EQ(test::TextOf(*sq), TextFor(who)) << what << ": " << who;
    }
    std::set<std::string> must = c.expect.must;
    must.insert({"After1", "After22"});
    for (const std::string& who : must) {
      EXPECT_EQ(seen.count(who), 1u) << what << ": " << who << " lost";
    }
    for (const std::string& who : seen) {
      EXPECT_TRUE(must.count(who) != 0 || c.expect.may.count(who) != 0)
          << what << ": " << who << " should not be there";
    }
    EXPECT_EQ(sq->MessageCount(), static_cast<std::int32_t>(seen.size()))
        << what;
  }

  void Sweep(const Scenario& c) {
    for (const char* ext : {".sqd", ".sqi", ".sql"}) {
      std::filesystem::remove(Base() + ext);
    }
    {
      auto sq = SquishMsgBase::Create();
      sq->SetArea(Base());
      ASSERT_EQ(sq->CreateArea(c.maxMessages, 0), kOk);
      ASSERT_EQ(sq->OpenArea(), kOk);
      for (const std::string& step : c.setup) {
        if (step[0] == '-') {
          ASSERT_TRUE(DeleteNumber(*sq, std::stoi(step.substr(1))));
        } else {
          ASSERT_EQ(Save(*sq, step), kOk);
        }
      }
    }
    ASSERT_EQ(test::Problems(Base()), "");
    const Bytes sqd = ReadFileBytes(Base() + ".sqd");
    const Bytes sqi = ReadFileBytes(Base() + ".sqi");
    int kills = 0;
    bool ended = false;
    for (int killAt = 1; killAt < 200 && !ended; ++killAt) {
      for (const bool torn : {false, true}) {
        ASSERT_TRUE(WriteFileBytes(Base() + ".sqd", sqd));
        ASSERT_TRUE(WriteFileBytes(Base() + ".sqi", sqi));
        const bool killed = RunKilled(c, killAt, torn);
        ASSERT_NO_FATAL_FAILURE(Check(c, killAt, torn));
        if (!killed) ended = true;
        kills += killed;
      }
    }
    EXPECT_GT(kills, 2) << c.name;
    RecordProperty("kills", kills);
  }
};

TEST_F(SquishKillTest, SaveAtTheEnd) {
  Sweep({"save at the end",
         0,
         {"A", "B", "CCC"},
         [](SquishMsgBase& sq) { return Save(sq, "New") == kOk; },
         {{"A", "B", "CCC"}, {"New"}}});
}

TEST_F(SquishKillTest, SaveIntoAFreeFrame) {
  // DDDDDD's frame is freed; New needs a little less.
  Sweep({"save into a free frame",
         0,
         {"A", "B", "DDDDDD", "C", "-3"},
         [](SquishMsgBase& sq) { return Save(sq, "New") == kOk; },
         {{"A", "B", "C"}, {"New"}}});
}

TEST_F(SquishKillTest, SaveThatTrimsTheArea) {
  Sweep({"save that trims",
         3,
         {"A", "B", "CCC"},
         [](SquishMsgBase& sq) { return Save(sq, "New") == kOk; },
         {{"B", "CCC"}, {"A", "New"}}});
}

TEST_F(SquishKillTest, DeleteFromTheMiddleAndTheEnds) {
  Sweep({"delete from the middle",
         0,
         {"A", "B", "CCC", "D", "EEE", "-4"},
         [](SquishMsgBase& sq) { return DeleteNumber(sq, 2); },
         {{"A", "CCC", "EEE"}, {"B"}}});
  // The index write of this deletion moves 400 records.
  std::vector<std::string> many;
  for (int i = 0; i < 402; ++i) many.push_back("M" + std::to_string(i));
  std::set<std::string> kept(many.begin(), many.end());
  kept.erase("M1");
  Sweep({"delete from a long index",
         0,
         many,
         [](SquishMsgBase& sq) { return DeleteNumber(sq, 2); },
         {kept, {"M1"}}});
  Sweep({"delete the first",
         0,
         {"A", "B", "CCC"},
         [](SquishMsgBase& sq) { return DeleteNumber(sq, 1); },
         {{"B", "CCC"}, {"A"}}});
  Sweep({"delete the last",
         0,
         {"A", "B", "CCC"},
         [](SquishMsgBase& sq) { return DeleteNumber(sq, 3); },
         {{"A", "B"}, {"CCC"}}});
}

TEST_F(SquishKillTest, SavesAndDeletesUnderTheCallersLock) {
  Sweep({"saves and deletes under the caller's lock",
         0,
         {"A", "BBB", "C", "-2"},
         [](SquishMsgBase& sq) {
           if (!sq.LockArea()) return false;
           const bool ok = Save(sq, "New") == kOk && DeleteNumber(sq, 1) &&
                           Save(sq, "Newer") == kOk && DeleteNumber(sq, 3);
           return sq.UnlockArea() && ok;
         },
         {{}, {"A", "C", "New", "Newer"}}});
}

}  // namespace
}  // namespace kelmar::squish
