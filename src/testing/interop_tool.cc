#include "testing/interop_tool.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sstream>

namespace kelmar::testing {
namespace {

bool IsExecutable(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
         ::access(path.c_str(), X_OK) == 0;
}

std::int64_t NowMs() {
  struct timespec ts;
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

}  // namespace

std::string InteropTool(const std::string& name) {
  if (name.find('/') != std::string::npos) {
    return IsExecutable(name) ? name : std::string();
  }
  std::vector<std::string> dirs;
  if (const char* path = std::getenv("PATH"); path != nullptr) {
    std::stringstream in(path);
    std::string dir;
    while (std::getline(in, dir, ':')) {
      if (!dir.empty()) dirs.push_back(dir);
    }
  }
  for (const char* extra : {"/usr/sbin", "/sbin", "/usr/bin"}) {
    dirs.emplace_back(extra);
  }
  for (const std::string& dir : dirs) {
    const std::string candidate = dir + "/" + name;
    if (IsExecutable(candidate)) return candidate;
  }
  return {};
}

bool InteropRequired() {
  const char* value = std::getenv("KELMAR_REQUIRE_INTEROP");
  return value != nullptr && std::strcmp(value, "1") == 0;
}

std::string MissingToolMessage(const std::string& name) {
  return name + " is not installed (apt-get install " + name +
         "); the interoperability test needs it" +
         (InteropRequired() ? " and KELMAR_REQUIRE_INTEROP=1 is set"
                            : ", skipped");
}

RunResult RunProgram(const std::vector<std::string>& argv,
                     const std::string& workDir, int timeoutMs) {
  RunResult result;
  if (argv.empty()) return result;
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    result.output = std::string("pipe: ") + std::strerror(errno);
    return result;
  }
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  const pid_t pid = ::fork();
  if (pid < 0) {
    result.output = std::string("fork: ") + std::strerror(errno);
    ::close(fds[0]);
    ::close(fds[1]);
    return result;
  }
  if (pid == 0) {
    // Only async-signal-safe calls between fork and exec. A process group of
    // its own, so that a kill also reaches what the program started.
    ::setpgid(0, 0);
    const int devNull = ::open("/dev/null", O_RDONLY);
    if (devNull >= 0) ::dup2(devNull, 0);
    ::dup2(fds[1], 1);
    ::dup2(fds[1], 2);
    if (!workDir.empty() && ::chdir(workDir.c_str()) != 0) ::_exit(127);
    ::execv(args[0], args.data());
    ::_exit(127);
  }
  ::close(fds[1]);
  ::setpgid(pid, pid);  // also here: whichever runs first

  const std::int64_t deadline = NowMs() + timeoutMs;
  char buf[4096];
  for (;;) {
    const std::int64_t left = deadline - NowMs();
    if (left <= 0) {
      result.timedOut = true;
      break;
    }
    struct pollfd p = {fds[0], POLLIN, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(left));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) continue;  // the deadline check ends the loop
    const ssize_t got = ::read(fds[0], buf, sizeof buf);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;  // every writer has closed: the program is done
    result.output.append(buf, static_cast<std::size_t>(got));
  }
  ::close(fds[0]);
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
  if (!result.timedOut && WIFEXITED(status)) {
    result.exitStatus = WEXITSTATUS(status);
  }
  return result;
}

}  // namespace kelmar::testing
