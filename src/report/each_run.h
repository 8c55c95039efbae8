// kelmar --each CONFIG OUTDIR [options]: a report for every message area a
// node's configuration names (area_config.h), each in OUTDIR under its
// tag's safe file name (SafeFileName) with the extension .txt, and with /J
// or /W without a file name its .json and .html beside it. Each area is
// reported by a process of its own running the program as for a single
// area (kelmar OUTDIR/NAME.txt AREA options), so every report is the one a
// single run writes, with the same refusals of output files that are files
// of the area. As many areas are reported side by side as the process has
// CPUs to run on.
#ifndef KELMAR_REPORT_EACH_RUN_H_
#define KELMAR_REPORT_EACH_RUN_H_

#include <string>
#include <vector>

#include "report/console.h"

namespace kelmar::report {

// Exit codes of a run over every area (besides kExitUsage, kExitReportFile
// for an OUTDIR that is no directory and kExitBadOption).
// The configuration cannot be read or names no area.
inline constexpr int kExitEachConfig = 7;
// Some area was not reported, or a line of the configuration was left out;
// the others are reported.
inline constexpr int kExitEachSome = 8;

// True when the command line asks for a run over every area.
bool IsEachRun(const std::vector<std::string>& args);

// `args` are the parameters after the program name, "--each" first.
// `program` is the program each area is reported with. Every line of the
// configuration that is left out and every area that is not reported is
// named on the console's error lines; with `progress`, one line per area
// finished.
int RunEach(const std::vector<std::string>& args, Console& console,
            const std::string& program, bool progress);

}  // namespace kelmar::report

#endif  // KELMAR_REPORT_EACH_RUN_H_
