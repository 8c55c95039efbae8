// The command line's front door and the checks of option values: --help,
// -h and --version, the dates of /D and /E, the numbers of /B and /T, and
// the parts of an area string that can be judged before a backend is made.
#ifndef KELMAR_REPORT_COMMAND_LINE_H_
#define KELMAR_REPORT_COMMAND_LINE_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kelmar/util/dates.h"
#include "report/console.h"

namespace kelmar::report {

// What `kelmar --version` prints: "kelmar 2.1.0" and a line end, the
// version of the build (kelmar/version.h).
std::string VersionText();

// What `kelmar --help` prints: the usage of the program on Linux, every
// option and the five area strings with Linux paths.
std::string HelpText();

// The text to print instead of a run, for a command line that asks for
// help or the version: any parameter that is exactly "--help" or
// "--version" (the first of them counts), or "-h" as the first parameter
// (later, -h is the /H option). nullopt for any other command line.
// `args` are the parameters after the program name.
std::optional<std::string> InformationText(
    const std::vector<std::string>& args);

// The date of a /D or /E value (the six characters after the letter):
// day, month and two-digit year, each two digits, a day that the month
// has (80-99 are 1980-1999, 00-79 2000-2079). On success sets *date and
// returns nullopt; otherwise returns what is wrong with it, for the cause
// line ("February 1999 has no day 31, only 01 to 28").
std::optional<std::string> DateValueProblem(std::string_view value,
                                            util::YmdDate* date);

// The decimal number of a /B or /T value: an optional sign and digits that
// fit in 32 bits, nothing else. False (and *out 0) for anything else.
bool OptionNumber(std::string_view value, std::int32_t* out);

// A /D or /E option of the right length (`name` "-D" or "-E"): true with
// *date set when its value is a day (DateValueProblem); otherwise false
// after three error lines: "Date of "-D" parameter incorrect", `example`,
// and the option as given with what is wrong and what it expects.
bool CheckDateOption(const std::string& option, const char* name,
                     const char* example, Console& console,
                     util::YmdDate* date);

// A /B or /T option (`name` "-B" or "-T"): true with *value set when its
// value is a number (OptionNumber); otherwise false after two error lines
// that name the option and `expected` ("a number of days, such as -B7").
bool CheckNumberOption(const std::string& option, const char* name,
                       const char* expected, Console& console,
                       std::int32_t* value);

// The cause line for an area string that no backend is made for, or
// nullopt when the string's type letter and board number are fine (what
// follows is the backend's to judge). `known` are the type letters of the
// factory. Judges the first character (a blank, a letter that is none of
// `known`, nothing at all), and for a format of numbered boards the board
// number (its description's board field: Hudson three characters and
// 1..200, Ezycom four and 1..1536).
std::optional<std::string> AreaStringProblem(std::string_view area,
                                             std::string_view known);

}  // namespace kelmar::report

#endif  // KELMAR_REPORT_COMMAND_LINE_H_
