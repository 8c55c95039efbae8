// kelmar: a statistics report of one FidoNet message area.
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "fileio/child_process.h"
#include "report/command_line.h"
#include "report/console.h"
#include "report/driver.h"
#include "report/each_run.h"
#include "report/output_guard.h"

int main(int argc, char** argv) {
  // --help and --version print on standard output and touch nothing else:
  // no banner, no console, no file.
  const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  if (const auto text = kelmar::report::InformationText(args)) {
    std::fputs(text->c_str(), stdout);
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
      std::perror("kelmar: standard output");
      return kelmar::report::kExitReportFile;
    }
    return kelmar::report::kExitOk;
  }
  // Every area of a configuration, each by a run of this program.
  if (kelmar::report::IsEachRun(args)) {
    std::unique_ptr<kelmar::report::Console> console =
        kelmar::report::MakeStdoutConsole();
    return kelmar::report::RunEach(args, *console,
                                   kelmar::fileio::RunningProgram(),
                                   kelmar::fileio::StandardOutputIsTerminal());
  }
  // A report sent to standard output keeps it; the console then goes to
  // standard error.
  kelmar::report::ClaimStandardOutputForReports(argc, argv);
  std::unique_ptr<kelmar::report::Console> console =
      kelmar::report::MakeStdoutConsole();
  return kelmar::report::RunKelmar(argc, argv, *console);
}
