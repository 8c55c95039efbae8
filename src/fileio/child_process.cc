/*
 * Starts programs as child processes and collects their exit codes and error texts. StartChild
 * gives each child a temporary file for standard error, so a child cannot stall on a full pipe
 * that nobody reads. WaitAnyChild reports whichever child ends, and the caller matches the pid to
 * its Child. TakeChildErrors belongs after that end, since an earlier call may miss text and gives
 * up the file.
 */
#include "fileio/child_process.h"

#include <fcntl.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace kelmar::fileio {

std::string RunningProgram() {
  std::string path(4096, '\0');
  const ssize_t n = ::readlink("/proc/self/exe", path.data(), path.size());
  // readlink cuts a long path without saying so, so an answer that fills the buffer is refused.
  if (n <= 0 || static_cast<std::size_t>(n) >= path.size()) return "";
  path.resize(static_cast<std::size_t>(n));
  return path;
}

bool StandardOutputIsTerminal() { return ::isatty(1) == 1; }

namespace {

// An unnamed file for a child's errors: made under TMPDIR (or /tmp) and
// unlinked at once, so that nothing is left behind whatever happens.
int UnnamedFile() {
  const char* dir = std::getenv("TMPDIR");
  std::string pattern =
      std::string(dir != nullptr && *dir != '\0' ? dir : "/tmp") +
      "/kelmar-each-XXXXXX";
  const int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
  if (fd >= 0) ::unlink(pattern.c_str());
  return fd;
}

}  // namespace

bool StartChild(const std::string& program,
                const std::vector<std::string>& args, Child* child,
                std::string* error) {
  const int errorFd = UnnamedFile();
  if (errorFd < 0) {
    *error = std::string("no temporary file: ") + std::strerror(errno);
    return false;
  }
  // Built before the fork, so the child only makes system calls before execv. The pointers borrow
  // from program and args.
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& a : args)
    argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid < 0) {
    *error = std::string("cannot start a process: ") + std::strerror(errno);
    ::close(errorFd);
    return false;
  }
  if (pid == 0) {
    // dup2 clears close-on-exec on the copies, so 0, 1 and 2 survive execv while the originals
    // close. A failure here or in execv appears later as exit code 127, not as false from
    // StartChild.
    const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    if (null < 0 || ::dup2(null, 0) < 0 || ::dup2(null, 1) < 0 ||
        ::dup2(errorFd, 2) < 0) {
      ::_exit(127);
    }
    ::execv(program.c_str(), argv.data());
    ::_exit(127);
  }
  child->pid = pid;
  child->errorFd = errorFd;
  return true;
}

bool WaitAnyChild(long* pid, int* exitCode) {
  int status = 0;
  pid_t ended;
  do {
    // Waits for any child of the process, and again after an interrupting signal. A child killed
    // by signal 9 gives 137.
    ended = ::waitpid(-1, &status, 0);
  } while (ended < 0 && errno == EINTR);
  if (ended < 0) return false;
  *pid = ended;
  *exitCode = WIFEXITED(status)     ? WEXITSTATUS(status)
              : WIFSIGNALED(status) ? 128 + WTERMSIG(status)
                                    : 255;
  return true;
}

std::string TakeChildErrors(Child& child) {
  std::string text;
  if (child.errorFd < 0) return text;
  // The offset is shared with the child and stands after its last write, so rewind first.
  if (::lseek(child.errorFd, 0, SEEK_SET) == 0) {
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(child.errorFd, buffer, sizeof buffer)) > 0 ||
           (n < 0 && errno == EINTR)) {
      if (n > 0) text.append(buffer, static_cast<std::size_t>(n));
    }
  }
  ::close(child.errorFd);
  child.errorFd = -1;
  return text;
}

}  // namespace kelmar::fileio
