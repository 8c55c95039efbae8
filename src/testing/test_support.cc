/*
 * Runs code in forked child processes and injects failures into the file layer, for tests that
 * need a rival process or a failing system call. A SecondProcess reports through one pipe that it
 * is ready, waits on another to be released, and is reaped by Release; the lock holders, the
 * directory changer and RunTogether all build on that handshake. FaultEnv wraps another Env: its
 * file operations first ask Injected, which counts the call and either supplies a failure or lets
 * it through to the wrapped Env. EnvOverride installs such an Env for its own lifetime and then
 * puts the earlier one back.
 */
#include "testing/test_support.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include "fileio/file_access.h"
#include "testing/subprocess.h"

namespace kelmar::testing {

// --- TempDir ---

TempDir::TempDir() {
  // A constructor cannot use the ASSERT macros, so the failure is recorded without ending the
  // test, and the path stays empty.
  std::string error;
  if (!dir_.Create("kelmar-test-", &error)) ADD_FAILURE() << error;
}

// --- SecondProcess ---

namespace {

// The first byte on the ready pipe tells the parent how the child fared; after the fail byte the
// reason follows up to the end of the pipe. The release byte reuses 'R', but the child does not
// look at its value.
constexpr char kReadyByte = 'R';
constexpr char kFailByte = 'F';

}  // namespace

// The ready byte lets the parent's constructor return, so whatever the test relies on must be in
// place before this call.
void SecondProcess::Child::ReadyAndWait() {
  WriteAll(readyFd_, &kReadyByte, 1);
  char c;
  // Returns on the release byte or when the parent has gone (end of pipe).
  ReadSome(releaseFd_, &c, 1);
}

// The reason carries no length: the parent reads until the pipe closes. The body must therefore
// return after Fail; if it called ReadyAndWait instead, parent and child would wait for each other
// forever.
void SecondProcess::Child::Fail(const std::string& why) {
  WriteAll(readyFd_, &kFailByte, 1);
  WriteAll(readyFd_, why.data(), why.size());
}

// Returns only when the child has reported or ended, so a caller can check ready() at once. There
// is no timeout on that wait.
SecondProcess::SecondProcess(std::function<void(Child&)> body) {
  // A child that has already ended must not kill the test with SIGPIPE
  // when it is told to release.
  ::signal(SIGPIPE, SIG_IGN);
  // Index 0 is the reading end and 1 the writing end: the child writes to readyPipe[1] and reads
  // from releasePipe[0].
  int readyPipe[2];
  int releasePipe[2];
  // Close-on-exec keeps the pipe ends out of programs started later; a stray copy of a writing end
  // would hide the end of the pipe from its reader.
  if (::pipe2(readyPipe, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "pipe: " << std::strerror(errno);
    return;
  }
  if (::pipe2(releasePipe, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "pipe: " << std::strerror(errno);
    ::close(readyPipe[0]);
    ::close(readyPipe[1]);
    return;
  }
  pid_t pid = ::fork();
  if (pid < 0) {
    ADD_FAILURE() << "fork: " << std::strerror(errno);
    for (int fd :
         {readyPipe[0], readyPipe[1], releasePipe[0], releasePipe[1]}) {
      ::close(fd);
    }
    return;
  }
  if (pid == 0) {
    // The child keeps just its own two ends. With a copy of releasePipe[1] left open in it, its
    // wait would not end when the parent goes.
    const int keep[] = {readyPipe[1], releasePipe[0]};
    CloseInheritedFds(keep, 2);
    Child child(readyPipe[1], releasePipe[0]);
    // A body that returns ends the child with status 0, even after Fail; a failed setup therefore
    // shows in ready() and failure(), not in the exit status.
    body(child);
    // _exit: no atexit handlers, no test framework teardown in the child.
    ::_exit(0);
  }
  // The parent drops its copies of the child's ends before it reads. With readyPipe[1] still open
  // here, a child that died early would leave the read below waiting forever.
  pid_ = pid;
  ::close(readyPipe[1]);
  ::close(releasePipe[0]);
  releaseFd_ = releasePipe[1];
  char c = 0;
  ssize_t r = ReadSome(readyPipe[0], &c, 1);
  if (r == 1 && c == kReadyByte) {
    ready_ = true;
  } else if (r == 1 && c == kFailByte) {
    char buf[256];
    ssize_t n;
    // Read to the end of the pipe, since a reason may arrive in pieces: one of 300 bytes takes at
    // least two reads into this buffer.
    while ((n = ReadSome(readyPipe[0], buf, sizeof buf)) > 0) {
      failure_.append(buf, static_cast<std::size_t>(n));
    }
  } else {
    failure_ = "the second process ended without getting ready";
  }
  ::close(readyPipe[0]);
}

// Blocks until the child has ended, so neither a running child nor a zombie outlives the object.
SecondProcess::~SecondProcess() { Release(); }

// The first call does the work; later ones, the destructor's included, return the stored result.
bool SecondProcess::Release() {
  if (released_) return exitedOk_;
  released_ = true;
  if (releaseFd_ >= 0) {
    WriteAll(releaseFd_, &kReadyByte, 1);
    ::close(releaseFd_);
    releaseFd_ = -1;
  }
  if (pid_ > 0) {
    int status = 0;
    pid_t r;
    // A signal can interrupt the wait; without the retry the child's exit status would be lost.
    do {
      r = ::waitpid(pid_, &status, 0);
    } while (r < 0 && errno == EINTR);
    // A child killed by a signal counts as failed, just like one with a non-zero exit status.
    exitedOk_ = r == pid_ && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    pid_ = -1;
  }
  return exitedOk_;
}

// Both children are forked before this process starts its two threads, because fork copies only
// the calling thread. If a child is not ready, ASSERT_TRUE returns from here and the destructors
// release and reap the children.
void RunTogether(const std::function<bool()>& ours,
                 const std::function<bool()>& theirs,
                 const std::function<bool()>& reader) {
  // Each child waits at its start until released, so that all run
  // together.
  const auto childOf = [](const std::function<bool()>& run) {
    return std::make_unique<SecondProcess>([run](SecondProcess::Child& child) {
      child.ReadyAndWait();
      // The body returns nothing, so a failed run is passed on as exit status 1, which Release
      // turns into false.
      if (!run()) ::_exit(1);
    });
  };
  const auto writer = childOf(theirs);
  // Without a reader there is no third process, and readerOk keeps its initial true.
  const auto walker = reader ? childOf(reader) : nullptr;
  ASSERT_TRUE(writer->ready()) << writer->failure();
  if (walker) {
    ASSERT_TRUE(walker->ready()) << walker->failure();
  }

  // Each flag is written by one thread and read only after that thread is joined, so plain bools
  // are enough.
  bool writerOk = false;
  bool readerOk = true;
  // Release blocks until the child has ended, so the children are let go
  // from threads while this process writes too.
  std::thread letWriterGo([&] { writerOk = writer->Release(); });
  std::thread letReaderGo([&] {
    if (walker) readerOk = walker->Release();
  });
  const bool ownOk = ours();
  letWriterGo.join();
  letReaderGo.join();
  EXPECT_TRUE(ownOk) << "this process's writer failed";
  EXPECT_TRUE(writerOk) << "the second process's writer failed";
  EXPECT_TRUE(readerOk) << "the reader saw a message that was not whole";
}

std::unique_ptr<SecondProcess> SecondProcess::HoldDenyWrite(
    const std::string& path) {
  return std::make_unique<SecondProcess>([path](Child& child) {
    // The fork also copied the Env the test had installed, perhaps a FaultEnv; replacing it keeps
    // injected failures out of the child.
    fileio::SetEnvForTesting(nullptr);
    fileio::DataFile file;
    file.Bind(path);
    Status status = file.OpenExisting(fileio::ReadWriteDenyWrite, 1);
    if (status != kOk) {
      child.Fail("deny-write open of " + path + ": status " +
                 std::to_string(status));
      return;
    }
    // The file object lives until this returns, so the deny-write open lasts exactly until the
    // release.
    child.ReadyAndWait();
  });
}

std::unique_ptr<SecondProcess> SecondProcess::HoldLock(const std::string& path,
                                                       std::int64_t offset,
                                                       std::int64_t length) {
  return std::make_unique<SecondProcess>([=](Child& child) {
    fileio::SetEnvForTesting(nullptr);
    fileio::DataFile file;
    file.Bind(path);
    Status status = file.OpenExisting(fileio::ReadWriteDenyNone, 1);
    // The lock is tried only on a file that opened, and one status reports whichever step failed.
    if (status == kOk) status = file.LockBytes(offset, length);
    if (status != kOk) {
      child.Fail("lock of " + path + ": status " + std::to_string(status));
      return;
    }
    child.ReadyAndWait();
  });
}

// Creating and removing an entry both update the directory's modification time, so it keeps moving
// until the release.
std::unique_ptr<SecondProcess> SecondProcess::KeepChanging(
    const std::string& dir) {
  return std::make_unique<SecondProcess>([dir](Child& child) {
    std::atomic<bool> released{false};
    // ReadyAndWait blocks, so it has a thread of its own while the loop works. Ready thus means
    // that the child runs, not that a first change has been made.
    std::thread waiter([&] {
      child.ReadyAndWait();
      released = true;
    });
    const std::string temp = dir + "/kmbusy00";
    while (!released) {
      WriteFileBytes(temp, std::string("x"));
      std::filesystem::remove(temp);
      // The release is noticed after this pause, up to 50 ms late. Each round removes the file it
      // made, so the loop leaves none behind.
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    waiter.join();
  });
}

// --- FaultEnv ---

FaultEnv::FaultEnv(fileio::Env* base) : base_(base) {}

// Replaces any earlier setting for the operation. Read and ReadAt both count as kRead, so a count
// of 2 can be used up by one call of each.
void FaultEnv::FailNext(EnvOp op, int times, Status status) {
  failTimes_[Index(op)] = times;
  failStatus_[Index(op)] = status;
}

void FaultEnv::ShortWriteNext(int times) { shortWrites_ = times; }

void FaultEnv::OnSleep(std::function<void(int)> hook) {
  onSleep_ = std::move(hook);
}

void FaultEnv::SetNow(std::optional<fileio::LocalTime> now) { now_ = now; }

// Operations not listed are neither counted nor failed as steps; of two entries for one operation
// the later wins.
void FaultEnv::CountSteps(std::vector<StepFault> faults) {
  stepFaults_ = {};
  for (const StepFault& f : faults) stepFaults_[Index(f.op)] = f;
}

// Starts the count afresh. Steps are numbered from 1 across all listed operations together: with
// writes and syncs listed and the calls write, write, sync, n = 3 fails the sync. With n = 0 no
// step fails but all are still counted.
void FaultEnv::FailStep(int n) {
  steps_ = 0;
  failStep_ = n;
  failedStep_.reset();
}

// Runs with mutex_ held by Injected. The test is for equality, so just the one step fails and
// later ones go through.
bool FaultEnv::StepFailed(EnvOp op, Status* status) {
  const std::optional<StepFault>& fault = stepFaults_[Index(op)];
  if (!fault) return false;
  if (++steps_ != failStep_) return false;
  failedStep_ = op;
  // Returning false lets the call carry on into Write or WriteAt, which then finds the short write
  // armed.
  if (fault->halfWritten) {
    ShortWriteNext(1);  // the write itself comes up short
    return false;
  }
  *status = fault->status;
  return true;
}

// Takes the mutex itself, and std::mutex is not recursive, so it must be called before Injected
// and not from within it.
void FaultEnv::RecordWriteSize(std::size_t n) {
  const std::lock_guard<std::mutex> lock(mutex_);
  writeSizes_.push_back(n);
}

// Every call is counted, failed or not. A step fault comes before FailNext and does not use up any
// of its failures; *status is set only when this returns true.
bool FaultEnv::Injected(EnvOp op, Status* status) {
  // Objects of a parallel report call the Env from several threads.
  const std::lock_guard<std::mutex> lock(mutex_);
  std::size_t i = Index(op);
  ++calls_[i];
  if (StepFailed(op, status)) return true;
  if (failTimes_[i] <= 0) return false;
  --failTimes_[i];
  *status = failStatus_[i];
  return true;
}

Status FaultEnv::Open(const std::string& path, fileio::Access access,
                      fileio::Disposition disposition, int* fd) {
  Status status;
  // An injected failure returns before the wrapped Env is asked, so nothing is opened and *fd is
  // not set. The other operations follow the same pattern unless noted.
  if (Injected(EnvOp::kOpen, &status)) return status;
  return base_->Open(path, access, disposition, fd);
}

Status FaultEnv::OpenAnonymousTemp(int* fd) {
  Status status;
  if (Injected(EnvOp::kOpenAnonymousTemp, &status)) return status;
  return base_->OpenAnonymousTemp(fd);
}

Status FaultEnv::OpenUnnamedIn(const std::string& dir, int* fd) {
  Status status;
  if (Injected(EnvOp::kOpenUnnamed, &status)) return status;
  // With unnamed files switched off, the call is still counted before it is refused, so callers
  // can be tested on the path they take without them.
  if (!unnamedFiles_) return kInvalidFunction;
  return base_->OpenUnnamedIn(dir, fd);
}

Status FaultEnv::LinkNoReplace(int fd, const std::string& to) {
  Status status;
  if (Injected(EnvOp::kLink, &status)) return status;
  return base_->LinkNoReplace(fd, to);
}

Status FaultEnv::Close(int fd) {
  Status status;
  if (Injected(EnvOp::kClose, &status)) {
    base_->Close(fd);  // the descriptor goes all the same
    return status;
  }
  return base_->Close(fd);
}

Status FaultEnv::Read(int fd, void* buf, std::size_t n, std::size_t* got) {
  Status status;
  if (Injected(EnvOp::kRead, &status)) {
    *got = 0;
    return status;
  }
  return base_->Read(fd, buf, n, got);
}

Status FaultEnv::Write(int fd, const void* buf, std::size_t n) {
  // Records the size asked for, even when the write then fails or comes up short.
  RecordWriteSize(n);
  Status status;
  if (Injected(EnvOp::kWrite, &status)) return status;
  // Half the bytes, rounded down, really reach the file: 5 become 2, and 1 becomes none. An empty
  // write passes and leaves the short write armed for the next one.
  if (shortWrites_ > 0 && n > 0) {
    --shortWrites_;
    base_->Write(fd, buf, n / 2);
    return kShortWrite;
  }
  return base_->Write(fd, buf, n);
}

Status FaultEnv::ReadAt(int fd, std::int64_t offset, void* buf, std::size_t n,
                        std::size_t* got) {
  Status status;
  if (Injected(EnvOp::kRead, &status)) {
    *got = 0;
    return status;
  }
  return base_->ReadAt(fd, offset, buf, n, got);
}

Status FaultEnv::WriteAt(int fd, std::int64_t offset, const void* buf,
                         std::size_t n) {
  RecordWriteSize(n);
  Status status;
  if (Injected(EnvOp::kWrite, &status)) return status;
  // Draws on the same counter as Write, so whichever of the two is called next with data comes up
  // short.
  if (shortWrites_ > 0 && n > 0) {
    --shortWrites_;
    base_->WriteAt(fd, offset, buf, n / 2);
    return kShortWrite;
  }
  return base_->WriteAt(fd, offset, buf, n);
}

Status FaultEnv::Seek(int fd, std::int64_t offset) {
  Status status;
  if (Injected(EnvOp::kSeek, &status)) return status;
  return base_->Seek(fd, offset);
}

Status FaultEnv::Tell(int fd, std::int64_t* offset) {
  Status status;
  if (Injected(EnvOp::kTell, &status)) return status;
  return base_->Tell(fd, offset);
}

Status FaultEnv::Size(int fd, std::int64_t* size) {
  Status status;
  if (Injected(EnvOp::kSize, &status)) return status;
  return base_->Size(fd, size);
}

Status FaultEnv::Truncate(int fd, std::int64_t length) {
  Status status;
  if (Injected(EnvOp::kTruncate, &status)) return status;
  return base_->Truncate(fd, length);
}

Status FaultEnv::Sync(int fd) {
  Status status;
  if (Injected(EnvOp::kSync, &status)) return status;
  return base_->Sync(fd);
}

Status FaultEnv::DenyWrite(int fd) {
  Status status;
  if (Injected(EnvOp::kDenyWrite, &status)) return status;
  return base_->DenyWrite(fd);
}

Status FaultEnv::LockRange(int fd, std::int64_t offset, std::int64_t length) {
  Status status;
  if (Injected(EnvOp::kLockRange, &status)) return status;
  return base_->LockRange(fd, offset, length);
}

Status FaultEnv::UnlockRange(int fd, std::int64_t offset, std::int64_t length) {
  Status status;
  if (Injected(EnvOp::kUnlockRange, &status)) return status;
  return base_->UnlockRange(fd, offset, length);
}

Status FaultEnv::Stat(const std::string& path, fileio::FileInfo* info) {
  Status status;
  if (Injected(EnvOp::kStat, &status)) return status;
  return base_->Stat(path, info);
}

Status FaultEnv::Remove(const std::string& path) {
  Status status;
  if (Injected(EnvOp::kRemove, &status)) return status;
  return base_->Remove(path);
}

Status FaultEnv::RenameNoReplace(const std::string& from,
                                 const std::string& to) {
  Status status;
  if (Injected(EnvOp::kRename, &status)) return status;
  return base_->RenameNoReplace(from, to);
}

Status FaultEnv::RenameReplacing(const std::string& from,
                                 const std::string& to) {
  Status status;
  if (Injected(EnvOp::kRenameReplacing, &status)) return status;
  return base_->RenameReplacing(from, to);
}

Status FaultEnv::MakeDir(const std::string& path) {
  Status status;
  if (Injected(EnvOp::kMakeDir, &status)) return status;
  return base_->MakeDir(path);
}

Status FaultEnv::ListDir(const std::string& dir,
                         std::vector<fileio::DirEntry>* entries) {
  Status status;
  if (Injected(EnvOp::kListDir, &status)) return status;
  return base_->ListDir(dir, entries);
}

Status FaultEnv::ListDirEach(
    const std::string& dir,
    const std::function<void(fileio::DirEntry&)>& visit) {
  Status status;
  // Counts as kListDir like the call above; an injected failure comes before the first visit,
  // never between entries.
  if (Injected(EnvOp::kListDir, &status)) return status;
  return base_->ListDirEach(dir, visit);
}

Status FaultEnv::MakeTempName(const std::string& dir, std::string* path) {
  Status status;
  if (Injected(EnvOp::kMakeTempName, &status)) return status;
  return base_->MakeTempName(dir, path);
}

Status FaultEnv::CreateUnique(const std::string& prefix,
                              const std::string& like, std::string* path,
                              int* fd) {
  Status status;
  if (Injected(EnvOp::kCreateUnique, &status)) return status;
  return base_->CreateUnique(prefix, like, path, fd);
}

std::string FaultEnv::CurrentDir() {
  Status status;
  // There is no status to return, so a failure shows as an empty string whatever status was set
  // for it.
  if (Injected(EnvOp::kCurrentDir, &status)) return std::string();
  return base_->CurrentDir();
}

// Neither counted nor failed; without a time from SetNow the wrapped Env's clock is used.
fileio::LocalTime FaultEnv::Now() { return now_ ? *now_ : base_->Now(); }

// Does not sleep by itself, so retry loops run at full speed. The hook gets the running number of
// the call, from 1, not the milliseconds, so a test can act at, say, the third pause.
void FaultEnv::SleepMs(unsigned ms) {
  ++sleepCalls_;
  sleptMs_ += ms;
  if (onSleep_) onSleep_(sleepCalls_);
}

// --- EnvOverride ---

EnvOverride::EnvOverride(fileio::Env* env) : previous_(fileio::CurrentEnv()) {
  // The initialiser list has already saved the Env that this line replaces.
  fileio::SetEnvForTesting(env);
}

// Puts back what the constructor found, so nested overrides must end in reverse order, and the
// installed Env must live at least as long as its override.
EnvOverride::~EnvOverride() { fileio::SetEnvForTesting(previous_); }

// --- AreaTest ---

void AreaTest::ShortenLockPauses() {
  // Really sleeps 5 ms whatever pause was asked for: another process gets time to let go of its
  // lock, which it would not if SleepMs returned at once. This replaces any hook set earlier.
  env_.OnSleep(
      [](int) { std::this_thread::sleep_for(std::chrono::milliseconds(5)); });
}

}  // namespace kelmar::testing
