// The console texts that the tests of the program compare byte for byte,
// written out here once.
#ifndef KELMAR_REPORT_CONSOLE_TEXTS_TEST_H_
#define KELMAR_REPORT_CONSOLE_TEXTS_TEST_H_

#include <string>

namespace kelmar::report::test {

// The DOS usage, shown for a command line that is wrong.
inline constexpr char kDosUsage[] =
    "Proper syntax is:\n"
    "KELMAR <outputfile> <command string> [/Dddmmyy] [/Bx] [/Tx] [/H] \n"
    "\n"
    "<command string> can be one of the following: \n"
    "   Ezy    => E<board no><path>   E0001C:\\ezy\\msgbase\n"
    "   Hudson => H<board no><path>   H042c:\\fd\\msgbase\n"
    "   Squish => S<path>             Sc:\\sqmail\\msdos\n"
    "   Jam    => J<path>             Jc:\\msg\\general\n"
    "   *.Msg  => F<path>             Fc:\\fd\\mail\n"
    "\n"
    "Options: /D<date>   Messages OLDER than date will not be processed.\n"
    "         /B<days>   Take all msgs <days> back. (use /D OR /B not both)\n"
    "         /T<top>    Maximum number for lists.\n"
    "         /H         Use high ascii for graphs and lines.\n"
    "\n"
    "Example for Hudson: KELMAR temp.txt h014c:\\fd\\msgbase /D140694 /T20\n"
    "Example for Squish: KELMAR temp.txt sc:\\max\\msg\\msdos /B7 /H\n";

// The first line of every report of an area that does not open.
inline const std::string kAreaError =
    "Unable to open message base, parameter(s) not correct?\n";

}  // namespace kelmar::report::test

#endif  // KELMAR_REPORT_CONSOLE_TEXTS_TEST_H_
