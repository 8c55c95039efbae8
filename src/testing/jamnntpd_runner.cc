/*
 * Runs a news server in a helper process and gives the caller connected sockets to it. Start
 * writes the configuration, forks the helper and waits for one message; the helper enters a
 * private network, brings loopback up, spawns the server, retries until a connection succeeds and
 * passes that socket back over a socket pair. client_ speaks on this first connection, while
 * Connect asks the helper for more. The socket pair also carries the stop signal: once Stop closes
 * the parent's end, the helper ends the server and exits.
 */
#include "testing/jamnntpd_runner.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "testing/subprocess.h"
#include "testing/test_support.h"

namespace kelmar::testing {
namespace {

// Messages from the helper: a code byte, then text; R and C carry a
// descriptor.
constexpr char kMsgReady = 'R';        // server accepts; first connection
constexpr char kMsgConnection = 'C';   // answer to a connection request
constexpr char kMsgUnavailable = 'U';  // no namespace could be made
constexpr char kMsgFailed = 'F';       // the server did not come up
constexpr char kRequestConnection = 'c';

// An fd of -1 sends none. The payload holds at least the code byte, so the receiver can take a
// length of zero as the end of the connection.
bool SendMessage(int sock, char code, const std::string& text, int fd) {
  std::string payload(1, code);
  payload += text;
  struct iovec iov = {payload.data(), payload.size()};
  struct msghdr msg = {};
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  alignas(struct cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
  if (fd >= 0) {
    msg.msg_control = control;
    // CMSG_FIRSTHDR gives null when msg_controllen is too small for a header, so the length must
    // be set first.
    msg.msg_controllen = sizeof control;
    struct cmsghdr* c = CMSG_FIRSTHDR(&msg);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    c->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(c), &fd, sizeof(int));
  }
  ssize_t sent;
  do {
    sent = ::sendmsg(sock, &msg, MSG_NOSIGNAL);
  } while (sent < 0 && errno == EINTR);
  return sent == static_cast<ssize_t>(payload.size());
}

// Waits at most `timeoutMs` for one message. Returns its code (0 on
// timeout, end or error); *fd receives a passed descriptor or -1.
char ReceiveMessage(int sock, int timeoutMs, std::string* text, int* fd) {
  *fd = -1;
  text->clear();
  struct pollfd p = {sock, POLLIN, 0};
  const Deadline deadline(timeoutMs);
  for (;;) {
    // The time left is worked out anew on every pass, so a wait broken by signals still ends at
    // the same deadline.
    const int left = deadline.LeftMs();
    if (left == 0) return 0;
    const int ready = ::poll(&p, 1, left);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return 0;
    break;
  }
  // The socket pair keeps message boundaries, so one read takes one message. Text beyond 1023
  // bytes after the code is cut off, because the rest of an oversized message is discarded.
  char buf[1024];
  struct iovec iov = {buf, sizeof buf};
  struct msghdr msg = {};
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  alignas(struct cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
  msg.msg_control = control;
  msg.msg_controllen = sizeof control;
  ssize_t got;
  do {
    // The passed descriptor is close-on-exec from the moment it arrives, so programs spawned later
    // don't inherit it.
    got = ::recvmsg(sock, &msg, MSG_CMSG_CLOEXEC);
  } while (got < 0 && errno == EINTR);
  if (got <= 0) return 0;
  for (struct cmsghdr* c = CMSG_FIRSTHDR(&msg); c != nullptr;
       c = CMSG_NXTHDR(&msg, c)) {
    if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_RIGHTS) {
      std::memcpy(fd, CMSG_DATA(c), sizeof(int));
    }
  }
  text->assign(buf + 1, static_cast<std::size_t>(got - 1));
  return buf[0];
}

bool WriteSmallFile(const char* path, const std::string& text) {
  const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = ::write(fd, text.data(), text.size()) ==
                  static_cast<ssize_t>(text.size());
  ::close(fd);
  return ok;
}

// Enters a network namespace of our own; as root a plain one, otherwise
// inside a new user namespace in which we are root. "" on success.
std::string EnterPrivateNetwork() {
  if (::unshare(CLONE_NEWNET) == 0) return {};
  // Kept because the second unshare overwrites errno, and the message reports both reasons.
  const int plainErrno = errno;
  // The ids must be read before the new user namespace exists: until a mapping is written, getuid
  // and getgid inside it return the overflow id.
  const uid_t uid = ::getuid();
  const gid_t gid = ::getgid();
  if (::unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) {
    return std::string("no private network namespace: unshare: ") +
           std::strerror(plainErrno) +
           " / with a user namespace: " + std::strerror(errno);
  }
  // The kernel lets an unprivileged process write gid_map only after setgroups is denied, so this
  // comes first. If it has no effect, the gid_map write below fails and is reported.
  WriteSmallFile("/proc/self/setgroups", "deny");
  // Each line reads inside id, outside id, count: uid 1000 gives "0 1000 1", which makes this one
  // user root inside and maps no other.
  if (!WriteSmallFile("/proc/self/uid_map",
                      "0 " + std::to_string(uid) + " 1") ||
      !WriteSmallFile("/proc/self/gid_map",
                      "0 " + std::to_string(gid) + " 1")) {
    return "no private network namespace: cannot map the user";
  }
  return {};
}

std::string LoopbackUp() {
  const int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (s < 0) return std::string("socket: ") + std::strerror(errno);
  struct ifreq ifr = {};
  std::strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
  std::string error;
  if (::ioctl(s, SIOCGIFFLAGS, &ifr) != 0) {
    error = std::string("SIOCGIFFLAGS lo: ") + std::strerror(errno);
  } else {
    // The flags are read first and only added to, since SIOCSIFFLAGS sets the whole word.
    ifr.ifr_flags = static_cast<short>(ifr.ifr_flags | IFF_UP | IFF_RUNNING);
    if (::ioctl(s, SIOCSIFFLAGS, &ifr) != 0) {
      error = std::string("SIOCSIFFLAGS lo: ") + std::strerror(errno);
    }
  }
  ::close(s);
  return error;
}

// A socket stays in the network namespace where it was created, even when passed to another
// process. That is why the helper has to call this and the parent can't. Returns -1 on failure.
int ConnectLoopback(int port) {
  const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) return -1;
  struct sockaddr_in addr = {};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(s, reinterpret_cast<struct sockaddr*>(&addr), sizeof addr) !=
      0) {
    ::close(s);
    return -1;
  }
  return s;
}

// The helper process: enters the namespace, starts the server, hands out
// connections until the parent closes its end, then stops the server.
[[noreturn]] void HelperMain(int control, pid_t parent,
                             const std::vector<std::string>& argv,
                             const std::string& consolePath, int port,
                             int timeoutMs) {
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  // If the parent died before prctl ran, no death signal will come; the changed parent id shows
  // this. _exit keeps the forked copy from running the test program's exit handlers or flushing
  // its buffers.
  if (::getppid() != parent) ::_exit(1);
  // Hold none of the parent's descriptors (and so none of its locks).
  CloseInheritedFds(&control, 1);
  if (const std::string why = EnterPrivateNetwork(); !why.empty()) {
    SendMessage(control, kMsgUnavailable, why, -1);
    ::_exit(0);
  }
  if (const std::string why = LoopbackUp(); !why.empty()) {
    SendMessage(control, kMsgUnavailable, "loopback in the namespace: " + why,
                -1);
    ::_exit(0);
  }
  SpawnOptions spawn;
  spawn.outputFd = ::open(consolePath.c_str(),
                          O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  spawn.dieWithParent = true;
  std::string error;
  const pid_t server = Spawn(argv, spawn, &error);
  if (spawn.outputFd >= 0) ::close(spawn.outputFd);
  if (server < 0) {
    SendMessage(control, kMsgFailed, error, -1);
    ::_exit(0);
  }

  const Deadline deadline(timeoutMs);
  int first = -1;
  int status = 0;
  while (first < 0) {
    first = ConnectLoopback(port);
    if (first >= 0) break;
    // Checked on every pass so that a server that quits early is reported at once and not after
    // the full timeout. The status is given as -1 if a signal ended it.
    if (::waitpid(server, &status, WNOHANG) == server) {
      SendMessage(
          control, kMsgFailed,
          "jamnntpd ended before accepting a connection (status " +
              std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1) +
              ")",
          -1);
      ::_exit(0);
    }
    if (deadline.Passed()) {
      // Sent before StopChild, so the parent needn't wait for the server to end.
      SendMessage(control, kMsgFailed,
                  "jamnntpd did not accept a connection within " +
                      std::to_string(timeoutMs) + " ms",
                  -1);
      StopChild(server, 2000);
      ::_exit(0);
    }
    SleepMs(20);
  }
  // The connection that proved the server ready becomes the parent's client connection. The kernel
  // holds its own reference to a socket in transit, so the helper can close its copy straight
  // after.
  SendMessage(control, kMsgReady, "", first);
  ::close(first);

  for (;;) {
    char code = 0;
    const ssize_t got = ::recv(control, &code, 1, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;  // the parent closed its end (or went away)
    if (code == kRequestConnection) {
      const int fd = ConnectLoopback(port);
      if (fd >= 0) {
        SendMessage(control, kMsgConnection, "", fd);
        ::close(fd);
      } else {
        SendMessage(control, kMsgFailed,
                    std::string("connect: ") + std::strerror(errno), -1);
      }
    }
  }
  StopChild(server, 3000);
  ::_exit(0);
}

// The point is left out when it is 0: zone 2, net 200, node 100 gives 2:200/100, and with point 5
// it gives 2:200/100.5.
std::string AddrText3(const util::FidoAddr& a) {
  std::string out = std::to_string(a.zone) + ":" + std::to_string(a.net) + "/" +
                    std::to_string(a.node);
  if (a.point != 0) out += "." + std::to_string(a.point);
  return out;
}

std::string FileText(const std::string& path) {
  const Bytes bytes = ReadFileBytes(path);
  return std::string(bytes.begin(), bytes.end());
}

}  // namespace

JamNntpd::JamNntpd(const std::string& dir) : home_(dir + "/jamnntpd") {
  std::error_code ec;
  std::filesystem::create_directories(home_, ec);
}

JamNntpd::~JamNntpd() { Stop(); }

void JamNntpd::AddGroup(const std::string& name, const std::string& basePath,
                        const util::FidoAddr& aka) {
  groups_.push_back(name + " A " + AddrText3(aka) + " " + basePath);
}

void JamNntpd::AddOptions(const std::vector<std::string>& options) {
  options_.insert(options_.end(), options.begin(), options.end());
}

bool JamNntpd::WriteConfig() {
  std::string groups;
  for (const std::string& g : groups_) groups += g + "\n";
  std::string xlat;
  if (charsetTranslation_) {
    xlat = FileText("/etc/jamnntpd.xlat");
    if (xlat.empty()) {
      error_ =
          "charset translation asked for, but /etc/jamnntpd.xlat is missing";
      return false;
    }
  } else {
    xlat = "read * unknown-8bit\npost * \"\"\n";
  }
  if (!WriteFileBytes(home_ + "/groups", groups) ||
      !WriteFileBytes(home_ + "/allow", std::string("127.0.0.1 * *\n")) ||
      !WriteFileBytes(home_ + "/users", std::string("# nobody\n")) ||
      !WriteFileBytes(home_ + "/xlat", xlat)) {
    error_ = "cannot write the configuration under " + home_;
    return false;
  }
  return true;
}

bool JamNntpd::Start() {
  if (running()) return true;
  error_.clear();
  unavailable_ = false;
  const std::string program = InteropTool("jamnntpd");
  if (program.empty()) {
    unavailable_ = true;
    error_ = MissingToolMessage("jamnntpd");
    return false;
  }
  if (!WriteConfig()) return false;
  std::vector<std::string> argv = {program,
                                   "-port",
                                   std::to_string(kPort),
                                   "-groups",
                                   home_ + "/groups",
                                   "-allow",
                                   home_ + "/allow",
                                   "-users",
                                   home_ + "/users",
                                   "-xlat",
                                   home_ + "/xlat",
                                   "-logfile",
                                   home_ + "/jamnntpd.log",
                                   "-noecholog"};
  argv.insert(argv.end(), options_.begin(), options_.end());
  const std::string console = home_ + "/console.txt";

  int pair[2];
  // SOCK_SEQPACKET keeps each message whole and still reports the other end's closing; the helper
  // relies on both. SOCK_CLOEXEC keeps the spawned server from holding an end open.
  if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) {
    error_ = std::string("socketpair: ") + std::strerror(errno);
    return false;
  }
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid < 0) {
    error_ = std::string("fork: ") + std::strerror(errno);
    ::close(pair[0]);
    ::close(pair[1]);
    return false;
  }
  if (pid == 0) {
    ::close(pair[0]);
    HelperMain(pair[1], parent, argv, console, kPort, kTimeoutMs);
  }
  ::close(pair[1]);
  // Set before the next step that can fail, so that Stop can clean up on each later return.
  helper_ = pid;
  control_ = pair[0];

  std::string text;
  int fd = -1;
  // The helper spends up to kTimeoutMs waiting for the server, so the extra 5 seconds let its own
  // failure report arrive before this wait ends.
  const char code = ReceiveMessage(control_, kTimeoutMs + 5000, &text, &fd);
  if (code != kMsgReady || fd < 0) {
    if (fd >= 0) ::close(fd);
    unavailable_ = code == kMsgUnavailable;
    error_ = code == 0 ? "no word from the jamnntpd helper" : text;
    error_ += unavailable_ ? " (jamnntpd needs one to listen on loopback only)"
                           : "; log: " + Log();
    Stop();
    return false;
  }
  client_.Reset(fd, kTimeoutMs);
  // The server speaks first; left unread, the greeting would be taken for the answer to the first
  // command. 200 means that posting is allowed, 201 that it isn't.
  const NntpResponse greeting = client_.ReadResponse(false);
  if (greeting.code != 200 && greeting.code != 201) {
    error_ = "unexpected greeting: " + greeting.status + "; log: " + Log();
    Stop();
    return false;
  }
  return true;
}

// Closing control_ must come before the wait, since it is what makes the helper finish. The 6
// seconds exceed the 3 that the helper gives StopChild, so the kill is a last resort. error_ and
// unavailable_ stay as they are for the caller of a failed Start.
void JamNntpd::Stop() {
  client_.Close();
  if (control_ >= 0) {
    ::close(control_);  // the helper stops the server when it sees this
    control_ = -1;
  }
  if (helper_ > 0) {
    int status = 0;
    if (!WaitChild(helper_, 6000, &status)) {
      // The server dies with its helper (parent-death signal).
      ::kill(helper_, SIGKILL);
      while (::waitpid(helper_, &status, 0) < 0 && errno == EINTR) {
      }
    }
    helper_ = -1;
  }
}

// Sends one request byte and waits for one answer. A timeout or a report that the helper couldn't
// connect gives -1. On the returned descriptor the greeting is still unread.
int JamNntpd::RequestConnection() {
  if (control_ < 0) return -1;
  const char request = kRequestConnection;
  if (::send(control_, &request, 1, MSG_NOSIGNAL) != 1) return -1;
  std::string text;
  int fd = -1;
  const char code = ReceiveMessage(control_, kTimeoutMs, &text, &fd);
  if (code != kMsgConnection) {
    if (fd >= 0) ::close(fd);
    return -1;
  }
  return fd;
}

int JamNntpd::Connect() {
  const int fd = RequestConnection();
  if (fd < 0) return -1;
  NntpClient connection;
  connection.Reset(fd, kTimeoutMs);
  const NntpResponse greeting = connection.ReadResponse(false);
  if (greeting.code == 200 || greeting.code == 201) return connection.Release();
  return -1;
}

NntpResponse JamNntpd::Command(const std::string& line) {
  if (!client_.connected()) {
    NntpResponse failed;
    failed.status = "cannot send \"" + line + "\": not connected";
    return failed;
  }
  return client_.Command(line);
}

NntpArticle JamNntpd::Article(const std::string& group, int number) {
  return client_.Article(group, number);
}

NntpResponse JamNntpd::Post(
    const std::string& group, const std::string& from,
    const std::string& subject, const std::vector<std::string>& bodyLines,
    const std::vector<std::pair<std::string, std::string>>& extraHeaders) {
  const NntpResponse result =
      client_.Post(group, from, subject, bodyLines, extraHeaders);
  if (result.code == 240) {
    // jamnntpd answers 240 before it writes the message; it handles one
    // command at a time, so the answer to the next one comes after the write.
    client_.Command("GROUP " + group);
  }
  return result;
}

// Two index records count as one article, so only even positions show. With 4 records, position 2
// gives article 2 / 2 + 1 = 2, within 4 / 2 = 2. With 5 records, position 4 gives article 3,
// beyond 5 / 2 = 2, so the answer is 0.
int JamNntpd::ArticleForIndex(int indexPosition, int indexRecords) {
  if (indexPosition < 0 || indexPosition % 2 != 0) return 0;
  const int article = indexPosition / 2 + 1;
  return article <= indexRecords / 2 ? article : 0;
}

std::string JamNntpd::Log() const {
  return FileText(home_ + "/jamnntpd.log") + FileText(home_ + "/console.txt");
}

}  // namespace kelmar::testing
