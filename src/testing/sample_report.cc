/*
 * Runs kelmar-sample to fill an area and kelmar to report on it, each as a child process, and
 * returns the report's bytes. ReportsBesideJam does this for the given area and then for a JAM
 * area with the same count and seed, so the two reports can be compared. A run that does not exit
 * 0 fails the current test through EXPECT_EQ but does not stop it.
 */
#include "testing/sample_report.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "testing/subprocess.h"
#include "testing/test_kit.h"

namespace kelmar::testing {
namespace {

// Limit for each program run, two minutes.
constexpr int kRunMs = 120000;

}  // namespace

std::string BuiltProgram(const std::string& program) {
  const char* built = std::getenv("KELMAR_BINARY_DIR");
  // The environment variable wins over the macro of the same name, which is fixed at compile time.
  return std::string(built != nullptr ? built : KELMAR_BINARY_DIR) + "/" +
         program;
}

bool RunSample(const std::string& dir, const std::string& area, int count,
               int seed) {
  const RunResult r = RunProgram({BuiltProgram("tools/kelmar-sample"), area,
                                  std::to_string(count), std::to_string(seed)},
                                 dir, kRunMs);
  EXPECT_EQ(r.exitStatus, 0) << area << "\n" << r.output;
  return r.exitStatus == 0;
}

std::string RunReport(const std::string& dir, const std::string& area,
                      const std::string& name) {
  const std::string out = dir + "/" + name;
  const RunResult r =
      RunProgram({BuiltProgram("src/report/kelmar"), out, area}, dir, kRunMs);
  EXPECT_EQ(r.exitStatus, 0) << area << "\n" << r.output;
  if (r.exitStatus != 0) return {};
  const Bytes bytes = ReadFileBytes(out);
  return std::string(bytes.begin(), bytes.end());
}

SampleReports ReportsBesideJam(const std::string& dir, const std::string& area,
                               int count, int seed) {
  const std::string jam = "J" + dir + "/jam/general";
  SampleReports reports;
  // A failed fill skips only its own report.
  if (RunSample(dir, area, count, seed)) {
    reports.area = RunReport(dir, area, "area.txt");
  }
  if (RunSample(dir, jam, count, seed)) {
    reports.jam = RunReport(dir, jam, "jam.txt");
  }
  return reports;
}

}  // namespace kelmar::testing
