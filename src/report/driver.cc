#include "report/driver.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fileio/env.h"
#include "fileio/file_access.h"
#include "fileio/interrupt_cleanup.h"
#include "fileio/output_file.h"
#include "kelmar/msgbase/area_format.h"
#include "kelmar/util/dates.h"
#include "report/area_chain.h"
#include "report/command_line.h"
#include "report/html_report.h"
#include "report/json_report.h"
#include "report/message_scan.h"
#include "report/output_guard.h"
#include "report/parallel_scan.h"
#include "report/progress_layout.h"
#include "report/report_post.h"
#include "report/report_writer.h"
#include "report/run_state.h"
#include "util/calendar.h"
#include "util/strings.h"

namespace kelmar::report {

namespace {

// Code page 437 bytes the console draws.
constexpr char kHorizontalLine = '\xC4';  // 196
constexpr char kLightShade = '\xB0';      // 176
constexpr char kFullBlock = '\xDB';       // 219

constexpr int kSpinnerColumn = 11;
constexpr int kPercentColumn = 12;
constexpr int kBarColumn = 20;
constexpr std::size_t kCountWidth = 5;
constexpr std::size_t kPercentWidth = 6;

// The usage text: its start, each format's line, its end.
constexpr std::string_view kUsageStart[] = {
    "Proper syntax is:",
    "KELMAR <outputfile> <command string> [/Dddmmyy] [/Bx] [/Tx] [/H] ",
    "",
    "<command string> can be one of the following: ",
};
// After the line of each format.
constexpr std::string_view kUsageEnd[] = {
    "",
    "Options: /D<date>   Messages OLDER than date will not be processed.",
    "         /B<days>   Take all msgs <days> back. (use /D OR /B not both)",
    "         /T<top>    Maximum number for lists.",
    "         /H         Use high ascii for graphs and lines.",
    "",
    "Example for Hudson: KELMAR temp.txt h014c:\\fd\\msgbase /D140694 /T20",
    "Example for Squish: KELMAR temp.txt sc:\\max\\msg\\msdos /B7 /H",
};

// A message line: the program's words and what the user gave, shown as
// given (a path keeps its letters).
void Line(Console& console, std::string_view text) {
  console.WriteGiven(text);
  console.EndLine();
}

void Rule(Console& console) {
  // Cut to a narrower console, so that it does not wrap.
  const int length = LayoutFor(console.Columns()).ruleLength;
  console.Write(std::string(static_cast<std::size_t>(length), kHorizontalLine));
  console.EndLine();
}

// The spinner's character for this step; the phase moves on.
char NextSpinner(RunState& run) {
  static constexpr char kPhases[] = {'-', '\\', '|', '/'};
  const char shown = kPhases[(run.SpinnerPhase - 1) & 3];
  run.SpinnerPhase = run.SpinnerPhase >= 4 ? 1 : run.SpinnerPhase + 1;
  return shown;
}

void Spinner(Console& console, char shown) {
  console.GotoColumn(kSpinnerColumn);
  console.Write(std::string_view(&shown, 1));
}

void Count(Console& console, std::uint32_t count) {
  console.GotoColumn(LayoutFor(console.Columns()).countColumn);
  console.Write(FormatInt(count, kCountWidth));
}

// Reads the options (parameters 3 and later). Returns kExitOk, or the exit
// code of an option that stops the run.
int ReadOptions(const std::vector<std::string>& args, RunState& run,
                Console& console) {
  for (std::size_t i = 2; i < args.size(); ++i) {
    const std::string& option = args[i];
    // The first character is not examined: /D, -D and xD are one option.
    if (option.size() < 2) continue;
    const std::string value = option.substr(2);
    switch (util::UpperText(option.substr(1, 1)).front()) {
      case 'D':
        if (option.size() != 8) {
          console.ErrorLine("Length of \"-D\" date parameter incorrect");
          console.ErrorLine("example: -D140294 = 14 Feb 1994");
          console.ErrorLine(
              "\"" + option + "\" has " +
              util::NumberToText(static_cast<std::int32_t>(option.size())) +
              " characters, 8 are needed.");
          return kExitBadOption;
        }
        if (!CheckDateOption(option, "-D", "example: -D140294 = 14 Feb 1994",
                             console, &run.CutoffDate)) {
          return kExitBadOption;
        }
        Line(console, "-D parameter given, taking all msgs from " +
                          util::FormatDmy(run.CutoffDate) + " and up.");
        break;
      case 'B': {
        std::int32_t days = 0;
        if (!CheckNumberOption(option, "-B", "a number of days, such as -B7",
                               console, &days)) {
          return kExitBadOption;
        }
        Line(console,
             "-B parameter given, system date = " + util::FormatDmy(run.Today));
        console.Write(" " + util::NumberToText(days) + " days back.. ");
        // Day 1 is 1900-01-01, the first day the calendar holds. A cut-off
        // before it (or a negative count, which would be a huge one as the
        // unsigned day count it is) cannot be computed, and a today outside
        // the calendar (number 0) leaves no day to count back from.
        const util::DayNum today = util::DayNumber(run.Today);
        if (days < 0 || static_cast<std::uint32_t>(days) >= today) {
          console.EndLine();
          console.ErrorLine("-B parameter incorrect, too many days back.");
          console.ErrorLine(days < 0 ? "\"" + option +
                                           "\" counts back a "
                                           "negative number of days."
                                     : "\"" + option +
                                           "\" reaches back before "
                                           "1-1-1900.");
          return kExitBadOption;
        }
        run.BackDays = static_cast<std::uint32_t>(days);
        run.CutoffDate = util::DayNumberToDate(
            static_cast<util::DayNum>(today - run.BackDays));
        Line(console, "Taking all msg from " + util::FormatDmy(run.CutoffDate) +
                          " and up.");
        break;
      }
      case 'T': {
        // A negative limit cuts nothing, as 0 does.
        std::int32_t top = 0;
        if (!CheckNumberOption(option, "-T",
                               "a number of entries, such as -T20 (0: no cut)",
                               console, &top)) {
          return kExitBadOption;
        }
        run.ListLimit = top < 0 ? 0 : top;
        Line(console, "-T parameter given, lists truncated to:" +
                          util::NumberToText(run.ListLimit));
        break;
      }
      case 'E':
        if (option.size() != 8) {
          console.ErrorLine("Length of \"-E\" date parameter incorrect");
          console.ErrorLine("example: -E070294 = up to and with 7 Feb 1994");
          console.ErrorLine(
              "\"" + option + "\" has " +
              util::NumberToText(static_cast<std::int32_t>(option.size())) +
              " characters, 8 are needed.");
          return kExitBadOption;
        }
        if (!CheckDateOption(option, "-E",
                             "example: -E070294 = up to and with 7 Feb 1994",
                             console, &run.EndDate)) {
          return kExitBadOption;
        }
        run.endDateGiven = true;
        Line(console, "-E parameter given, taking all msgs up to and with " +
                          util::FormatDmy(run.EndDate) + ".");
        break;
      case 'A':
        run.moreAreas.push_back(value);
        Line(console, "-A parameter given, also scanning area " + value);
        break;
      case 'P':
        run.postGiven = true;
        run.postArea = value;
        Line(console, "-P parameter given, posting the report to " + value);
        break;
      case 'O':
        run.postAddress = value;
        run.postAddressGiven = true;
        break;
      case 'H':
        run.HighAscii = true;
        Line(console, "-H parameter given, using High Ascii.");
        break;
      case 'U': {
        // The default character set, for messages that name none.
        const std::string charset = value.empty() ? "CP437" : value;
        run.decoder = TextDecoder::Create(charset);
        if (!run.decoder) {
          console.ErrorLine("-U parameter incorrect, unknown character set.");
          console.ErrorLine("\"" + charset +
                            "\" is none of the character sets KELMAR knows.");
          return kExitBadOption;
        }
        run.utf8Report = true;
        const std::string shown = "-U parameter given, writing UTF-8, " +
                                  std::string("messages without CHRS in ") +
                                  run.decoder->defaultCharset() + ".";
        Line(console, shown);
        break;
      }
      case 'J':
        if (value.empty()) {
          console.ErrorLine("-J parameter incorrect, no file name.");
          console.ErrorLine("example: -Jgeneral.json");
          return kExitBadOption;
        }
        run.jsonPath = fileio::NormalizeSeparators(value);
        Line(console, "-J parameter given, statistics also in: " + value);
        break;
      case 'W':
        if (value.empty()) {
          console.ErrorLine("-W parameter incorrect, no file name.");
          console.ErrorLine("example: -Wgeneral.html");
          return kExitBadOption;
        }
        run.htmlPath = fileio::NormalizeSeparators(value);
        Line(console, "-W parameter given, web page in: " + value);
        break;
      default:
        break;  // not an option of ours: ignored without a message
    }
  }
  // The JSON report's and the web page's texts are decoded whether the
  // report's are or not.
  if ((!run.jsonPath.empty() || !run.htmlPath.empty()) && !run.decoder) {
    run.decoder = TextDecoder::Create("CP437");
    if (!run.decoder) {
      console.ErrorLine(std::string(run.jsonPath.empty() ? "-W" : "-J") +
                        " parameter incorrect, no character conversion.");
      console.ErrorLine("The C library cannot convert code page 437.");
      return kExitBadOption;
    }
  }
  return kExitOk;
}

void CountingPass(RunState& run, Console& console,
                  const AreaCreator& createArea, const ScanPlan& plan) {
  run.SpinnerPhase = 1;
  run.TotalMessages = 0;
  console.Write("Scanning           " +
                LayoutFor(console.Columns()).countLabel);
  // A message that cannot be read leaves its status in the backend's state
  // and the walk goes on; there is no process-wide error status to clear.
  // Every step changes the row; a console that would not show a step is
  // given only the last one, which leaves the same final row.
  char shown = 0;
  CountArea(run, createArea, plan, [&run, &console, &shown] {
    ++run.TotalMessages;
    shown = NextSpinner(run);
    if (console.RedrawDue()) {
      Spinner(console, shown);
      Count(console, run.TotalMessages);
    }
  });
  if (shown != 0) {
    Spinner(console, shown);
    Count(console, run.TotalMessages);
  }
  console.EndLine();
}

// The working pass's row after a step: spinner, percentage, bar, count.
void DrawProgress(const RunState& run, Console& console, char shown) {
  const auto barLength =
      static_cast<std::uint64_t>(LayoutFor(console.Columns()).barLength);
  Spinner(console, shown);
  // Without a count from the first pass there is nothing to divide by:
  // no percentage and no bar.
  if (run.TotalMessages > 0) {
    console.GotoColumn(kPercentColumn);
    console.Write(FormatPercent(run.ProcessedMessages, run.TotalMessages,
                                kPercentWidth, 1) +
                  "%");
    // Trunc(P x 0.4) blocks, P the percentage, computed exactly. An area
    // that grew since the first pass may pass 100 %, but the bar stays on
    // its track.
    std::uint64_t blocks =
        std::uint64_t{run.ProcessedMessages} * barLength / run.TotalMessages;
    if (blocks > barLength) blocks = barLength;
    if (blocks > 0) {
      console.GotoColumn(kBarColumn);
      console.Write(std::string(blocks, kFullBlock));
    }
  }
  Count(console, run.ProcessedMessages);
}

void WorkingPass(RunState& run, Console& console, const AreaCreator& createArea,
                 const ScanPlan& plan) {
  const auto barLength =
      static_cast<std::size_t>(LayoutFor(console.Columns()).barLength);
  console.Write("Working            " + std::string(barLength, kLightShade));
  run.CoveredMessages = 0;
  run.ProcessedMessages = 0;
  run.SpinnerPhase = 1;
  // The percentage, the bar and the count only grow, so the last step
  // drawn leaves the same row as drawing every step.
  char shown = 0;
  ScanArea(run, createArea, plan, [&run, &console, &shown] {
    shown = NextSpinner(run);
    if (console.RedrawDue()) DrawProgress(run, console, shown);
  });
  if (shown != 0) DrawProgress(run, console, shown);
}

// The cause line after "Unable to open message base, ...": the area string
// as given and what failed.
std::string AreaCause(const std::string& area, bool created,
                      const Failure& failure) {
  const std::string shown = "Area \"" + area + "\": ";
  if (const std::optional<std::string> problem =
          AreaStringProblem(area, msgbase::KnownAreaTypes())) {
    return *problem;
  }
  if (!created) return shown + "not enough memory for the area.";
  const Status status = failure.status;
  // The file whose operation failed with this status, when the area's
  // object knows it.
  const std::string& file = failure.path;
  std::string what;
  switch (status) {
    case kFileNotFound:
      what = file.empty() ? "a file of the area does not exist"
                          : "file " + file + " does not exist";
      break;
    case kPathNotFound:
      what =
          file.empty() ? "no such directory" : "no such directory for " + file;
      break;
    case kAccessDenied:
      what =
          file.empty() ? "permission denied" : "permission denied on " + file;
      break;
    case kTooManyOpenFiles:
      what = "too many open files";
      break;
    case kLockViolation:
      what = "locked by another program";
      break;
    default:
      what = "damaged or unreadable message base";
      break;
  }
  return shown + what + " (status " + util::NumberToText(status) + ": " +
         StatusText(status) + ").";
}

void ReportFileError(Console& console, const std::string& path,
                     const std::string& reason) {
  console.ErrorLine(
      "Unable to create output file. Probably disk full or Write "
      "protected disk.");
  console.ErrorLine(path + ": " + reason + ".");
}

int Run(const std::vector<std::string>& args, Console& console,
        const AreaCreator& createArea, const ScanPlan& plan) {
  // --help and --version: their text and nothing else (main prints them
  // before it makes a console).
  if (const std::optional<std::string> text = InformationText(args)) {
    std::string_view rest = *text;
    for (std::size_t end; (end = rest.find('\n')) != rest.npos;) {
      Line(console, rest.substr(0, end));
      rest.remove_prefix(end + 1);
    }
    return kExitOk;
  }
  console.SetBackground(kBlack);
  console.ClearScreen();
  console.SetTextColor(kLightGrey);
  Rule(console);
  console.SetTextColor(kYellow);
  Line(console, std::string("KELMAR V") + kVersion + kAuthorCredit);
  console.SetTextColor(kLightGrey);

  if (args.size() < 2) {
    for (std::string_view text : kUsageStart) console.ErrorLine(text);
    for (const msgbase::AreaFormat* format : msgbase::AreaFormats()) {
      console.ErrorLine(format->usageLine);
    }
    for (std::string_view text : kUsageEnd) console.ErrorLine(text);
    return kExitUsage;
  }

  RunState run;
  const util::DateTimeRec now = fileio::CurrentDateTime();
  run.Today = util::YmdDate{now.year, now.month, now.day};
  if (const int code = ReadOptions(args, run, console); code != kExitOk) {
    return code;
  }

  // The upper-cased forms serve the comparisons made on them; the console
  // shows the names as given (an upper-cased path names a file that does
  // not exist here) and they are opened as given. A '\' in the report
  // file's name is a directory separator, as in the area string (sysops
  // paste DOS paths).
  run.AreaString = util::UpperText(args[1]);
  run.OutputName = util::UpperText(args[0]);
  run.areaPath = args[1];
  run.outputPath = fileio::NormalizeSeparators(args[0]);
  const std::string& shownOutput = args[0];
  const std::string& shownArea = args[1];
  if (const int code = PreparePost(run, console, createArea); code != kExitOk) {
    return code;
  }

  Line(console, "Exporting to " + shownOutput);
  // The areas' objects name their files before anything is written: a
  // report file that is one of them would destroy an area.
  const bool chained = !run.moreAreas.empty();
  if (chained) MakeAreaChain(run, createArea);
  const bool created =
      chained || (createArea(run.Area, run.areaPath) && run.Area);
  if (!created) run.Area.reset();
  if (const int code = CheckOutputFiles(run, console, shownOutput, shownArea);
      code != kExitOk) {
    return code;
  }
  // The reports are written beside the previous ones and replace them only
  // when complete; until then, and after any failure, the previous ones
  // stay.
  fileio::OutputFile out;
  if (!out.Create(run.outputPath)) {
    ReportFileError(console, shownOutput, out.reason());
    return kExitReportFile;
  }
  fileio::OutputFile jsonOut;
  if (!run.jsonPath.empty() && !jsonOut.Create(run.jsonPath)) {
    ReportFileError(console, run.jsonPath, jsonOut.reason());
    return kExitReportFile;
  }
  fileio::OutputFile htmlOut;
  if (!run.htmlPath.empty() && !htmlOut.Create(run.htmlPath)) {
    ReportFileError(console, run.htmlPath, htmlOut.reason());
    jsonOut.Discard();
    return kExitReportFile;
  }

  Status opened = kOk;
  if (chained) {
    // Of several areas, each that does not open is named and left out.
    opened =
        run.chain->OpenMembers([&console](const std::string& area, bool made,
                                          bool exists, const Failure& failure) {
          console.ErrorLine("Unable to open message base, area skipped.");
          console.ErrorLine(made && !exists ? MissingAreaCause(area)
                                            : AreaCause(area, made, failure));
        });
  }
  // A report only reads: an area that is not there is not opened, since
  // opening would make its files.
  const bool exists = chained || (created && run.Area->AreaExists());
  if (!chained && exists) opened = run.Area->OpenArea();
  if (!exists || opened != kOk) {
    Failure failure = created && run.Area ? run.Area->LastFailure() : Failure{};
    if (failure.status != opened)
      failure = Failure{opened, FileOperation::kNone, {}, 0};
    run.Area.reset();
    run.chain = nullptr;
    console.ErrorLine("Unable to open message base, parameter(s) not correct?");
    if (!chained) {
      console.ErrorLine(created && !exists
                            ? MissingAreaCause(shownArea)
                            : AreaCause(shownArea, created, failure));
    }
    // A run that fails leaves no file it made; an existing report is kept.
    out.Discard();
    jsonOut.Discard();
    htmlOut.Discard();
    return kExitArea;
  }

  CountingPass(run, console, createArea, plan);
  WorkingPass(run, console, createArea, plan);

  // Built before the report sorts the tables.
  const std::string json = run.jsonPath.empty() ? "" : JsonReport(run);
  const std::string html = run.htmlPath.empty() ? "" : HtmlReport(run);
  bool written = true;
  std::string writeError;
  bool jsonWritten = true;
  std::string jsonError;
  if (run.CoveredMessages > 0) {
    console.EndLine();
    errno = 0;
    // A report to be posted is kept too (the report file may be a
    // device that cannot be read back).
    written = run.postGiven ? WriteReportKept(run, out.stream(), console)
                            : WriteReport(run, out.stream(), console);
    if (!written) writeError = std::strerror(errno != 0 ? errno : EIO);
  }
  if (written) {
    written = out.Commit();
    writeError = out.reason();
  } else {
    out.Discard();
  }
  if (written && !run.jsonPath.empty()) {
    jsonWritten = std::fwrite(json.data(), 1, json.size(), jsonOut.stream()) ==
                      json.size() &&
                  jsonOut.Commit();
    if (!jsonWritten) {
      jsonError =
          jsonOut.reason().empty() ? std::strerror(EIO) : jsonOut.reason();
      jsonOut.Discard();
    }
  } else {
    jsonOut.Discard();
  }
  bool htmlWritten = true;
  std::string htmlError;
  if (written && !run.htmlPath.empty()) {
    htmlWritten = std::fwrite(html.data(), 1, html.size(), htmlOut.stream()) ==
                      html.size() &&
                  htmlOut.Commit();
    if (!htmlWritten) {
      htmlError =
          htmlOut.reason().empty() ? std::strerror(EIO) : htmlOut.reason();
      htmlOut.Discard();
    }
  } else {
    htmlOut.Discard();
  }

  console.EndLine();
  Line(console, "Results stored in: " + shownOutput);
  Rule(console);
  if (run.CoveredMessages == 0) {
    Line(console, "");
    Line(console, "ERROR: Causes could be:");
    // Several areas are named by the first and their number.
    const std::string named =
        chained ? shownArea + " and " +
                      util::NumberToText(
                          static_cast<std::int32_t>(run.moreAreas.size())) +
                      " more areas"
                : shownArea;
    Line(console, "   -MsgBase <" + named + "> Does not exist or is empty.");
    Line(console, "   -Date incorrect.");
    Line(console, "   -No messages found after given date.");
    Line(console, "Please study kelmar.doc for more or inform author.");
  }
  if (!written) {
    // The area is left as it is: only its object goes.
    console.ErrorLine("Error in output file");
    console.ErrorLine(shownOutput + ": " + writeError +
                      "; the previous report is kept.");
    return kExitReportFile;
  }
  int posted = kExitOk;
  if (run.postGiven) {
    // The area read is closed first: the report may go into it.
    msgbase::CloseMsgArea(run.Area);
    run.chain = nullptr;
    if (run.CoveredMessages > 0) {
      posted = PostReport(run, console);
    } else {
      Line(console, "Nothing covered, no report posted to " + run.postArea);
    }
  }
  if (!jsonWritten) {
    // The text report is in place; only the JSON report failed.
    console.ErrorLine("Error in JSON file");
    console.ErrorLine(run.jsonPath + ": " + jsonError + ".");
    return kExitReportFile;
  }
  if (!htmlWritten) {
    console.ErrorLine("Error in web page file");
    console.ErrorLine(run.htmlPath + ": " + htmlError + ".");
    return kExitReportFile;
  }
  msgbase::CloseMsgArea(run.Area);
  return posted;
}

}  // namespace

int RunKelmar(const std::vector<std::string>& args, Console& console,
              const AreaCreator& createArea, const ScanPlan& plan) {
  // Ctrl-C, SIGTERM and a closed pipe restore the terminal and remove the
  // temporary report on their way out.
  fileio::InterruptCleanup cleanup;
  const int code = Run(args, console, createArea, plan);
  console.Flush();
  return code;
}

int RunKelmar(int argc, char** argv, Console& console) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  return RunKelmar(args, console);
}

}  // namespace kelmar::report
