// GoogleTest support shared by the tests of every backend: a temporary
// directory that fails the test when it cannot be made, a second process
// that holds a sharing lock or a byte-range lock, a fault-injecting Env, and
// AreaTest, the fixture of a temporary directory and such an Env.
// What needs no test framework (byte builders, file helpers, area walks)
// is in the test kit, included here.
//
// Test support only; nothing here is linked into the program.
#ifndef KELMAR_TESTING_TEST_SUPPORT_H_
#define KELMAR_TESTING_TEST_SUPPORT_H_

#include <gtest/gtest.h>
#include <sys/types.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fileio/env.h"
#include "kelmar/fileio/status.h"
#include "testing/test_kit.h"

namespace kelmar::testing {

// A fresh directory under $TMPDIR (or /tmp), removed with everything in it
// when the object goes. A failure to create it fails the current test.
class TempDir {
 public:
  TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  // No trailing '/'.
  const std::string& path() const { return dir_.path(); }
  // path() + "/" + name; `name` may hold further '/'.
  std::string Join(const std::string& name) const { return dir_.Join(name); }

 private:
  ScratchDir dir_;
};

// A child process for sharing and lock tests (locks of one process never
// conflict with themselves). The constructor forks; the child closes every
// descriptor it inherited (so it holds none of the parent's locks), runs
// `body`, and exits. `body` takes what it wants to hold, calls
// child.ReadyAndWait() (which blocks until the parent releases it, or the
// parent goes away) and returns, releasing everything by exiting. The
// constructor returns once the child is ready or has ended without getting
// ready: no sleeping, no guessing.
//
//   auto other = SecondProcess::HoldLock(path, 0, 1);
//   ASSERT_TRUE(other->ready());
//   ... LockRangeRetry sees 33 ...
//   other->Release();
class SecondProcess {
 public:
  class Child {
   public:
    // Tells the parent that the child holds what it should, then waits
    // until released.
    void ReadyAndWait();
    // Tells the parent why the child could not get ready (shown in the
    // parent's failure message); the body should return after it.
    void Fail(const std::string& why);

   private:
    friend class SecondProcess;
    Child(int readyFd, int releaseFd)
        : readyFd_(readyFd), releaseFd_(releaseFd) {}
    int readyFd_;
    int releaseFd_;
  };

  explicit SecondProcess(std::function<void(Child&)> body);
  ~SecondProcess();  // releases and reaps the child
  SecondProcess(const SecondProcess&) = delete;
  SecondProcess& operator=(const SecondProcess&) = delete;

  // The child reported ready.
  bool ready() const { return ready_; }
  // What the child sent through Fail, or "" .
  const std::string& failure() const { return failure_; }
  // Lets the child go and waits for it; true when it exited with status 0.
  // Later calls do nothing and return the first answer.
  bool Release();

  // Children that open `path` ReadWriteDenyWrite / lock [offset,
  // offset+length) of `path` (opened ReadWriteDenyNone) through the file
  // layer with the POSIX Env, and hold it until released.
  static std::unique_ptr<SecondProcess> HoldDenyWrite(const std::string& path);
  static std::unique_ptr<SecondProcess> HoldLock(const std::string& path,
                                                 std::int64_t offset,
                                                 std::int64_t length);
  // A child that makes and removes the file kmbusy00 in `dir` every 50 ms,
  // as a tosser or an editor working in a *.MSG area does, until released.
  static std::unique_ptr<SecondProcess> KeepChanging(const std::string& dir);

 private:
  pid_t pid_ = -1;
  int releaseFd_ = -1;  // parent's write end
  bool ready_ = false;
  bool released_ = false;
  bool exitedOk_ = false;
  std::string failure_;
};

// Writers taking turns at one area: `ours` runs in this process while
// `theirs` and, when given, `reader` run in child processes, all let go at
// the same moment (the children are forked first, so they meet the area as
// it is at the call). Each answers false on a failure, which ends a child
// with status 1. Fails the current test when any of them failed, fatally
// when a child could not get ready: call it inside ASSERT_NO_FATAL_FAILURE.
void RunTogether(const std::function<bool()>& ours,
                 const std::function<bool()>& theirs,
                 const std::function<bool()>& reader = {});

// The Env operations FaultEnv can fail or count: every call of the Env but
// the clock and the pause, which cannot fail (SetNow fixes the one,
// sleepCalls() counts the other).
enum class EnvOp {
  kOpen,
  kOpenAnonymousTemp,
  kClose,
  kRead,   // positioned reads (ReadAt) included
  kWrite,  // positioned writes (WriteAt) included
  kSeek,
  kSize,
  kTruncate,
  kSync,
  kDenyWrite,
  kLockRange,
  kUnlockRange,
  kStat,
  kRemove,
  kRename,
  kMakeDir,
  kListDir,  // ListDirEach included
  kMakeTempName,
  kOpenUnnamed,
  kLink,
  kTell,
  kCurrentDir,  // a failed one answers "", as when the system cannot tell
  kRenameReplacing,
  kCreateUnique,
  kCount  // number of operations, not one of them
};

// An Env over another one (the POSIX Env by default) whose calls can be made
// to fail, whose writes can come up short, and whose pauses are only
// counted. Install it with EnvOverride. The listing by kinds, the open of a
// listed file and the one-read transfer go through ListDirEach, Open and
// ReadAt (the Env's defaults), so what a test wraps of those holds for them
// too. It keeps no directory descriptors (OpenDir): files are opened by
// their paths, and a reopen for writing is an Open.
class FaultEnv : public fileio::Env {
 public:
  explicit FaultEnv(fileio::Env* base = fileio::PosixEnv());

  // The next `times` calls of `op` answer `status` without reaching the
  // base Env (an Open then yields no descriptor).
  void FailNext(EnvOp op, int times, Status status);
  // The next `times` writes put out half their bytes (at least one byte
  // fewer than asked) and answer kShortWrite.
  void ShortWriteNext(int times);
  // Called after each counted SleepMs with the number of pauses so far;
  // lets a test change the world in the middle of a retry loop.
  void OnSleep(std::function<void(int pauses)> hook);
  // Makes Now() answer `now` (nullopt: the base clock again).
  void SetNow(std::optional<fileio::LocalTime> now);

  // How a call counted by FailStep fails: the status it answers without
  // reaching the base Env (a failed close still closes the descriptor); a
  // write with `halfWritten` puts out half its bytes first, as on a full
  // disk, and answers kShortWrite.
  struct StepFault {
    EnvOp op;
    Status status = kAccessDenied;
    bool halfWritten = false;
  };
  // The calls FailStep counts, and how each fails.
  void CountSteps(std::vector<StepFault> faults);
  // Counts the calls of the CountSteps ops together from 0 again, and
  // fails the `n`-th of them (from 1) once; 0 fails none. Lets a test fail
  // every step of a run in turn.
  void FailStep(int n);
  // Calls counted since the last FailStep.
  int steps() const { return steps_; }
  // The op of the call FailStep failed, or nullopt.
  std::optional<EnvOp> failedStep() const { return failedStep_; }

  // Calls of `op` so far, failed ones included.
  int calls(EnvOp op) const { return calls_[Index(op)]; }
  int sleepCalls() const { return sleepCalls_; }
  std::uint64_t sleptMs() const { return sleptMs_; }
  // The byte count of every Write call, in order.
  const std::vector<std::size_t>& writeSizes() const { return writeSizes_; }

  Status Open(const std::string& path, fileio::Access access,
              fileio::Disposition disposition, int* fd) override;
  Status OpenAnonymousTemp(int* fd) override;
  // A FaultEnv stands for a file system without unnamed files (so that an
  // Env derived from it that refuses or counts opens sees every file a
  // backend makes) unless this is called with true.
  void UseUnnamedFiles(bool on) { unnamedFiles_ = on; }
  Status OpenUnnamedIn(const std::string& dir, int* fd) override;
  Status LinkNoReplace(int fd, const std::string& to) override;
  Status Close(int fd) override;
  Status Read(int fd, void* buf, std::size_t n, std::size_t* got) override;
  Status Write(int fd, const void* buf, std::size_t n) override;
  Status ReadAt(int fd, std::int64_t offset, void* buf, std::size_t n,
                std::size_t* got) override;
  Status WriteAt(int fd, std::int64_t offset, const void* buf,
                 std::size_t n) override;
  Status Seek(int fd, std::int64_t offset) override;
  Status Tell(int fd, std::int64_t* offset) override;
  Status Size(int fd, std::int64_t* size) override;
  Status Truncate(int fd, std::int64_t length) override;
  Status Sync(int fd) override;
  Status DenyWrite(int fd) override;
  Status LockRange(int fd, std::int64_t offset, std::int64_t length) override;
  Status UnlockRange(int fd, std::int64_t offset, std::int64_t length) override;
  Status Stat(const std::string& path, fileio::FileInfo* info) override;
  Status Remove(const std::string& path) override;
  Status RenameNoReplace(const std::string& from,
                         const std::string& to) override;
  Status RenameReplacing(const std::string& from,
                         const std::string& to) override;
  Status MakeDir(const std::string& path) override;
  Status ListDir(const std::string& dir,
                 std::vector<fileio::DirEntry>* entries) override;
  // Reaches the base Env's own ListDirEach, which hands out the entries as
  // it reads them.
  Status ListDirEach(
      const std::string& dir,
      const std::function<void(fileio::DirEntry&)>& visit) override;
  Status MakeTempName(const std::string& dir, std::string* path) override;
  Status CreateUnique(const std::string& prefix, const std::string& like,
                      std::string* path, int* fd) override;
  std::string CurrentDir() override;
  fileio::LocalTime Now() override;
  void SleepMs(unsigned ms) override;

 private:
  static std::size_t Index(EnvOp op) { return static_cast<std::size_t>(op); }
  // Counts the call; true (with the status to answer) when it is to fail.
  bool Injected(EnvOp op, Status* status);
  void RecordWriteSize(std::size_t n);
  // Counts a call of a CountSteps op; true (with the status) when it is the
  // one FailStep fails and does not reach the base Env.
  bool StepFailed(EnvOp op, Status* status);

  static constexpr std::size_t kOps = static_cast<std::size_t>(EnvOp::kCount);
  fileio::Env* base_;
  std::array<int, kOps> calls_{};
  std::array<int, kOps> failTimes_{};
  std::array<Status, kOps> failStatus_{};
  int shortWrites_ = 0;
  int sleepCalls_ = 0;
  std::uint64_t sleptMs_ = 0;
  std::vector<std::size_t> writeSizes_;
  std::function<void(int)> onSleep_;
  std::optional<fileio::LocalTime> now_;
  bool unnamedFiles_ = false;
  std::array<std::optional<StepFault>, kOps> stepFaults_{};
  int steps_ = 0;
  int failStep_ = 0;
  std::optional<EnvOp> failedStep_;
  // Guards the counts and the faults left to inject.
  std::mutex mutex_;
};

// A FaultEnv that, while RefuseWrites is on, refuses every open for writing
// or creating and every change of names, as a read-only directory of another
// user does (the tests run with rights that would write anything).
class ReadOnlyDirEnv : public FaultEnv {
 public:
  void RefuseWrites(bool on) { refuseWrites_ = on; }

  Status Open(const std::string& path, fileio::Access access,
              fileio::Disposition disposition, int* fd) override {
    if (refuseWrites_ && (access != fileio::Access::kRead ||
                          disposition != fileio::Disposition::kOpenExisting)) {
      return kAccessDenied;
    }
    return FaultEnv::Open(path, access, disposition, fd);
  }
  Status Remove(const std::string& path) override {
    if (refuseWrites_) return kAccessDenied;
    return FaultEnv::Remove(path);
  }
  Status RenameNoReplace(const std::string& from,
                         const std::string& to) override {
    if (refuseWrites_) return kAccessDenied;
    return FaultEnv::RenameNoReplace(from, to);
  }
  Status MakeDir(const std::string& path) override {
    if (refuseWrites_) return kAccessDenied;
    return FaultEnv::MakeDir(path);
  }
  Status MakeTempName(const std::string& dir, std::string* path) override {
    if (refuseWrites_) return kAccessDenied;
    return FaultEnv::MakeTempName(dir, path);
  }

 private:
  bool refuseWrites_ = false;
};

// Installs `env` as the process's Env for its lifetime, then puts back the
// one that was current before.
class EnvOverride {
 public:
  explicit EnvOverride(fileio::Env* env);
  ~EnvOverride();
  EnvOverride(const EnvOverride&) = delete;
  EnvOverride& operator=(const EnvOverride&) = delete;

 private:
  fileio::Env* previous_;
};

// The set-up the tests of a backend share: a temporary directory for their
// areas and an Env over the real files whose clock can be fixed and whose
// pauses between lock tries are only counted (installed for the test's
// lifetime).
class AreaTest : public ::testing::Test {
 protected:
  AreaTest() : env_(fileio::PosixEnv()), override_(&env_) {}

  // The base path of the test's area.
  std::string Base() const { return dir_.Join("area"); }

  // For real processes taking turns at the lock: each pause between lock
  // tries lasts 5 ms instead of 100, so contended saves take seconds, and
  // a writer still waits 0.75 s for the lock on a heavily loaded machine.
  // Children forked afterwards inherit it.
  void ShortenLockPauses();

  TempDir dir_;
  FaultEnv env_;
  EnvOverride override_;
};

}  // namespace kelmar::testing

#endif  // KELMAR_TESTING_TEST_SUPPORT_H_
