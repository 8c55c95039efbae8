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

namespace kelmar::report {

// Exit codes of a run.
inline constexpr int kExitOk = 0;          // also when nothing was covered
inline constexpr int kExitUsage = 1;       // fewer than two parameters
inline constexpr int kExitReportFile = 3;  // report not created or not written
inline constexpr int kExitArea = 4;        // the area could not be opened
inline constexpr int kExitBadOption = 5;   // /D not 8 long, /B too far back

// Fills the handle with the opened area of an area string (the second
// parameter as given); false with an empty handle when it cannot.
using AreaOpener =
    std::function<bool(msgbase::MsgBaseHandle&, const std::string&)>;

// One run. `args` are the parameters after the program name: the report
// file, the area string, then options (/Dddmmyy /Bdays /Ttop /H; the first
// character of an option is not examined). Today's date comes from the file
// layer's Env. `openArea` is the area factory unless a test passes another.
// Returns the exit code; the console is flushed.
int RunKelmar(const std::vector<std::string>& args, Console& console,
              const AreaOpener& openArea = msgbase::OpenMsgArea);

// The same for main's argc/argv.
int RunKelmar(int argc, char** argv, Console& console);

}  // namespace kelmar::report

#endif  // KELMAR_REPORT_DRIVER_H_
