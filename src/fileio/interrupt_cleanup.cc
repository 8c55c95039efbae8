/*
 * Keeps a file name and a short restore text in fixed global buffers, so that the signal handler
 * can clean up with plain write and unlink calls and no allocation. The setters that copy text do
 * so with the signals blocked. On a signal the handler writes the text, removes the file, puts the
 * default action back and raises the same signal again.
 */
#include "fileio/interrupt_cleanup.h"

#include <limits.h>
#include <signal.h>
#include <unistd.h>

#include <cstring>

namespace kelmar::fileio {

namespace {

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGPIPE};
constexpr std::size_t kSignalCount = sizeof kSignals / sizeof kSignals[0];
constexpr std::size_t kRestoreMax = 64;

// Read by the handler only; written with the signals blocked, so the
// handler never sees half a text.
char g_removed[PATH_MAX];
volatile sig_atomic_t g_hasRemoved = 0;
char g_restore[kRestoreMax];
volatile sig_atomic_t g_restoreLength = 0;
volatile sig_atomic_t g_restoreFd = -1;
volatile sig_atomic_t g_lineOpen = 0;

struct sigaction g_previous[kSignalCount];

void WriteAll(int fd, const char* bytes, std::size_t length) {
  while (length > 0) {
    const ssize_t n = ::write(fd, bytes, length);
    if (n <= 0) return;  // a closed pipe or terminal: nothing to restore
    // A write may take only part of the bytes; the loop goes on after them.
    bytes += n;
    length -= static_cast<std::size_t>(n);
  }
}

extern "C" void OnEndingSignal(int sig) {
  if (g_restoreLength > 0 && g_restoreFd >= 0) {
    WriteAll(g_restoreFd, g_restore, static_cast<std::size_t>(g_restoreLength));
    if (g_lineOpen != 0) WriteAll(g_restoreFd, "\r\n", 2);
  }
  if (g_hasRemoved != 0) ::unlink(g_removed);
  // End as the signal would have ended the process without us.
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  ::sigaction(sig, &dfl, nullptr);
  // The signal is blocked while its handler runs; without unblocking it, the raise would stay
  // pending until the handler returned.
  sigset_t unblock;
  sigemptyset(&unblock);
  sigaddset(&unblock, sig);
  ::sigprocmask(SIG_UNBLOCK, &unblock, nullptr);
  ::raise(sig);
}

// Blocks the handled signals while a setting changes.
class SignalsHeld {
 public:
  SignalsHeld() {
    sigset_t set;
    sigemptyset(&set);
    for (int sig : kSignals) sigaddset(&set, sig);
    ::sigprocmask(SIG_BLOCK, &set, &old_);
  }
  // Restores the mask found on entry, so signals the caller had blocked stay blocked.
  ~SignalsHeld() { ::sigprocmask(SIG_SETMASK, &old_, nullptr); }
  SignalsHeld(const SignalsHeld&) = delete;
  SignalsHeld& operator=(const SignalsHeld&) = delete;

 private:
  sigset_t old_;
};

}  // namespace

InterruptCleanup::InterruptCleanup() {
  struct sigaction action {};
  action.sa_handler = OnEndingSignal;
  sigemptyset(&action.sa_mask);
  // Keeps a second handled signal from interrupting the cleanup.
  for (int sig : kSignals) sigaddset(&action.sa_mask, sig);
  for (std::size_t i = 0; i < kSignalCount; ++i) {
    ::sigaction(kSignals[i], &action, &g_previous[i]);
  }
}

InterruptCleanup::~InterruptCleanup() {
  for (std::size_t i = 0; i < kSignalCount; ++i) {
    ::sigaction(kSignals[i], &g_previous[i], nullptr);
  }
}

void InterruptCleanup::SetRemovedFile(const std::string& path) {
  SignalsHeld held;
  g_hasRemoved = 0;
  // The terminating zero must fit too. A refused path also forgets the earlier one, since the flag
  // is already cleared.
  if (path.empty() || path.size() >= sizeof g_removed) return;
  std::memcpy(g_removed, path.c_str(), path.size() + 1);
  g_hasRemoved = 1;
}

void InterruptCleanup::SetTerminalRestore(int fd, std::string_view bytes) {
  SignalsHeld held;
  g_restoreLength = 0;
  // 64 bytes fit; 65 leave the length at 0, so nothing is written.
  if (bytes.size() > kRestoreMax) return;
  std::memcpy(g_restore, bytes.data(), bytes.size());
  g_restoreFd = fd;
  g_restoreLength = static_cast<sig_atomic_t>(bytes.size());
}

// A single sig_atomic_t store cannot be seen half done, so no signals are held.
void InterruptCleanup::SetLineOpen(bool open) { g_lineOpen = open ? 1 : 0; }

}  // namespace kelmar::fileio
