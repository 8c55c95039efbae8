// kelmar: a statistics report of one FidoNet message area.
#include <memory>

#include "report/console.h"
#include "report/driver.h"

int main(int argc, char** argv) {
  std::unique_ptr<kelmar::report::Console> console =
      kelmar::report::MakeStdoutConsole();
  return kelmar::report::RunKelmar(argc, argv, *console);
}
