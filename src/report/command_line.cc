/*
 * Turns command line strings into values, or into sentences that say what is wrong with them, and
 * builds the help and version texts. DateValueProblem, OptionNumber and AreaStringProblem only
 * compute; CheckDateOption and CheckNumberOption cut the value out of the whole option, call the
 * first two and write the error lines to the console. The help text and the area check both draw
 * on the format descriptions in msgbase, so letters, names and board ranges are not repeated here.
 * Nothing is kept between calls. In the Problem functions a filled optional means failure, but in
 * InformationText it is the text to print.
 */
#include "report/command_line.h"

#include <algorithm>
#include <array>
#include <cstdint>

#include "kelmar/msgbase/area_factory.h"
#include "kelmar/msgbase/area_format.h"
#include "kelmar/version.h"
#include "util/calendar.h"
#include "util/strings.h"

namespace kelmar::report {

namespace {

// Indexed by month - 1, so a month must be known to lie in 1 to 12 before it is looked up here.
constexpr std::array<const char*, 12> kMonthNames = {
    "January", "February", "March",     "April",   "May",      "June",
    "July",    "August",   "September", "October", "November", "December"};

// Plain comparisons do not depend on the locale and are defined for negative char values, which
// std::isdigit is not.
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

std::string Quoted(std::string_view text) {
  return "\"" + std::string(text) + "\"";
}

// "E, F, H, J, S": the letters in alphabetical order.
std::string LetterList(std::string_view known) {
  std::string letters(known);
  std::sort(letters.begin(), letters.end());
  std::string list;
  for (char letter : letters) {
    if (!list.empty()) list += ", ";
    list.push_back(letter);
  }
  return list;
}

}  // namespace

std::string VersionText() {
  return std::string("kelmar ") + KELMAR_VERSION_STRING + "\n";
}

// The test holds every line to 79 columns and allows no backslash, and that covers the helpLine of
// each format too.
std::string HelpText() {
  std::string text =
      "Usage: kelmar <outputfile> <area> [options]\n"
      "       kelmar --each <config> <outdir> [options]\n"
      "       kelmar --help | -h | --version\n"
      "\n"
      "Writes a statistics report of one FidoNet message area to "
      "<outputfile>.\n"
      "\n"
      "<area> is a type letter (either case) and what the format needs:\n";
  // A format added to AreaFormats shows up here by itself. Its helpLine comes without a line end.
  for (const msgbase::AreaFormat* format : msgbase::AreaFormats()) {
    text += format->helpLine;
    text += '\n';
  }
  return text +
         "\n"
         "Options (/ or - before the letter, the letter in either case):\n"
         "  /Dddmmyy     cover messages dated on or after this day\n"
         "  /Bdays       cover today and the <days> days before it\n"
         "  /Eddmmyy     cover messages dated up to and with this day\n"
         "  /Ttop        cut every list to <top> entries (0: no cut)\n"
         "  /H           block characters for separators and bars\n"
         "  /U[charset]  UTF-8 report; messages without CHRS in <charset>\n"
         "               (default CP437)\n"
         "  /Jfile       also write the statistics as JSON to <file>\n"
         "  /Wfile       also write the statistics as a web page to <file>\n"
         "  /Aarea       a further area, counted with the first (repeatable)\n"
         "  /Parea       post the report as a message into <area>\n"
         "  /Oaddress    address of the posted report, zone:net/node[.point]\n"
         "\n"
         "Exit codes: 0 done, 1 usage, 3 report, JSON or page file, 4 area,\n"
         "5 option value, 6 post.\n"
         "\n"
         "--each reports every area of <config> (crashmail's configuration,\n"
         "Husky's fidoconfig, or lines of <tag> <area>) into "
         "<outdir>/<tag>.txt,\n"
         "several at once; /J and /W without a file name give <tag>.json and\n"
         "<tag>.html beside it, /P alone posts each report into its area.\n"
         "In a tag, slashes, backslashes, control characters and a leading\n"
         "dot become _. Exit codes: 7 configuration unreadable or without "
         "areas,\n"
         "8 some area not reported or some line left out.\n"
         "\n"
         "Examples:\n"
         "  kelmar general.txt J/var/spool/fido/jam/general /B30 /T20\n"
         "  kelmar netmail.txt F/var/spool/fido/netmail /D010125 /H\n"
         "\n"
         "More in kelmar(1) and the user guide kelmar.doc.\n";
}

std::optional<std::string> InformationText(
    const std::vector<std::string>& args) {
  // Whole parameters are compared, so a path such as "/tmp/--version" asks for nothing, while
  // "--help" counts even in the place of a file name.
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--help" || (i == 0 && arg == "-h")) return HelpText();
    if (arg == "--version") return VersionText();
  }
  return std::nullopt;
}

// *date is written only after every check has passed, so a caller's earlier value survives a
// refused one.
std::optional<std::string> DateValueProblem(std::string_view value,
                                            util::YmdDate* date) {
  // Testing each character also refuses signs and blanks: "-10195" and " 10195" both have six
  // characters.
  if (value.size() != 6 || !std::all_of(value.begin(), value.end(), IsDigit)) {
    return "not six digits";
  }
  const util::YmdDate parsed = util::ParseDdMmYy(value);
  // The month comes before the day because DaysInMonth and kMonthNames need a real one. "000000"
  // is therefore reported for its month, not its day.
  if (parsed.month < 1 || parsed.month > 12) {
    return "there is no month " + util::NumberToText(parsed.month) +
           ", only 01 to 12";
  }
  // The limit depends on the year: 290200 passes because 2000 has a 29 February, while 290299 is
  // refused with "only 01 to 28".
  const int days = util::DaysInMonth(parsed.year, parsed.month);
  if (parsed.day < 1 || parsed.day > days) {
    return std::string(kMonthNames[parsed.month - 1u]) + " " +
           util::NumberToText(parsed.year) + " has no day " +
           util::NumberToText(parsed.day) + ", only 01 to " +
           util::NumberToText(days);
  }
  *date = parsed;
  return std::nullopt;
}

bool OptionNumber(std::string_view value, std::int32_t* out) {
  *out = 0;
  // The bool becomes the index of the first digit, 1 after a sign and 0 otherwise. An empty value
  // or a lone "+" then has i equal to its size and is refused.
  std::size_t i = !value.empty() && (value[0] == '-' || value[0] == '+');
  if (i == value.size()) return false;
  for (; i < value.size(); ++i) {
    // With blanks and stray characters such as "7 " or "$10" refused here, TryTextToNumber is left
    // to judge the range: "99999999999" is all digits but does not fit in 32 bits.
    if (!IsDigit(value[i])) return false;
  }
  return util::TryTextToNumber(value, out);
}

// The date of a /D or /E option of the right length, or its error lines.
bool CheckDateOption(const std::string& option, const char* name,
                     const char* example, Console& console,
                     util::YmdDate* date) {
  // The option must hold at least the switch character and the letter, as substr throws when it
  // starts past the end.
  const std::optional<std::string> problem =
      DateValueProblem(std::string_view(option).substr(2), date);
  if (!problem) return true;
  console.ErrorLine(std::string("Date of \"") + name +
                    "\" parameter incorrect");
  console.ErrorLine(example);
  console.ErrorLine("\"" + option + "\": " + *problem + "; " + name +
                    " expects ddmmyy, a day of the calendar.");
  return false;
}

// The number of a /B or /T option, or its error lines.
bool CheckNumberOption(const std::string& option, const char* name,
                       const char* expected, Console& console,
                       std::int32_t* value) {
  // For a bare "-t" the value is empty, which OptionNumber refuses, so a missing number gets the
  // same lines as a wrong one.
  if (OptionNumber(std::string_view(option).substr(2), value)) return true;
  console.ErrorLine(std::string(name) + " parameter incorrect, not a number.");
  console.ErrorLine("\"" + option + "\": " + name + " expects " + expected +
                    ".");
  return false;
}

std::optional<std::string> AreaStringProblem(std::string_view area,
                                             std::string_view known) {
  const std::string shown = "Area " + Quoted(area) + ": ";
  const std::string letters = "(one of " + LetterList(known) + ")";
  // This has to come before front(), which is undefined on an empty view.
  if (area.empty()) return shown + "no type letter " + letters + ".";
  const char first = area.front();
  if (first == ' ' || first == '\t') {
    return shown + "begins with a blank; the type letter " + letters +
           " comes first.";
  }
  const msgbase::AreaFormat* format = msgbase::FormatOf(area);
  // A letter can have a description and still be refused, when the caller's `known` does not list
  // it.
  if (format == nullptr ||
      known.find(format->letter) == std::string_view::npos) {
    return shown + "unknown type letter " + Quoted(area.substr(0, 1)) + " " +
           letters + ".";
  }
  const msgbase::BoardField& board = format->board;
  if (board.digits == 0) return std::nullopt;
  // substr stops at the end of the string, so "H" gives an empty field and "H42" gives "42"; the
  // size test below catches both.
  const std::string_view field = area.substr(1, board.digits);
  std::int32_t number = 0;
  const std::string range =
      util::NumberToText(board.first) + " to " + util::NumberToText(board.last);
  // A blank passes the character test and is left to TryTextToNumber, but a sign does not pass, so
  // "H-42" gets the sentence about digits and not the one about the range.
  if (field.size() < board.digits ||
      !std::all_of(field.begin(), field.end(),
                   [](char c) { return IsDigit(c) || c == ' '; }) ||
      !util::TryTextToNumber(field, &number)) {
    return shown + "the " + format->name + " board number is the " +
           util::NumberToText(static_cast<std::int32_t>(board.digits)) +
           " digits after " + Quoted(area.substr(0, 1)) + ", a board " + range +
           ".";
  }
  if (number < board.first || number > board.last) {
    return shown + "board " + util::NumberToText(number) + ", but " +
           format->article + " " + format->name + " base holds boards " +
           range + ".";
  }
  return std::nullopt;
}

}  // namespace kelmar::report
