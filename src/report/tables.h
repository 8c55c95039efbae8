// The statistics tables of one run: users, subjects, tearlines, weekday
// and two-hour counts, filled by the message scan and read by the report.
#ifndef KELMAR_REPORT_TABLES_H_
#define KELMAR_REPORT_TABLES_H_

namespace kelmar::report {

struct Tables {};

}  // namespace kelmar::report

#endif  // KELMAR_REPORT_TABLES_H_
