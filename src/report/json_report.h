// The statistics of a run as one JSON document (/J), beside the text
// report: the area, the period, the counts, the five rankings with every
// entry in the report's order (before the /T cut, which is a field of its
// own), the weekday and two-hour counts and the tearlines. The layout is
// versioned by its "schema" member and described in the user guide.
#ifndef KELMAR_REPORT_JSON_REPORT_H_
#define KELMAR_REPORT_JSON_REPORT_H_

#include <string>

#include "report/run_state.h"

namespace kelmar::report {

// The schema version this program writes.
inline constexpr int kJsonSchemaVersion = 2;

// The document, ending in a line feed. Texts are the entries' spellings
// (UTF-8); percentages are not rounded. The rankings are computed on a
// copy of the tables, in the order WriteReport computes them, so the
// entries stand exactly as in the text report.
// REQUIRES: run.decoder is set; the tables are as the working pass left
// them (before WriteReport sorts them).
std::string JsonReport(const RunState& run);

// Writes `document` to `path` as the report file is written: under a
// temporary name, put in place when complete. False, with the system's
// text in *reason, when it could not be created or written; an existing
// file at `path` is then as it was.
bool WriteJsonFile(const std::string& path, const std::string& document,
                   std::string* reason);

}  // namespace kelmar::report

#endif  // KELMAR_REPORT_JSON_REPORT_H_
