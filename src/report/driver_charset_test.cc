// The driver's /U and /J options: a run with both writes a UTF-8 report and
// a JSON file beside it; wrong values stop the run before anything is
// written.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "report/driver.h"
#include "testing/fake_msg_base.h"
#include "testing/test_support.h"

namespace kelmar::report {
namespace {

using testing::FakeMessage;
using testing::FakeMsgBase;

// Every message has the same addressee, subject and date, 2 January 1995 in month-day-year order,
// so a test varies only the writer's name bytes and the text, whose CHRS line names their
// character set.
FakeMessage Msg(const std::string& from, const std::string& text) {
  FakeMessage m;
  m.from = from;
  m.to = "All";
  m.subject = "Privet";
  m.dateText = "01-02-95";
  m.timeText = "12:00";
  m.text = text;
  return m;
}

// The code starts at -1, which is none of the driver's exit codes, so a result that was never
// filled in cannot pass for a run.
struct RunResult {
  int code = -1;
  std::string out;
  std::string err;
};

// Today's date is not replaced here, so an expectation must not depend on the day the test runs;
// the options used give absolute dates.
class DriverCharsetTest : public ::testing::Test {
 protected:
  // Runs the driver with both console streams collected separately. The area creator ignores the
  // area string and serves `messages` for any name; it holds them by reference, which is enough
  // because the driver opens the area within this call.
  RunResult Run(const std::vector<std::string>& args,
                std::vector<FakeMessage> messages) {
    RunResult r;
    ConsoleOptions options;
    options.errors = [&r](std::string_view b) { r.err.append(b); };
    PlainConsole console([&r](std::string_view b) { r.out.append(b); },
                         std::move(options));
    r.code =
        RunKelmar(args, console,
                  [&messages](msgbase::MsgBaseHandle& h, const std::string&) {
                    h = std::make_unique<FakeMsgBase>(messages);
                    return true;
                  });
    return r;
  }

  // Binary mode keeps line ends and high bytes as written. A missing file reads as "", the same as
  // an empty one, so absence needs Exists.
  std::string Contents(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  bool Exists(const std::string& path) { return std::ifstream(path).good(); }

  testing::TempDir dir_;
};

// Иван in code page 866, which the message names.
const std::vector<FakeMessage> kArea = {Msg("\x88\xA2\xA0\xAD",
                                            "\x01"
                                            "CHRS: CP866 2\rHello\r")};
const std::string kIvan = "\u0418\u0432\u0430\u043D";

TEST_F(DriverCharsetTest, Utf8ReportAndJsonFile) {
  const std::string report = dir_.Join("out.txt");
  const std::string json = dir_.Join("out.json");
  // The lower-case letter and the dash also check that either spelling of an option is taken.
  const RunResult r = Run({report, "Jarea", "/u", "-J" + json}, kArea);
  ASSERT_EQ(r.code, kExitOk) << r.err;
  EXPECT_NE(r.out.find("-U parameter given, writing UTF-8, messages without "
                       "CHRS in CP437.\n"),
            std::string::npos);
  EXPECT_NE(
      r.out.find("-J parameter given, statistics also in: " + json + "\n"),
      std::string::npos);
  // Padding has to count characters, not bytes: four letters and 22 spaces fill 26 columns,
  // although the name takes eight bytes in UTF-8.
  EXPECT_NE(
      Contents(report).find("  1. " + kIvan + std::string(22, ' ') + "   1"),
      std::string::npos);
  const auto doc = nlohmann::json::parse(Contents(json));
  EXPECT_EQ(doc["writers"]["entries"][0]["name"], kIvan);
  // This is the fallback for messages without CHRS, so it stays CP437 although the only message
  // names CP866.
  EXPECT_EQ(doc["charset"], "CP437");
}

TEST_F(DriverCharsetTest, JsonAloneLeavesTheReportInBytes) {
  const std::string report = dir_.Join("out.txt");
  const std::string json = dir_.Join("out.json");
  ASSERT_EQ(Run({report, "Jarea", "/J" + json}, kArea).code, kExitOk);
  // Without /U the name keeps its four original bytes, while the JSON file still gets it decoded.
  EXPECT_NE(Contents(report).find("  1. \x88\xA2\xA0\xAD "), std::string::npos);
  EXPECT_EQ(
      nlohmann::json::parse(Contents(json))["writers"]["entries"][0]["name"],
      kIvan);
  // Nothing covered: the report stays empty, the document says so.
  ASSERT_EQ(Run({report, "Jarea", "/J" + json, "/D010196"}, kArea).code,
            kExitOk);
  // The cut-off is 1 January 1996, a year after the only message. Both paths were filled by the
  // run before, so these checks also show that the old contents are gone.
  const auto doc = nlohmann::json::parse(Contents(json));
  EXPECT_EQ(doc["messages"]["covered"], 0);
  EXPECT_TRUE(doc["period"].is_null());
  EXPECT_EQ(Contents(report), "");
}

TEST_F(DriverCharsetTest, WrongValuesStopTheRun) {
  const std::string report = dir_.Join("out.txt");
  struct Case {
    std::vector<std::string> options;
    int code;
    std::string firstError;
  };
  const std::vector<Case> cases = {
      {{"/UKLINGON"},
       kExitBadOption,
       "-U parameter incorrect, unknown character set.\n\"KLINGON\" is none "
       "of the character sets KELMAR knows.\n"},
      {{"/J"}, kExitBadOption, "-J parameter incorrect, no file name.\n"},
      {{"/J" + report}, kExitReportFile, "Unable to create output file."},
  };
  // The cases share one report path, so a case that left a report behind would fail the later ones
  // too.
  for (const Case& c : cases) {
    std::vector<std::string> args = {report, "Jarea"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const RunResult r = Run(args, kArea);
    EXPECT_EQ(r.code, c.code) << c.options[0];
    // Only the start is compared, which leaves the cause line after the last case's message open.
    EXPECT_EQ(r.err.substr(0, c.firstError.size()), c.firstError);
    EXPECT_FALSE(Exists(report)) << c.options[0];
  }
}

// A JSON file that cannot be made stops the run before the area is read:
// a run that fails leaves no report.
TEST_F(DriverCharsetTest, UncreatableJsonFileIsExitThreeBeforeAnyReport) {
  const std::string report = dir_.Join("out.txt");
  // The directory "missing" is never made, so creating the file fails with the system's "No such
  // file or directory".
  const std::string json = dir_.Join("missing/out.json");
  const RunResult r = Run({report, "Jarea", "/J" + json}, kArea);
  EXPECT_EQ(r.code, kExitReportFile);
  EXPECT_EQ(r.err,
            "Unable to create output file. Probably disk full or Write "
            "protected disk.\n" +
                json + ": No such file or directory.\n");
  EXPECT_FALSE(Exists(report));
}

}  // namespace
}  // namespace kelmar::report
