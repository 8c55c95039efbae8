// Starting copies of the running program and waiting for them, for the run
// over every area of a node: each area is reported by a process of its
// own, the program run as for a single area.
#ifndef KELMAR_FILEIO_CHILD_PROCESS_H_
#define KELMAR_FILEIO_CHILD_PROCESS_H_

#include <string>
#include <vector>

namespace kelmar::fileio {

// The running program's file (/proc/self/exe), "" when it cannot be told.
std::string RunningProgram();

// True when standard output is a terminal.
bool StandardOutputIsTerminal();

struct Child {
  long pid = -1;
  int errorFd = -1;  // an unnamed file that holds the child's standard error
};

// Starts `program` with `args` (argv[1] on); its standard input and output
// are /dev/null, its standard error an unnamed temporary file the caller
// reads with TakeChildErrors. False (with *error) when it could not start.
bool StartChild(const std::string& program,
                const std::vector<std::string>& args, Child* child,
                std::string* error);

// Waits for any started child to end: its pid and exit code (128 + the
// signal for one killed by a signal). False when there is no child left.
bool WaitAnyChild(long* pid, int* exitCode);

// What the child wrote on standard error; closes its file.
std::string TakeChildErrors(Child& child);

}  // namespace kelmar::fileio

#endif  // KELMAR_FILEIO_CHILD_PROCESS_H_
