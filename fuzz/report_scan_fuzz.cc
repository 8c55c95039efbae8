// The whole run of the report over a MsgBase test double fed random headers
// and texts (fuzz/scan_input.h): both passes, the message scan, the text
// analysis, the rankings and the report writer. The size of the input picks
// the options (/H, /T5), so every combination is reached.
//
// Checked beyond the sanitizers: the run ends with exit code 0; the console
// output (plain, as in a pipe) holds no control codes but its line ends; the
// report file holds no control codes but CR LF, every line ends with CR LF,
// and it is empty exactly when no message was covered.
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "fuzz/scan_input.h"
#include "report/console.h"
#include "report/driver.h"
#include "testing/fake_msg_base.h"

namespace {

void CheckConsole(const std::string& shown) {
  for (unsigned char c : shown) {
    if ((c < 32 && c != '\n') || c == 127) {
      kelmar::fuzz::FuzzFail("a control code reached the plain console");
    }
  }
}

void CheckReport(const std::string& report) {
  for (std::size_t i = 0; i < report.size(); ++i) {
    const auto c = static_cast<unsigned char>(report[i]);
    if (c == '\r') {
      if (i + 1 >= report.size() || report[i + 1] != '\n') {
        kelmar::fuzz::FuzzFail("a carriage return without its line feed");
      }
    } else if (c == '\n') {
      if (i == 0 || report[i - 1] != '\r') {
        kelmar::fuzz::FuzzFail("a line feed without its carriage return");
      }
    } else if (c < 32 || c == 127) {
      kelmar::fuzz::FuzzFail("a control code in the report");
    }
  }
  if (!report.empty() && report.back() != '\n') {
    kelmar::fuzz::FuzzFail("the report's last line has no line end");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  using namespace kelmar;
  testing::ScratchDir& scratch = fuzz::Scratch();
  scratch.Clear();

  std::vector<testing::FakeMessage> messages;
  for (fuzz::ScanMessageInput& in : fuzz::DecodeScanInput(data, size)) {
    testing::FakeMessage m;
    m.from = std::move(in.fromName);
    m.to = std::move(in.toName);
    m.subject = std::move(in.subject);
    m.dateText = std::move(in.dateText);
    m.timeText = std::move(in.timeText);
    m.text = std::move(in.text);
    messages.push_back(std::move(m));
  }

  const std::string reportPath = scratch.Join("report.txt");
  std::vector<std::string> args = {reportPath, "Xfuzz"};
  if (size & 1) args.push_back("/H");
  if (size & 2) args.push_back("/T5");

  std::string shown;
  int exitCode;
  {
    report::PlainConsole console(
        [&shown](std::string_view bytes) { shown.append(bytes); });
    exitCode = report::RunKelmar(
        args, console,
        [&messages](msgbase::MsgBaseHandle& handle, const std::string&) {
          auto area = std::make_unique<testing::FakeMsgBase>(messages);
          if (area->OpenArea() != kOk) return false;
          handle = std::move(area);
          return true;
        });
  }
  if (exitCode != 0) fuzz::FuzzFail("the run did not end with exit code 0");
  CheckConsole(shown);

  std::ifstream in(reportPath, std::ios::binary);
  const std::string report((std::istreambuf_iterator<char>(in)),
                           std::istreambuf_iterator<char>());
  CheckReport(report);
  const bool covered =
      shown.find("ERROR: Causes could be:") == std::string::npos;
  if (covered == report.empty()) {
    fuzz::FuzzFail(
        "the report is empty though messages were covered, or the reverse");
  }
  return 0;
}
