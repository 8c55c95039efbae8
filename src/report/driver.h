// The program's run: banner and usage, the options, the report file, the
// area, the counting and working passes with their progress display, the
// report and the closing messages. Runs in-process and returns the exit
// code instead of ending the process, so tests drive it directly.
#ifndef KELMAR_REPORT_DRIVER_H_
#define KELMAR_REPORT_DRIVER_H_

#include <functional>
#include <string>
#include <vector>

#include "kelmar/msgbase/area_factory.h"
#include "report/console.h"
#include "report/parallel_scan.h"

namespace kelmar::report {

// Exit codes of a run.
inline constexpr int kExitOk = 0;     // also when nothing was covered; --help
inline constexpr int kExitUsage = 1;  // fewer than two parameters
inline constexpr int kExitReportFile = 3;  // report not created or not written
inline constexpr int kExitArea = 4;        // the area could not be opened
// An option value that cannot be: /D or /E no day, /B or /T no number, /B
// too far back, /U an unknown set, /P without /O.
inline constexpr int kExitBadOption = 5;
inline constexpr int kExitPost = 6;  // /P: the report was not posted

// One run. `args` are the parameters after the program name: the report
// file, the area string, then options (/Dddmmyy /Bdays /Ttop /H; the first
// character of an option is not examined). A command line that asks for
// --help or --version (InformationText) gets its text as console lines
// and kExitOk, nothing else. Today's date comes from the file
// layer's Env. `createArea` is the area factory unless a test passes
// another; the run opens the area itself. Returns the exit code; the
// console is flushed. `plan` says how many threads read the area
// (ScanArea); the report is the same whatever it says.
//
// Error messages (exit codes 1, 3, 4, 5) are the console's error lines,
// each of the report file's and the area's followed by a line with its
// cause. A report or JSON file that is a file of an area read or posted
// into, or the JSON file that is the report file (by file identity), is
// refused before anything is written (CheckOutputFiles). An area that is
// not there (AreaExists) is not opened: exit code 4, and nothing is made
// in its directory. The report is written under a temporary name beside
// it and replaces the previous one only when complete: a failing area, a
// failed write or a signal keeps the previous one, and leaves none where
// there was none. While the run lasts, SIGINT, SIGTERM and SIGPIPE restore the
// terminal and remove the temporary file before the process ends by them.
int RunKelmar(const std::vector<std::string>& args, Console& console,
              const AreaCreator& createArea = msgbase::CreateMsgBase,
              const ScanPlan& plan = ScanPlanFromEnvironment());

// The same for main's argc/argv.
int RunKelmar(int argc, char** argv, Console& console);

}  // namespace kelmar::report

#endif  // KELMAR_REPORT_DRIVER_H_
