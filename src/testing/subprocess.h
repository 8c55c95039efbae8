// Process plumbing for the tests and the interoperability runners: a
// monotonic clock and deadlines, writes and reads that survive signals,
// closing what a forked child inherited, starting a program with its output
// redirected, running one to its end with a time limit, and stopping and
// reaping a child. No test framework.
//
// Test support only.
#ifndef KELMAR_TESTING_SUBPROCESS_H_
#define KELMAR_TESTING_SUBPROCESS_H_

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kelmar::testing {

// Milliseconds of a monotonic clock.
std::int64_t NowMs();
// Sleeps `ms` milliseconds, whatever signals arrive.
void SleepMs(int ms);

// A point in time `ms` milliseconds from its making.
class Deadline {
 public:
  explicit Deadline(std::int64_t ms) : end_(NowMs() + ms) {}
  // Milliseconds left, 0 once passed.
  int LeftMs() const;
  bool Passed() const { return LeftMs() == 0; }

 private:
  std::int64_t end_;
};

// All `n` bytes to `fd`, retried after signals; false on an error or a
// closed reader (SIGPIPE is the caller's concern).
bool WriteAll(int fd, const void* data, std::size_t n);
// One read(2), retried after signals.
ssize_t ReadSome(int fd, void* data, std::size_t n);

// In a forked child: closes every descriptor from 3 up except `keep`, so
// that it holds none of the parent's open file descriptions (nor their
// flock or OFD locks). Uses only async-signal-safe calls.
void CloseInheritedFds(const int* keep, std::size_t count);

struct SpawnOptions {
  // Standard output and standard error go here (-1: /dev/null); standard
  // input comes from /dev/null.
  int outputFd = -1;
  // The directory to run in ("" : this one).
  std::string workDir;
  // A process group of its own, so that a kill of -pid reaches what the
  // program started.
  bool ownProcessGroup = false;
  // The child is killed when the process that spawned it ends.
  bool dieWithParent = false;
  // Closes every other inherited descriptor.
  bool closeInherited = false;
};

// Starts argv[0] (a path) with the arguments; the child's pid, or -1 with
// the reason in *error. A program that cannot be executed ends with exit
// status 127 (so does one whose workDir is missing).
pid_t Spawn(const std::vector<std::string>& argv, const SpawnOptions& options,
            std::string* error);

// Waits at most `timeoutMs` for the child to end and reaps it; true (with
// its wait status) when it did, also when it was reaped already elsewhere
// (ECHILD, status 0).
bool WaitChild(pid_t pid, int timeoutMs, int* status);
// SIGTERM, at most `graceMs` to end, then SIGKILL; always reaps.
void StopChild(pid_t pid, int graceMs);

struct RunResult {
  // The exit status, or -1 when the program could not be started, was
  // killed by a signal, or ran out of time.
  int exitStatus = -1;
  bool timedOut = false;
  std::string output;  // standard output and standard error together
};

// Runs argv[0] (a path) with the arguments, in `workDir`, standard input
// from /dev/null, and waits at most `timeoutMs`; a program still running
// then is killed (SIGKILL) and reaped. The program runs in a process group
// of its own, which is killed when it ends or times out, so nothing it
// started is left behind. Exit status 127: it could not be started (or
// `workDir` does not exist).
RunResult RunProgram(const std::vector<std::string>& argv,
                     const std::string& workDir, int timeoutMs);

}  // namespace kelmar::testing

#endif  // KELMAR_TESTING_SUBPROCESS_H_
