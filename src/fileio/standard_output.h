// A report written to standard output while the progress lines go to
// standard error, so that the two never mix. The file names that mean
// standard output are decided before the console is made and standard
// output is handed on: "/dev/stdout" names standard error's file once
// standard output has been pointed there, so the names are remembered.
#ifndef KELMAR_FILEIO_STANDARD_OUTPUT_H_
#define KELMAR_FILEIO_STANDARD_OUTPUT_H_

#include <string>

namespace kelmar::fileio {

// The name that always means standard output.
inline constexpr char kStandardOutputName[] = "-";

// True when `path` is "-" or names the file that standard output is now
// (/dev/stdout, /proc/self/fd/1, the file it is redirected to), except a
// device that throws everything away (/dev/null): a report sent there while
// the console goes there too is the old way of running without a report.
bool NamesStandardOutput(const std::string& path);

// Keeps `path` as a name of standard output (it should be one by
// NamesStandardOutput); the first call also keeps a copy of standard output
// and points standard output at standard error. Process-wide, for the
// program's main before its console is made.
void ClaimStandardOutput(const std::string& path);

// The kept copy of standard output when `path` was claimed, -1 otherwise.
// "-" gives standard output itself (descriptor 1) when nothing was claimed.
int ClaimedDescriptor(const std::string& path);

// Forgets the claims and puts standard output back. For tests.
void ReleaseStandardOutput();

}  // namespace kelmar::fileio

#endif  // KELMAR_FILEIO_STANDARD_OUTPUT_H_
