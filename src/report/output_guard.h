// What a report run writes, and only that: the report file and the JSON
// file, each checked by file identity (after links and other spellings)
// before anything is written, never one of the files of an area the run
// reads or posts into, nor each other; and, when one of them is standard
// output, the console's lines on standard error, so that the report is not
// mixed with them.
#ifndef KELMAR_REPORT_OUTPUT_GUARD_H_
#define KELMAR_REPORT_OUTPUT_GUARD_H_

#include <string>

#include "report/console.h"
#include "report/run_state.h"

namespace kelmar::report {

// For the program's main, before its console is made: when the report file
// (parameter 1) or a /J or /W file names standard output ("-", /dev/stdout, the
// file standard output goes to; not /dev/null), standard output is kept for
// it and standard output then goes to standard error, for the console.
void ClaimStandardOutputForReports(int argc, char** argv);

// After the area objects are made (run.Area, a chain with /A, may be
// empty when no object could be made) and the /P area's (run.postTarget):
// kExitOk, or kExitReportFile after two error lines when the report file or
// the JSON file or the web page (/W) is a file of one of those areas (the
// line names the area as given, the /A area it belongs to too), or when
// the JSON file or the web page is the report file, or the web page the
// JSON file. Nothing is written or created.
int CheckOutputFiles(RunState& run, Console& console,
                     const std::string& shownOutput,
                     const std::string& shownArea);

// The cause line for an area string whose area does not exist
// (AreaExists): 'Area "<area>": no Hudson message base there.' and so on.
std::string MissingAreaCause(const std::string& area);

}  // namespace kelmar::report

#endif  // KELMAR_REPORT_OUTPUT_GUARD_H_
