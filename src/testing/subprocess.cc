/*
 * Starts, watches and ends child processes for the tests, with small helpers for time and
 * descriptor I/O. Spawn forks and executes a program, WaitChild polls for its end and StopChild
 * forces it. RunProgram puts Spawn behind a pipe and collects the output until the pipe closes or
 * the deadline passes. A child from Spawn stays a zombie until it is reaped, by WaitChild,
 * StopChild or a waitpid of the caller.
 */
#include "testing/subprocess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace kelmar::testing {

// Monotonic, so setting the system clock cannot stretch or cut a deadline; only differences
// between two values mean anything.
std::int64_t NowMs() {
  struct timespec ts;
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

void SleepMs(int ms) {
  struct timespec ts = {ms / 1000, (ms % 1000) * 1000000L};
  // nanosleep writes the unslept rest back into ts, so a retry after a signal sleeps only what is
  // left.
  while (::nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

int Deadline::LeftMs() const {
  const std::int64_t left = end_ - NowMs();
  // Never negative, because poll would take a negative timeout as waiting forever.
  return left <= 0 ? 0 : static_cast<int>(left);
}

// After false, part of the data may already have been written.
bool WriteAll(int fd, const void* data, std::size_t n) {
  const auto* p = static_cast<const char*>(data);
  while (n > 0) {
    const ssize_t w = ::write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    p += w;
    n -= static_cast<std::size_t>(w);
  }
  return true;
}

ssize_t ReadSome(int fd, void* data, std::size_t n) {
  ssize_t r;
  do {
    r = ::read(fd, data, n);
  } while (r < 0 && errno == EINTR);
  return r;
}

namespace {

bool Kept(int fd, const int* keep, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    if (keep[i] == fd) return true;
  }
  return false;
}

}  // namespace

// Descriptors 0 to 2 are never touched. Keeping 5 and 9 closes 3 to 4, then 6 to 8, then
// everything from 10 up.
void CloseInheritedFds(const int* keep, std::size_t count) {
#if defined(__GLIBC__) && (__GLIBC__ > 2 || __GLIBC_MINOR__ >= 34)
  // The gaps between the kept descriptors, in order.
  int from = 3;
  for (;;) {
    int next = -1;  // the lowest kept descriptor at or above `from`
    for (std::size_t i = 0; i < count; ++i) {
      if (keep[i] >= from && (next < 0 || keep[i] < next)) next = keep[i];
    }
    if (next < 0) {
      // When this call fails, the loop at the end closes the descriptors one by one instead.
      if (::close_range(static_cast<unsigned>(from), ~0U, 0) == 0) return;
      break;
    }
    if (next > from) {
      ::close_range(static_cast<unsigned>(from),
                    static_cast<unsigned>(next - 1), 0);
    }
    from = next + 1;
  }
#endif
  // The limit can be unknown or huge; the cap keeps the loop short.
  long maxFd = ::sysconf(_SC_OPEN_MAX);
  if (maxFd < 0 || maxFd > 65536) maxFd = 65536;
  for (int fd = 3; fd < maxFd; ++fd) {
    if (!Kept(fd, keep, count)) ::close(fd);
  }
}

pid_t Spawn(const std::vector<std::string>& argv, const SpawnOptions& options,
            std::string* error) {
  if (argv.empty()) {
    *error = "nothing to run";
    return -1;
  }
  // Everything the child needs is made before the fork: between fork and
  // exec only async-signal-safe calls.
  std::vector<char*> args;
  for (const std::string& a : argv) {
    // The pointers lead into argv's own strings, which must stay unchanged until the exec.
    args.push_back(const_cast<char*>(a.c_str()));
  }
  args.push_back(nullptr);
  const char* workDir =
      options.workDir.empty() ? nullptr : options.workDir.c_str();
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid < 0) {
    *error = std::string("fork: ") + std::strerror(errno);
    return -1;
  }
  if (pid == 0) {
    if (options.dieWithParent) {
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      // If the parent died before prctl took effect, its death signal would never come; a changed
      // parent pid shows that case.
      if (::getppid() != parent) ::_exit(1);
    }
    if (options.ownProcessGroup) ::setpgid(0, 0);
    const int devNull = ::open("/dev/null", O_RDWR);
    if (devNull >= 0) ::dup2(devNull, 0);
    const int out = options.outputFd >= 0 ? options.outputFd : devNull;
    if (out >= 0) {
      ::dup2(out, 1);
      ::dup2(out, 2);
    }
    // This has to follow the dup2 calls: 1 and 2 hold their copies by then, so the originals can
    // go.
    if (options.closeInherited) CloseInheritedFds(nullptr, 0);
    // A failure here or in execv reaches the caller only as exit status 127, since Spawn has
    // already returned a pid.
    if (workDir != nullptr && ::chdir(workDir) != 0) ::_exit(127);
    ::execv(args[0], args.data());
    ::_exit(127);
  }
  // Also here: whichever of the two runs first.
  if (options.ownProcessGroup) ::setpgid(pid, pid);
  return pid;
}

bool WaitChild(pid_t pid, int timeoutMs, int* status) {
  const Deadline deadline(timeoutMs);
  for (;;) {
    const pid_t r = ::waitpid(pid, status, WNOHANG);
    if (r == pid) return true;
    // No such child is left to wait for, which counts as ended with status 0.
    if (r < 0 && errno == ECHILD) {
      *status = 0;
      return true;
    }
    // Tested after waitpid, so even a timeout of 0 looks once.
    if (deadline.Passed()) return false;
    SleepMs(10);
  }
}

// pid must be that of a real child: kill with -1 would signal every process it may reach.
void StopChild(pid_t pid, int graceMs) {
  ::kill(pid, SIGTERM);
  int status = 0;
  if (WaitChild(pid, graceMs, &status)) return;
  ::kill(pid, SIGKILL);
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

RunResult RunProgram(const std::vector<std::string>& argv,
                     const std::string& workDir, int timeoutMs) {
  RunResult result;
  if (argv.empty()) return result;
  int fds[2];
  // O_CLOEXEC keeps both pipe ends out of the executed program; only the dup2 copies on 1 and 2
  // survive.
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    result.output = std::string("pipe: ") + std::strerror(errno);
    return result;
  }
  SpawnOptions options;
  options.outputFd = fds[1];
  options.workDir = workDir;
  options.ownProcessGroup = true;
  // The parent's write end is closed right after this, because read would never report the end of
  // the output while it stayed open.
  const pid_t pid = Spawn(argv, options, &result.output);
  ::close(fds[1]);
  if (pid < 0) {
    ::close(fds[0]);
    return result;
  }

  const Deadline deadline(timeoutMs);
  char buf[4096];
  for (;;) {
    const int left = deadline.LeftMs();
    if (left == 0) {
      result.timedOut = true;
      break;
    }
    struct pollfd p = {fds[0], POLLIN, 0};
    const int ready = ::poll(&p, 1, left);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) continue;  // the deadline check ends the loop
    const ssize_t got = ReadSome(fds[0], buf, sizeof buf);
    if (got <= 0) break;  // every writer has closed: the program is done
    result.output.append(buf, static_cast<std::size_t>(got));
  }
  ::close(fds[0]);
  // The negative pid addresses the whole process group that ownProcessGroup created, including the
  // program's own children.
  if (result.timedOut) ::kill(-pid, SIGKILL);
  // Wait for the end without reaping: while the program is a zombie its
  // process group number cannot be taken by another process, so whatever
  // it left running in its group can be killed safely.
  siginfo_t info;
  while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) <
             0 &&
         errno == EINTR) {
  }
  ::kill(-pid, SIGKILL);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // A timeout or death by signal leaves exitStatus at its initial value.
  if (!result.timedOut && WIFEXITED(status)) {
    result.exitStatus = WEXITSTATUS(status);
  }
  return result;
}

}  // namespace kelmar::testing
