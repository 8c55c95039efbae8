// What a program puts right when Ctrl-C (SIGINT), SIGTERM or a closed pipe
// (SIGPIPE) ends it: the terminal's colours and cursor restored and its
// line ended, a temporary file removed. The process then ends by the same
// signal, so that the shell and cron see how it ended.
//
// The settings are process-wide and may be changed at any time; the
// handlers read them only when a signal arrives.
#ifndef KELMAR_FILEIO_INTERRUPT_CLEANUP_H_
#define KELMAR_FILEIO_INTERRUPT_CLEANUP_H_

#include <string>
#include <string_view>

namespace kelmar::fileio {

class InterruptCleanup {
 public:
  // Installs the handlers for SIGINT, SIGTERM and SIGPIPE; the destructor
  // puts the previous ones back. One object at a time.
  InterruptCleanup();
  ~InterruptCleanup();
  InterruptCleanup(const InterruptCleanup&) = delete;
  InterruptCleanup& operator=(const InterruptCleanup&) = delete;

  // The file removed when a signal ends the process; "" for none. Paths
  // longer than the system's limit are not kept (nothing is removed).
  static void SetRemovedFile(const std::string& path);
  // Bytes written to `fd` when a signal ends the process (at most 64);
  // an empty text for none.
  static void SetTerminalRestore(int fd, std::string_view bytes);
  // Whether the terminal's current line holds text: the restore then ends
  // it with "\r\n" after the restore bytes.
  static void SetLineOpen(bool open);
};

}  // namespace kelmar::fileio

#endif  // KELMAR_FILEIO_INTERRUPT_CLEANUP_H_
