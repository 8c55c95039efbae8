// The project's own programs run as a sysop runs them, for the tests that
// compare the report on an area of one format with the report on a JAM area
// holding the same messages: kelmar-sample fills the areas (the same
// messages for the same seed, whatever the format) and kelmar reports on
// them.
//
// Test support only.
#ifndef KELMAR_TESTING_SAMPLE_REPORT_H_
#define KELMAR_TESTING_SAMPLE_REPORT_H_

#include <string>

namespace kelmar::testing {

// The path of `program` in the build tree ("tools/kelmar-sample"): below
// $KELMAR_BINARY_DIR when that is set, else below the tree the tests were
// built in.
std::string BuiltProgram(const std::string& program);

// Runs `kelmar-sample AREA COUNT SEED` in `dir`. True when it exits 0;
// otherwise the current test fails with the tool's output.
bool RunSample(const std::string& dir, const std::string& area, int count,
               int seed);

// Runs `kelmar REPORT AREA` in `dir`, the report going to dir/name. The
// report's bytes; "" when kelmar did not exit 0, which fails the current
// test with its output.
std::string RunReport(const std::string& dir, const std::string& area,
                      const std::string& name);

// The reports on `area` and on the JAM area dir/jam/general after
// kelmar-sample has put `count` messages from `seed` into each (the areas
// are created when missing). A report whose area could not be filled or
// reported on is "" (and the current test has failed).
struct SampleReports {
  std::string area;
  std::string jam;
};
SampleReports ReportsBesideJam(const std::string& dir, const std::string& area,
                               int count, int seed);

}  // namespace kelmar::testing

#endif  // KELMAR_TESTING_SAMPLE_REPORT_H_
