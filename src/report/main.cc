// kelmar: a statistics report of one FidoNet message area.
#include <memory>

#include "report/console.h"
#include "report/driver.h"
#include "report/output_guard.h"

int main(int argc, char** argv) {
  // A report sent to standard output keeps it; the console then goes to
  // standard error.
  kelmar::report::ClaimStandardOutputForReports(argc, argv);
  std::unique_ptr<kelmar::report::Console> console =
      kelmar::report::MakeStdoutConsole();
  return kelmar::report::RunKelmar(argc, argv, *console);
}
