// The report file: a header with the totals and the period, the quoters
// ("Blacklist-Top"), writers, receivers and subjects, the weekday and
// two-hour graphs, and the tearlines. Plain text, lines ended by CR LF.
#ifndef KELMAR_REPORT_REPORT_WRITER_H_
#define KELMAR_REPORT_REPORT_WRITER_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "kelmar/version.h"
#include "report/console.h"
#include "report/run_state.h"

namespace kelmar::report {

// The author credit that ends the banner and the report's first line.
inline constexpr const char* kAuthorCredit = " (C) the KELMAR authors";
// The version the banner, the report, a posted report and the JSON name:
// the build's major and minor version ("2.1").
inline constexpr const char* kVersion = KELMAR_VERSION_SHORT;

// Computes the quote ratios, sorts the tables into the rankings (the user
// table three times in a row), writes every line of the report to `out`
// and the rankings' progress lines to `console`. Returns false when a write
// to `out` failed; the caller still closes the file and reports the error.
// REQUIRES: run.CoveredMessages > 0 (the percentages divide by it).
// Afterwards the tables are sorted and their look-up indexes dropped.
bool WriteReport(RunState& run, std::FILE* out, Console& console);

// --- Pieces of the report, exposed for their tests -----------------------

// `value` right-aligned in `width` characters, wider when it needs more;
// width 0 gives the plain number.
std::string FormatInt(std::uint64_t value, std::size_t width);

// num / den rounded to `decimals` decimals, half away from zero, in fixed
// point (no decimal point when decimals is 0), right-aligned in `width`.
// REQUIRES: den > 0.
std::string FormatFraction(unsigned __int128 num, unsigned __int128 den,
                           std::size_t width, int decimals);

// part / whole x 100 as FormatFraction writes it. REQUIRES: whole > 0.
std::string FormatPercent(std::uint64_t part, std::uint64_t whole,
                          std::size_t width, int decimals);

// A user's quote ratio x 100 as the report shows it, two decimals,
// right-aligned to `width`; exact where the counts allow it.
std::string FormatRatioPercent(const UserRec& user, std::size_t width);

// The codes 0-31 and 127 of a name, subject or tearline become "?", so that
// a carriage return or an escape sequence cannot break the report's lines.
std::string ReportText(const std::string& text);

// The scale of a graph: the largest whole percentage (truncated) of its
// buckets, at least 1.
std::uint64_t GraphScale(const std::uint32_t* counts, std::size_t n,
                         std::uint64_t covered);
// The bar length of a bucket: Trunc(count / covered x 100 x 50 / scale),
// computed exactly.
std::uint64_t BarLength(std::uint64_t count, std::uint64_t covered,
                        std::uint64_t scale);

}  // namespace kelmar::report

#endif  // KELMAR_REPORT_REPORT_WRITER_H_
