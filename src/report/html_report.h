// The statistics of a run as one web page (/W), beside the text report:
// an HTML5 document that needs nothing else to be read - its style and its
// charts (SVG) are inline, it has no script and asks for nothing from
// outside. It shows the text report's sections with the same entries,
// order and numbers (the /T cut included), and draws the messages by
// weekday, by hour of the day and over the period.
#ifndef KELMAR_REPORT_HTML_REPORT_H_
#define KELMAR_REPORT_HTML_REPORT_H_

#include <string>
#include <string_view>

#include "report/run_state.h"

namespace kelmar::report {

// The page, UTF-8. REQUIRES: run.decoder is set; the tables are as the
// working pass left them (before WriteReport sorts them): the rankings are
// computed on a copy, in the order WriteReport computes them.
std::string HtmlReport(const RunState& run);

// `text` (UTF-8) as HTML text or attribute value: & < > " ' as character
// references, a control character (C0, DEL) as its visible picture (U+2400
// and on), a C1 control, a noncharacter or a byte that is not UTF-8 as
// U+FFFD. Whatever a message holds, the result is text, never markup.
std::string HtmlText(std::string_view text);

}  // namespace kelmar::report

#endif  // KELMAR_REPORT_HTML_REPORT_H_
